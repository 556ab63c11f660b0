#pragma once

// Test support of the database plug-in: a folder of the database libraries
// (some left out when a test wants them missing, a stand-in libmosvault.so
// when it wants one), a fresh element database per test on SQLite or on the
// PostgreSQL cluster with the tables, stored functions, parameters and
// queue the handler reads, and waits that settle the engine of a test host
// while the handler's threads work.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dbapi/loaders.hpp"
#include "dbtest/test_database.hpp"
#include "kerrow/testing/temp_dir.hpp"
#include "sequencer/testing/plugin_test_host.hpp"

namespace zarn_test {

namespace trevo = tollary::trevo;
using dbtest::backend;
using tollary::schedule::testing::plugin_test_host;

// The libraries the handler opens by file name, linked into a folder of
// their own that becomes the loaders' folder while the object lives.
class library_folder {
public:
    explicit library_folder(std::vector<std::string> const& leave_out = {}, std::string const& mosvault = "full") {
        for (char const* name : {"libstoreback.so", "libstoreconf_loader.so", "libqueuecourier.so"}) {
            bool skip = false;
            for (auto const& l : leave_out) skip = skip || l == name;
            if (!skip) std::filesystem::create_symlink(std::filesystem::path(TOLLARY_BIN_DIR) / name, dir_ / name);
        }
        // "real": the real actors; "full", "dbonly": the stand-ins; "": none.
        if (mosvault == "real")
            std::filesystem::create_symlink(std::filesystem::path(TOLLARY_BIN_DIR) / "libmosvault.so",
                                            dir_ / "libmosvault.so");
        else if (!mosvault.empty())
            std::filesystem::create_symlink(std::filesystem::path(TEST_MOSVAULT_DIR) / mosvault / "libmosvault.so",
                                            dir_ / "libmosvault.so");
        tollary::plugin::zarn_oci::set_library_folder(dir_.path());
    }
    ~library_folder() { tollary::plugin::zarn_oci::set_library_folder({}); }
    library_folder(library_folder const&) = delete;
    library_folder& operator=(library_folder const&) = delete;

    std::filesystem::path const& path() const { return dir_.path(); }

private:
    kerrow::testing::temp_dir dir_{"zarn-libs"};
};

// The database the handler reads: elements (id, subcategory, content) and
// the stored functions ZARN_CONTENT.GET_DATA (ids as "1,2,3") and
// ZARN_CONTENT.GET_IDS (a sub-category), the parameter table, the payload
// type ZARNMESSAGE_TYP and the queue ZARN_MESSAGE_QUEUE. On PostgreSQL the
// tables live in the schema quenby (the handler's default schema).
class element_database {
public:
    explicit element_database(backend b) : db(b) {
        if (pg()) db.sql("CREATE SCHEMA quenby;");
        q("CREATE TABLE zarn_elements (id INTEGER PRIMARY KEY, subcategory TEXT, content TEXT);\n"
          "CREATE TABLE zarn_parameters (name TEXT, value TEXT);\n"
          "CREATE TABLE zarnmessage_typ (id INTEGER, msg_type_id INTEGER, msg TEXT, operation TEXT, data TEXT);\n"
          "CREATE TABLE zarn_message_queue (msgid " +
          std::string(pg() ? "SERIAL" : "INTEGER") +
          " PRIMARY KEY, id INTEGER, msg_type_id INTEGER, msg TEXT, operation TEXT, data TEXT);");
        db.define_function("ZARN_CONTENT.GET_DATA", "text",
                           "SELECT id, content FROM zarn_elements WHERE ',' || ?1 || ',' LIKE '%,' || id || ',%' "
                           "ORDER BY id");
        db.define_function("ZARN_CONTENT.GET_IDS", "text",
                           "SELECT id FROM zarn_elements WHERE subcategory = ?1 ORDER BY id");
    }

    bool pg() const { return db.kind() == backend::postgresql; }
    // The script in the handler's schema.
    std::string q(std::string const& script) const { return db.sql((pg() ? "SET search_path TO quenby;\n" : "") + script); }
    static std::string literal(std::string const& text) { return dbtest::test_database::literal(text); }

    void element(int id, std::string const& xml, std::string const& subcategory = "news") {
        q("INSERT INTO zarn_elements VALUES (" + std::to_string(id) + ", " + literal(subcategory) + ", " +
          literal(xml) + ");");
    }
    void parameter(std::string const& name, std::string const& value) {
        q("INSERT INTO zarn_parameters VALUES (" + literal(name) + ", " + literal(value) + ");");
    }
    // One message in the queue, as a producer writes it.
    void queue(int id, int type, std::string const& operation, std::string const& data) {
        q("INSERT INTO zarn_message_queue (id, msg_type_id, msg, operation, data) VALUES (" + std::to_string(id) +
          ", " + std::to_string(type) + ", 'test', " + literal(operation) + ", " + literal(data) + ");" +
          (pg() ? "\nNOTIFY zarn_message_queue;" : ""));
    }
    // The namespace entry's connection: user, no password, the database.
    std::string connect_string() const { return "tollary/@" + db.tnsname(); }

    dbtest::test_database db;
};

// A document with one namespace entry per (entry name, children XML).
inline std::string document(std::vector<std::pair<std::string, std::string>> const& namespaces,
                            std::string const& more_scheduler = "", std::string const& body = "") {
    std::string text = "<entry><scheduler><log_level>95</log_level>" + more_scheduler;
    for (auto const& [name, children] : namespaces)
        text += "<namespace name=\"" + name + "\">" + children + "</namespace>";
    return text + "</scheduler>" + body + "</entry>";
}

// The children of a namespace entry on the database.
inline std::string namespace_children(element_database const& edb, std::string const& name_space,
                                      std::string const& more = "") {
    return "<name_space>" + name_space + "</name_space><dll_name>db_handler.nsh</dll_name><connect_string>" +
           edb.connect_string() + "</connect_string><stored_procedure>ZARN_CONTENT.GET_DATA</stored_procedure>" +
           more;
}

// Settles the host every 5 ms of wall-clock time until `done` holds; false
// after `limit` (generous: the machine may be loaded).
inline bool settle_until(plugin_test_host& host, std::function<bool()> const& done,
                         std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto const end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        host.settle();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

inline bool has(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

inline std::size_t count(std::string const& text, std::string const& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

} // namespace zarn_test
