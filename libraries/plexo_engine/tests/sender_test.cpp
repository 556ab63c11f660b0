#include "plexo_engine/command_sender.hpp"
#include "plexo_engine/plexo_exception.hpp"

#include "support.hpp"

#include "coro/spawn.hpp"

#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include <algorithm>

using namespace tollary::plugin::plexo_util;
using tollary::plexo_engine::plexo_exception;
using namespace plexo_test;
using namespace std::string_literals;
namespace error = tollary::plexo_engine::error;

namespace {

struct sender_fixture : ::testing::Test {
    std::shared_ptr<fake_connection> connection = std::make_shared<fake_connection>();
    memory_logger log;
    alive_flag alive = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<queue_serializer> serializer = std::make_shared<queue_serializer>();
    coro::task_serializer_handler handler{serializer};
    command_sender make() { return command_sender(connection, log.logger, alive); }
};

TEST_F(sender_fixture, a_sent_command_and_its_answer_are_logged_and_settle_the_future) {
    auto sender = make();
    std::string got;
    coro::spawn(handler, [&](coro::yield_context yield) { got = sender.send("MAIN VERSION").get(yield); });
    serializer->run_all();
    ASSERT_EQ(connection->sends.size(), 1u);
    EXPECT_EQ(connection->sends[0].text, "MAIN VERSION");
    connection->answer(0, "Version: 4");
    serializer->run_all();
    EXPECT_EQ(got, "Version: 4");
    auto const text = log.text();
    EXPECT_NE(text.find("Sending: \"MAIN VERSION\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Received: \"Version: 4\"\n    (in answer to \"MAIN VERSION\")\n"), std::string::npos) << text;
}

// One line per request, in words, at a detail level: the renderer logs a
// batch that failed together as one line with the count.
TEST_F(sender_fixture, a_connection_error_is_logged_and_fails_the_future_with_its_code) {
    auto sender = make();
    boost::system::error_code seen;
    coro::spawn(handler, [&](coro::yield_context yield) {
        try {
            sender.send("X").get(yield);
        } catch (boost::system::system_error const& e) {
            seen = e.code();
        }
    });
    serializer->run_all();
    connection->fail(0, error::answer_timeout);
    serializer->run_all();
    EXPECT_EQ(seen, make_error_code(error::answer_timeout));
    log.logger->flush();
    auto const messages = log.target->messages();
    auto const line = std::find_if(messages.begin(), messages.end(),
                                   [](kerrow::log_message const& m) { return m.text.rfind("No answer", 0) == 0; });
    ASSERT_NE(line, messages.end()) << log.text();
    EXPECT_EQ(line->text, "No answer to \"X\": Command never got an answer in time\n");
    EXPECT_EQ(line->level, 70);
}

TEST_F(sender_fixture, refusals_send_and_log_nothing) {
    struct row {
        bool alive;
        std::string command;
        std::string message;
    };
    for (auto const& r : std::vector<row>{
             {false, "PLAY INIT", "Handler not alive. Not sending: PLAY INIT"},
             {true, "A\0-1 B"s, "Command holds a NUL byte. Not sending: \"A\\0-1 B\""},
         }) {
        alive->store(r.alive);
        auto sender = make();
        try {
            sender.send(r.command);
            ADD_FAILURE() << "sent";
        } catch (plexo_exception const& e) {
            EXPECT_EQ(e.what(), r.message);
        }
        sender << r.command;
        EXPECT_THROW(sender.send_buffered(), plexo_exception);
        EXPECT_EQ(sender.pending_count(), 0u);
    }
    EXPECT_TRUE(connection->sends.empty());
    EXPECT_EQ(log.text().find("Sending"), std::string::npos);
}

TEST_F(sender_fixture, a_late_answer_after_the_renderer_went_is_ignored) {
    auto sender = make();
    auto future = sender.send("X");
    alive->store(false);
    connection->answer(0, "late");
    EXPECT_EQ(log.text().find("Received"), std::string::npos);
    bool abandoned = false;
    connection->sends.clear(); // drops the handler and its promise
    coro::spawn(handler, [&](coro::yield_context yield) {
        try {
            future.get(yield);
        } catch (coro::no_result_exception const&) {
            abandoned = true;
        }
    });
    serializer->run_all();
    EXPECT_TRUE(abandoned);
}

TEST_F(sender_fixture, buffered_sends_carry_only_their_own_text_and_suffixes) {
    auto sender = make();
    sender << "PRESET" << '*' << "a";
    sender.in_set() << "v";
    sender.send_buffered();
    sender << "P";
    sender.in_wait_chunks_invoke();
    sender.send_buffered();
    sender << "P";
    sender.result_get();
    sender.send_buffered();
    sender << "P";
    sender.next_result_chunk_invoke();
    sender.send_buffered();
    sender << "P";
    sender.error_get();
    sender.send_buffered();
    ASSERT_EQ(connection->sends.size(), 5u);
    EXPECT_EQ(connection->sends[0].text, "PRESET*a*in SET v");
    EXPECT_EQ(connection->sends[1].text, "P*in_wait_chunks INVOKE");
    EXPECT_EQ(connection->sends[2].text, "P*result GET");
    EXPECT_EQ(connection->sends[3].text, "P*next_result_chunk INVOKE");
    EXPECT_EQ(connection->sends[4].text, "P*error GET");
    EXPECT_EQ(sender.pending_count(), 5u);
    command_sender copy(sender);
    EXPECT_EQ(copy.pending_count(), 0u);
}

TEST_F(sender_fixture, check_answers_awaits_last_first_and_throws_on_an_error_answer) {
    struct row {
        std::vector<std::string> answers;
        std::optional<std::string> thrown;
        std::size_t left;
    };
    for (auto const& r : std::vector<row>{{{"ok", "ERROR x", "fine"}, " x", 1},
                                          {{"ERROR"}, "", 0},
                                          {{"error: lower case", "ok"}, std::nullopt, 0},
                                          {{"ERRORS"}, "S", 0}}) {
        connection->sends.clear();
        auto sender = make();
        for (std::size_t i = 0; i < r.answers.size(); ++i) {
            sender << "C" + std::to_string(i);
            sender.send_buffered();
        }
        std::optional<std::string> thrown;
        bool done = false;
        coro::spawn(handler, [&](coro::yield_context yield) {
            try {
                sender.check_answers(yield);
            } catch (plexo_exception const& e) {
                thrown = e.what();
            }
            done = true;
        });
        serializer->run_all();
        for (std::size_t i = r.answers.size(); i-- > 0;) {
            if (done)
                break;
            connection->answer(i, r.answers[i]);
            serializer->run_all();
        }
        EXPECT_TRUE(done);
        EXPECT_EQ(thrown, r.thrown);
        EXPECT_EQ(sender.pending_count(), r.left);
    }
}

} // namespace

namespace {

TEST_F(sender_fixture, a_transform_changes_every_text_sent_also_by_copies_and_is_checked_after_it) {
    command_sender sender(connection, log.logger, alive, [](std::string const& c) { return "WRAP(" + c + ")"; });
    sender << "A";
    sender.send_buffered();
    command_sender copy(sender);
    copy.send("B");
    ASSERT_EQ(connection->sends.size(), 2u);
    EXPECT_EQ(connection->sends[0].text, "WRAP(A)");
    EXPECT_EQ(connection->sends[1].text, "WRAP(B)");
    EXPECT_NE(log.text().find("Sending: \"WRAP(A)\"\n"), std::string::npos);
    // A transform that puts a NUL into the text is refused like any other.
    command_sender nul(connection, log.logger, alive, [](std::string const& c) { return c + std::string(1, '\0'); });
    EXPECT_THROW(nul.send("C"), plexo_exception);
    EXPECT_EQ(connection->sends.size(), 2u);
}

} // namespace
