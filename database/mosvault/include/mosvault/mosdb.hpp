#pragma once

// The MOS database actor ("MOS-DB"): answers the newsroom systems' object
// requests with MOS objects built from the rows of the database's element
// table, read through one session of libstoreback.so kept for the actor's
// life. Requests are handled one at a time on the actor's worker thread.
//
// Settings: "verbose" (yes, true, True), "object_time_base", "sid", "user",
// "pwd", "schema_name", "sql_mos_list_all_proc" (the session's tnsname,
// username, password, schemaname and get_all_elements_procedure).

#include <map>
#include <memory>
#include <string>

#include "dbapi/db_session_interface.hpp"
#include "mosbureau/ncsmgr.hpp"
#include "plexogateway/actor.hpp"
#include "plexogateway/mosbuilder.hpp"

namespace plexogateway::plugin {

class mosdb;

class mosdb_worker_loop : public worker_loop_delegate {
public:
    mosdb_worker_loop(worker_loop& loop, mosdb& actor) : worker_loop_delegate(loop), actor_(&actor) {}
    void run() override;
    void on_exit() override {}

private:
    void handle(message const& m);
    void send_ack(mosbuilder const& envelope, message const& m, std::string const& status,
                  std::string const& description);

    mosdb* actor_;
};

class mosdb : public actor_impl {
public:
    mosdb(std::string type, std::shared_ptr<properties_interface> properties, services* registry);
    ~mosdb() override;

    // Reads the rows for the system and sends them: one mosListAll with the
    // context, or one mosObj per row when the system always uses mosObj.
    void send_object_list(mosbureau::ncs_entry const& record, std::string const& context);
    // The list for a request; mode "push_empty" sends an empty list without
    // reading the database.
    void send_list(mosbureau::ncs_entry const& record, std::string const& mode);

    bool verbose() const noexcept { return verbose_; }
    std::map<std::string, std::string> const& session_settings() const noexcept { return session_settings_; }
    bool has_session() const noexcept { return session_ != nullptr; }

private:
    friend class mosdb_worker_loop;
    bool initialise_database();
    void send(std::string const& context, std::string const& text, mosbureau::ncs_entry const& record,
              std::string const& type);

    std::unique_ptr<mosdb_worker_loop> worker_delegate_;
    bool verbose_ = false;
    std::string object_time_base_;
    std::shared_ptr<tollary::storeback::db_session_interface> session_;
    std::shared_ptr<tollary::storeback::storeback> session_factory_;
    std::map<std::string, std::string> session_settings_;
};

// The MOS object of one element row for the system, with the row's element
// data extracted when the system asks for data (`data_failed` tells when
// the content did not parse; the data is then empty).
mos_obj object_from_row(mos_message const& envelope, tollary::storeback::db_element const& row,
                        mosbureau::ncs_entry const& record, std::string const& time_base, bool& data_failed);

} // namespace plexogateway::plugin
