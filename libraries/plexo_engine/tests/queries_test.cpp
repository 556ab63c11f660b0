/*
 * Checks how engine answers are turned into version lists, support flags and a timecode table,
 * first as plain functions and then through the query coroutines. In the fixture a query sends its
 * command on a fake connection, the test answers or fails that send by its index, and the
 * coroutine stores a value or an error in a promise. Nothing runs by itself: `serializer->run_all`
 * has to be called once to get the command sent and again after the answer to get the result
 * stored.
 */
#include "plexo_engine/queries.hpp"

#include "support.hpp"

#include "coro/spawn.hpp"

#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include <map>

using namespace tollary::plugin::plexo_util;
using namespace plexo_test;
namespace error = tollary::plexo_engine::error;

namespace {

// Each number takes two elements, a marker and the number itself. The marker is 0, or -1 when
// letters stand directly before the number: "Beta2" gives -1, 2 but "Beta 2" gives 0, 2. By that
// marker "4.0 Beta2" sorts below "4.0.1", whose list has 0 in the same place. Words before the
// first number leave no trace, and text without digits gives an empty list.
TEST(versions, parse_and_compare) {
    EXPECT_EQ(parse_version("Version: 3.8.3.61429"), (version_list{0, 3, 0, 8, 0, 3, 0, 61429}));
    EXPECT_EQ(parse_version("4.0 Beta2"), (version_list{0, 4, 0, 0, -1, 2}));
    EXPECT_EQ(parse_version("4.0 Beta 2"), (version_list{0, 4, 0, 0, 0, 2}));
    EXPECT_EQ(parse_version("Engine 4.2.1"), (version_list{0, 4, 0, 2, 0, 1}));
    EXPECT_EQ(parse_version("no digits"), version_list{});
    struct row {
        std::string answer;
        bool supported;
    };
    // The rows sit around the minimum: build 61429 passes and 61428 does not. "3.8.3" fails for
    // its missing build, while "3.8.4" needs none because it is already higher at the third
    // number. Only the numbers count, so "ERROR 3.9" passes. The last row does not fit a 32-bit
    // int and must still come out as a high version.
    for (auto const& r : std::vector<row>{{"3.8.3.61429", true},
                                          {"3.8.3.61428", false},
                                          {"3.8.4", true},
                                          {"3.9", true},
                                          {"3.8.3", false},
                                          {"none", false},
                                          {"ERROR 3.9", true},
                                          {"99999999999", true}}) {
        SCOPED_TRACE(r.answer);
        // Supported means not lower than the minimum, so an equal version passes.
        EXPECT_EQ(!version_lower(parse_version(r.answer), minimum_tc_version()), r.supported);
    }
    // A missing element counts as 0: {1, 2} equals {1, 2, 0} but is lower than {1, 2, 1}. A plain
    // lexicographic comparison would call it lower in both cases.
    EXPECT_FALSE(version_lower({1, 2}, {1, 2, 0}));
    EXPECT_TRUE(version_lower({1, 2}, {1, 2, 1}));
}

TEST(tc_info, reader_table) {
    using table = std::map<std::string, std::string>;
    // No `result` means that the answer has to be refused with an exception.
    struct row {
        std::string answer;
        std::optional<table> result;
    };
    // An accepted entry gives two keys, the index and "a:b", both mapped to the index as text. The
    // index is normalized ("007" becomes "7") and may go up to 2147483647, the largest 32-bit int.
    // Quoted texts may be empty or hold ':' and ';'. One ';' may follow the last entry, two may
    // not, and blanks outside the quotes are refused.
    for (auto const& r : std::vector<row>{
             {"{}", table{}},
             {"{0,'a','b';1,'c','d'}", table{{"0", "0"}, {"a:b", "0"}, {"1", "1"}, {"c:d", "1"}}},
             {"{0,'a','b';}", table{{"0", "0"}, {"a:b", "0"}}},
             {"{007,'a','b'}", table{{"7", "7"}, {"a:b", "7"}}},
             {"{1,'x y:;z',''}", table{{"1", "1"}, {"x y:;z:", "1"}}},
             {"{2147483647,'a','b'}", table{{"2147483647", "2147483647"}, {"a:b", "2147483647"}}},
             {"{2147483648,'a','b'}", std::nullopt},
             {"{99999999999999999999,'a','b'}", std::nullopt},
             {"{} ", std::nullopt},
             {"0,'a','b'}", std::nullopt},
             {"{0, 'a','b'}", std::nullopt},
             {"{-1,'a','b'}", std::nullopt},
             {"{0,'a,'b'}", std::nullopt},
             {"{0,'a'}", std::nullopt},
             {"{0,'a','b'", std::nullopt},
             {"{0,'a','b';;}", std::nullopt},
             {"", std::nullopt},
             {"ERROR no", std::nullopt},
         }) {
        SCOPED_TRACE(r.answer);
        try {
            // The table can be built without a logger.
            auto t = make_tc_info_table(read_tc_info(r.answer), nullptr);
            // Reached only when nothing was thrown, so a row that should have been refused fails
            // here.
            ASSERT_TRUE(r.result);
            EXPECT_EQ(table(t->begin(), t->end()), *r.result);
        } catch (std::runtime_error const& e) {
            EXPECT_FALSE(r.result);
            EXPECT_STREQ(e.what(), "Error while parsing TC_INFO input");
        }
    }
}

// Duplicates are judged key by key, not entry by entry. The second entry repeats index 0, yet its
// "c:d" is still added with value "0"; the third adds "1" but leaves "a:b" at "0". A repeated name
// pair is logged with the same words as a repeated index.
TEST(tc_info, duplicates_keep_the_first_entry_and_are_logged) {
    memory_logger log;
    auto t = make_tc_info_table(read_tc_info("{0,'a','b';0,'c','d';1,'a','b'}"), log.logger);
    EXPECT_EQ(t->at("0"), "0");
    EXPECT_EQ(t->at("c:d"), "0");
    EXPECT_EQ(t->at("a:b"), "0");
    EXPECT_EQ(t->at("1"), "1");
    auto const text = log.text();
    EXPECT_NE(text.find("Multiple timecode source index: '0'\n"), std::string::npos);
    EXPECT_NE(text.find("Multiple timecode source index: 'a:b'\n"), std::string::npos);
}

// The three queries against a fake connection.
struct query_fixture : ::testing::Test {
    std::shared_ptr<fake_connection> connection = std::make_shared<fake_connection>();
    memory_logger log;
    alive_flag alive = std::make_shared<std::atomic<bool>>(true);
    // Declared before `handler`, which is initialized from it; members are initialized in the
    // order of their declaration.
    std::shared_ptr<queue_serializer> serializer = std::make_shared<queue_serializer>();
    coro::task_serializer_handler handler{serializer};
    // Senders made here share the connection and the `alive` flag, so clearing the flag reaches
    // all of them.
    command_sender sender() { return command_sender(connection, log.logger, alive); }

    // The outcome of a bool result as text: "true", "false", "error: ..." or "none".
    template <class T>
    std::string outcome(coro::future<T> const& f, std::function<std::string(T const&)> show) {
        std::string out = "none";
        coro::promise<void> gate;
        // `get` needs a yield context, so the future is read in a coroutine, which `run_all` runs
        // before `out` is returned.
        coro::spawn(handler, [&](coro::yield_context yield) {
            try {
                out = show(f.get(yield));
            } catch (coro::no_result_exception const&) {
                out = "none";
            } catch (std::exception const& e) {
                out = std::string("error: ") + e.what();
            }
        });
        serializer->run_all();
        return out;
    }
};

TEST_F(query_fixture, ready_to_draw_and_version_answers) {
    struct row {
        bool ready_query;
        std::string answer;
        std::string result;
    };
    auto show = [](bool const& b) { return std::string(b ? "true" : "false"); };
    // Readiness needs exactly "1": "11", "1 " and an empty answer all give false. A version answer
    // is parsed and compared with the minimum, so "3.8.3" without its build gives false.
    for (auto const& r : std::vector<row>{{true, "1", "true"},
                                          {true, "0", "false"},
                                          {true, "11", "false"},
                                          {true, "1 ", "false"},
                                          {true, "", "false"},
                                          {false, "Version: 3.8.3.61429", "true"},
                                          {false, "3.8.3", "false"}}) {
        SCOPED_TRACE(r.answer);
        // Makes this row's command number 0 again, the index answered below.
        connection->sends.clear();
        coro::promise<bool> result;
        if (r.ready_query)
            coro::spawn(handler, [&](coro::yield_context y) { query_ready_to_draw(y, sender(), result, log.logger); });
        else
            coro::spawn(handler, [&](coro::yield_context y) { query_version(y, sender(), result, log.logger); });
        // The query has to get as far as its send before there is anything to answer.
        serializer->run_all();
        ASSERT_EQ(connection->sends.size(), 1u);
        EXPECT_EQ(connection->sends[0].text, r.ready_query ? ready_to_draw_command : version_command);
        connection->answer(0, r.answer);
        serializer->run_all();
        EXPECT_EQ(outcome<bool>(result.get_future(), show), r.result);
    }
}

TEST_F(query_fixture, failures_are_logged_and_stored_refusals_and_abandoned_answers_are_not) {
    coro::promise<bool> version;
    coro::promise<bool> ready;
    coro::promise<tc_info_table> tc;
    coro::spawn(handler, [&](coro::yield_context y) { query_version(y, sender(), version, log.logger); });
    coro::spawn(handler, [&](coro::yield_context y) { query_ready_to_draw(y, sender(), ready, log.logger); });
    coro::spawn(handler, [&](coro::yield_context y) { query_tc_info(y, sender(), tc, log.logger); });
    // The coroutines run in the order they were spawned, which makes the version send 0, the ready
    // query send 1 and the timecode query send 2.
    serializer->run_all();
    ASSERT_EQ(connection->sends.size(), 3u);
    EXPECT_EQ(connection->sends[2].text, tc_info_command);
    connection->fail(0, error::connection_failed);
    connection->fail(1, error::answer_timeout);
    // This request succeeds as far as the connection can tell; the error comes from the reader,
    // because the entry lacks its third field. The log line therefore quotes the answer instead of
    // naming a connection error.
    connection->answer(2, "{0,'a'}");
    serializer->run_all();
    auto show_bool = [](bool const& b) { return std::string(b ? "true" : "false"); };
    EXPECT_EQ(outcome<bool>(version.get_future(), show_bool), "error: Connection could not be established");
    EXPECT_EQ(outcome<bool>(ready.get_future(), show_bool), "error: Command never got an answer in time");
    EXPECT_EQ(outcome<tc_info_table>(tc.get_future(), [](tc_info_table const&) { return std::string("table"); }),
              "error: Error while parsing TC_INFO input");
    auto const text = log.text();
    EXPECT_NE(text.find("Error while retrieving MAIN VERSION: Connection could not be established\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Error while retrieving COMMAND_EXIST: Command never got an answer in time\n"),
              std::string::npos);
    EXPECT_NE(text.find("Bad TC info: '{0,'a'}'\n"), std::string::npos);

    // A refused send and an abandoned answer store nothing.
    coro::promise<bool> untouched;
    alive->store(false);
    coro::spawn(handler, [&](coro::yield_context y) { query_version(y, sender(), untouched, log.logger); });
    alive->store(true);
    serializer->run_all();
    alive->store(true);
    coro::spawn(handler, [&](coro::yield_context y) { query_ready_to_draw(y, sender(), untouched, log.logger); });
    serializer->run_all();
    connection->sends.clear(); // the answer handler and its promise go
    serializer->run_all();
    log.target->clear();
    EXPECT_EQ(outcome<bool>(untouched.get_future(), show_bool), "none");
    EXPECT_EQ(log.text(), "");
}

TEST_F(query_fixture, tc_info_answer_gives_the_table) {
    coro::promise<tc_info_table> tc;
    coro::spawn(handler, [&](coro::yield_context y) { query_tc_info(y, sender(), tc, log.logger); });
    serializer->run_all();
    connection->answer(0, "{0,'a','b';1,'c','d'}");
    serializer->run_all();
    // Looks both entries up by name: "c:d" has index 1 and "a:b" index 0, which gives "1/0".
    EXPECT_EQ(outcome<tc_info_table>(tc.get_future(),
                                     [](tc_info_table const& t) { return t->at("c:d") + "/" + t->at("a:b"); }),
              "1/0");
}

} // namespace
