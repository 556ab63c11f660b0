#include "crashtrail/port_setting.hpp"
#include "crashtrail/server_process.hpp"
#include "kerrow/testing/free_port.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace tollary::crashtrail;

struct port_case {
    char const* text;
    std::optional<std::uint16_t> port;
};

// Names the case in test listings.
void PrintTo(port_case const& c, std::ostream* out) { *out << '"' << c.text << '"'; }


class port_setting_text : public testing::TestWithParam<port_case> {};

TEST_P(port_setting_text, parses_to_a_usable_port_or_none) {
    EXPECT_EQ(parse_crashtrail_server_port(GetParam().text), GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(cases, port_setting_text,
                         testing::Values(port_case{"8596", 8596}, port_case{"9000", 9000}, port_case{"1", 1},
                                         port_case{"65535", 65535}, port_case{"+9000", 9000},
                                         port_case{"9000 \t\n", 9000}, port_case{"0", std::nullopt},
                                         port_case{"00", std::nullopt}, port_case{"65536", std::nullopt},
                                         port_case{"99999999999999999999", std::nullopt},
                                         port_case{"-1", std::nullopt}, port_case{" 9000", std::nullopt},
                                         port_case{"9000x", std::nullopt}, port_case{"90 00", std::nullopt},
                                         port_case{"abc", std::nullopt}, port_case{"", std::nullopt},
                                         port_case{"+", std::nullopt}, port_case{"  ", std::nullopt}),
                         [](auto const& info) { return "case_" + std::to_string(info.index); });

TEST(read_crashtrail_server_port, reports_fallbacks) {
    struct reading {
        std::string text;
        std::uint16_t port;
        bool fell_back;
        std::vector<std::pair<int, std::string>> messages;
    };
    std::string const fallback = "Fallback to default crashtrail_server_port: 8596.\n";
    reading const cases[] = {
        {"9000", 9000, false, {}},
        {"", 8596, true, {{50, fallback}}},
        {"abc", 8596, true, {{30, "Invalid crashtrail_server_port configuration: abc.\n"}, {50, fallback}}},
        {"0", 8596, true, {{30, "Invalid crashtrail_server_port configuration: 0.\n"}, {50, fallback}}},
    };
    for (auto const& c : cases) {
        auto target = std::make_shared<kerrow::memory_log_target>();
        kerrow::line_logger logger("", 50);
        logger.set_log_target(target);
        auto const choice = read_crashtrail_server_port(c.text, logger);
        EXPECT_EQ(choice.port, c.port) << c.text;
        EXPECT_EQ(choice.fell_back, c.fell_back) << c.text;
        std::vector<std::pair<int, std::string>> got;
        for (auto const& m : target->messages()) got.emplace_back(m.level, m.text);
        EXPECT_EQ(got, c.messages) << c.text;
    }
}

TEST(start_crashtrail_server_process, refuses_programs_it_cannot_start) {
    for (std::filesystem::path const& program : {std::filesystem::path("scheduler-crashtrail"),
                                                std::filesystem::path("/nonexistent/scheduler-crashtrail")}) {
        try {
            start_crashtrail_server_process(program, 8596);
            ADD_FAILURE() << "started " << program;
        } catch (crashtrail_server_process_error const& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot create the crashtrail_server process!");
        }
    }
}

std::string proc_status_field(pid_t pid, std::string const& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) return line.substr(field.size() + 1);
    return {};
}

TEST(start_crashtrail_server_process, companion_traces_this_process_and_ends_with_its_handle) {
    // What the companion must not inherit: a blocked signal and a descriptor.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
    auto const leak_path = std::filesystem::temp_directory_path() / ("crashtrail-leak-" + std::to_string(::getpid()));
    int const leak = ::open(leak_path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(leak, 0);

    std::uint16_t const port = kerrow::testing::free_port();
    auto companion = start_crashtrail_server_process(CRASHTRAIL_SERVER_PROGRAM, port);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_TRUE(companion);
    pid_t const pid = companion.pid();

    std::string reply;
    std::string const request = R"({"thread_id":")" + std::to_string(::gettid()) + "\"}\r\n\r\n";
    ASSERT_TRUE(crashtrail_test::eventually([&] {
        try {
            reply = crashtrail_test::round_trip(port, request);
            return true;
        } catch (std::runtime_error const&) {
            return false; // not listening yet
        }
    }));
    // The listing of this very thread, stopped in the middle of the exchange.
    EXPECT_NE(reply.find("crashtrail_test::round_trip"), std::string::npos) << reply;

    EXPECT_EQ(proc_status_field(pid, "SigBlk"), "\t0000000000000000");
    std::error_code ec;
    auto const inherited = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(leak), ec);
    EXPECT_NE(inherited, leak_path);
    ::close(leak);
    std::filesystem::remove(leak_path);

    companion.stop();
    EXPECT_FALSE(companion);
    EXPECT_EQ(::kill(pid, 0), -1); // ended and reaped
}

TEST(crashtrail_server_process, moving_hands_over_the_companion) {
    std::uint16_t const port = kerrow::testing::free_port();
    auto first = start_crashtrail_server_process(CRASHTRAIL_SERVER_PROGRAM, port);
    pid_t const pid = first.pid();
    crashtrail_server_process second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.pid(), pid);
    EXPECT_EQ(::kill(pid, 0), 0);
    second = crashtrail_server_process();
    EXPECT_EQ(::kill(pid, 0), -1);
}

} // namespace
