// The database handler: serving its name space, the start-up with its
// retry on the test clock, missing libraries, the parameter table, held
// requests, eviction of unreferenced elements.

#include <gtest/gtest.h>

#include <cstdlib>

#include "handler_fixture.hpp"

namespace {

using namespace zarn_test;
using tollary::plugin::db_handler_state;

std::string const hint =
    " Please verify that the Oracle OCI library has been installed and is available through the 'path' system "
    "environment. A computer restart is required after installing the Oracle Client software.";

class db_handler_test : public handler_fixture {};

TEST_P(db_handler_test, requests_held_while_connecting_are_answered_once_ready) {
    edb.element(3, "<el>three</el>");
    edb.element(5, "<el><title>five</title></el>");
    edb.element(9, "<el>nine</el>");
    edb.db.stop();
    start("<mq_identifier>element</mq_identifier><verbose>yes</verbose>");
    make();
    ASSERT_TRUE(settle_until(*host, [&] { return host->log_contains("error connecting, will retry in: 1seconds."); }))
        << host->log();
    for (auto const& [uri, asker] : std::vector<std::pair<std::string, std::string>>{
             {"/ns/5", "a"}, {"/ns/3", "b"}, {"/ns/5/title", "c"}, {"/ns/9", "d"}})
        fetch(uri, asker);
    host->settle();
    EXPECT_EQ(asker_status("a"), "loading") << "held: no answer yet";
    EXPECT_EQ(handler->state(), db_handler_state::connecting);
    edb.db.start();
    host->run_for(1);
    ASSERT_TRUE(ready()) << host->log();
    for (char const* asker : {"a", "b", "c", "d"}) {
        ASSERT_TRUE(answered(asker)) << asker;
        EXPECT_EQ(asker_status(asker), "") << asker;
    }
    EXPECT_EQ(xml("/ns/5"), "<el name=\"5\"><title>five</title></el>");
    EXPECT_TRUE(host->log_contains("Starting async fetch of 3elements with ids: '[3, 5, 9]'")) << host->log();
    EXPECT_EQ(status(), "good");
    // A request once ready is marked and answered.
    fetch("/ns/404", "e");
    ASSERT_TRUE(answered("e"));
    EXPECT_EQ(asker_status("e"), "error: Failed to load from db.");
}

TEST_P(db_handler_test, an_unreachable_database_is_retried_after_one_one_one_point_two_one_point_four_four) {
    edb.db.stop();
    start("");
    make();
    std::string const tns = edb.db.tnsname();
    std::vector<std::pair<std::string, double>> const steps = {{"1", 1}, {"1", 1}, {"1.2", 1.2}, {"1.44", 1.44}};
    std::size_t seen = 0;
    for (auto const& [text, delay] : steps) {
        std::string const line = "Error : error connecting, will retry in: " + text + "seconds.\n\n";
        ++seen;
        ASSERT_TRUE(settle_until(*host, [&] {
            std::string const log = host->log();
            std::size_t n = 0;
            for (auto at = log.find("Error : error connecting, will retry in: "); at != std::string::npos;
                 at = log.find("Error : error connecting, will retry in: ", at + 1))
                ++n;
            return n >= seen && has(log, line) && status() == "error connecting, will retry in: " + text + "seconds.\n";
        })) << host->log();
        // No second attempt until the test clock has moved on.
        host->settle();
        EXPECT_EQ(count(host->log(), "Error : error connecting, will retry in: "), seen);
        host->run_for(delay);
    }
    EXPECT_TRUE(host->log_contains("connecting to database: " + tns + ", using OCI implementation of components\n"));
    EXPECT_EQ(host->log_count("Error : error connecting, will retry in: 1seconds."), 2u);
    EXPECT_EQ(handler->state(), db_handler_state::connecting);
    // The next attempt is 1.728 s of test clock away, which never comes:
    // destroying the handler ends its wait.
    destroy();
}

TEST_P(db_handler_test, without_the_parameter_library_the_handler_stops_and_drops_requests) {
    libs.reset();
    libs.emplace(std::vector<std::string>{"libstoreconf_loader.so"});
    start("");
    make();
    std::string const text = "Failed to load dbconfig_reader DLL." + hint;
    ASSERT_TRUE(settle_until(*host, [&] { return status() == "error: " + text; })) << host->log();
    EXPECT_TRUE(host->log_contains(text + "\n"));
    EXPECT_FALSE(host->log_contains("Error : " + text));
    ASSERT_TRUE(settle_until(*host, [&] { return handler->state() == db_handler_state::stopped; }));
    EXPECT_FALSE(host->log_contains("will retry"));
    fetch("/ns/1", "a");
    host->settle();
    EXPECT_EQ(asker_status("a"), "loading") << "dropped, as the stopped handler drops every request";
}

TEST_P(db_handler_test, a_start_up_that_fails_after_connecting_fails_held_and_later_requests) {
    struct row {
        char const* leave_out;
        char const* children;
        std::string status;
    } const rows[] = {
        {"libqueuecourier.so", "", "error: Failed to load queuecourier DLL." + hint},
        {"libstoreback.so", "", "error: Failed to load storeback DLL." + hint},
        // The unbuilt test and socket variants of the session library.
        {"", "<stub_implementation>yes</stub_implementation>", "error: Failed to load storeback DLL." + hint},
        {"", "<stub_implementation>socket</stub_implementation>", "error: Failed to load storeback DLL." + hint},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(std::string(r.leave_out) + r.children);
        destroy();
        libs.reset();
        libs.emplace(std::string(r.leave_out).empty() ? std::vector<std::string>{}
                                                      : std::vector<std::string>{r.leave_out});
        start(r.children);
        make();
        fetch("/ns/1", "held");
        ASSERT_TRUE(settle_until(*host, [&] { return status() == r.status; })) << host->log();
        ASSERT_TRUE(settle_until(*host, [&] { return handler->state() == db_handler_state::failed; }));
        ASSERT_TRUE(answered("held"));
        EXPECT_EQ(asker_status("held"), "error: Failed to load from db.");
        fetch("/ns/1", "later");
        ASSERT_TRUE(answered("later"));
        EXPECT_EQ(asker_status("later"), "error: Failed to load from db.");
        if (std::string(r.children).empty()) {
            EXPECT_TRUE(host->log_contains("connecting to database: "));
        } else {
            EXPECT_FALSE(host->log_contains("connecting to database: ")) << "the stub variants skip the connection";
        }
    }
}

TEST_P(db_handler_test, the_parameter_table_sets_the_language_and_the_payload_settings) {
    struct row {
        std::vector<std::pair<char const*, char const*>> parameters;
        char const* nls_lang;
        char const* identifier;
        char const* payload_uri;
    } const rows[] = {
        {{}, "AMERICAN_AMERICA.AL32UTF8", "element", ""},
        {{{"lie_about_db_encoding", "yes"}, {"claimed_db_encoding", "GERMAN_GERMANY.UTF8"}}, "GERMAN_GERMANY.UTF8",
         "element", ""},
        // No claimed row: the value read is empty, so the default follows.
        {{{"lie_about_db_encoding", "yes"}}, "AL32UTF8", "element", ""},
        {{{"lie_about_db_encoding", "Yes"}, {"claimed_db_encoding", "X.Y"}}, "AMERICAN_AMERICA.AL32UTF8", "element", ""},
        {{{"app_server", "media.example:8080"}, {"payload_uri_template", "/payload/{id}"}}, "AMERICAN_AMERICA.AL32UTF8",
         "element", "http://media.example:8080/payload/7"},
        // Only the identifier "element" reads them.
        {{{"app_server", "media.example:8080"}, {"payload_uri_template", "/payload/{id}"}}, "AMERICAN_AMERICA.AL32UTF8",
         "template", ""},
    };
    edb.element(7, "<el/>");
    for (auto const& r : rows) {
        SCOPED_TRACE(r.nls_lang + std::string(" ") + r.identifier);
        destroy();
        edb.q("DELETE FROM zarn_parameters;");
        for (auto const& [name, value] : r.parameters) edb.parameter(name, value);
        ::unsetenv("NLS_LANG");
        start(std::string("<mq_identifier>") + r.identifier + "</mq_identifier>");
        make();
        ASSERT_TRUE(ready()) << host->log();
        EXPECT_EQ(handler->language(), r.nls_lang);
        // Other threads read the environment: the start-up leaves it alone.
        EXPECT_EQ(std::getenv("NLS_LANG"), nullptr);
        fetch("/ns/7", "a");
        ASSERT_TRUE(answered("a"));
        EXPECT_EQ(host->attribute("/ns/7", "payload_uri"), r.payload_uri);
    }
}

TEST_P(db_handler_test, the_eviction_delay_is_read_as_whole_seconds) {
    for (auto const& [text, delay] : std::vector<std::pair<std::string, unsigned>>{
             {"7", 7u}, {"0", 0u}, {"abc", 360u}, {"-5", 360u}, {"12s", 360u}, {"", 360u}}) {
        destroy();
        start("<eviction_delay>" + text + "</eviction_delay>");
        make();
        ASSERT_TRUE(ready()) << host->log();
        EXPECT_EQ(handler->eviction_delay(), delay) << text;
    }
}

TEST_P(db_handler_test, unreferenced_elements_go_after_the_delay_unless_somebody_listens) {
    edb.element(5, "<el>five</el>");
    edb.element(6, "<el>six</el>");
    start("");
    host->insert("/watch", "<ref>/ns/6</ref>"); // a path listener at /ns/6
    make();
    ASSERT_TRUE(ready()) << host->log();
    for (auto const& [uri, asker] : std::vector<std::pair<std::string, std::string>>{{"/ns/5", "a"}, {"/ns/6", "b"}}) {
        fetch(uri, asker);
        ASSERT_TRUE(answered(asker));
    }
    ASSERT_TRUE(host->exists("/ns/5"));
    host->with_document([&](trevo::node root) {
        for (char const* uri : {"/ns/5", "/ns/6"})
            host->document()->ref_removed(uri, trevo::treeutil::get_entry(root, "asking/a"));
        return 0;
    });
    host->run_for(359);
    EXPECT_TRUE(host->exists("/ns/5"));
    host->run_for(2);
    EXPECT_FALSE(host->exists("/ns/5"));
    EXPECT_TRUE(host->exists("/ns/6")) << "a path listener at /ns/6 keeps it";
    // Gone already when its task runs: no error.
    host->with_document([&](trevo::node root) {
        host->document()->ref_removed("/ns/5", trevo::treeutil::get_entry(root, "asking/a"));
        return 0;
    });
    host->run_for(400);
}

TEST_P(db_handler_test, with_an_eviction_delay_of_zero_nothing_is_removed) {
    edb.element(5, "<el>five</el>");
    start("<eviction_delay>0</eviction_delay>");
    make();
    ASSERT_TRUE(ready()) << host->log();
    fetch("/ns/5", "a");
    ASSERT_TRUE(answered("a"));
    host->with_document([&](trevo::node root) {
        host->document()->ref_removed("/ns/5", trevo::treeutil::get_entry(root, "asking/a"));
        return 0;
    });
    host->run_for(100000);
    EXPECT_TRUE(host->exists("/ns/5"));
}

INSTANTIATE_TEST_SUITE_P(db, db_handler_test, testing::Values(backend::sqlite, backend::postgresql),
                         dbtest::backend_names());

} // namespace

namespace {

using namespace zarn_test;

class db_handler_log : public handler_fixture {};

TEST_P(db_handler_log, a_password_in_the_tnsname_stays_out_of_the_connection_line) {
    host.emplace(document({{"ns1", "<name_space>/ns</name_space><dll_name>db_handler.nsh</dll_name>"
                                   "<connect_string>u/p@postgresql://u:secret@127.0.0.1:1/x</connect_string>"}}));
    host->start();
    make();
    ASSERT_TRUE(settle_until(*host, [&] { return host->log_contains("will retry in: 1seconds."); })) << host->log();
    EXPECT_TRUE(host->log_contains("connecting to database: postgresql://u:<redacted>@127.0.0.1:1/x, using OCI"))
        << host->log();
    EXPECT_FALSE(host->log_contains("secret"));
}

INSTANTIATE_TEST_SUITE_P(db, db_handler_log, testing::Values(backend::sqlite), dbtest::backend_names());

} // namespace
