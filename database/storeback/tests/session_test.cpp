// The sessions of libstoreback.so, loaded as their users load them, on
// SQLite and PostgreSQL databases that sqlite3 and psql fill and read.

#include <gtest/gtest.h>

#include <memory>

#include "dbapi/loaders.hpp"
#include "dbtest/test_database.hpp"
#include "kerrow/testing/captured_stream.hpp"
#include "kerrow/testing/test_log.hpp"
#include "storeback/db_session_otl.hpp"

namespace {

using namespace tollary::storeback;
using dbtest::backend;
using settings_map = std::map<std::string, std::string>;

// Counts matches that don't overlap, since the search resumes behind each one. The needle must not
// be empty, or the search would never advance.
std::size_t count(std::string const& text, std::string const& needle) {
    std::size_t n = 0;
    for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + needle.size())) ++n;
    return n;
}

class storeback_session : public testing::TestWithParam<backend> {
protected:
    void SetUp() override {
        // Has to come before the load below; TearDown sets the folder back to empty.
        tollary::plugin::zarn_oci::set_library_folder(TOLLARY_BIN_DIR);
        factory.reset(load_storeback(log.logger, "storeback.dll"));
        ASSERT_NE(factory, nullptr);
        if (GetParam() == backend::postgresql) {
            // New connections find zarn first also when no schema was made current.
            std::string const name = db.tnsname().substr(db.tnsname().rfind('/') + 1);
            // The database name is what follows the last '/' of the tnsname. The new search path
            // applies to later connections only, so this runs before a test creates its session.
            db.sql("CREATE SCHEMA zarn; ALTER DATABASE " + name + " SET search_path TO zarn;");
        }
        std::string const prefix = GetParam() == backend::postgresql ? "SET search_path TO zarn;\n" : "";
        // Column c2 is what the elements function compares with the day count: 5 days leave out
        // row 3, whose c2 is 9, and 10 days take all three. Row 2 holds NULL in c3 and in content.
        db.sql(prefix +
               "CREATE TABLE plakat_data (id INTEGER PRIMARY KEY, c2 INTEGER, c3 TEXT, created TIMESTAMP, "
               "slug TEXT, c6 INTEGER, c7 INTEGER, c8 INTEGER, duration REAL, content TEXT, sub TEXT);\n"
               "INSERT INTO plakat_data VALUES "
               "(1, 1, 'x', '2024-03-05 07:08:09', 'One & only', 6, 7, -1, 10.5, '<entry name=\"data\"/>', 'news'),"
               "(2, 2, NULL, '1999-12-31 23:59:59', 'Two', 0, 3, 5, 0, NULL, 'news'),"
               "(3, 9, 'z', '2024-01-01 00:00:00', 'Nine days', 0, 0, 0, 1, 'c3', 'sport');");
        // ?1 is the order text and ?2 the day count, the order in which try_get_elements binds
        // them. Any order text but "ASC" sorts by falling id.
        db.define_function("ZARN_CONTENT.GET_ALL_ELEMENTS", "text, integer",
                           "SELECT id, c2, c3, created, slug, c6, c7, c8, duration, content FROM plakat_data "
                           "WHERE c2 <= ?2 ORDER BY CASE WHEN ?1 = 'ASC' THEN id ELSE -id END");
        // The commas around both the list and the id keep matches whole: id 1 is not found in
        // ",11,21,". Rows come by rising id, whatever the order of the list.
        db.define_function("ZARN_CONTENT.GET_DATA", "text",
                           "SELECT id, content FROM plakat_data WHERE ',' || ?1 || ',' LIKE '%,' || id || ',%' "
                           "ORDER BY id");
        db.define_function("ZARN_CONTENT.GET_IDS", "text", "SELECT id FROM plakat_data WHERE sub = ?1 ORDER BY id");
        // A session copies this map when it is created, so a test has to change entries before it
        // calls session().
        settings = {{"tnsname", db.tnsname()},
                    {"schemaname", "ZARN"},
                    {"get_all_elements_procedure", "ZARN_CONTENT.GET_ALL_ELEMENTS"},
                    {"stored_procedure", "ZARN_CONTENT.GET_DATA"},
                    {"push_stored_procedure", "ZARN_CONTENT.GET_IDS"}};
    }
    void TearDown() override { tollary::plugin::zarn_oci::set_library_folder({}); }
    // Takes the map by value because create_session wants a reference it could change; the test's
    // own map stays as it is.
    std::shared_ptr<db_session_interface> session(settings_map s) { return factory->create_session(s); }
    std::shared_ptr<db_session_interface> session() { return session(settings); }
    // Goes through the test database's client and not through the session under test, so it sees a
    // session's changes only once they are committed.
    std::string table(std::string const& query) {
        return db.sql((GetParam() == backend::postgresql ? "SET search_path TO zarn;\n" : "") + query);
    }

    // Members are destroyed in reverse order: the factory goes before the database, the stream
    // captures and the log whose logger it holds.
    kerrow::testing::test_log log;
    kerrow::testing::scoped_capture err{std::cerr};
    kerrow::testing::scoped_capture out{std::cout};
    dbtest::test_database db{GetParam()};
    std::unique_ptr<storeback> factory;
    settings_map settings;
};

TEST_P(storeback_session, elements_come_with_every_column_in_the_order_asked) {
    auto s = session();
    std::vector<db_element> const rows = s->get_elements(5, "ASC");
    ASSERT_EQ(rows.size(), 2u) << err.text();
    db_element const& e = rows[0];
    EXPECT_EQ(e.id, 1);
    EXPECT_EQ(e.column2, 1);
    EXPECT_EQ(e.column3, "x");
    EXPECT_EQ(e.created, "2024-03-05T07:08:09");
    EXPECT_EQ(e.slug, "One & only");
    EXPECT_EQ(e.column6, 6);
    EXPECT_EQ(e.column7, 7);
    EXPECT_EQ(e.column8, -1);
    EXPECT_FLOAT_EQ(e.duration, 10.5f);
    EXPECT_EQ(e.content, "<entry name=\"data\"/>");
    EXPECT_EQ(rows[1].created, "1999-12-31T23:59:59");
    EXPECT_EQ(rows[1].content, "") << "a NULL object is empty";
    // Ten days let row 3 in, and the falling order puts it first.
    EXPECT_EQ(s->get_elements(10, "DESC").front().id, 3);
    EXPECT_EQ(out.text(), "") << "no reconnect";
}

// The object takes three reads with text in them, of 40000, 40000 and 20000 letters. 40000 is no
// multiple of the 26-letter pattern, so a piece lost, repeated or out of place would break the
// comparison.
TEST_P(storeback_session, a_long_object_comes_back_whole) {
    std::string big;
    for (int i = 0; i < 100000; ++i) big += static_cast<char>('a' + i % 26);
    table("UPDATE plakat_data SET content = '" + big + "' WHERE id = 3;");
    auto rows = session()->get_elements(10, "ASC");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].content, big);
}

TEST_P(storeback_session, too_long_arguments_fail_at_the_bind_and_cost_one_reconnect) {
    auto s = session();
    EXPECT_TRUE(s->get_elements(5, "ASCENDING!").empty()) << "10 characters for a room of 9";
    // One line for the first attempt and one for the repeat after the reconnect, which fails at
    // the same bind.
    EXPECT_EQ(count(err.text(), "\nDBError: "), 2u) << err.text();
    EXPECT_NE(err.text().find("Error: storeback DB session: Failed to get elements\n  Message: "), std::string::npos);
    EXPECT_NE(err.text().find("code: 32005"), std::string::npos);
    EXPECT_EQ(out.text(), "reconnecting to db:success\n");
    // Cleared so that the next check sees only the reconnect caused by the ids call.
    out.clear();
    EXPECT_TRUE(s->get_ids(std::string(32, 's')).empty());
    EXPECT_NE(err.text().find("Failed to get ids of sub_category: '"), std::string::npos);
    EXPECT_EQ(out.text(), "reconnecting to db:success\n");
    // 31 characters just fit the room. The empty list now means that no row has this sub-category,
    // and the call after it shows the session still works.
    EXPECT_EQ(s->get_ids(std::string(31, 's')).size(), 0u);
    EXPECT_EQ(s->get_ids("news"), (std::vector<int>{1, 2}));
}

TEST_P(storeback_session, data_by_id_lists_in_chunks_that_fit_their_room) {
    // Answers each call with one row, the length of the chunk as id and the chunk itself as
    // content, so the rows show how the list was split.
    db.define_function("ZARN_CONTENT.ECHO_CHUNK", "text", "SELECT length(?1), ?1");
    settings["stored_procedure"] = "ZARN_CONTENT.ECHO_CHUNK";
    std::vector<int> ids;
    for (int i = 1000; i < 2000; ++i) ids.push_back(i);
    auto rows = session()->get_data_list(ids);
    ASSERT_EQ(rows.size(), 2u) << err.text();
    // 800 ids of four digits and 799 commas; one more id would make it 4004.
    EXPECT_EQ(rows[0].id, 3999);
    EXPECT_EQ(rows[0].content.substr(0, 10), "1000,1001,");
    EXPECT_EQ(rows[0].content.substr(3995), "1799") << "800 ids";
    // 200 ids of four digits and 199 commas.
    EXPECT_EQ(rows[1].id, 999) << "the other 200";
    EXPECT_EQ(rows[1].content.substr(0, 5), "1800,");
    // No ids means no call at all; a call with an empty text would have brought back a row from
    // the echo function.
    EXPECT_TRUE(session()->get_data_list({}).empty());
}

TEST_P(storeback_session, data_rows_and_the_long_size_limit) {
    auto s = session();
    // Id 77 doesn't exist and simply has no row. The ids are asked as 3, 1 and come back as 1, 3
    // because the stored function sorts them.
    auto rows = s->get_data_list({3, 1, 77});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, 1);
    EXPECT_EQ(rows[1].content, "c3");
    EXPECT_EQ(s->get_data(3), "c3");
    EXPECT_EQ(s->get_data(77), "");
    // The limit counts characters: 1,000,000 two-byte ones pass though
    // their bytes are past it.
    std::string two_byte;
    // Each round adds one character of two bytes, 2000000 bytes in the end.
    for (int i = 0; i < 1000000; ++i) two_byte += "\xc3\xa9";
    // The two sides of the limit: a text must have fewer than 1999999 characters, so row 1 is left
    // out and row 2, one character shorter, is kept.
    table("UPDATE plakat_data SET content = '" + std::string(1999999, 'y') + "' WHERE id = 1;\n"
          "UPDATE plakat_data SET content = '" + std::string(1999998, 'y') + "' WHERE id = 2;\n"
          "UPDATE plakat_data SET content = '" + two_byte + "' WHERE id = 3;");
    err.clear();
    // The row left out is the first one, so the two that follow also show that reading goes on
    // after it.
    rows = s->get_data_list({1, 2, 3});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, 2);
    EXPECT_EQ(rows[0].content.size(), 1999998u);
    EXPECT_EQ(rows[1].id, 3);
    EXPECT_EQ(rows[1].content, two_byte);
    EXPECT_NE(err.text().find("Error: storeback DB session:\n  content of element 1 is larger than buffer size of "
                              "1999999\n"),
              std::string::npos)
        << err.text();
}

TEST_P(storeback_session, updates_report_their_rows_and_are_committed) {
    auto s = session();
    EXPECT_EQ(s->update_db("UPDATE plakat_data SET c3 = 'changed' WHERE id <= 3"), "<rows>3</rows>");
    // The client has a connection of its own, so a count of 3 proves that leaving the scope
    // committed the update.
    EXPECT_EQ(table("SELECT COUNT(*) FROM plakat_data WHERE c3 = 'changed';"), "3\n") << "seen by the client";
    // A failed update answers with an empty text, unlike one that matches no row, which gives
    // "<rows>0</rows>".
    EXPECT_EQ(s->update_db("UPDATE no_such_table SET x = 1"), "");
    EXPECT_NE(err.text().find("Error: storeback DB session: Failed to execute SQL: UPDATE no_such_table SET x = 1"),
              std::string::npos);
    EXPECT_EQ(count(err.text(), "\nDBError: "), 2u);
}

TEST_P(storeback_session, queries_give_rows_of_labelled_columns) {
    auto s = session();
    // Despite the variable's name, "no" is the value that escapes the column values and "yes" the
    // one that leaves them raw.
    std::string escape = "no";
    EXPECT_EQ(s->run_query("SELECT id, slug AS \"the <name>\" FROM plakat_data WHERE id < 3 ORDER BY id", escape),
              "<row><col name=\"id\">1</col><col name=\"the &lt;name&gt;\">One &amp; only</col></row>"
              "<row><col name=\"id\">2</col><col name=\"the &lt;name&gt;\">Two</col></row>");
    std::string raw = "yes";
    // The markup in the value comes through unchanged.
    EXPECT_EQ(s->run_query("SELECT content FROM plakat_data WHERE id = 1", raw),
              "<row><col name=\"content\"><entry name=\"data\"/></col></row>");
    EXPECT_EQ(s->run_query("SELECT id FROM plakat_data WHERE id < 0", raw), "");
    // A failing query gives the same empty text as the query without rows above. Only the output
    // stream tells them apart: the single reconnect expected below belongs to this call.
    EXPECT_EQ(s->run_query("SELECT nonsense", raw), "");
    EXPECT_EQ(out.text(), "reconnecting to db:success\n");
}

TEST_P(storeback_session, missing_procedure_names_answer_empty_without_reconnect) {
    settings.erase("stored_procedure");
    settings.erase("push_stored_procedure");
    auto s = session();
    EXPECT_TRUE(s->get_data_list({1}).empty());
    EXPECT_TRUE(s->get_ids("news").empty());
    EXPECT_NE(err.text().find("Error: storeback DB session:\nMissing stored_procedure in db_namespace namespace "
                              "handler.\n"),
              std::string::npos);
    EXPECT_NE(err.text().find("Missing push_stored_procedure in db_namespace namespace handler.\n"), std::string::npos);
    // Both calls return before they open a scope and throw nothing, so no reconnect is tried.
    EXPECT_EQ(out.text(), "");
    // try_get_elements has no check for an empty name, so this one reaches the connection and
    // fails there. A new session is needed because the first one holds its own copy of the
    // settings.
    settings["get_all_elements_procedure"] = "";
    EXPECT_TRUE(session()->get_elements(1, "ASC").empty()) << "an empty name fails in the database";
    EXPECT_EQ(out.text(), "reconnecting to db:success\n");
}

TEST_P(storeback_session, procedure_and_schema_names_that_are_no_identifiers_are_not_sent) {
    // The table is the witness: as long as it can be counted, the DROP in the names below was not
    // run.
    table("CREATE TABLE victim (k TEXT);");
    settings["get_all_elements_procedure"] = "ZARN_CONTENT.GET_ALL_ELEMENTS(:a, :b); DROP TABLE victim; --";
    EXPECT_TRUE(session()->get_elements(1, "ASC").empty());
    EXPECT_EQ(table("SELECT COUNT(*) FROM victim;"), "0\n");
    settings["get_all_elements_procedure"] = "ZARN_CONTENT.GET_ALL_ELEMENTS";
    // A schema that can't be set is logged and passed over, while a bad procedure name, as above,
    // makes the operation fail.
    settings["schemaname"] = "zarn; DROP TABLE victim";
    log.target->clear();
    // Zero rows because the table is empty; the answer still shows that the statement ran.
    EXPECT_EQ(session()->update_db("UPDATE victim SET k = 'v'"), "<rows>0</rows>") << "the operation goes on";
    EXPECT_TRUE(log.contains("storeback DB session: Failed to set schema.\n  Message: "));
    EXPECT_EQ(table("SELECT COUNT(*) FROM victim;"), "0\n");
}

TEST_P(storeback_session, an_empty_schema_makes_none_current_and_logs_nothing) {
    // setting() gives an empty text for an absent key too, so both cases have to behave alike.
    for (auto const& [what, erase] : std::vector<std::pair<char const*, bool>>{{"empty", false}, {"absent", true}}) {
        SCOPED_TRACE(what);
        settings_map s = settings;
        if (erase)
            s.erase("schemaname");
        else
            s["schemaname"] = "";
        log.target->clear();
        // On PostgreSQL the tables are found through the search path that SetUp gave the database.
        EXPECT_EQ(session(s)->get_elements(10, "ASC").size(), 3u) << "the database's own search path stands";
        EXPECT_FALSE(log.contains("Failed to set schema")) << log.text();
    }
}

TEST_P(storeback_session, a_database_missing_then_back_is_reached_by_the_reconnect) {
    // Stopped before the session is created, so the constructor's connect fails; it reports that
    // and still yields an object.
    db.stop();
    auto s = session();
    EXPECT_NE(err.text().find("Error: storeback DB session:\n  Message: "), std::string::npos) << err.text();
    db.start();
    log.target->clear();
    // One call does it all: the first attempt fails at the reopen, the reconnect works and the
    // repeat brings the rows.
    EXPECT_EQ(s->get_elements(10, "ASC").size(), 3u);
    EXPECT_NE(err.text().find("code: 32012"), std::string::npos) << "the first attempt had no session";
    EXPECT_TRUE(log.contains("storeback DB session: Failed to reopen session.\n  Message: First session must be "
                             "started with session_begin()  Code: 32012\n"));
    EXPECT_EQ(out.text(), "reconnecting to db:success\n");
}

TEST_P(storeback_session, a_database_that_goes_away_gives_empty_answers_until_it_is_back) {
    auto s = session();
    ASSERT_EQ(s->get_elements(10, "ASC").size(), 3u);
    db.stop();
    // The reconnect fails as well, so the caller gets an empty list and no exception.
    EXPECT_TRUE(s->get_elements(10, "ASC").empty());
    EXPECT_NE(out.text().find("reconnecting to db:fail\n"), std::string::npos) << out.text();
    db.start();
    out.clear();
    // The session object is the same one as before the stop; it needs one successful reconnect and
    // no new session.
    EXPECT_EQ(s->get_elements(10, "ASC").size(), 3u);
    EXPECT_EQ(out.text(), "reconnecting to db:success\n");
}

INSTANTIATE_TEST_SUITE_P(backends, storeback_session, testing::Values(backend::sqlite, backend::postgresql),
                         dbtest::backend_names());

TEST(storeback_text, id_lists_and_dates) {
    std::vector<int> ids{1, 22, 333, 4444};
    std::size_t at = 0;
    EXPECT_EQ(format_id_list(ids, at, 8), "1,22") << "\"1,22,333\" and one more would be 9";
    EXPECT_EQ(at, 2u);
    // Adding 4444 would make "333,4444", 8 characters and one spare, which is past the limit of 8.
    EXPECT_EQ(format_id_list(ids, at, 8), "333");
    EXPECT_EQ(format_id_list(ids, at, 2), "4444") << "every chunk takes one id";
    EXPECT_EQ(at, 4u);
    // With the position at the end there is nothing to take, and the text is empty.
    EXPECT_EQ(format_id_list(ids, at, 9), "");
    // The minus signs are part of the text and so count towards the limit.
    std::vector<int> negative{-1, -20};
    at = 0;
    EXPECT_EQ(format_id_list(negative, at, 1000000), "-1,-20");
    EXPECT_EQ(created_text({2024, 3, 5, 7, 8, 9}), "2024-03-05T07:08:09");
    EXPECT_EQ(created_text({999, 12, 31, 23, 59, 0}), "999-12-31T23:59:00");
}

} // namespace
