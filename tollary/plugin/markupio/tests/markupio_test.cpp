// The markupio plug-in: XML text imported into the tree (actor) and entries
// exported as XML text (filter).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "markupio/markupio.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "sequencer/testing/set_around_a_change.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

// The imports aim at entries found by name: "/t" is the target element through its name attribute,
// "/list" and "/ops" go by their tags. The keep attribute and the old child tell a replaced
// element from one that only lost its children.
std::string const import_document = R"(<entry>
    <target name="t" keep="yes"><old/></target>
    <list><entry name="a"/><entry name="b"/></list>
    <ops/>
  </entry>)";

// Each import test twice: with the module, and with the handlers linked
// into the test, every import parsed on the thread pool and placed after.
struct markupio_import : ::testing::TestWithParam<bool> {
    // This initialiser runs before SetUp. In the linked form only "xml" comes as a module; SetUp
    // adds the markupio handlers before the host starts.
    plugin_test_host host{import_document,
                          GetParam() ? std::vector<std::string>{"xml"} : std::vector<std::string>{"markupio", "xml"}};
    void SetUp() override {
        if (GetParam()) {
            host.link_plugin(plugin::markupio::markupio_plugin());
            plugin::markupio::import_pieces.at_once = 0;
        }
        host.start();
        host.run_until_idle();
        // Start-up output is dropped only once the host is idle, because several tests compare the
        // whole of std_err with an exact text.
        host.clear_std_streams();
        host.clear_log();
    }

    // Runs one markupio element (inserted below /ops) to its end.
    void run(std::string const& element_xml, std::string const& path_variable = {}) {
        trevo::node element = host.insert("/ops", element_xml);
        host.with_document([&](trevo::node) {
            // The item is local to this block and is gone before run_until_idle below, which does
            // the waiting outside with_document. Its start lies 10 after the host's present time.
            item i(host.engine(), element, host.at(host.now() + 10));
            // An empty argument leaves the variable unset instead of setting it to an empty text,
            // so the next source of the path gets its turn.
            if (!path_variable.empty()) i.set_variable("path", path_variable);
            i.schedule();
        });
        EXPECT_TRUE(host.run_until_idle());
    }
    // import_pieces outlives the fixture, so a 0 left by the linked form would reach whatever test
    // runs next in the process.
    void TearDown() override { plugin::markupio::import_pieces = kerrow::piece_sizes{.at_once = 32 * 1024}; }
};

TEST_P(markupio_import, an_element_with_the_targets_name_takes_its_place) {
    // The escaped text reaches the import as an XML element. Its name "t" equals the target's, so
    // keep and the old child go with the old element. The comparisons are textual and depend on
    // attribute order: name is written last, though it comes first here.
    run(R"(<markupio entry="/t">&lt;fresh name="t" v="1"/&gt;</markupio>)");
    EXPECT_EQ(host.xml("/t"), R"(<fresh v="1" name="t"/>)");
    EXPECT_EQ(host.std_err(), "");
    EXPECT_EQ(host.attribute("/scheduler/markupio", "config"), "dynamic");
}

TEST_P(markupio_import, another_name_replaces_the_targets_children) {
    // "c" differs from "t", so the element and its keep attribute stay and only the old child
    // makes way.
    run(R"(<markupio entry="/t">&lt;child name="c"/&gt;</markupio>)");
    EXPECT_EQ(host.xml("/t"), R"(<target keep="yes" name="t"><child name="c"/></target>)");
}

TEST_P(markupio_import, two_unnamed_elements_have_equal_names) {
    host.insert("/", "<plain><x/></plain>");
    // Had the names counted as different, the result would be a plain element nested in the old
    // one; instead new="yes" stands on the element itself.
    run(R"(<markupio entry="/plain">&lt;plain new="yes"/&gt;</markupio>)");
    EXPECT_EQ(host.xml("/plain"), R"(<plain new="yes"/>)");
}

TEST_P(markupio_import, ref_chooses_the_place_among_the_children) {
    struct ref_case {
        std::string ref;
        std::string expected;
    };
    // An existing child's name puts the new element before that child, "prepend" puts it first,
    // and a ref that matches nothing puts it last.
    std::vector<ref_case> const cases = {
        {"b", R"(<list><entry name="a"/><n/><entry name="b"/></list>)"},
        {"prepend", R"(<list><n/><entry name="a"/><entry name="b"/></list>)"},
        {"missing", R"(<list><entry name="a"/><entry name="b"/><n/></list>)"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.ref);
        host.with_document([&](trevo::node root) {
            trevo::node list = trevo::treeutil::get_entry(root, "/list");
            // Takes out the n of the previous case, so that each case starts from a and b alone.
            // The first case finds none, and the n of the last case stays for the check after the
            // loop.
            if (trevo::node added = list->child("n")) list->remove_child(added);
        });
        run(R"(<markupio entry="/list" ref=")" + c.ref + R"(">&lt;n/&gt;</markupio>)");
        EXPECT_EQ(host.xml("/list"), c.expected);
    }
    // A child entry that is itself named prepend wins over the word.
    host.insert("/list", R"(<entry name="prepend"/>)");
    // The list is now a, b, n, prepend. The p lands before the entry of that name, in fourth
    // place; read as the word, the ref would have put it first.
    run(R"(<markupio entry="/list" ref="prepend">&lt;p/&gt;</markupio>)");
    EXPECT_EQ(host.xml("/list"), R"(<list><entry name="a"/><entry name="b"/><n/><p/><entry name="prepend"/></list>)");
}

TEST_P(markupio_import, the_xml_child_entry_is_the_text_else_the_whole_element) {
    // The path child beats the entry attribute, so the text lands in /one, which the import
    // creates as an entry.
    run(R"(<markupio entry="/fromentry"><path>/one</path><entry name="xml">&lt;e1/&gt;</entry></markupio>)");
    EXPECT_EQ(host.xml("/one"), "<entry name=\"one\"><e1/></entry>");
    // An xml element child goes through the xml filter: a subtree becomes the text.
    run(R"(<markupio entry="/two"><xml><made by="filter"><leaf/></made></xml></markupio>)");
    EXPECT_EQ(host.xml("/two"), R"(<entry name="two"><made by="filter"><leaf/></made></entry>)");
}

TEST_P(markupio_import, path_precedence_entry_then_attribute_then_variable_then_entry_attribute) {
    // All four sources of the path are present here, and each later run drops the one that won
    // before. Every run has its own element name and destination, so an existing path shows which
    // source was used.
    run(R"(<markupio path="/by_attribute" entry="/by_entry"><path>/by_child</path><entry name="xml">&lt;x/&gt;</entry></markupio>)",
        "/by_variable");
    EXPECT_TRUE(host.exists("/by_child/x"));
    run(R"(<markupio path="/by_attribute" entry="/by_entry">&lt;y/&gt;</markupio>)", "/by_variable");
    EXPECT_TRUE(host.exists("/by_attribute/y"));
    run(R"(<markupio entry="/by_entry">&lt;z/&gt;</markupio>)", "/by_variable");
    EXPECT_TRUE(host.exists("/by_variable/z"));
    run(R"(<markupio entry="/by_entry">&lt;w/&gt;</markupio>)");
    EXPECT_TRUE(host.exists("/by_entry/w"));
}

TEST_P(markupio_import, without_a_path_the_import_goes_into_the_element_itself) {
    // The import replaces the children of the markupio element, including the xml entry that
    // supplied the text.
    run(R"(<markupio name="self"><entry name="xml">&lt;inside/&gt;</entry></markupio>)");
    EXPECT_EQ(host.xml("/ops/self"), R"(<markupio name="self"><inside/></markupio>)");
}

TEST_P(markupio_import, bad_xml_changes_nothing_but_the_entries_on_the_way) {
    run(R"(<markupio entry="/t/new/deep">&lt;broken&gt;</markupio>)");
    EXPECT_TRUE(host.log_contains("XML parsing failed: ")) << host.log();
    // Searched for, not compared whole, because the parser's own message is also part of the
    // output.
    EXPECT_NE(host.std_err().find("The offending XML was:\n--------\n<broken>\n--------\n"), std::string::npos)
        << host.std_err();
    EXPECT_TRUE(host.exists("/t/new/deep"));
    EXPECT_FALSE(host.exists("/t/new/deep/broken"));
    EXPECT_EQ(host.attribute("/t", "keep"), "yes");
}

TEST_P(markupio_import, an_unresolvable_path_is_reported) {
    // The path climbs above the root, so unlike /t/new/deep it cannot be created on the way. The
    // XML is well formed, which leaves the path as the sole cause of the message.
    run(R"(<markupio entry="/../../nowhere">&lt;x/&gt;</markupio>)");
    EXPECT_EQ(host.std_err(), "Invalid entry path '/../../nowhere' given for XML import.\n");
}

// The generated names end in the form, as in
// forms/markupio_import.an_unresolvable_path_is_reported/at_once.
INSTANTIATE_TEST_SUITE_P(forms, markupio_import, ::testing::Bool(),
                         [](auto const& info) { return info.param ? "parsed_on_the_pool" : "at_once"; });

// The handler entry is written out here because a test later sets a default on it. The title holds
// an escaped ampersand to show that the export escapes it again.
std::string const export_document = R"(<entry>
    <scheduler><handler name="markupio" type="markupio"/></scheduler>
    <clips><entry name="c1" duration="12"><title>A &amp; B</title></entry></clips>
    <show/>
  </entry>)";

struct markupio_export : ::testing::Test {
    plugin_test_host host{export_document, {"markupio"}};
    void SetUp() override {
        host.start();
        host.clear_std_streams();
    }

    std::string flatten(std::string const& content, std::string const& env_name = {},
                        std::string const& env_path = {}) {
        // Each call adds another holder below /show. The item is never scheduled: flatten_children
        // alone evaluates the markupio element in the holder and returns its text.
        trevo::node holder = host.insert("/show", "<entry>" + content + "</entry>");
        return host.with_document([&](trevo::node root) {
            item i(host.engine(), holder, host.at(host.now()));
            if (!env_name.empty()) i.set_env_node(env_name, trevo::treeutil::get_entry(root, env_path));
            return i.flatten_children();
        });
    }
};

TEST_F(markupio_export, an_existing_entry_gives_its_whole_subtree) {
    EXPECT_EQ(flatten("<markupio>/clips/c1</markupio>"),
              "<entry duration=\"12\" name=\"c1\">\n  <title>A &amp; B</title>\n</entry>\n");
    EXPECT_EQ(host.std_err(), "");
}

TEST_F(markupio_export, a_missing_entry_gives_the_default_of_the_element_then_of_the_handler) {
    // A default also silences the message about the undefined entry, hence the empty std_err.
    EXPECT_EQ(flatten(R"(<markupio default="none">/clips/c9</markupio>)"), "none");
    EXPECT_EQ(host.std_err(), "");
    EXPECT_EQ(flatten("<markupio>/clips/c9</markupio>"), "");
    EXPECT_EQ(host.std_err(), "Reference to undefined entry '/clips/c9'\n");

    host.with_document([&](trevo::node root) {
        trevo::treeutil::get_entry(root, "/scheduler/markupio")->set_attribute("default", "<missing/>");
    });
    // The message of the earlier lookup is still in std_err and would spoil the last check.
    host.clear_std_streams();
    EXPECT_EQ(flatten("<markupio>/clips/c9</markupio>"), "<missing/>");
    EXPECT_EQ(flatten(R"(<markupio default="mine">/clips/c9</markupio>)"), "mine");
    EXPECT_EQ(host.std_err(), "");
}

TEST_F(markupio_export, a_varnode_reference_goes_through_the_environment_node) {
    // The varnode names the environment node, here /clips/c1, and the text after it is a path
    // below that node, so /title gives the clip's title.
    EXPECT_EQ(flatten("<markupio><varnode>clip</varnode>/title</markupio>", "clip", "/clips/c1"),
              "<title>A &amp; B</title>\n");
    // rfind from position 0 tests for a prefix: with no path after the varnode, the node itself is
    // exported.
    EXPECT_EQ(flatten("<markupio><varnode>clip</varnode></markupio>", "clip", "/clips/c1").rfind("<entry", 0), 0u);
    // A missing environment node: its message, then the undefined reference with an empty path.
    EXPECT_EQ(flatten("<markupio><varnode>none</varnode>title</markupio>"), "");
    EXPECT_EQ(host.std_err(), "No environment node with name none found.\nReference to undefined entry ''\n");
    // The tree is not changed by the lookup.
    EXPECT_FALSE(host.exists("/show/rest"));
}

TEST(markupio_in_a_set, a_subtree_written_off_the_loop_is_that_of_the_instant_it_was_read) {
    plugin_test_host host{R"(<entry><data><entry name="tree" v="1"><a>one &amp; two</a><bin/><c/></entry></data>
                             <runs/><out/></entry>)",
                          {"set", "ref", "markupio"}};
    host.start();
    host.run_until_idle();
    // A text the XML cannot carry: written base-64 and marked.
    host.with_document([](trevo::node const& root) {
        trevo::node const bin = trevo::treeutil::get_entry(root, "/data/tree/bin");
        // Inserting before null appends. The control characters go in through the node interface
        // because XML 1.0 text cannot hold them, even escaped.
        bin->insert_before(bin->get_document()->create_text_node("\x01\x02"), trevo::node::null);
        return 0;
    });
    auto const v =
        set_around_a_change(host, "markupio", "<markupio>/data/tree</markupio>", [](trevo::node const& root) {
            trevo::node const tree = trevo::treeutil::get_entry(root, "/data/tree");
            tree->set_attribute("v", "2");
            // The first child is the a element only because the document has no blanks between the
            // tags of tree; otherwise this would remove a text node.
            tree->remove_child(trevo::node(tree->first_child()));
        });
    // These four checks make sure that the two texts really differ, the first with the a element
    // and the second with v="2" and without it. With equal texts the final check could not tell
    // the instants apart.
    EXPECT_NE(v.flattened.find("<a>one &amp; two</a>"), std::string::npos) << v.flattened;
    EXPECT_NE(v.flattened.find("base-64"), std::string::npos) << v.flattened;
    EXPECT_NE(v.changed.find("v=\"2\""), std::string::npos) << v.changed;
    EXPECT_EQ(v.changed.find("<a>"), std::string::npos) << v.changed;
    expect_values_of_the_instant_read(v, v.flattened, v.changed);
}

} // namespace
} // namespace tollary::schedule::testing
