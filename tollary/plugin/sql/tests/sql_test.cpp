// The handler sql in a real engine on SQLite and on the PostgreSQL cluster:
// statements named by elements run off the engine thread, one at a time,
// and their results land below the elements.

#include <gtest/gtest.h>

#include "dbdrv/names.hpp"
#include "dbtest/test_database.hpp"
#include "sequencer/item.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/xml/xml_io.hpp"
#include "zarn_fixture.hpp"

namespace {

using namespace zarn_test;

class sql_handler : public testing::TestWithParam<backend> {
protected:
    void SetUp() override {
        db.sql("CREATE TABLE scores (team TEXT, points INTEGER);\n"
               "INSERT INTO scores VALUES ('a', 3), ('b & c', 1);");
    }
    void TearDown() override { host.reset(); }
    bool pg() const { return GetParam() == backend::postgresql; }

    // The engine with the handler entry's settings and the show's elements.
    void start(std::string const& settings, std::string const& show) {
        host.emplace("<entry><scheduler><log_level>95</log_level><handler type=\"sql\" name=\"sql\">" + settings +
                         "</handler></scheduler><show>" + show + "</show></entry>",
                     std::vector<std::string>{"sql"});
        host->start();
    }
    std::string settings() const {
        return "<tnsname>" + db.tnsname() + "</tnsname><username>tollary</username><schema>" +
               (pg() ? "public" : "MAIN") + "</schema>";
    }
    // Schedules the element at `path` now.
    void run(std::string const& path) {
        host->with_document([&](trevo::node root) {
            tollary::schedule::item(host->engine(), trevo::treeutil::get_entry(root, path), host->at(host->now()))
                .schedule();
            return 0;
        });
        host->settle();
    }
    std::string xml(std::string const& path) {
        return host->with_document([&](trevo::node root) {
            trevo::node n = trevo::treeutil::get_entry(root, path);
            if (!n) return std::string();
            std::ostringstream out;
            trevo::write_compact_xml(n, out);
            return out.str();
        });
    }
    bool wait_for(std::string const& path) {
        return settle_until(*host, [&] { return host->exists(path); });
    }

    dbtest::test_database db{GetParam()};
    library_folder libs{{}, ""};
    std::optional<plugin_test_host> host;
};

TEST_P(sql_handler, an_entry_without_settings_gets_four_empty_ones) {
    host.emplace("<entry><scheduler><handler type=\"sql\" name=\"sql\"/></scheduler></entry>",
                 std::vector<std::string>{"sql"});
    host->start();
    EXPECT_EQ(xml("/scheduler/sql"), "<handler type=\"sql\" name=\"sql\"><tnsname/><username/><password/><schema/>"
                                     "</handler>");
}

TEST_P(sql_handler, a_query_gives_its_rows_in_a_resultset) {
    start(settings(),
          "<sql name=\"q\"><query>SELECT team, points FROM scores ORDER BY points DESC</query>"
          "<resultpath>out</resultpath></sql>");
    run("/show/q");
    ASSERT_TRUE(wait_for("/show/q/out/resultset")) << host->log();
    EXPECT_EQ(xml("/show/q/out"), "<entry name=\"out\"><resultset><row><col name=\"team\">a</col><col name=\"points\">3"
                                  "</col></row><row name=\"row#2\"><col name=\"team\">b &amp; c</col><col name=\"points\">1</col>"
                                  "</row></resultset></entry>");
    EXPECT_TRUE(host->log_contains("Connecting to database " + dbdrv::redacted(db.tnsname()) + "\n")) << host->log();
}

TEST_P(sql_handler, an_update_gives_the_rows_it_changed) {
    start(settings(), "<sql name=\"u\" update=\"UPDATE scores SET points = points + 1\" resultpath=\"/results/a/b\"/>");
    host->insert("/results/a/b", "<old/>");
    run("/show/u");
    ASSERT_TRUE(wait_for("/results/a/b/resultset")) << host->log();
    EXPECT_EQ(xml("/results/a/b"), "<entry name=\"b\"><resultset><rows>2</rows></resultset></entry>")
        << "older children go";
    EXPECT_EQ(db.sql("SELECT sum(points) FROM scores;"), "6\n");
}

TEST_P(sql_handler, the_query_wins_over_the_update_and_arguments_come_from_attributes_or_variables) {
    start(settings(),
          "<sql name=\"both\" query=\"SELECT count(*) AS n FROM scores\" update=\"DELETE FROM scores\" "
          "resultpath=\"r\"/>"
          "<sql name=\"neither\" resultpath=\"r\"/>");
    run("/show/both");
    run("/show/neither");
    ASSERT_TRUE(wait_for("/show/both/r/resultset"));
    EXPECT_EQ(xml("/show/both/r/resultset"), "<resultset><row><col name=\"n\">2</col></row></resultset>");
    EXPECT_EQ(db.sql("SELECT count(*) FROM scores;"), "2\n");
    host->settle();
    EXPECT_FALSE(host->exists("/show/neither/r")) << "nothing queued, nothing written";
}

TEST_P(sql_handler, two_items_run_one_after_the_other_in_their_order) {
    start(settings(),
          "<sql name=\"first\"><update>INSERT INTO scores VALUES ('d', 10)</update><resultpath>r</resultpath></sql>"
          "<sql name=\"second\"><query>SELECT max(points) AS m FROM scores</query><resultpath>r</resultpath></sql>");
    host->with_document([&](trevo::node root) {
        for (char const* p : {"/show/first", "/show/second"})
            tollary::schedule::item(host->engine(), trevo::treeutil::get_entry(root, p), host->at(host->now()))
                .schedule();
        return 0;
    });
    host->settle();
    ASSERT_TRUE(wait_for("/show/second/r/resultset"));
    EXPECT_EQ(xml("/show/second/r/resultset"), "<resultset><row><col name=\"m\">10</col></row></resultset>")
        << "the insert ran first";
}

TEST_P(sql_handler, a_failing_statement_gives_an_empty_resultset_and_the_queue_goes_on) {
    start(settings(),
          "<sql name=\"bad\"><query>SELECT nothing FROM nowhere</query><resultpath>r</resultpath></sql>"
          "<sql name=\"text\"><query>SELECT '&lt;unclosed' AS t</query><notxmlescape>yes</notxmlescape>"
          "<resultpath>r</resultpath></sql>"
          "<sql name=\"good\"><query>SELECT 1 AS one</query><resultpath>r</resultpath></sql>");
    host->insert("/show/text/r", "<kept/>");
    for (char const* p : {"/show/bad", "/show/text", "/show/good"}) run(p);
    ASSERT_TRUE(wait_for("/show/good/r/resultset")) << host->log();
    EXPECT_EQ(xml("/show/bad/r"), "<entry name=\"r\"><resultset/></entry>");
    EXPECT_EQ(xml("/show/text/r"), "<entry name=\"r\"><kept/></entry>") << "a result that does not parse is dropped";
}

TEST_P(sql_handler, without_the_library_the_first_item_fails_once_and_later_ones_do_nothing) {
    tollary::plugin::zarn_oci::set_library_folder("/nonexistent");
    start(settings(), "<sql name=\"q\" query=\"SELECT 1\" resultpath=\"r\"/>");
    run("/show/q");
    run("/show/q");
    EXPECT_EQ(host->log_count("Connecting to database "), 1u);
    EXPECT_EQ(host->log_count("Failed to load storeback DLL. Please verify that the Oracle OCI library has been "
                              "installed and is available through the 'path' system environment. A computer restart "
                              "is required after installing the Oracle Client software.\n"),
              1u)
        << host->log();
    EXPECT_TRUE(has(host->std_err(), "Unable to load dynamic library : /nonexistent/libstoreback.so"));
    EXPECT_FALSE(host->exists("/show/q/r"));
}

TEST_P(sql_handler, a_database_away_at_the_first_item_is_reached_by_later_ones) {
    start(settings(), "<sql name=\"q\" query=\"SELECT count(*) AS n FROM scores\" resultpath=\"r\"/>");
    db.stop();
    run("/show/q");
    ASSERT_TRUE(wait_for("/show/q/r/resultset")) << host->log();
    EXPECT_EQ(xml("/show/q/r/resultset"), "<resultset/>");
    EXPECT_FALSE(host->log_contains("Failed during db initialization.")) << "the session is kept";
    db.start();
    run("/show/q");
    ASSERT_TRUE(settle_until(*host, [&] { return has(xml("/show/q/r"), "<col name=\"n\">2</col>"); })) << host->log();
}

INSTANTIATE_TEST_SUITE_P(db, sql_handler, testing::Values(backend::sqlite, backend::postgresql), dbtest::backend_names());

} // namespace
