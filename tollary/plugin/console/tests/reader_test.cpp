// The console handler in a whole engine with a pipe for standard input:
// lines however the writes cut them, the control words, "console_quit",
// and "init" keeping the current node and the stored variables.

#include <gtest/gtest.h>

#include <stdexcept>

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "console/console_commands.hpp"
#include "kerrow/testing/captured_stream.hpp"
#include "sequencer/testing/plugin_test_host.hpp"

namespace tollary::schedule::testing {
namespace {

std::string const reader_document = R"(<entry>
    <scheduler><log_level>90</log_level></scheduler>
    <data/>
  </entry>)";

// Standard input is a pipe the test writes to, standard output a capture,
// for the life of the object.
class piped_console {
public:
    piped_console() {
        saved_stdin_ = ::dup(STDIN_FILENO);
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        ::dup2(fds[0], STDIN_FILENO);
        ::close(fds[0]);
        write_end_ = fds[1];
        old_cout_ = std::cout.rdbuf(&out_);
    }
    ~piped_console() {
        close_input();
        std::cout.rdbuf(old_cout_);
        ::dup2(saved_stdin_, STDIN_FILENO);
        ::close(saved_stdin_);
    }
    void type(std::string const& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t const n = ::write(write_end_, bytes.data() + done, bytes.size() - done);
            ASSERT_GT(n, 0);
            done += static_cast<std::size_t>(n);
        }
    }
    void close_input() {
        if (write_end_ >= 0) ::close(write_end_);
        write_end_ = -1;
    }
    std::string output() const { return out_.text(); }

private:
    int saved_stdin_ = -1;
    int write_end_ = -1;
    kerrow::testing::captured_stream out_;
    std::streambuf* old_cout_ = nullptr;
};

struct console_reader : ::testing::Test {
    piped_console console;
    std::unique_ptr<plugin_test_host> host;

    void SetUp() override {
        host = std::make_unique<plugin_test_host>(reader_document, std::vector<std::string>{"console", "set", "var"});
        host->start();
        host->run_until_idle();
    }
    void TearDown() override {
        host.reset(); // stops and joins the reader before stdin goes back
    }

    // Types the bytes and runs the engine until the output holds `expected`.
    bool wait_for_output(std::string const& expected) {
        return host->settle_until([&] { return console.output().find(expected) != std::string::npos; });
    }
};

TEST_F(console_reader, lines_reach_the_shell_however_they_are_cut) {
    EXPECT_TRUE(host->log_contains("Starting console reader thread")) << host->log();
    console.type("p");
    console.type("w");
    console.type("d\r");
    console.type("\n");
    ASSERT_TRUE(wait_for_output("/scheduler/console\n")) << console.output();
    // The empty line is ignored; the next still works.
    console.type("\n\ncd /data\n");
    ASSERT_TRUE(wait_for_output("/data\n")) << console.output();
    console.type("/data/x = typed\r\n");
    ASSERT_TRUE(host->settle_until([&] { return host->text("/data/x") == "typed"; }));
}

// The lines read while `ls -r` prints in pieces wait for it, in order:
// their output follows the listing's last line. A piece of the listing
// made to fail (the hook between pieces throws after the first) ends it
// with its error as its last line; the lines read meanwhile run after it.
struct console_reader_listing : console_reader, ::testing::WithParamInterface<bool> {};

TEST_P(console_reader_listing, lines_after_a_listing_in_pieces_wait_for_it) {
    bool const fails = GetParam();
    plugin::console_pieces.steps_per_look = 1;
    plugin::console_pieces.piece_time = std::chrono::microseconds(0);
    int pieces = 0;
    if (fails)
        plugin::console_pieces.between = [&] {
            if (++pieces == 1) throw std::runtime_error("a piece failed");
        };
    std::string big = "<big>";
    for (int i = 0; i < 2000; ++i) big += "<i/>";
    host->insert("/data", big + "</big>");
    console.type("ls -r /data/big\npwd\ncd /data\n");
    ASSERT_TRUE(wait_for_output("\n/data\n")) << console.output().substr(0, 300);
    plugin::console_pieces = {};
    std::string const out = console.output();
    std::string const end =
        std::string(fails ? "\nls: a piece failed\n" : "/data/big/i#2000\n") + "/scheduler/console\n/data\n";
    ASSERT_GE(out.size(), end.size());
    EXPECT_EQ(out.substr(out.size() - end.size()), end);
    EXPECT_EQ(out.find("/scheduler/console\n"), out.size() - end.size() + end.find("/scheduler"));
    EXPECT_EQ(host->log_count("Exception in a piece of the console's ls in pieces: a piece failed"), fails ? 1u : 0u)
        << host->log();
}

INSTANTIATE_TEST_SUITE_P(ends, console_reader_listing, ::testing::Values(false, true),
                         [](auto const& info) { return info.param ? "a_piece_fails" : "all_pieces_done"; });

TEST_F(console_reader, control_words_and_binary_input) {
    console.type("list\n");
    ASSERT_TRUE(host->settle_until([&] { return !console.output().empty(); })) << console.output();
    // Bytes that are no command go to the interpreter, which refuses them.
    host->clear_std_streams();
    console.type(std::string("\x01\x02\xff\x00zz\n", 7));
    console.type(std::string(1 << 20, 'q') + "\n");
    ASSERT_TRUE(host->settle_until([&] {
        return host->std_err().find("refused") != std::string::npos &&
               host->std_err().find("Invalid reference to '") != std::string::npos;
    })) << host->std_err();
    // Still reading.
    console.type("cd /data\n");
    ASSERT_TRUE(wait_for_output("/data\n"));
    // " exit" is not the control word: the interpreter takes it (an empty
    // command name). The word itself is left to the e2e test, as it ends
    // the run loop the host does not use.
    host->clear_std_streams();
    console.type(" exit\n");
    ASSERT_TRUE(host->settle_until(
        [&] { return host->std_err().find("Invalid reference to ''") != std::string::npos; }))
        << host->std_err();
}

TEST_F(console_reader, init_keeps_node_and_variables) {
    host->insert("/data", R"(<set name="show"><path>/data/seen</path><value><var>who</var></value></set>)");
    console.type("cd /data\nwho=desk\n");
    ASSERT_TRUE(wait_for_output("/data\n"));
    // A reinitialisation loads the plug-ins again.
    host->clear_std_streams();
    console.type("init\n");
    ASSERT_TRUE(host->settle_until([&] { return host->std_log().find("load set.qpx") != std::string::npos; }));
    host->settle();
    console.type("show\n");
    ASSERT_TRUE(host->settle_until([&] {
        host->run_for(1);
        return host->text("/data/seen") == "desk";
    })) << host->log();
    console.type("clear\nshow\n");
    ASSERT_TRUE(host->settle_until([&] {
        host->run_for(1);
        return host->text("/data/seen").empty();
    }));
}

TEST_F(console_reader, console_quit_ends_the_reader_only) {
    console.type("console_quit\ncd /data\n");
    ASSERT_TRUE(host->settle_until([&] { return host->std_log().find("Thread \"console thread\" exited.") !=
                                                std::string::npos; }))
        << host->std_log();
    host->settle();
    EXPECT_EQ(console.output().find("/data\n"), std::string::npos);
}

TEST_F(console_reader, end_of_input_ends_the_reader_after_the_last_line) {
    console.type("cd /data");
    console.close_input();
    ASSERT_TRUE(wait_for_output("/data\n"));
    ASSERT_TRUE(host->settle_until([&] { return host->std_log().find("Thread \"console thread\" exited.") !=
                                                std::string::npos; }));
}

} // namespace
} // namespace tollary::schedule::testing
