// The companion program itself: its command line, and its answers for a
// real process with a thread parked in a known function.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

using crashtrail_test::child_process;
using crashtrail_test::round_trip;

std::string const program = CRASHTRAIL_SERVER_PROGRAM;
std::string const terminator = "\r\n\r\n";

std::string error_reply(std::string const& message) {
    return "{\n    \"status\": \"error\",\n    \"message\": \"" + message + "\"\n}\n" + terminator;
}

std::string usage() {
    return "Usage: " + program +
           " [-h] <port> <pid>\n"
           "  -h [ --help ]         produce help message\n"
           "  --port arg            server port\n"
           "  --pid arg             target process id\n";
}

struct command_line_case {
    char const* name;
    std::vector<std::string> args;
    int exit_code;
    std::string stderr_text;
};

// Names the case in test listings.
void PrintTo(command_line_case const& c, std::ostream* out) { *out << c.name; }


class companion_command_line : public testing::TestWithParam<command_line_case> {};

TEST_P(companion_command_line, is_rejected_with_usage_or_ends_after_help) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    child_process companion(argv);
    companion.close_stdin();
    std::string const out = companion.read_all_stdout();
    std::string const err = companion.read_all_stderr();
    int const status = companion.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), GetParam().exit_code);
    EXPECT_EQ(err, GetParam().stderr_text);
    EXPECT_EQ(out, usage());
}

INSTANTIATE_TEST_SUITE_P(
    cases, companion_command_line,
    testing::Values(
        command_line_case{"help", {"-h"}, 0, ""},
        command_line_case{"long_help", {"--help"}, 0, ""},
        command_line_case{"missing_pid", {"8596"}, 1, "ERROR: the option '--pid' is required but missing\n\n"},
        command_line_case{"missing_both", {}, 1, "ERROR: the option '--pid' is required but missing\n\n"},
        command_line_case{"port_too_large", {"65536", "1"}, 1,
                          "ERROR: the argument ('65536') for option '--port' is invalid\n\n"},
        command_line_case{"pid_not_a_number", {"--port", "1", "--pid", "x"}, 1,
                          "ERROR: the argument ('x') for option '--pid' is invalid\n\n"},
        command_line_case{"too_many", {"1", "2", "3"}, 1,
                          "ERROR: too many positional options have been specified on the command line\n\n"},
        command_line_case{"unknown_option", {"--bogus", "1"}, 1, "ERROR: unrecognised option '--bogus'\n\n"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(companion, positional_and_named_arguments_are_equivalent) {
    for (auto const& args : {std::vector<std::string>{program, "0", "1"},
                             std::vector<std::string>{program, "--port", "0", "--pid", "1"}}) {
        child_process companion(args);
        auto line = companion.read_line();
        ASSERT_TRUE(line);
        auto port = crashtrail_test::listening_port(*line);
        ASSERT_TRUE(port) << *line;
        EXPECT_NE(*port, 0); // names the port the system picked
        // Process 1 has no thread 2 of its own: the listing fails with the
        // listing's text, and the companion goes on.
        EXPECT_EQ(round_trip(*port, R"({"thread_id":"2"})" + terminator),
                  error_reply("cannot list thread 2 of process 1: no such thread in the process"));
        ::kill(companion.pid(), SIGKILL);
        companion.wait();
        EXPECT_EQ(companion.read_all_stdout(), ""); // the listening line is all
    }
}

TEST(companion, port_in_use_ends_it_with_an_error) {
    int busy = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(busy, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(busy, reinterpret_cast<sockaddr*>(&address), &length);

    child_process companion({program, std::to_string(ntohs(address.sin_port)), "1"});
    std::string const err = companion.read_all_stderr();
    std::string const out = companion.read_all_stdout();
    int const status = companion.wait();
    ::close(busy);
    EXPECT_EQ(err, "[exception] bind: Address already in use\n");
    EXPECT_EQ(out, "");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
}

// More connections than descriptors: accepting pauses while the table is
// full and goes on once the connections have gone; the companion stays.
TEST(companion, accepting_goes_on_after_the_descriptors_ran_out) {
    constexpr int limit = 300;
    constexpr int connections = 400;
    child_process companion({"/bin/sh", "-c", "ulimit -n " + std::to_string(limit) + " && exec \"$0\" 0 1", program});
    auto line = companion.read_line();
    ASSERT_TRUE(line);
    auto const port = crashtrail_test::listening_port(*line);
    ASSERT_TRUE(port) << *line;

    auto open_descriptors = [&] {
        std::size_t n = 0;
        std::error_code ec;
        for (std::filesystem::directory_iterator it("/proc/" + std::to_string(companion.pid()) + "/fd", ec), end;
             !ec && it != end; it.increment(ec))
            ++n;
        return n;
    };
    auto alive = [&] { return ::kill(companion.pid(), 0) == 0 && open_descriptors() > 0; };
    std::vector<int> held;
    for (int n = 0; n < connections; ++n) {
        int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        held.push_back(fd);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(*port);
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << n;
    }
    // The companion takes connections until its table is nearly full (or,
    // as it did, ends at the first failed accept).
    EXPECT_TRUE(crashtrail_test::eventually([&] { return !alive() || open_descriptors() >= limit - 70; }));
    EXPECT_TRUE(alive());
    for (int fd : held) ::close(fd);
    EXPECT_EQ(round_trip(*port, R"({"thread_id":"2"})" + terminator),
              error_reply("cannot list thread 2 of process 1: no such thread in the process"));
    ::kill(companion.pid(), SIGKILL);
    companion.wait();
    // The pauses are reported (paced), the closed connections are not.
    std::string const err = companion.read_all_stderr();
    EXPECT_NE(err.find("[error] connection refused: too few descriptors left"), std::string::npos) << err;
    EXPECT_EQ(err.find("End of file"), std::string::npos) << err;
    EXPECT_LT(std::count(err.begin(), err.end(), '\n'), 30) << err;
}

// The helper target started with its companion, which lists the target's
// threads.
class companion_for_target : public testing::Test {
protected:
    void SetUp() override {
        target_ = std::make_unique<child_process>(std::vector<std::string>{CRASHTRAIL_TEST_TARGET, program});
        while (!thread_id_ || !companion_pid_ || !port_) {
            auto line = target_->read_line();
            ASSERT_TRUE(line) << "the target did not start: " << target_->read_all_stderr();
            if (line->rfind("thread ", 0) == 0) thread_id_ = std::stoul(line->substr(7));
            else if (line->rfind("companion ", 0) == 0) companion_pid_ = std::stoi(line->substr(10));
            else if (auto port = crashtrail_test::listening_port(*line)) port_ = *port;
            else FAIL() << "unexpected output: " << *line;
        }
    }
    std::string ask(std::string const& request) { return round_trip(port_, request + terminator); }

    std::unique_ptr<child_process> target_;
    unsigned long thread_id_ = 0;
    pid_t companion_pid_ = 0;
    std::uint16_t port_ = 0;
};

TEST_F(companion_for_target, lists_the_parked_thread) {
    for (auto const& request : {R"({"thread_id":")" + std::to_string(thread_id_) + "\"}",
                                R"({"thread_id":)" + std::to_string(thread_id_) + "}"}) {
        std::string const reply = ask(request);
        EXPECT_EQ(reply.rfind("{\n    \"status\": \"ok\",\n    \"crashtrail\": \"#0 ", 0), 0u) << reply;
        EXPECT_NE(reply.find("crashtrail_test_target::wait_in_known_function"), std::string::npos) << reply;
        EXPECT_NE(reply.find("\\n#1 "), std::string::npos) << reply; // frames on lines of their own
        ASSERT_GE(reply.size(), 8u);
        EXPECT_EQ(reply.substr(reply.size() - 8), "\"\n}\n" + terminator);
    }
}

TEST_F(companion_for_target, malformed_requests_get_their_error) {
    struct bad_request {
        std::string request;
        std::string message;
    };
    bad_request const cases[] = {
        {R"({"thread_id":"-1"})", "bad thread id"},  {R"({"thread_id":"4294967296"})", "bad thread id"},
        {R"({"thread_id":" 12"})", "bad thread id"}, {R"({"thread_id":"12a"})", "bad thread id"},
        {R"({"thread_id":""})", "bad thread id"},    {"{}", "bad thread id"},
        {"thread_id=12", "json format error"},       {"\"12\"", "bad thread id"},
    };
    for (auto const& c : cases) EXPECT_EQ(ask(c.request), error_reply(c.message)) << c.request;
}

TEST_F(companion_for_target, refuses_threads_outside_the_target) {
    auto const self = std::to_string(::getpid());
    EXPECT_EQ(ask(R"({"thread_id":")" + self + "\"}"),
              error_reply("cannot list thread " + self + " of process " + std::to_string(target_->pid()) +
                          ": no such thread in the process"));
}

TEST_F(companion_for_target, ends_when_the_target_is_killed) {
    // Become the orphaned companion's new parent, so that its end can be
    // waited for.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ::kill(target_->pid(), SIGKILL);
    target_->wait();
    int status = 0;
    bool const ended = crashtrail_test::eventually([&] { return ::waitpid(companion_pid_, &status, WNOHANG) > 0; });
    ASSERT_TRUE(ended) << "the companion outlived its target";
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST_F(companion_for_target, ends_with_a_target_that_exits) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    target_->close_stdin();
    int const status = target_->wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The target reaped it on its way out.
    EXPECT_EQ(::kill(companion_pid_, 0), -1);
}

} // namespace
