// The handler sql in a real engine on SQLite and on the PostgreSQL cluster:
// statements named by elements run off the engine thread, one at a time,
// and their results land below the elements.

#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "dbdrv/connection.hpp"
#include "dbdrv/names.hpp"
#include "dbtest/test_database.hpp"
#include "sequencer/feedback.hpp"
#include "sequencer/item.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/xml/xml_io.hpp"
#include "zarn_fixture.hpp"

namespace {

using namespace zarn_test;

// Tells whether the item's work was declared failed.
class failure_probe : public feedback_base {
public:
    // The handler reports a failed item through this call. The flag is atomic so that a test can
    // poll it without taking the document lock.
    void declare_failure() override { failed = true; }
    std::atomic<bool> failed = false;
};

// Each test runs once for each database, with a fresh database and an engine that is built only
// when the test calls start.
class sql_handler : public testing::TestWithParam<backend> {
protected:
    void SetUp() override {
        // The tests count on these numbers: 2 rows, points that sum to 4 and a maximum of 3. The
        // ampersand in the second team checks the escaping of results.
        db.sql("CREATE TABLE scores (team TEXT, points INTEGER);\n"
               "INSERT INTO scores VALUES ('a', 3), ('b & c', 1);");
    }
    // Ends the engine while the database and the library folder it uses still stand.
    void TearDown() override { host.reset(); }
    bool pg() const { return GetParam() == backend::postgresql; }

    // The engine with the handler entry's settings and the show's elements.
    void start(std::string const& settings, std::string const& show) {
        // The log level lets the level 40 line about connecting through, which some tests look
        // for.
        host.emplace("<entry><scheduler><log_level>95</log_level><handler type=\"sql\" name=\"sql\">" + settings +
                         "</handler></scheduler><show>" + show + "</show></entry>",
                     std::vector<std::string>{"sql"});
        host->start();
    }
    std::string settings() const {
        return "<tnsname>" + db.tnsname() + "</tnsname><username>tollary</username><schema>" +
               (pg() ? "public" : "MAIN") + "</schema>";
    }
    // Schedules the element at `path` now, with these item variables; the
    // probe on the item tells whether it failed.
    std::shared_ptr<failure_probe> run(std::string const& path,
                                       std::map<std::string, std::string> const& variables = {}) {
        // The probe is set before the item is scheduled, so a failure declared at once is not
        // missed. A statement runs on the thread pool, so tests that need its outcome go on to
        // wait for the result entry or the probe.
        auto probe = std::make_shared<failure_probe>();
        host->with_document([&](trevo::node root) {
            tollary::schedule::item const i(host->engine(), trevo::treeutil::get_entry(root, path),
                                            host->at(host->now()));
            i.set_actor_data(probe);
            for (auto const& [name, value] : variables) i.set_variable(name, value);
            i.schedule();
            return 0;
        });
        host->settle();
        return probe;
    }
    bool wait_for_failure(std::shared_ptr<failure_probe> const& probe) {
        return settle_until(*host, [&] { return probe->failed.load(); });
    }
    std::string xml(std::string const& path) {
        return host->with_document([&](trevo::node root) {
            trevo::node n = trevo::treeutil::get_entry(root, path);
            // A missing entry gives an empty text, so this can be polled before the result has
            // been written.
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
    // The handler's constructor acquires each setting with an empty default, which adds the absent
    // ones to the tree in this order. The extra key schemaname lives only in its own map and must
    // not show up here.
    EXPECT_EQ(xml("/scheduler/sql"), "<handler type=\"sql\" name=\"sql\"><tnsname/><username/><password/><schema/>"
                                     "</handler>");
}

TEST_P(sql_handler, a_query_gives_its_rows_in_a_resultset) {
    start(settings(),
          "<sql name=\"q\"><query>SELECT team, points FROM scores ORDER BY points DESC</query>"
          "<resultpath>out</resultpath></sql>");
    run("/show/q");
    ASSERT_TRUE(wait_for("/show/q/out/resultset")) << host->log();
    // The first row has no name and the second is called row#2. The ampersand was escaped before
    // the text was parsed, so it survives as one character of text and is written as an entity
    // again.
    EXPECT_EQ(xml("/show/q/out"), "<entry name=\"out\"><resultset><row><col name=\"team\">a</col><col name=\"points\">3"
                                  "</col></row><row name=\"row#2\"><col name=\"team\">b &amp; c</col><col name=\"points\">1</col>"
                                  "</row></resultset></entry>");
    // The log must show the redacted database name, as the raw one may carry more than a log
    // should.
    EXPECT_TRUE(host->log_contains("Connecting to database " + dbdrv::redacted(db.tnsname()) + "\n")) << host->log();
}

TEST_P(sql_handler, an_update_gives_the_rows_it_changed) {
    start(settings(), "<sql name=\"u\" update=\"UPDATE scores SET points = points + 1\" resultpath=\"/results/a/b\"/>");
    // An existing child shows that the result replaces the content of the entry instead of joining
    // it. The path is absolute, so the result lands outside the element.
    host->insert("/results/a/b", "<old/>");
    run("/show/u");
    ASSERT_TRUE(wait_for("/results/a/b/resultset")) << host->log();
    EXPECT_EQ(xml("/results/a/b"), "<entry name=\"b\"><resultset><rows>2</rows></resultset></entry>")
        << "older children go";
    // Both rows went up by one, so the sum goes from 4 to 6; a second run would give 8.
    EXPECT_EQ(db.sql("SELECT sum(points) FROM scores;"), "6\n");
}

TEST_P(sql_handler, the_query_wins_over_the_update_and_arguments_come_from_attributes_or_variables) {
    start(settings(),
          "<sql name=\"both\" query=\"SELECT count(*) AS n FROM scores\" update=\"DELETE FROM scores\" "
          "resultpath=\"r\"/>"
          "<sql name=\"neither\" resultpath=\"r\"/>");
    run("/show/both");
    // With neither a query nor an update the handler returns before it looks at the path or the
    // session, so this item leaves no trace.
    run("/show/neither");
    ASSERT_TRUE(wait_for("/show/both/r/resultset"));
    EXPECT_EQ(xml("/show/both/r/resultset"), "<resultset><row><col name=\"n\">2</col></row></resultset>");
    // Had the update run as well, the table would be empty.
    EXPECT_EQ(db.sql("SELECT count(*) FROM scores;"), "2\n");
    host->settle();
    EXPECT_FALSE(host->exists("/show/neither/r")) << "nothing queued, nothing written";
}

TEST_P(sql_handler, two_items_run_one_after_the_other_in_their_order) {
    start(settings(),
          "<sql name=\"first\"><update>INSERT INTO scores VALUES ('d', 10)</update><resultpath>r</resultpath></sql>"
          "<sql name=\"second\"><query>SELECT max(points) AS m FROM scores</query><resultpath>r</resultpath></sql>");
    // Both items are scheduled in one go, without waiting for the first. The table's maximum is 3,
    // so the query can give 10 only after the insert has ended.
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

TEST_P(sql_handler, a_failing_statement_fails_its_item_with_the_databases_message_and_the_queue_goes_on) {
    struct failing_case {
        char const* name;
        char const* element; // children of the sql element
        std::string message; // in the log
    };
    // The first two are rejected by the database, each in its own words. The third succeeds there
    // and fails in the writing: notxmlescape leaves the bare angle bracket in the text, so the
    // result does not parse.
    std::vector<failing_case> const cases = {
        {"missing_table", "<query>SELECT x FROM nowhere</query>",
         pg() ? "relation \"nowhere\" does not exist" : "no such table: nowhere"},
        {"two_statements", "<update>DELETE FROM scores; DELETE FROM scores</update>",
         pg() ? "cannot insert multiple commands" : "more than one statement"},
        {"no_xml", "<query>SELECT '&lt;unclosed' AS t</query><notxmlescape>yes</notxmlescape>",
         "The result is no XML"},
    };
    std::string show;
    for (auto const& c : cases)
        show += std::string("<sql name=\"") + c.name + "\">" + c.element + "<resultpath>r</resultpath></sql>";
    start(settings(), show + "<sql name=\"good\"><query>SELECT 1 AS one</query><resultpath>r</resultpath></sql>");
    std::vector<std::shared_ptr<failure_probe>> probes;
    for (auto const& c : cases) {
        // A child put there beforehand shows whether a failure touches the entry: the writer must
        // parse the whole result before it removes anything.
        host->insert(std::string("/show/") + c.name + "/r", "<kept/>");
        probes.push_back(run(std::string("/show/") + c.name));
    }
    // Scheduled last on purpose. Statements and completions go in order, so once this result is
    // there the earlier failures have been declared and need no wait of their own.
    auto const good = run("/show/good");
    ASSERT_TRUE(wait_for("/show/good/r/resultset")) << host->log();
    EXPECT_FALSE(good->failed);
    for (std::size_t n = 0; n < cases.size(); ++n) {
        SCOPED_TRACE(cases[n].name);
        EXPECT_TRUE(probes[n]->failed) << "the queue is in order: the failures came before the good result";
        EXPECT_EQ(xml(std::string("/show/") + cases[n].name + "/r"), "<entry name=\"r\"><kept/></entry>")
            << "a failure is no empty result";
        EXPECT_TRUE(host->log_contains("sql /show/" + std::string(cases[n].name) + ": ")) << host->log();
        EXPECT_TRUE(host->log_contains(cases[n].message)) << host->log();
    }
    // The pair of deletes must be rejected as a whole; had even the first one run, the count would
    // be 0.
    EXPECT_EQ(db.sql("SELECT count(*) FROM scores;"), "2\n") << "neither of the two statements ran";
}

TEST_P(sql_handler, a_statement_that_fails_is_not_run_again_after_a_reconnect) {
    // A sequence moves on whatever becomes of the transaction, so it counts the runs.
    if (pg()) db.sql("CREATE SEQUENCE runs;");
    // On PostgreSQL nextval moves the sequence before the division by zero fails the statement,
    // and a rollback does not take that back. On SQLite the missing table does the failing and
    // only the message count tells.
    std::string const query = pg() ? "SELECT 1 / (nextval('runs') * 0) AS x" : "SELECT x FROM nowhere";
    start(settings(), "<sql name=\"q\"><query>" + query + "</query><resultpath>r</resultpath></sql>");
    // Drops what the start wrote, so the count below covers this item alone.
    host->clear_std_streams();
    auto const probe = run("/show/q");
    ASSERT_TRUE(wait_for_failure(probe)) << host->log();
    EXPECT_EQ(count(host->std_err(), "Failed to run query: "), 1u) << host->std_err();
    if (pg()) {
        // A second run would have moved the sequence to 2.
        EXPECT_EQ(db.sql("SELECT last_value FROM runs;"), "1\n");
    }
}

TEST_P(sql_handler, a_locked_database_fails_the_item_after_its_busy_wait) {
    if (pg()) GTEST_SKIP() << "PostgreSQL waits for a lock without end; SQLite gives up after its busy wait";
    // Another connection holds the write lock for the whole test.
    dbdrv::connection holder;
    holder.attach(db.tnsname());
    holder.begin_session("", "");
    // Left uncommitted until the rollback at the end, so the handler's update meets the lock for
    // as long as it tries. A locked database is not a failure of the link, so there is no
    // reconnect and no second attempt.
    holder.execute("INSERT INTO scores VALUES ('holder', 0)");
    start(settings(), "<sql name=\"u\" update=\"UPDATE scores SET points = 0\" resultpath=\"r\"/>");
    auto const probe = run("/show/u");
    ASSERT_TRUE(wait_for_failure(probe)) << host->log();
    EXPECT_TRUE(host->log_contains("database is locked")) << host->log();
    // The result entry is created only when a result is written, so a failed statement does not
    // even leave an empty one.
    EXPECT_FALSE(host->exists("/show/u/r"));
    holder.rollback();
}

TEST_P(sql_handler, without_a_schema_none_is_set) {
    // Only the database name is given; the handler fills in the user, password and schema as empty
    // texts. The query names its table without a schema, so it relies on the database's default.
    start("<tnsname>" + db.tnsname() + "</tnsname>",
          "<sql name=\"q\"><query>SELECT count(*) AS n FROM scores</query><resultpath>r</resultpath></sql>");
    auto const probe = run("/show/q");
    ASSERT_TRUE(wait_for("/show/q/r/resultset")) << host->log();
    EXPECT_EQ(xml("/show/q/r/resultset"), "<resultset><row><col name=\"n\">2</col></row></resultset>");
    EXPECT_FALSE(host->log_contains("Failed to set schema")) << host->log();
    EXPECT_FALSE(probe->failed);
}

TEST_P(sql_handler, a_result_path_naming_the_document_its_root_or_the_scheduler_is_refused) {
    struct refused_case {
        char const* what;
        std::string element;
        std::map<std::string, std::string> variables;
    };
    std::string const update = "<update>UPDATE scores SET points = 100</update>";
    // The check looks at the entry a path leads to, not at its spelling, so each detour must end
    // in the same refusal. From /show/q two steps up reach the root, from /top one is enough. The
    // last case takes the path from the element instead of an item variable.
    std::vector<refused_case> const cases = {
        {"the root", "/show/q", {{"resultpath", "/"}}},
        {"the root spelled with dots", "/show/q", {{"resultpath", "/./show/.."}}},
        {"the root above the parent", "/show/q", {{"resultpath", "../.."}}},
        {"the root above a top entry", "/top", {{"resultpath", ".."}}},
        {"the document", "/show/q", {{"resultpath", "#document"}}},
        {"the scheduler", "/show/q", {{"resultpath", "/scheduler"}}},
        {"the root from the element's own setting", "/show/slash", {}},
    };
    start(settings(), "<sql name=\"q\">" + update + "</sql><sql name=\"slash\">" + update +
                          "<resultpath>/</resultpath></sql>");
    host->insert("/", "<sql name=\"top\">" + update + "</sql>");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto const probe = run(c.element, c.variables);
        ASSERT_TRUE(wait_for_failure(probe)) << host->log();
        EXPECT_TRUE(host->exists("/show/q")) << "the document stands";
        EXPECT_TRUE(host->exists("/scheduler/sql"));
        // A result written to the root would have appeared here.
        EXPECT_FALSE(host->exists("/resultset"));
    }
    EXPECT_TRUE(host->log_contains("names the document, its root or /scheduler: refused.")) << host->log();
    // The refusal comes before the statement is queued, so the points still sum to 3 + 1 = 4; one
    // update would have made it 200.
    EXPECT_EQ(db.sql("SELECT sum(points) FROM scores;"), "4\n") << "no statement ran";
}

TEST_P(sql_handler, a_large_result_is_written_whole) {
    // The database makes up the rows itself, so no table has to be filled. At about 230 rows a
    // piece the text is parsed in some 1300 pieces, with the lock offered to others in between.
    start(settings(), "<sql name=\"q\"><query>WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                      "WHERE x &lt; 300000) SELECT x FROM c</query><resultpath>r</resultpath></sql>");
    host->insert("/show/q/r", "<old/>");
    auto const probe = run("/show/q");
    ASSERT_TRUE(wait_for("/show/q/r/resultset")) << host->log();
    EXPECT_FALSE(probe->failed);
    host->with_document([&](trevo::node root) {
        trevo::node const result = trevo::treeutil::get_entry(root, "/show/q/r/resultset");
        std::size_t rows = 0;
        trevo::node_impl* last = nullptr;
        for (trevo::node_impl* c = result->first_child(); c; c = c->next_sibling(), ++rows) last = c;
        // The count together with the last value shows that no piece was lost, doubled or cut in
        // the wrong place.
        EXPECT_EQ(rows, 300000u);
        EXPECT_EQ(trevo::treeutil::simple_flatten(trevo::node(last->first_child())), "300000");
        EXPECT_FALSE(trevo::treeutil::get_entry(root, "/show/q/r/old")) << "the old children went";
        return 0;
    });
}

TEST_P(sql_handler, without_the_library_every_item_fails_and_the_next_one_tries_again) {
    // The folder is changed before the engine starts, but the library is loaded only by the first
    // item that has a statement, so the start itself succeeds.
    tollary::plugin::zarn_oci::set_library_folder("/nonexistent");
    start(settings(), "<sql name=\"q\" query=\"SELECT 1 AS one\" resultpath=\"r\"/>");
    auto const first = run("/show/q");
    auto const second = run("/show/q");
    // Loading fails inside the handler's run, before anything is queued, so the probes are read
    // without a further wait.
    EXPECT_TRUE(first->failed);
    EXPECT_TRUE(second->failed);
    // One line for each item: a failed load is not remembered, and the second item goes through
    // the whole connect again.
    EXPECT_EQ(host->log_count("Connecting to database "), 2u);
    EXPECT_EQ(host->log_count("Failed to load storeback DLL. Please verify that the Oracle OCI library has been "
                              "installed and is available through the 'path' system environment. A computer restart "
                              "is required after installing the Oracle Client software.\n"),
              2u)
        << host->log();
    EXPECT_TRUE(has(host->std_err(), "Unable to load dynamic library : /nonexistent/libstoreback.so"));
    EXPECT_FALSE(host->exists("/show/q/r"));
    tollary::plugin::zarn_oci::set_library_folder(libs.path());
    // The same engine recovers without a restart, since the handler still has no session and so
    // connects anew.
    auto const third = run("/show/q");
    ASSERT_TRUE(wait_for("/show/q/r/resultset")) << host->log();
    EXPECT_FALSE(third->failed);
}

TEST_P(sql_handler, a_database_away_fails_the_item_and_later_ones_reach_it_again) {
    start(settings(), "<sql name=\"q\" query=\"SELECT count(*) AS n FROM scores\" resultpath=\"r\"/>");
    // Stopped before the first item, so the session is made while the database is away. That is no
    // failure yet; the statement fails on the link, and the one reconnect that follows fails too.
    db.stop();
    auto const probe = run("/show/q");
    ASSERT_TRUE(wait_for_failure(probe)) << host->log();
    EXPECT_FALSE(host->exists("/show/q/r")) << "a failure is no empty result";
    EXPECT_TRUE(host->log_contains("the reconnect failed")) << host->log();
    EXPECT_FALSE(host->log_contains("Failed during db initialization.")) << "the session is kept";
    db.start();
    // The handler keeps its session, so this item does not connect from the start: its statement
    // finds the link broken, reconnects and is run once more.
    auto const later = run("/show/q");
    ASSERT_TRUE(settle_until(*host, [&] { return has(xml("/show/q/r"), "<col name=\"n\">2</col>"); })) << host->log();
    EXPECT_FALSE(later->failed);
}

INSTANTIATE_TEST_SUITE_P(db, sql_handler, testing::Values(backend::sqlite, backend::postgresql), dbtest::backend_names());

} // namespace
