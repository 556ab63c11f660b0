// The styleshift handler in a real engine: its results against xsltproc's
// on the same files, the cases of missing or odd entries, what a failing
// stylesheet leaves, the refusal of every file and network access, and a
// deep source; each transformed on the loop and on the engine's thread
// pool. Off the loop: the result of the source of the pre's instant, the
// target found again, the items behind it waiting for it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kerrow/testing/command.hpp"
#include "kerrow/testing/temp_dir.hpp"
#include "sequencer/feedback.hpp"
#include "sequencer/item.hpp"
#include "sequencer/off_loop.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "styleshift/transform.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::schedule::testing {
namespace {

namespace fs = std::filesystem;

// Tells whether the item's work was declared failed.
class failure_probe : public feedback_base {
public:
    void declare_failure() override { failed = true; }
    // Starts false, so an item whose work ends without a declared failure reads as a success in
    // shift().
    bool failed = false;
};

// What reaches the process's standard error descriptor while it lives
// (libraries write there with fprintf, past std::cerr).
class descriptor_capture {
public:
    // The capture begins here: descriptor 2 is pointed at the file until text() or the destructor
    // turns it back. The descriptor from open() can be closed at once, since after dup2 descriptor
    // 2 keeps the file open by itself.
    explicit descriptor_capture(fs::path file) : file_(std::move(file)) {
        // Text still buffered in stderr is from before the capture; flushed now, it goes to the
        // old target and not into the file.
        std::fflush(stderr);
        // A second descriptor for the old target. Without it nothing would be left to return to
        // once descriptor 2 names the file.
        saved_ = ::dup(2);
        // O_TRUNC matters because the refusal test captures into the same file name on each turn
        // of its loop; text from an earlier sheet must not count for a later one.
        int const fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~descriptor_capture() { restore(); }
    // Ends the capture before reading, so the file is complete. What is written to descriptor 2
    // after this call goes to the old target again and is not part of a later text().
    std::string text() {
        restore();
        std::ifstream in(file_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    // Reached from both text() and the destructor. The first call does the work and sets saved_ to
    // -1; a further call sees the negative value and returns, so no descriptor is closed twice.
    void restore() {
        if (saved_ < 0) return;
        // Must come before descriptor 2 is turned back, or buffered text written during the
        // capture would land in the old target and be missing from the file.
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    fs::path file_;
    int saved_ = -1;
};

// Only the opening tag: a sheet built from it appends its templates and the closing xsl:stylesheet
// tag itself.
constexpr char const* xsl_open =
    R"~(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">)~";

// The parameter: transformed off the loop whatever the size.
struct styleshift_handler : ::testing::TestWithParam<bool> {
    // Optional so that SetUp can build it anew: emplace destroys the engine and tree of the
    // previous call first.
    std::optional<plugin_test_host> host;
    // Belongs to the fixture and not to the host, so files written before a further SetUp call are
    // still there for the next sheet.
    kerrow::testing::temp_dir dir{"styleshift-test"};
    // A reference, so assignments reach the settings that off_loop_sizes_of hands out. The copy in
    // the next member is taken from it at construction, before SetUp changes anything, and must
    // stay declared after it.
    off_loop_sizes& sizes = off_loop_sizes_of("styleshift");
    off_loop_sizes const saved = sizes;

    // The settings outlive the fixture; left changed, they would decide for later tests in the
    // same process where their work is done.
    void TearDown() override { sizes = saved; }
    // Besides the test framework, tests that loop over several sheets call this themselves, to
    // give each sheet a fresh engine and the original /out.
    void SetUp() override {
        // A threshold on the size: 0 is reached by the smallest source, while the largest size_t
        // keeps the sources used here on the loop.
        sizes.at_least = GetParam() ? 0 : std::numeric_limits<std::size_t>::max();
        sizes.meanwhile = nullptr;
        // The source and style start empty for set_entry to fill. The two old elements in /out are
        // there so that a target left alone can be told from one replaced or emptied.
        host.emplace(R"~(<entry format="2"><scheduler/><src/><style/><out><old>1</old><old>2</old></out><work/></entry>)~",
                     std::vector<std::string>{"styleshift"});
        host->start();
        host->run_until_idle();
    }
    // Replaces the children of an existing entry: the old ones are taken from the last to the
    // first until none is left, then the new XML is inserted. An empty xml only clears the entry.
    void set_entry(std::string const& path, std::string const& xml) {
        host->with_document([&](trevo::node root) {
            trevo::node const e = trevo::treeutil::get_entry(root, path);
            while (trevo::node_impl* c = e->last_child()) e->remove_child(trevo::node(c));
            return 0;
        });
        if (!xml.empty()) host->insert(path, xml);
    }
    // Runs a styleshift item; whether its work was declared failed.
    bool shift(std::string const& from = "/src", std::string const& style = "/style", std::string const& to = "/out") {
        // The paths go into the attributes as they are, so they must hold no quotes or markup
        // characters.
        trevo::node const element = host->insert(
            "/work", "<styleshift from=\"" + from + "\" style=\"" + style + "\" to=\"" + to + "\"/>");
        // Shared between the item and this function, so the flag can still be read after the
        // engine is done with the item.
        auto const probe = std::make_shared<failure_probe>();
        host->with_document([&](trevo::node) {
            item const i(host->engine(), element, host->at(host->now() + 1));
            // Attached before schedule(), so the probe is in place by the time the item can run.
            i.set_actor_data(probe);
            i.schedule();
            return 0;
        });
        // An EXPECT and not an ASSERT, because an ASSERT returns without a value and this function
        // returns a bool.
        EXPECT_TRUE(host->run_until_idle());
        return probe->failed;
    }
    // The target's content as XML, without the automatic entry names the
    // tree shows for repeated siblings (name="item#2").
    std::string out() {
        std::string x = host->xml("/out");
        // In <old name="old#2"> the match begins at the space and is seven characters long, so the
        // value starts at at + 7 and end is its closing quote. The whole attribute is erased,
        // space and quote included, which leaves <old>. A name without a # was given on purpose
        // and stays.
        for (std::size_t at = x.find(" name=\""); at != std::string::npos; at = x.find(" name=\"", at + 1)) {
            std::size_t const end = x.find('"', at + 7);
            if (x.substr(at, end - at).find('#') != std::string::npos) x.erase(at, end + 1 - at);
        }
        // "<out>...</out>" less the wrapper.
        return x.substr(5, x.size() - 11);
    }
    // The content SetUp gives /out, in the form out() returns it, without the number the tree adds
    // to the second sibling.
    std::string const unchanged = "<old>1</old><old>2</old>";
    // The stream is a temporary that is closed at the end of its statement, so the file is
    // complete when the path is returned and another process can read it.
    std::string write(std::string const& name, std::string const& text) {
        fs::path const f = dir / name;
        std::ofstream(f, std::ios::binary) << text;
        return f.string();
    }
    // The reference result for the same two texts the handler gets from the tree. The XML
    // declaration and the line breaks around the output are cut off, since out() has neither: a
    // declaration line followed by <r/> and a line break becomes "<r/>".
    std::string xsltproc(std::string const& source, std::string const& sheet) {
        std::string const s = write("source.xml", source), x = write("sheet.xsl", sheet);
        // The paths are quoted for the shell. The tool's messages are dropped, so a failure shows
        // only through the exit code checked next.
        auto r = kerrow::testing::run_command("xsltproc --nonet '" + x + "' '" + s + "' 2>/dev/null");
        EXPECT_EQ(r.exit_code, 0);
        std::string text = r.output;
        // rfind from position 0 can match only at the start, which makes it a prefix test; the 2
        // skips the closing "?>".
        if (text.rfind("<?xml", 0) == 0) text = text.substr(text.find("?>") + 2);
        while (!text.empty() && (text.front() == '\n')) text.erase(0, 1);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
};

// One source and one sheet, given unchanged to both the handler and xsltproc. The name serves only
// to tell the cases apart in a failure's trace.
struct equivalence_case {
    char const* name;
    std::string source;
    std::string sheet;
};

TEST_P(styleshift_handler, results_equal_xsltproc) {
    // The namespace case calls urn:a "a" in the source and "p" in the sheet, so it passes only if
    // names are matched by URI and not by prefix. The last case depends on position() within the
    // selected items and should give <r><i n="1">one</i><i n="2">two</i></r>.
    std::vector<equivalence_case> const cases = {
        {"identity", R"~(<doc a="1"><item>x</item><item>y<b>z</b></item></doc>)~",
         std::string(xsl_open) + R"~(<xsl:template match="@*|node()"><xsl:copy><xsl:apply-templates select="@*|node()"/></xsl:copy></xsl:template></xsl:stylesheet>)~"},
        {"prefixed namespaces", R"~(<a:doc xmlns:a="urn:a"><a:item>one</a:item><a:item>two</a:item></a:doc>)~",
         std::string(R"~(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" xmlns:p="urn:a" exclude-result-prefixes="p">)~") +
             R"~(<xsl:template match="/p:doc"><list><xsl:for-each select="p:item"><li><xsl:value-of select="."/></li></xsl:for-each></list></xsl:template></xsl:stylesheet>)~"},
        {"two templates", R"~(<doc><item>one</item><item>two</item></doc>)~",
         std::string(xsl_open) + R"~(<xsl:template match="/"><r><xsl:apply-templates select="doc/item"/></r></xsl:template><xsl:template match="item"><i n="{position()}"><xsl:value-of select="."/></i></xsl:template></xsl:stylesheet>)~"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each case; otherwise /out would still hold the previous case's result.
        SetUp();
        set_entry("/src", c.source);
        set_entry("/style", c.sheet);
        shift();
        std::string const expected = xsltproc(c.source, c.sheet);
        // Stops here if the reference is empty, as a comparison with nothing would prove nothing
        // about the handler.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(out(), expected) << host->std_err();
    }
}

// The result here is a bare text node with no element around it. The target receives an element
// called text without the content.
TEST_P(styleshift_handler, text_output_gives_an_empty_element_named_after_the_text_node) {
    std::string const source = "<doc>hello</doc>";
    std::string const sheet = std::string(xsl_open) +
                              R"~(<xsl:output method="text"/><xsl:template match="/"><xsl:value-of select="doc"/></xsl:template></xsl:stylesheet>)~";
    set_entry("/src", source);
    set_entry("/style", sheet);
    shift();
    // Shows that the sheet does produce text, so the empty element below does not come from an
    // empty result.
    EXPECT_EQ(xsltproc(source, sheet), "hello");
    EXPECT_EQ(out(), "<text/>");
}

TEST_P(styleshift_handler, the_source_may_follow_one_text_node) {
    host->with_document([&](trevo::node root) {
        trevo::node const src = trevo::treeutil::get_entry(root, "/src");
        // With a null node as the reference, insert_before appends; /src then holds the text first
        // and the element after it.
        src->insert_before(root->get_document()->create_text_node("lead"), trevo::node());
        return 0;
    });
    // Inserted directly, because set_entry would first remove the text node this test is about.
    host->insert("/src", "<doc><v>7</v></doc>");
    set_entry("/style", std::string(xsl_open) + R"~(<xsl:template match="/"><got><xsl:value-of select="doc/v"/></got></xsl:template></xsl:stylesheet>)~");
    shift();
    // The path doc/v is taken from the document root, so 7 appears only if doc, and not the text
    // before it, became the root of the transformed source.
    EXPECT_EQ(out(), "<got>7</got>");
}

// Each call corrects one more path, which fixes the order of the checks: source, then target, then
// style. With all three missing, only the source is reported.
TEST_P(styleshift_handler, missing_and_empty_entries_leave_the_target) {
    shift("/nowhere", "/none", "/absent");
    EXPECT_EQ(host->std_err(), "Node from [/nowhere] not found! styleshift aborted.");
    // The messages add up in the stream, so it is emptied before the next exact comparison.
    host->clear_std_streams();
    shift("/src", "/none", "/absent");
    EXPECT_EQ(host->std_err(), "Node to [/absent] not found! styleshift aborted.");
    host->clear_std_streams();
    shift("/src", "/none", "/out");
    EXPECT_EQ(host->std_err(), "Node style [/none] not found! styleshift aborted.");
    host->clear_std_streams();

    // Text only, or nothing: no message, no change.
    host->with_document([&](trevo::node root) {
        trevo::treeutil::get_entry(root, "/src")->insert_before(root->get_document()->create_text_node("t"), trevo::node());
        return 0;
    });
    set_entry("/style", std::string(xsl_open) + R"~(<xsl:template match="/"><r/></xsl:template></xsl:stylesheet>)~");
    shift();
    EXPECT_EQ(host->std_err(), "");
    // The sheet would give <r/> for any document, so old content here means that no transformation
    // result was stored.
    EXPECT_EQ(out(), unchanged);
}

// An attribute without content would be "", which the tree keeps as no
// attribute.
TEST_P(styleshift_handler, result_attributes_texts_and_dropped_nodes) {
    set_entry("/src", "<doc/>");
    set_entry("/style", std::string(xsl_open) +
                            R"~(<xsl:template match="/"><r a="1" empty=""><xsl:comment>c</xsl:comment><xsl:processing-instruction name="pi">x</xsl:processing-instruction>text<k/></r></xsl:template></xsl:stylesheet>)~");
    shift();
    // The comment and the processing instruction are gone, while the text and the element after it
    // keep their order.
    EXPECT_EQ(out(), R"~(<r a="1">text<k/></r>)~");
}

// The sheets fail at different points: a root that is no stylesheet, an unknown instruction, a
// stop by message after the result element has begun, and a call of an unknown function. A
// half-built result must not reach the target in any of these.
TEST_P(styleshift_handler, a_failing_stylesheet_leaves_the_target) {
    std::vector<std::string> const sheets = {
        R"~(<notxsl><x/></notxsl>)~",
        std::string(xsl_open) + R"~(<xsl:template match="/"><xsl:bogus/></xsl:template></xsl:stylesheet>)~",
        std::string(xsl_open) + R"~(<xsl:template match="/"><r><xsl:message terminate="yes">stop</xsl:message></r></xsl:template></xsl:stylesheet>)~",
        std::string(xsl_open) + R"~(<xsl:template match="/"><r><xsl:value-of select="unknown-function()"/></r></xsl:template></xsl:stylesheet>)~",
    };
    for (auto const& sheet : sheets) {
        SCOPED_TRACE(sheet);
        SetUp();
        set_entry("/src", "<doc/>");
        set_entry("/style", sheet);
        EXPECT_TRUE(shift()) << "a failure is no success";
        EXPECT_EQ(out(), unchanged);
    }
}

TEST_P(styleshift_handler, no_file_or_network_is_read_or_written) {
    // The sheets name this file only by its path, so the word "leaked" can enter the tree only
    // through the file's content.
    std::string const secret = write("secret.xml", "<secret>leaked</secret>");
    std::string const included =
        write("included.xsl", std::string(xsl_open) + R"~(<xsl:template match="/"><included/></xsl:template></xsl:stylesheet>)~");
    // Neither this path nor the next is created by the test, so a file found there afterwards was
    // written by a stylesheet.
    std::string const written = (dir / "written.xml").string();
    std::string const saxon_written = (dir / "saxon.xml").string();
    // Each sheet with the reason its line gives: the access is refused, or
    // (the EXSLT extensions are not registered) the transformation fails.
    std::string const refused = "the stylesheet asked for a refused access: ";
    std::string const failed = "the transformation failed: ";
    // Reading is tried through document(), include, import and an evaluated expression, writing
    // through three different output elements. The expected reason is kept with each sheet so that
    // a sheet failing for some unrelated cause does not pass as a refusal.
    std::vector<std::pair<std::string, std::string>> const sheets = {
        {std::string(xsl_open) + R"~(<xsl:template match="/"><r><xsl:copy-of select="document(')~" + secret +
             R"~(')"/></r></xsl:template></xsl:stylesheet>)~",
         refused},
        {std::string(xsl_open) + R"~(<xsl:template match="/"><r><xsl:copy-of select="document('http://127.0.0.1:9/x.xml')"/></r></xsl:template></xsl:stylesheet>)~",
         refused},
        {std::string(xsl_open) + R"~(<xsl:include href=")~" + included + R"~("/></xsl:stylesheet>)~", refused},
        {std::string(R"~(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" xmlns:exsl="http://exslt.org/common" extension-element-prefixes="exsl">)~") +
             R"~(<xsl:template match="/"><r><exsl:document href=")~" + written + R"~("><w/></exsl:document></r></xsl:template></xsl:stylesheet>)~",
         failed},
        {std::string(xsl_open) + R"~(<xsl:import href=")~" + included + R"~("/></xsl:stylesheet>)~", refused},
        {std::string(R"~(<xsl:stylesheet version="1.1" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">)~") +
             R"~(<xsl:template match="/"><r><xsl:document href=")~" + written + R"~("><w/></xsl:document></r></xsl:template></xsl:stylesheet>)~",
         refused},
        {std::string(R"~(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" xmlns:dyn="http://exslt.org/dynamic" extension-element-prefixes="dyn">)~") +
             R"~(<xsl:template match="/"><r><xsl:copy-of select="dyn:evaluate(&quot;document(')~" + secret +
             R"~(')&quot;)"/></r></xsl:template></xsl:stylesheet>)~",
         failed},
        {std::string(R"~(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" xmlns:saxon="http://icl.com/saxon" extension-element-prefixes="saxon">)~") +
             R"~(<xsl:template match="/"><r><saxon:output href=")~" + saxon_written + R"~("><w/></saxon:output></r></xsl:template></xsl:stylesheet>)~",
         refused},
    };
    for (auto const& [sheet, reason] : sheets) {
        SCOPED_TRACE(sheet);
        SetUp();
        set_entry("/src", "<doc/>");
        set_entry("/style", sheet);
        // Created after SetUp, so what the engine's start writes is not counted, and before the
        // item runs.
        descriptor_capture raw(dir / "stderr.txt");
        EXPECT_TRUE(shift()) << "a refusal fails the item";
        // Reading the text also turns descriptor 2 back, so the checks after this one run with the
        // normal standard error.
        EXPECT_EQ(raw.text(), "") << "libxslt's texts go to the log";
        EXPECT_TRUE(host->log_contains("styleshift /work/styleshift: " + reason)) << host->log();
        EXPECT_EQ(out(), unchanged);
        // The whole tree is searched and not just /out, so content that ended up in another entry
        // would be found too.
        EXPECT_EQ(host->xml("/").find("leaked"), std::string::npos);
        // The opening bracket is needed: the sheets with include and import stand in /style and
        // hold the path of included.xsl, so the bare word would match there.
        EXPECT_EQ(host->xml("/").find("<included"), std::string::npos);
        EXPECT_FALSE(fs::exists(written));
        EXPECT_FALSE(fs::exists(saxon_written));
    }
}

// The source is built node by node, each new element placed inside the one before. Copying it by a
// function that calls itself per level would take 20000 nested calls, on the loop's stack or on
// that of a pool thread.
TEST_P(styleshift_handler, a_deep_source_is_copied) {
    constexpr int depth = 20000;
    host->with_document([&](trevo::node root) {
        trevo::node n = trevo::treeutil::get_entry(root, "/src");
        for (int i = 0; i < depth; ++i) {
            trevo::node const c = root->get_document()->create_element("d");
            n->insert_before(c, trevo::node());
            n = c;
        }
        return 0;
    });
    set_entry("/style", std::string(xsl_open) + R"~(<xsl:template match="/"><n><xsl:value-of select="count(//d)"/></n></xsl:template></xsl:stylesheet>)~");
    shift();
    // Counting the elements shows that the copy was not cut short at some depth.
    EXPECT_EQ(out(), "<n>" + std::to_string(depth) + "</n>");
}

TEST_P(styleshift_handler, items_behind_it_wait_for_it) {
    set_entry("/src", "<doc><v>7</v></doc>");
    set_entry(
        "/style",
        std::string(xsl_open) +
            R"~(<xsl:template match="/"><got><xsl:value-of select="doc/v"/></got></xsl:template></xsl:stylesheet>)~");
    // A second styleshift at the same moment transforms what the first made.
    host->with_document([&](trevo::node root) {
        // The second item needs an existing target; a missing one would abort it with a message.
        trevo::treeutil::acquire_entry(root, "/second");
        return 0;
    });
    // The second item's source is the first one's target. If it did not wait, it would read the
    // old elements, find no got, and produce an empty again.
    trevo::node const entry = host->insert(
        "/work",
        R"~(<entry><styleshift from="/src" style="/style" to="/out"/><styleshift from="/out" style="/work/copy" to="/second"/></entry>)~");
    // The second sheet sits inside a copy element because the item's style path names the entry
    // that holds the stylesheet, not the stylesheet itself.
    host->insert(
        "/work",
        std::string("<copy>") + xsl_open +
            R"~(<xsl:template match="/"><again><xsl:value-of select="got"/></again></xsl:template></xsl:stylesheet></copy>)~");
    host->with_document([&](trevo::node) {
        // Both children get the same moment, so only their order in the entry puts one before the
        // other.
        host->engine().schedule_children(entry, host->at(host->now() + 1));
        return 0;
    });
    EXPECT_TRUE(host->run_until_idle());
    EXPECT_EQ(out(), "<got>7</got>");
    EXPECT_EQ(host->xml("/second"), "<entry name=\"second\"><again>7</again></entry>");
}

// Each test above runs twice, and the generator puts the place of work into the test's name
// instead of an index.
INSTANTIATE_TEST_SUITE_P(where, styleshift_handler, ::testing::Values(false, true),
                         [](auto const& info) { return info.param ? "off_the_loop" : "on_the_loop"; });

// One change made between the reading of the source and the storing of the result, with the state
// expected afterwards. Unlike the fixture's out(), the text for /out includes its wrapper, and it
// is empty where the entry no longer exists.
struct meanwhile_case {
    char const* what;
    std::function<void(trevo::node const& root, plugin_test_host& host)> change;
    std::string out;   // /out afterwards
    std::string error; // standard error
};

// Another client's change while the transformation is off the loop.
TEST(styleshift_off_the_loop, is_of_the_source_of_the_instant_it_was_read_and_finds_its_target_again) {
    // This test does not use the fixture above, so it saves and restores the settings itself.
    off_loop_sizes& sizes = off_loop_sizes_of("styleshift");
    off_loop_sizes const saved = sizes;
    std::vector<meanwhile_case> const cases = {
        {"the source changed",
         [](trevo::node const& root, plugin_test_host&) {
             // The source read before this change held 7, and the result must still say 7 although
             // the tree says 8 by the time it is stored.
             trevo::treeutil::set_simple_text(trevo::treeutil::get_entry(root, "/src/doc/v"), "8");
         },
         "<out><got>7</got></out>", ""},
        {"the target removed",
         [](trevo::node const& root, plugin_test_host&) {
             trevo::node const out = trevo::treeutil::get_entry(root, "/out");
             out->parent()->remove_child(out);
         },
         "", "Node to [/out] not found! styleshift aborted."},
        // Another writer's change of the target stands, as after a
        // transformation done at once.
        {"the target written",
         [](trevo::node const& root, plugin_test_host&) { trevo::treeutil::acquire_entry(root, "/out/mine"); },
         R"(<out><old>1</old><entry name="mine"/></out>)",
         "Node to [/out] was changed by another writer meanwhile; styleshift left it as it is.\n"},
        {"the target replaced",
         [](trevo::node const& root, plugin_test_host&) {
             // The new /out has the same path but is another node. Finding an entry at the path is
             // therefore not enough: the result is dropped and the new entry stays empty.
             trevo::node const out = trevo::treeutil::get_entry(root, "/out");
             out->parent()->remove_child(out);
             trevo::treeutil::acquire_entry(root, "/out");
         },
         R"(<entry name="out"/>)", "Node to [/out] was changed by another writer meanwhile; styleshift left it as it is.\n"},
        {"the item deactivated",
         [](trevo::node const& root, plugin_test_host& host) {
             // Deactivating the item drops its result without a message, and the target keeps its
             // content.
             host.engine().deactivate(trevo::treeutil::get_entry(root, "/work/styleshift"));
         },
         "<out><old>1</old></out>", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // Before the host: its engine's end waits for the pool's work.
        int changes = 0;
        plugin_test_host host(
            R"~(<entry format="2"><scheduler/><src><doc><v>7</v></doc></src><style/><out><old>1</old></out><work/></entry>)~",
            {"styleshift"});
        host.start();
        host.run_until_idle();
        host.insert(
            "/style",
            std::string(xsl_open) +
                R"~(<xsl:template match="/"><got><xsl:value-of select="doc/v"/></got></xsl:template></xsl:stylesheet>)~");
        sizes.at_least = 0;
        // The hook refers to the counter, the host and the case of this turn of the loop, so it
        // must be taken out of the settings before they go out of scope.
        sizes.meanwhile = [&] {
            // Counted under the lock, before the engine can see the change.
            host.with_document([&](trevo::node const& root) {
                ++changes;
                c.change(root, host);
                return 0;
            });
        };
        trevo::node const element = host.insert("/work", R"~(<styleshift from="/src" style="/style" to="/out"/>)~");
        host.with_document([&](trevo::node) {
            item(host.engine(), element, host.at(host.now() + 1)).schedule();
            return 0;
        });
        EXPECT_TRUE(host.run_until_idle());
        // Removes the hook while the objects it refers to still exist, and brings back the old
        // threshold.
        sizes = saved;
        // Proves that the hook ran, and only once. With 0 the transformation would have been done
        // at once and the checks below would not test a change in between.
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(host.xml("/out"), c.out);
        EXPECT_EQ(host.std_err(), c.error);
    }
}

} // namespace
} // namespace tollary::schedule::testing
