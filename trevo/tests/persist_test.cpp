/*
 * Checks how trees are written to XML files and read back, on real files. A write goes through
 * persist_ostream: open collects the content in f.part, close runs an optional validator, turns
 * the previous f into f.1 and puts the new file in place. A read goes through read_and_backup,
 * which tries f, then f.1, then f.2, and renews f.2 from a good f or f.1. The persist_to_xml tests
 * join both ends: content below a backing node goes to a file of its own and comes back when a
 * lookup passes through that node. The fixture's logger collects messages through a whole test, so
 * expected logs list earlier writes too.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "kerrow/log/logger.hpp"
#include "kerrow/os/fileutil.hpp"
#include "treeutil_test_support.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/xml/persist.hpp"
#include "trevo/xml/tree_producer.hpp"
#include "xml_test_support.hpp"

namespace {

using namespace trevo_test;
namespace fs = std::filesystem;
using strings = std::vector<std::string>;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so tests about absence ask fs::exists instead.
std::string read_text(fs::path const& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A folder of its own per test, and a logger that keeps every message.
struct persist_files : testing::Test {
    fs::path dir;
    // The default target, which persist_ostream writes when open and close get an empty name. The
    // tests derive the .part, .1 and .2 names from it.
    std::string f;
    // Must stay declared before logger: members are initialised in declaration order, and the
    // lambda that builds logger already uses this one.
    std::shared_ptr<kerrow::memory_log_target> log_target = std::make_shared<kerrow::memory_log_target>();
    std::shared_ptr<kerrow::line_logger> logger = [this] {
        auto l = std::make_shared<kerrow::line_logger>("test", 100);
        l->set_log_target(log_target);
        return l;
    }();

    persist_files() {
        // mkdtemp replaces the six trailing X characters in place, so the pattern has to be a
        // writable string that ends in them.
        std::string pattern = (fs::temp_directory_path() / "trevo_persist_XXXXXX").string();
        if (char* made = mkdtemp(pattern.data())) dir = made;
        f = (dir / "doc.xml").string();
    }
    ~persist_files() override {
        // The overload with an error code keeps a failed removal from throwing out of a
        // destructor, which would end the whole test run.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // "<level>: <text>" per message.
    strings log_lines() const {
        strings lines;
        for (auto const& m : log_target->messages()) lines.push_back(std::to_string(m.level) + ": " + m.text);
        return lines;
    }

    // One write of `content` to the default target.
    void write(persist_ostream& out, std::string const& content) {
        auto stream = out.open("");
        *stream << content;
        // Only close puts the content under its final name, and it takes the same target name that
        // open was given.
        out.close("");
    }
    void write(std::string const& content) {
        // A new persist_ostream per call means that the older copy comes from what is on disk, not
        // from something an object remembers of its last write.
        persist_ostream out(f, logger);
        write(out, content);
    }
};

// ---------------------------------------------------------------- persist_ostream

TEST_F(persist_files, first_write_leaves_no_older_copy_and_the_second_keeps_the_first) {
    write("first");
    EXPECT_EQ(read_text(f), "first");
    EXPECT_FALSE(fs::exists(f + ".1"));
    EXPECT_FALSE(fs::exists(f + ".part"));

    // Now there is a previous f to keep, so close turns "first" into f.1 before "second" takes its
    // name.
    write("second");
    EXPECT_EQ(read_text(f), "second");
    EXPECT_EQ(read_text(f + ".1"), "first");
    EXPECT_FALSE(fs::exists(f + ".part"));
    // Each write logs one message at level 50 and the step that keeps the older copy logs none.
    // Both writes show because the log target is never emptied.
    EXPECT_EQ(log_lines(), (strings{"50: Writing file " + f + "\n", "50: Writing file " + f + "\n"}));
}

TEST_F(persist_files, content_is_in_the_part_file_until_close) {
    write("old");
    persist_ostream out(f, logger);
    auto stream = out.open("");
    *stream << "new" << std::flush;
    // The explicit flush above matters here: without it the text could still sit in the stream's
    // buffer and the part file would look empty.
    EXPECT_EQ(read_text(f + ".part"), "new");
    EXPECT_EQ(read_text(f), "old") << "the file is never written in place";
    out.close("");
    EXPECT_EQ(read_text(f), "new");
}

TEST_F(persist_files, rejected_file_leaves_everything_as_it_was_and_no_part_file) {
    // Two writes, so that both f and f.1 exist. A rejection that came after the older copy was
    // replaced would show as "good" missing from f.1.
    write("good");
    write("better");
    persist_ostream out(f, logger);
    std::string seen;
    std::shared_ptr<kerrow::logger_base> given;
    // The validator reads the finished part file as a stream and refuses it by throwing; returning
    // normally would accept it. It records what it was given for the checks below.
    out.set_validator([&](std::istream& in, std::shared_ptr<kerrow::logger_base> l) {
        seen.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        given = l;
        throw std::runtime_error("not complete UTF-8");
    });
    auto stream = out.open("");
    *stream << "bad \xC3";
    try {
        out.close("");
        FAIL() << "accepted";
    } catch (trevo_io_error const& e) {
        // The error names the final file, not the part file, and adds the validator's own text on
        // a second line indented by two spaces.
        EXPECT_EQ(std::string(e.what()), "Failed to write file " + f + "\n  not complete UTF-8");
    }
    // The text ends in a lead byte without its continuation byte. It reaches the validator
    // unchanged, so all written bytes were in the file before validation began.
    EXPECT_EQ(seen, "bad \xC3") << "the validator reads the written file";
    EXPECT_EQ(given, logger);
    EXPECT_EQ(read_text(f), "better");
    EXPECT_EQ(read_text(f + ".1"), "good");
    EXPECT_FALSE(fs::exists(f + ".part"));

    out.set_validator({}); // off again
    // The same object is used again, which shows that a rejected close leaves no target open and
    // does not block the next write.
    write(out, "fine");
    EXPECT_EQ(read_text(f), "fine");
}

TEST_F(persist_files, file_gets_the_default_permissions_never_more) {
    struct umask_case {
        mode_t mask;
        fs::perms expected;
    };
    using p = fs::perms;
    // The expected bits are 0666 without the mask: 022 leaves 0644 and 077 leaves 0600. The second
    // round also finds an f with 0644 from the first, and the new file must not take over those
    // wider rights.
    for (auto const& c : {umask_case{022, p::owner_read | p::owner_write | p::group_read | p::others_read},
                          umask_case{077, p::owner_read | p::owner_write}}) {
        // The mask belongs to the whole process. umask returns the old one, which is put back
        // right after the write so that later tests do not inherit this one.
        mode_t const before = ::umask(c.mask);
        // A file left by a failed write, open to everyone, is not reused.
        write_file(f + ".part", "left over");
        fs::permissions(f + ".part", p::all);
        write("content");
        ::umask(before);
        EXPECT_EQ(fs::status(f).permissions(), c.expected) << "umask " << std::oct << c.mask;
    }
}

struct target_case {
    std::string label;
    std::string target; // "@" stands for the test's folder
    std::string file;   // the file written, under the folder; empty: refused
    std::string error;  // the refusal's text
};

// googletest finds this by argument-dependent lookup and prints the label for a parameter instead
// of a dump of its bytes.
void PrintTo(target_case const& c, std::ostream* os) { *os << c.label; }

class targets : public persist_files, public testing::WithParamInterface<target_case> {
protected:
    static std::string with_folder(std::string text, fs::path const& dir) {
        for (auto at = text.find('@'); at != std::string::npos; at = text.find('@', at))
            text.replace(at, 1, dir.string());
        return text;
    }
};

TEST_P(targets, name_a_file_or_are_refused_before_anything_is_touched) {
    auto const& c = GetParam();
    std::string const target = with_folder(c.target, dir);
    persist_ostream out(f, logger);
    if (c.file.empty()) {
        try {
            // The refusal has to come from open itself. Were it left to close, a part file might
            // already exist and the folder would not be empty below.
            out.open(target);
            FAIL() << "opened " << target;
        } catch (trevo_io_error const& e) {
            EXPECT_EQ(std::string(e.what()), with_folder(c.error, dir));
        }
        EXPECT_TRUE(fs::is_empty(dir)) << "no file was made";
        return;
    }
    // The label serves as content, so a file that holds it was written by this very case.
    auto stream = out.open(target);
    *stream << c.label;
    out.close(target);
    EXPECT_EQ(read_text(dir / c.file), c.label);
}

INSTANTIATE_TEST_SUITE_P(
    persist_ostream, targets,
    testing::Values(
        target_case{"empty_is_the_default_file", "", "doc.xml", ""},
        target_case{"file_url_keeps_the_leading_slash", "file://@/other.xml", "other.xml", ""},
        target_case{"other_scheme", "http://host/x.xml", "", "Unknown target: http://host/x.xml"},
        target_case{"plain_path", "@/x.xml", "", "Unknown target: @/x.xml"},
        target_case{"scheme_alone", "file://", "", "Unusable target: file:// (it names no absolute file path)"},
        target_case{"relative_path", "file://x.xml", "",
                    "Unusable target: file://x.xml (it names no absolute file path)"},
        target_case{"root_folder", "file:///", "", "Unusable target: file:/// (it names no file)"},
        target_case{"folder", "file://@/", "", "Unusable target: file://@/ (it names no file)"},
        target_case{"zero_byte", std::string("file://@/x\0y", 12), "",
                    "Unusable target: file://@/x\\0y (it names no file)"}),
    [](auto const& info) { return info.param.label; });

TEST_F(persist_files, part_file_that_cannot_be_made_fails_the_open) {
    // The parent folder does not exist. Constructing the object touches no file, so the failure
    // first shows in open.
    persist_ostream out((dir / "missing" / "doc.xml").string(), logger);
    EXPECT_THROW(out.open(""), std::runtime_error);
    // A failed open registers nothing, so close treats the target as one that it does not know.
    EXPECT_THROW(out.close(""), trevo_io_error) << "never opened";
}

// ---------------------------------------------------------------- read_and_backup

struct fallback_case {
    std::string label;
    // Content of f, f.1 and f.2; "-" for a missing file.
    std::string f, older, backup;
    std::string read_from; // "" when nothing reads
    // Content of f.2 after the read, with "-" again for a missing file.
    std::string backup_after;
    strings lines; // "@" stands for f
};

void PrintTo(fallback_case const& c, std::ostream* os) { *os << c.label; }

class fallbacks : public persist_files, public testing::WithParamInterface<fallback_case> {};

TEST_P(fallbacks, read_the_first_good_file_and_say_so) {
    auto const& c = GetParam();
    // The "-" mark keeps a missing file apart from an existing one with other content; the two log
    // different lines.
    auto put = [&](std::string const& file, std::string const& content) {
        if (content != "-") write_file(file, content);
    };
    put(f, c.f);
    put(f + ".1", c.older);
    put(f + ".2", c.backup);
    tree t;
    // Held while the document is filled and also while the returned root is inspected.
    document_lock lock(t.doc);
    if (c.read_from.empty()) {
        try {
            read_and_backup(f, t.doc, logger);
            FAIL() << "read";
        } catch (trevo_io_error const& e) {
            // The error names f alone, although f.1 and f.2 were tried as well; the reasons for
            // each file are only in the log.
            EXPECT_EQ(std::string(e.what()), "Failed to read XML document " + f);
        }
    } else {
        node const root = read_and_backup(f, t.doc, logger);
        ASSERT_TRUE(root);
        EXPECT_EQ(root->get_attribute("from"), c.read_from);
        // The caller decides where the root goes. Code that wants it in the document has to insert
        // it, as the lookup test further down does.
        EXPECT_EQ(root->parent(), nullptr) << "detached";
    }
    // A good f or f.1 is copied over f.2. When f.2 itself was the source it stays as it is, and
    // when nothing was readable none is made.
    EXPECT_EQ(fs::exists(f + ".2") ? read_text(f + ".2") : "-", c.backup_after);
    strings expected;
    for (std::string line : c.lines) {
        for (auto at = line.find('@'); at != std::string::npos; at = line.find('@', at)) line.replace(at, 1, f);
        expected.push_back(line);
    }
    // The copy of an unreadable f is named by its UTC time: the lines say
    // STAMP, and the copy holds f as it was.
    strings lines = log_lines();
    // Eight digits, a T, six digits and a Z. The time differs on every run, so it has to be
    // replaced before the lines can be compared as a whole.
    std::regex const stamp(R"(\.unreadable-\d{8}T\d{6}Z)");
    for (auto& line : lines) {
        std::smatch m;
        if (!std::regex_search(line, m, stamp)) continue;
        // The match refers to characters inside line, so it must be used before line is assigned a
        // new value at the end of the loop.
        EXPECT_EQ(read_text(f + m.str()), c.f);
        EXPECT_FALSE(fs::exists(f)) << "moved, not copied";
        line = std::regex_replace(line, stamp, ".unreadable-STAMP");
    }
    // Order counts too: the message about the kept copy comes after the "Reading" line of the
    // fallback file, not directly after f failed.
    EXPECT_EQ(lines, expected);
}

// The attribute names the file it is stored in, so the parsed root tells which of the three was
// really read.
std::string const good_f = "<doc from=\"f\"/>";
std::string const good_1 = "<doc from=\"1\"/>";
std::string const good_2 = "<doc from=\"2\"/>";
std::string const broken = "<doc>";
// The parser runs out of input after the five characters of "<doc>", hence column 6.
std::string const broken_text = "XML parse error: no element found (line 1, column 6)";

INSTANTIATE_TEST_SUITE_P(
    read_and_backup, fallbacks,
    testing::Values(
        fallback_case{"file_is_read_and_kept_as_backup", good_f, good_1, good_2, "f", good_f, {"50: Reading @\n"}},
        fallback_case{"missing_file_falls_back_to_the_older_copy",
                      "-",
                      good_1,
                      "-",
                      "1",
                      good_1,
                      {"20: Could not open @\n", "50: Reading @.1\n",
                       "30: Could not read @; starting on its older copy @.1\n"}},
        fallback_case{"broken_file_falls_back_to_the_older_copy",
                      broken,
                      good_1,
                      good_2,
                      "1",
                      good_1,
                      {"50: Reading @\n", "20: Failed to read file @\n  " + broken_text + "\n", "50: Reading @.1\n",
                       "20: The document @ could not be read; it is kept as @.unreadable-STAMP\n",
                       "30: Could not read @; starting on its older copy @.1\n"}},
        fallback_case{"backup_is_the_last_resort_and_stays",
                      broken,
                      "-",
                      good_2,
                      "2",
                      good_2,
                      {"50: Reading @\n", "20: Failed to read file @\n  " + broken_text + "\n",
                       "20: Could not open @.1\n", "50: Reading @.2\n",
                       "20: The document @ could not be read; it is kept as @.unreadable-STAMP\n",
                       "30: Could not read @ nor @.1; starting on the backup copy @.2\n"}},
        fallback_case{"nothing_readable",
                      "-",
                      broken,
                      "-",
                      "",
                      "-",
                      {"20: Could not open @\n", "50: Reading @.1\n",
                       "20: Failed to read file @.1\n  " + broken_text + "\n", "20: Could not open @.2\n"}}),
    [](auto const& info) { return info.param.label; });

// An unreadable f is set aside once: a second start on the older copy
// adds no copy of the same bytes, and the older copy stays what it was. A
// second broken edit within the same second gets a name of its own; a
// reader that must not write (another process holds the document) moves
// nothing and writes no backup.
TEST_F(persist_files, an_unreadable_file_is_set_aside_once_never_over_another) {
    auto kept = [&] {
        // A multiset, since a plain set would hide a second copy of the same bytes. It also sorts,
        // which matters because a folder is listed in no fixed order.
        std::multiset<std::string> found;
        for (auto const& e : fs::directory_iterator(fs::path(f).parent_path()))
            if (e.path().string().find(".unreadable-") != std::string::npos) found.insert(read_text(e.path().string()));
        return found;
    };
    // Stands for one start of a process: a new tree every time, so only the files carry anything
    // from one call to the next.
    auto start = [&](bool write_copies = true) {
        tree t;
        document_lock lock(t.doc);
        node const root = read_and_backup(f, t.doc, logger, write_copies);
        return root ? root->get_attribute("from") : std::string();
    };
    write_file(f + ".1", "<doc from=\"1\"/>");
    write_file(f, "<doc>first");
    EXPECT_EQ(start(), "1");
    // The first start moved f away, so this one finds no f at all and goes straight to f.1, with
    // nothing left to set aside.
    EXPECT_EQ(start(), "1");
    EXPECT_EQ(kept(), (std::multiset<std::string>{"<doc>first"}));
    EXPECT_EQ(read_text(f + ".1"), "<doc from=\"1\"/>");

    write_file(f, "<doc>second");
    EXPECT_EQ(start(), "1");
    // Both starts may fall within one second and so get the same stamp; the first copy must
    // survive that.
    EXPECT_EQ(kept(), (std::multiset<std::string>{"<doc>first", "<doc>second"}));

    // The earlier starts wrote this backup. It is removed so that its absence at the end proves
    // that the start without copies made none.
    fs::remove(f + ".2");
    write_file(f, "<doc>third");
    EXPECT_EQ(start(false), "1");
    EXPECT_EQ(kept().size(), 2u);
    EXPECT_EQ(read_text(f), "<doc>third");
    EXPECT_FALSE(fs::exists(f + ".2"));
}

// ---------------------------------------------------------------- persist_to_xml

TEST_F(persist_files, header_comment_then_the_subtree) {
    tree t;
    node a = t.element("a", t.root);
    a->set_attribute("k", "v");
    t.text("text", a);
    // The path tells where the snapshot sits in the whole tree; "/" stands for the root.
    subtree_location location{"/", t.root->create_snapshot()};

    // The version comes from info.ini in the current folder.
    fs::path const was = fs::current_path();
    write_file(dir / "info.ini", "[Product]\nProductVersion = 7.8.9-rc1\n");
    fs::current_path(dir);
    persist_ostream out(f, logger);
    persist_to_xml(location, out);
    // The current folder belongs to the whole process. It is restored before the checks because a
    // failing ASSERT leaves the test at once, and the fixture then deletes the folder.
    fs::current_path(was);

    std::istringstream text(read_text(f));
    strings lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 18u);
    strings const fixed = {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<!--",
                           "Generated by the persist handler of the morvane Tollary", "", "Version: 7.8.9-rc1",
                           "PID: " + std::to_string(::getpid()), "User: " + kerrow::username(),
                           "Host: " + kerrow::hostname(), "OS: " + kerrow::osname(),
                           "Process Type: " + kerrow::process_type()};
    EXPECT_EQ(strings(lines.begin(), lines.begin() + 10), fixed);
    EXPECT_EQ(lines[10], "Number of Processors: " + std::to_string(kerrow::number_of_processors()));
    EXPECT_EQ(lines[11], "Total Physical Memory: " + std::to_string(kerrow::total_physical_memory()));
    // Free memory and the clock change between the write and this check, so only the labels are
    // compared.
    EXPECT_EQ(lines[12].rfind("Available Physical Memory: ", 0), 0u);
    EXPECT_EQ(lines[13].rfind("Local Time: ", 0), 0u);
    EXPECT_EQ(lines[14].rfind("UTC Time: ", 0), 0u);
    // The time has a fixed width because the day is padded to two places, so any valid time is as
    // long as this sample.
    EXPECT_EQ(lines[14].size(), std::string("UTC Time: Thu Jan  1 00:00:00 1970").size());
    EXPECT_EQ(lines[15], "");
    EXPECT_EQ(lines[16], "-->");
    EXPECT_EQ(strings(lines.begin() + 17, lines.end()), (strings{"<root>", "  <a k=\"v\">text</a>", "</root>"}));

    document_lock lock(t.doc);
    // Reading the file back shows that the header comment and the indentation leave no trace in
    // the tree.
    node const back = read_and_backup(f, t.doc, logger);
    EXPECT_EQ(tree_difference(back, t.root), "");
}

TEST_F(persist_files, header_without_info_ini_names_the_build_version) {
    tree t;
    persist_ostream out(f, logger);
    persist_to_xml(subtree_location{"/", t.root->create_snapshot()}, out);
    // The newlines on both sides make this match a whole line. The macro must be a string literal,
    // as it is joined with its neighbours at compile time.
    EXPECT_NE(read_text(f).find("\nVersion: " TOLLARY_VERSION "\n"), std::string::npos);
}

TEST(tree_producer_for_backing, events_leave_out_transient_content_and_report_backing_nodes) {
    tree t;
    node top = t.element("top", t.root);
    top->set_attribute("name", "named");
    top->set_attribute("status", "running");
    top->set_attribute("z", "1");
    node kept = t.element("kept", top);
    node back = t.element("back", kept);
    // A backing node with a file of its own: it is written with its attributes, but its child
    // "inside" is left out.
    back->set_attribute("backing", "file:///x/back.xml");
    t.element("inside", back);
    node gone = t.element("gone", top);
    // A transient node is dropped from the events together with its content, yet the listener
    // still hears of it.
    gone->set_attribute("backing", "transient");
    t.element("inside", gone);

    struct reports : special_backing_listener {
        strings seen;
        void on_backing_node(subtree_location const& l) override {
            seen.push_back(l.path + " " + l.snapshot->tag_or_text());
        }
    } listener;
    event_log events;
    tree_producer_for_backing producer;
    producer.set_special_backing_cb(&listener);
    producer.traverse(&events, subtree_location{"/elsewhere", top->create_snapshot()});

    // For top, its child elements are inspected first, then its attributes, and only then are the
    // accepted attributes added. "status" is not offered at all, and the origin attribute follows
    // the node's own ones on the traversed root only.
    EXPECT_EQ(events.lines,
              (strings{"start_document", "start top", "inspect_element kept", "inspect_element gone",
                       "inspect name=named", "inspect z=1", "inspect persisted_from_trevo_path=/elsewhere",
                       "add name=named", "add z=1", "add persisted_from_trevo_path=/elsewhere", "body", "start kept",
                       "inspect_element back", "body", "start back", "inspect backing=file:///x/back.xml",
                       "add backing=file:///x/back.xml", "body", "end back", "end kept", "end top",
                       "end_document"}));
    // Paths start from the location passed to traverse, not from the real place of top in the
    // tree.
    EXPECT_EQ(listener.seen, (strings{"/elsewhere/kept/back back", "/elsewhere/gone gone"}));
}

TEST(tree_producer_for_backing, root_keeps_its_own_origin_and_slash_gives_none) {
    tree t;
    node own = t.element("own", t.root);
    own->set_attribute("persisted_from_trevo_path", "/first");
    event_log events;
    tree_producer_for_backing producer;
    producer.traverse(&events, subtree_location{"/second", own->create_snapshot()});
    // An origin that is already stored wins over the path of the location, and it is added once,
    // not twice.
    EXPECT_EQ(std::count(events.lines.begin(), events.lines.end(), "add persisted_from_trevo_path=/first"), 1);
    EXPECT_EQ(std::count(events.lines.begin(), events.lines.end(), "add persisted_from_trevo_path=/second"), 0);

    event_log from_root;
    // The same producer walks a second tree here, so this also shows that the path of the previous
    // location does not carry over.
    producer.traverse(&from_root, subtree_location{"/", t.root->create_snapshot()});
    for (auto const& line : from_root.lines)
        EXPECT_EQ(line.find("persisted_from_trevo_path=/second"), std::string::npos) << line;
}

// A tree with every kind of backing node below the root.
struct backing_tree : persist_files {
    tree t;
    node a, c, e;

    std::string url(std::string const& name) const { return "file://" + (dir / name).string(); }

    // The base class is built first, so dir exists when url is called. The tree is root(a(x
    // b(c(y))) scratch(lost) e bad(child) bare(child) after), where c is a backing node nested
    // inside the content of another one.
    backing_tree() {
        a = t.element("a", t.root);
        a->set_attribute("backing", url("a.xml"));
        a->set_attribute("status", "never persisted");
        t.text("in a", t.element("x", a));
        node b = t.element("b", a);
        c = t.element("c", b);
        c->set_attribute("backing", url("c.xml"));
        t.text("in c", t.element("y", c));
        node transient = t.element("scratch", t.root);
        transient->set_attribute("backing", "transient");
        t.element("lost", transient);
        e = t.element("e", t.root);
        e->set_attribute("backing", url("e.xml")); // content not in memory
        // Two targets that persist_ostream refuses, one for its scheme and one for its missing
        // path, to see what a failing backing file does to the rest of the pass.
        for (auto const& [name, backing] : {std::pair<std::string, std::string>{"bad", "http://host/bad.xml"},
                                            {"bare", "file://"}}) {
            node n = t.element(name, t.root);
            n->set_attribute("backing", backing);
            t.element("child", n);
        }
        t.element("after", t.root);
    }

    void persist() {
        // The snapshot is taken from t.root at the time of the call, so a test can persist another
        // tree by assigning t.root first.
        persist_ostream out(f, logger);
        persist_to_xml(subtree_location{"/", t.root->create_snapshot()}, out);
    }
};

TEST_F(backing_tree, each_backing_subtree_goes_to_its_own_file) {
    write_file(dir / "e.xml", "<e>kept</e>");
    capture_stream err(std::cerr);
    persist();

    tree back;
    document_lock lock(back.doc);
    // Cuts off the header, whose times and process number vary; the 4 is the length of the end
    // mark with its newline.
    auto body = [](std::string const& text) { return text.substr(text.find("-->\n") + 4); };
    EXPECT_EQ(body(read_text(f)),
              "<root>\n"
              "  <a backing=\"" + url("a.xml") + "\"/>\n"
              "  <e backing=\"" + url("e.xml") + "\"/>\n"
              "  <bad backing=\"http://host/bad.xml\"/>\n"
              "  <bare backing=\"file://\"/>\n"
              "  <after/>\n"
              "</root>\n");
    // The file starts at the backing node itself, marked with the path it came from. The nested c
    // appears as an empty element because its content has its own file.
    EXPECT_EQ(body(read_text(dir / "a.xml")),
              "<a backing=\"" + url("a.xml") + "\" persisted_from_trevo_path=\"/a\">\n"
              "  <x>in a</x>\n"
              "  <b>\n"
              "    <c backing=\"" + url("c.xml") + "\"/>\n"
              "  </b>\n"
              "</a>\n");
    // The origin is the full path from the root, although c was met while a.xml was being
    // produced.
    EXPECT_EQ(body(read_text(dir / "c.xml")),
              "<c backing=\"" + url("c.xml") + "\" persisted_from_trevo_path=\"/a/b/c\">\n"
              "  <y>in c</y>\n"
              "</c>\n");
    EXPECT_EQ(read_text(dir / "a.xml").rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--\n", 0), 0u);
    EXPECT_EQ(read_text(dir / "e.xml"), "<e>kept</e>") << "not in memory: left alone";
    // A refused backing file is reported on the error stream and the pass goes on: bad fails first
    // and bare is still tried.
    EXPECT_EQ(err.text(),
              "Failed to serialize TREVO path /bad\n  Unknown target: http://host/bad.xml\n"
              "Failed to serialize TREVO path /bare\n  Unusable target: file:// (it names no absolute file path)\n");
    // Neither part files nor older copies are left after a first pass, and the transient node got
    // no file.
    std::set<std::string> files;
    for (auto const& entry : fs::directory_iterator(dir)) files.insert(entry.path().filename().string());
    EXPECT_EQ(files, (std::set<std::string>{"doc.xml", "a.xml", "c.xml", "e.xml"}));
}

TEST_F(backing_tree, backing_files_load_on_lookup) {
    persist();
    persist(); // .1 copies exist as well
    tree fresh;
    document_lock lock(fresh.doc);
    // A new tree already has a root element and a document can hold only one, so it is taken out
    // before the root that was read goes in.
    fresh.doc->remove_child(fresh.root);
    node root = read_and_backup(f, fresh.doc, logger);
    fresh.doc->insert_before(root, node::null);

    EXPECT_EQ(treeutil::get_entry(root, "a")->number_of_children(), 0u) << "not loaded yet";
    captured_log current; // lookups log to the current logger
    // This one lookup loads two files: stepping below a reads a.xml, and stepping below c, found
    // in there, reads c.xml.
    node const y = treeutil::get_entry(root, "a/b/c/y");
    ASSERT_TRUE(y);
    EXPECT_EQ(treeutil::simple_flatten(y), "in c");
    EXPECT_EQ(treeutil::simple_flatten(treeutil::get_entry(root, "/a/x")), "in a");
    node const loaded_a = treeutil::get_entry(root, "a");
    // Looked up again after the load: the filled a stands below the same root and keeps its
    // backing attribute, while the origin stored in the file does not show in memory.
    EXPECT_EQ(loaded_a->parent(), root.get());
    EXPECT_EQ(loaded_a->get_attribute("backing"), url("a.xml"));
    EXPECT_EQ(loaded_a->get_attribute("persisted_from_trevo_path"), "");
    EXPECT_TRUE(fs::exists(dir / "a.xml.2")) << "read through read_and_backup";

    // Loaded content persists to the same files again.
    t.root = root;
    persist();
    EXPECT_NE(read_text(dir / "c.xml").find("<y>in c</y>"), std::string::npos);
}

TEST_F(backing_tree, backing_file_that_cannot_be_read_is_a_missing_entry) {
    persist();
    tree fresh;
    document_lock lock(fresh.doc);
    node e_copy = fresh.element("e", fresh.root);
    e_copy->set_attribute("backing", url("never_written.xml"));
    captured_log current;
    // A step below e needs its file. The failed read does not escape as an exception; the lookup
    // yields null, and the read error becomes the reason in the log.
    EXPECT_EQ(treeutil::get_entry(fresh.root, "e/x"), node::null);
    EXPECT_NE(current.text().find("Could not find node: / - e/x, reason; Failed to read XML document " +
                                  (dir / "never_written.xml").string()),
              std::string::npos)
        << current.text();
}

TEST_F(backing_tree, failing_main_file_stops_the_pass) {
    persist_ostream out((dir / "missing" / "doc.xml").string(), logger);
    // Unlike a refused backing file, a failure of the main file leaves persist_to_xml as an
    // exception.
    EXPECT_THROW(persist_to_xml(subtree_location{"/", t.root->create_snapshot()}, out), std::runtime_error);
    EXPECT_FALSE(fs::exists(dir / "a.xml")) << "backing files follow the main file";
}

} // namespace
