// The log handler in a real engine: the phase setting, the four places a
// message goes (log, note, error, file), the restart of the log, what a
// file that cannot be opened or written leaves, and a long message made
// and written off the loop (the same bytes, in order, its place kept).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "kerrow/log/quote_for_log.hpp"
#include "kerrow/os/fileutil.hpp"
#include "kerrow/testing/temp_dir.hpp"
#include "sequencer/item.hpp"
#include "sequencer/off_loop.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

namespace fs = std::filesystem;

std::string read_file(fs::path const& f) {
    std::ifstream in(f, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A document whose log handler entry holds `entry_children` (nothing: no entry).
std::string log_document(std::string const& entry_children) {
    std::string handler =
        entry_children.empty() ? "" : R"(<handler type="log" name="log">)" + entry_children + "</handler>";
    return R"(<entry><scheduler><log_level>90</log_level>)" + handler + "</scheduler><show/></entry>";
}

// A handler of the tests: in its post phase the element's attribute `seen`
// becomes what the file its `file` names holds then.
class readback_actor : public actor_impl {
public:
    readback_actor(sequencer const&, trevo::node const& entry) : actor_impl(entry) {}
    void pre(item i) override { i.move_to_post_queue(); }
    void post(item i) override { i.element()->set_attribute("seen", read_file(i.element()->get_attribute("file"))); }
};

plugin::plugin_definition const& readback_plugin() {
    static plugin::plugin_definition const definition =
        plugin::plugin_definition()
            .actor("readback", plugin::make_actor_handler<readback_actor>("readback_actor"))
            .handler("readback", "readback")
            .initialize_actor("readback", "readback");
    return definition;
}

// Where messages are made and written: at once on the loop, or all of them
// on the engine's pool (the door's sizes, given back at the end).
enum class where { at_once, off_the_loop };

struct log_sizes {
    off_loop_sizes& sizes = off_loop_sizes_of("log");
    off_loop_sizes const saved = sizes;
    explicit log_sizes(where w) {
        sizes.at_least = w == where::off_the_loop ? 0 : std::numeric_limits<std::size_t>::max();
        sizes.meanwhile = nullptr;
    }
    ~log_sizes() { sizes = saved; }
};

char const* name_of(where w) { return w == where::at_once ? "at once" : "off the loop"; }

struct log_handler : ::testing::Test {
    kerrow::testing::temp_dir dir{"log-test"};
    std::optional<plugin_test_host> host;

    void SetUp() override { start(""); }

    void start(std::string const& entry_children) {
        host.reset();
        host.emplace(log_document(entry_children), std::vector<std::string>{"log", "var"});
        host->link_plugin(readback_plugin());
        host->start();
        host->run_until_idle();
    }
    // Schedules the elements at one moment, in order, each with these item
    // variables, and runs them to their end; returns their paths.
    std::vector<std::string> run_all(std::vector<std::string> const& elements_xml,
                                     std::map<std::string, std::string> const& variables = {}) {
        std::vector<trevo::node> elements;
        for (auto const& xml : elements_xml) elements.push_back(host->insert("/show", xml));
        std::vector<std::string> const paths = host->with_document([&](trevo::node) {
            std::vector<std::string> made;
            moment const when = host->at(host->now() + 1);
            for (auto const& element : elements) {
                item const i(host->engine(), element, when);
                for (auto const& [name, value] : variables) i.set_variable(name, value);
                i.schedule();
                made.push_back(trevo::treeutil::path(element));
            }
            return made;
        });
        EXPECT_TRUE(host->run_until_idle());
        return paths;
    }
    // Runs one log element to its end, with these item variables; returns its path.
    std::string run(std::string const& element_xml, std::map<std::string, std::string> const& variables = {}) {
        return run_all({element_xml}, variables).front();
    }
    std::string in_dir(std::string const& name) const { return (dir / name).string(); }
    void remove_entry(std::string const& path) {
        host->with_document([&](trevo::node const& root) {
            if (trevo::node const e = trevo::treeutil::get_entry(root, path)) e->parent()->remove_child(e);
            return 0;
        });
    }
};

// The level-50 lines of the handler's log that `seen` kept.
std::vector<std::string> handler_lines(kerrow::memory_log_target const& seen) {
    std::vector<std::string> lines;
    for (auto const& m : seen.messages())
        if (m.labels.ends_with("log") && m.level == 50) lines.push_back(m.text);
    return lines;
}

TEST_F(log_handler, a_missing_phase_is_made_post) {
    EXPECT_EQ(host->text("/scheduler/log/phase"), "post");
    EXPECT_TRUE(host->log_contains("Logging is performed in phase = post\n")) << host->log();
}

struct phase_case {
    char const* setting;
    char const* phase; // the engine's trace of the phase that writes
};

TEST_F(log_handler, the_phase_setting_chooses_run_or_post) {
    std::vector<phase_case> const cases = {
        {"<phase>run</phase>", "RUN "},
        {"<phase>post</phase>", "POST "},
        {"<phase>RUN</phase>", "POST "},
        {"<phase>later</phase>", "POST "},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.setting);
        start(c.setting);
        std::string const path = run("<log>hello</log>");
        EXPECT_TRUE(host->log_contains("hello\n"));
        for (std::string phase : {"RUN ", "POST "})
            EXPECT_EQ(host->log_contains(phase + path + " "), phase == c.phase) << phase << "\n" << host->log();
    }
}

TEST_F(log_handler, the_message_is_the_flattened_content_in_the_handlers_log) {
    auto seen = std::make_shared<kerrow::memory_log_target>();
    kerrow::scoped_log_target_split split(*host->logger(), seen);
    run("<log>value <entry>inside</entry> end</log>");
    run("<log/>");
    EXPECT_EQ(handler_lines(*seen), (std::vector<std::string>{"value inside end\n", "\n"}));
}

TEST_F(log_handler, a_variable_value_cannot_forge_a_line) {
    auto seen = std::make_shared<kerrow::memory_log_target>();
    kerrow::scoped_log_target_split split(*host->logger(), seen);
    struct value_case {
        char const* what;
        std::string value;
        std::string line;
    };
    std::vector<value_case> const cases = {
        {"LF and a forged line", "x\n2026-12-29 10:00:00.000 [20] root: forged",
         "got x\\n2026-12-29 10:00:00.000 [20] root: forged.\n"},
        {"CR", "a\rb", "got a\\rb.\n"},
        {"ESC", "\x1b[2Jc", "got \\x1b[2Jc.\n"},
        {"invalid UTF-8", "\xf4\xff", "got \\xf4\\xff.\n"},
        {"valid UTF-8, quotes and backslashes stay", "caf\xc3\xa9 \"C:\\x\"", "got caf\xc3\xa9 \"C:\\x\".\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        seen->clear();
        run("<log>got <var>v</var>.</log>", {{"v", c.value}});
        EXPECT_EQ(handler_lines(*seen), (std::vector<std::string>{c.line}));
    }
    // The author's own text is the document's: a line end written there stays.
    seen->clear();
    run("<log>first\nsecond <var>v</var></log>", {{"v", "ok"}});
    ASSERT_FALSE(seen->messages().empty());
    EXPECT_EQ(seen->messages().back().text, "first\nsecond ok\n");
}

TEST_F(log_handler, roles_report_notes_and_errors_before_a_file) {
    host->clear_log();
    host->clear_std_streams();
    run(R"(<log role="note" filename=")" + in_dir("note.txt") + R"(">a note</log>)");
    EXPECT_TRUE(host->log_contains("note: a note")) << host->log();
    EXPECT_FALSE(fs::exists(dir / "note.txt"));

    run(R"(<log role="error" filename=")" + in_dir("error.txt") + R"(">an error</log>)");
    EXPECT_FALSE(fs::exists(dir / "error.txt"));
    EXPECT_NE(host->xml("/error").find("an error"), std::string::npos) << host->xml("/error");

    // A note or error goes nowhere else: a filename beside it changes
    // nothing, its values are escaped as in any note.
    run(R"(<log role="note" filename=")" + in_dir("note.txt") + R"(">got <var>v</var></log>)",
        {{"v", "x\n2026-12-29 10:00:00.000 [20] root: forged"}});
    EXPECT_TRUE(host->log_contains("note: got x\\n2026-12-29")) << host->log();
    EXPECT_FALSE(host->log_contains("\n2026-12-29 10:00:00.000 [20] root: forged")) << host->log();
    EXPECT_FALSE(fs::exists(dir / "note.txt"));

    // Another role is no role.
    run(R"(<log role="Note">plain line</log>)");
    EXPECT_TRUE(host->log_contains("\nplain line\n")) << host->log();
}

TEST_F(log_handler, a_file_holds_the_last_message_only) {
    host->clear_std_streams();
    std::string const file = in_dir("message.txt");
    run(R"(<log filename=")" + file + R"(">first message</log>)");
    run(R"(<log filename=")" + file + R"(">second</log>)");
    EXPECT_EQ(read_file(file), "second");
    EXPECT_EQ(host->std_log().find("Message logged to file " + file + ".\n") != std::string::npos, true)
        << host->std_log();
    run(R"(<log filename=")" + in_dir("empty.txt") + R"("></log>)");
    EXPECT_TRUE(fs::exists(dir / "empty.txt"));
    EXPECT_EQ(read_file(dir / "empty.txt"), "");
    EXPECT_EQ(host->std_err(), "");
}

TEST_F(log_handler, files_that_cannot_be_opened_or_written_are_told_on_standard_error) {
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct failure {
        char const* what;
        std::string name;
        std::string error;
    };
    std::vector<failure> const cases = {
        {"a folder", dir.path().string(), "Cannot open file " + dir.path().string() + "for writing.\n"},
        {"a missing folder", in_dir("missing/x.txt"), "Cannot open file " + in_dir("missing/x.txt") + "for writing.\n"},
        {"a FIFO without a reader", in_dir("fifo"), "Cannot open file " + in_dir("fifo") + "for writing.\n"},
        {"a full disk", "/dev/full", "Cannot write file /dev/full.\n"},
    };
    for (where const w : {where::at_once, where::off_the_loop}) {
        log_sizes const sizes(w);
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(name_of(w)) + ": " + c.what);
            host->clear_std_streams();
            run(R"(<log filename=")" + c.name + R"(">text</log>)");
            EXPECT_EQ(host->std_err(), c.error);
            EXPECT_EQ(host->std_log().find("Message logged to file"), std::string::npos) << host->std_log();
        }
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(log_handler, restart_starts_a_new_section_before_the_message) {
    auto seen = std::make_shared<kerrow::memory_log_target>();
    kerrow::scoped_log_target_split split(*host->logger(), seen);
    run(R"(<log restart="yes" role="error">after the restart</log>)");
    run(R"(<log restart="no">no restart</log>)");
    std::vector<std::string> restarted;
    for (auto const& m : seen->messages())
        if (m.restart) restarted.push_back(m.text);
    ASSERT_EQ(restarted.size(), 1u);
    EXPECT_NE(restarted[0].find("after the restart"), std::string::npos) << restarted[0];
}

// A long message is flattened in pre and made (escaped) or written on the
// engine's pool in its phase: lines, notes, errors and files get the same
// bytes, in the same order, as when all is done at once.
TEST_F(log_handler, a_message_made_off_the_loop_is_the_one_made_at_once) {
    std::string big;
    for (int i = 0; i < 2000; ++i) big += "line " + std::to_string(i) + "\tof \x1b[1mtext\xff\n";
    std::map<std::string, std::string> const variables = {{"big", big}, {"v", "x\r\ny"}};
    std::vector<std::string> const elements = {
        "<log>plain</log>",
        "<log>a <var>v</var> b <entry>in <var>big</var></entry> end\nnext</log>",
        "<log><var>big</var></log>",
        "<log/>",
        R"(<log role="note">note <var>v</var></log>)",
        R"(<log role="error">error <var>v</var></log>)",
        R"(<log filename=")" + in_dir("one.txt") + R"("><var>big</var></log>)",
        R"(<log filename=")" + in_dir("two.txt") + R"(">a <var>v</var>-<var>big</var> z</log>)",
        "<log>last <var>v</var></log>",
    };
    // The standard log without the engine's queue status, which a thread of
    // its own writes every so often, whatever the handler does.
    auto const without_queue_status = [](std::string const& log) {
        std::string kept;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("---- queue status:", 0) != 0) kept += line + "\n";
        return kept;
    };
    struct output {
        std::vector<std::string> messages; // level 50 and graver: labels and text
        std::vector<std::string> lines;    // the handler's
        std::string error, one, two, std_log, std_err;
    };
    auto const written = [&](where w) {
        log_sizes const sizes(w);
        auto seen = std::make_shared<kerrow::memory_log_target>();
        kerrow::scoped_log_target_split split(*host->logger(), seen);
        host->clear_std_streams();
        for (char const* f : {"one.txt", "two.txt"}) fs::remove(dir / f);
        remove_entry("/error");
        run_all(elements, variables);
        output out{{},
                   handler_lines(*seen),
                   host->xml("/error"),
                   read_file(dir / "one.txt"),
                   read_file(dir / "two.txt"),
                   without_queue_status(host->std_log()),
                   host->std_err()};
        for (auto const& m : seen->messages())
            if (m.level <= 50) out.messages.push_back(m.labels + ": " + m.text);
        return out;
    };
    output const at_once = written(where::at_once);
    output const off_the_loop = written(where::off_the_loop);
    std::string const escaped_big = kerrow::escaped_for_log(big, kerrow::log_escape::text);
    std::vector<std::string> const expected_lines = {"plain\n", "a x\\r\\ny b in " + escaped_big + " end\nnext\n",
                                                     escaped_big + "\n", "\n", "last x\\r\\ny\n"};
    // Compared whole, told short: the texts are long.
    EXPECT_TRUE(at_once.lines == expected_lines);
    bool note_seen = false;
    for (auto const& m : at_once.messages) note_seen = note_seen || m.find("note x\\r\\ny") != std::string::npos;
    EXPECT_TRUE(note_seen);
    EXPECT_TRUE(off_the_loop.messages == at_once.messages);
    EXPECT_NE(at_once.error.find("error x\\r\\ny"), std::string::npos);
    EXPECT_TRUE(off_the_loop.error == at_once.error);
    EXPECT_TRUE(at_once.one == big);
    EXPECT_TRUE(off_the_loop.one == big);
    EXPECT_TRUE(at_once.two == "a x\r\ny-" + big + " z");
    EXPECT_TRUE(off_the_loop.two == at_once.two);
    EXPECT_EQ(off_the_loop.std_log, at_once.std_log);
    EXPECT_EQ(at_once.std_err, "");
    EXPECT_EQ(off_the_loop.std_err, "");
}

// While a file is written off the loop the item keeps its place: an item
// behind it in its queue that reads the file finds the new text, as after
// a write done at once. Another client takes the document meanwhile, so
// the engine's loop turns while the write waits.
TEST_F(log_handler, an_item_after_a_file_written_off_the_loop_reads_it_written) {
    for (where const w : {where::at_once, where::off_the_loop}) {
        SCOPED_TRACE(name_of(w));
        log_sizes const sizes(w);
        int turns = 0;
        sizes.sizes.meanwhile = [&] { host->with_document([&](trevo::node const&) { return ++turns; }); };
        std::string const file = in_dir("read.txt");
        ASSERT_TRUE(kerrow::fileutil::write_text_file(file, "old", false));
        std::vector<std::string> const paths =
            run_all({R"(<log filename=")" + file + R"(">the new text</log>)", R"(<readback file=")" + file + R"("/>)"});
        EXPECT_EQ(host->attribute(paths[1], "seen"), "the new text");
        EXPECT_EQ(turns, w == where::off_the_loop ? 1 : 0);
    }
}

// The lines of a burst, long and short ones mixed, go out in their order:
// a short one behind a long one waits for it.
TEST_F(log_handler, lines_made_off_the_loop_go_out_in_their_order) {
    log_sizes const sizes(where::at_once);
    sizes.sizes.at_least = 16;
    auto seen = std::make_shared<kerrow::memory_log_target>();
    kerrow::scoped_log_target_split split(*host->logger(), seen);
    std::vector<std::string> elements, expected;
    for (int i = 0; i < 12; ++i) {
        std::string const text = i % 3 == 0 ? "a long line of a burst, number " + std::to_string(i) : std::to_string(i);
        elements.push_back("<log>" + text + "</log>");
        expected.push_back(text + "\n");
    }
    run_all(elements);
    EXPECT_EQ(handler_lines(*seen), expected);
}

struct meanwhile_case {
    char const* what;
    std::string element; // %F is the file
    std::function<void(plugin_test_host&, trevo::node const& element)> meanwhile;
    bool written;        // the file comes to hold the text
    std::string std_log; // what the standard log holds of the file
    std::string error;   // what /error holds of the item's failure (empty: none)
};

// What happens to the item meanwhile while its message is off the loop:
// deactivated, it lets go of its place (nothing delivered, the write that
// had begun done); a failure of the work fails the phase as a throw would.
// The items behind it go on either way.
TEST_F(log_handler, an_item_deactivated_or_failing_while_its_message_is_off_the_loop) {
    std::vector<meanwhile_case> const cases = {
        {"a line, deactivated", "<log>the line</log>",
         [](plugin_test_host& h, trevo::node const& e) { h.engine().deactivate(e); }, false, "", ""},
        {"a file, deactivated", R"(<log filename="%F">the text</log>)",
         [](plugin_test_host& h, trevo::node const& e) { h.engine().deactivate(e); }, true, "", ""},
        {"a file, the work failing", R"(<log filename="%F">the text</log>)",
         [](plugin_test_host&, trevo::node const&) { throw std::runtime_error("the pool's failure"); }, false, "",
         "failed: the pool's failure"},
        {"a file, nothing meanwhile", R"(<log filename="%F">the text</log>)",
         [](plugin_test_host&, trevo::node const&) {}, true, "Message logged to file %F.\n", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        log_sizes const sizes(where::off_the_loop);
        std::string const file = in_dir("meanwhile.txt");
        fs::remove(file);
        auto const with_file = [&](std::string text) {
            for (std::size_t at; (at = text.find("%F")) != std::string::npos;) text.replace(at, 2, file);
            return text;
        };
        trevo::node element;
        sizes.sizes.meanwhile = [&] {
            host->with_document([&](trevo::node const&) {
                c.meanwhile(*host, element);
                return 0;
            });
        };
        auto seen = std::make_shared<kerrow::memory_log_target>();
        kerrow::scoped_log_target_split split(*host->logger(), seen);
        host->clear_std_streams();
        remove_entry("/error");
        element = host->insert("/show", with_file(c.element));
        host->with_document([&](trevo::node) {
            item(host->engine(), element, host->at(host->now() + 1)).schedule();
            return 0;
        });
        ASSERT_TRUE(host->run_until_idle());
        sizes.sizes.meanwhile = nullptr;
        // A deactivated item's place is let go of at once; the write that
        // had begun goes on to its end.
        if (c.written)
            EXPECT_TRUE(host->settle_until([&] { return read_file(file) == "the text"; }));
        else
            EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(host->std_log().find("Message logged to file") == std::string::npos, c.std_log.empty());
        if (!c.std_log.empty()) EXPECT_NE(host->std_log().find(with_file(c.std_log)), std::string::npos);
        EXPECT_EQ(handler_lines(*seen), std::vector<std::string>{});
        std::string const errors = host->xml("/error");
        EXPECT_EQ(errors.find(c.error.empty() ? "failed" : c.error) != std::string::npos, !c.error.empty()) << errors;
        // The queue goes on behind it.
        run("<log>behind</log>");
        EXPECT_EQ(handler_lines(*seen), std::vector<std::string>{"behind\n"});
    }
}

} // namespace
} // namespace tollary::schedule::testing
