// The element and collection factories and the kinds they make.

#include <gtest/gtest.h>

#include "element_library/chain_memo.hpp"
#include "element_library/collection_factory.hpp"
#include "element_library/composite_element.hpp"
#include "element_library/element_collection_builder.hpp"
#include "element_library/element_factory.hpp"
#include "element_library/graphic_element_visitor.hpp"
#include "element_library/playlist_elements.hpp"
#include "element_library/ref_element.hpp"
#include "element_library/sarkel_elements.hpp"
#include "element_library/video_element.hpp"
#include "sequencer/testing/reference_chain.hpp"
#include "test_support.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {
namespace {

using testing::memory_logger;
using testing::test_document;

// The kind an element object is, by its visit (a quenby element apart).
class kind_visitor : public generic_element_visitor {
public:
    std::string kind;
    void visit(group_element&) override { kind = "group"; }
    void visit(videowall_element&) override { kind = "videowall"; }
    void visit(composite_element&) override { kind = "composite"; }
    void visit(video_element&) override { kind = "video"; }
    void visit(weather_element&) override { kind = "weather"; }
    // A quenby element arrives at the same overload as a playlist element, so the cast is what
    // tells the two apart.
    void visit(playlist_element& e) override { kind = dynamic_cast<quenby_element*>(&e) ? "quenby" : "playlist"; }
    void visit(sarkel_4layer_element&) override { kind = "sarkel_4layer"; }
    void visit(sarkel_simple_element&) override { kind = "sarkel_simple"; }
    void visit(ref_element&) override { kind = "ref"; }
    void visit(null_element&) override { kind = "null"; }
};

// A null pointer has a name of its own instead of being dereferenced. The visitor is created as a
// shared pointer because accept() is given one.
std::string kind_of(std::shared_ptr<generic_element> const& e) {
    if (!e) return "none";
    auto v = std::make_shared<kind_visitor>();
    e->accept(v);
    return v->kind;
}

// Gives "kind:path" for each element in the order received, so one comparison covers kind, place
// and order.
std::vector<std::string> kinds_of(std::vector<std::shared_ptr<generic_element>> const& elements) {
    std::vector<std::string> out;
    for (auto const& e : elements) out.push_back(kind_of(e) + ":" + e->get_path());
    return out;
}

// Three scheduler handlers for the documents below: comp of type composite, rel of type relative
// and plain of type sequence. Nodes refer to them by tag name or by their instance attribute.
char const* const handlers = R"(<scheduler><comp type="composite"/><rel type="relative"/><plain type="sequence"/></scheduler>)";

// Puts the body beside the handlers under one document element. Paths start below that element, so
// a node named r in the body is found at /r.
std::string with_handlers(std::string const& body) { return std::string("<entry>") + handlers + body + "</entry>"; }

struct kind_case {
    char const* title;
    char const* body;  // below the document element, after the handlers
    char const* path;  // of the node given to the factory
    char const* kind;
};

class element_kinds : public ::testing::TestWithParam<kind_case> {};

TEST_P(element_kinds, create_element_takes_the_first_matching_row) {
    test_document d(with_handlers(GetParam().body));
    memory_logger log;
    EXPECT_EQ(kind_of(create_generic_element(d.at(GetParam().path), log.logger)), GetParam().kind);
}

// Many rows carry marks of two kinds to fix which one wins: a ref or a video with a quenby child
// stays what its tag says, and a weather entry inside a playlist is a playlist element. A
// videowall may be named by tag or by instance, but composite presentation counts with the
// instance attribute alone. The titles become test names, so they must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    rows, element_kinds,
    ::testing::Values(
        kind_case{"ref_with_quenby", R"(<ref name="r"><quenby/></ref>)", "/r", "ref"},
        kind_case{"video", R"(<video name="v"><quenby/></video>)", "/v", "video"},
        kind_case{"videowall_by_tag", R"(<rel name="w" presentation="videowall"/>)", "/w", "videowall"},
        kind_case{"videowall_by_instance", R"(<element name="w" instance="rel" presentation="videowall"/>)", "/w",
                  "videowall"},
        kind_case{"relative_tag_with_composite_presentation_is_no_composite",
                  R"(<rel name="c" presentation="composite"/>)", "/c", "sarkel_simple"},
        kind_case{"composite_presentation_by_instance", R"(<element name="c" instance="rel" presentation="composite"/>)",
                  "/c", "composite"},
        kind_case{"composite_handler_by_instance", R"(<element name="c" instance="comp" presentation="videowall"/>)",
                  "/c", "composite"},
        kind_case{"composite_handler_by_tag", R"(<comp name="c"/>)", "/c", "composite"},
        kind_case{"handler_of_another_type", R"(<element name="c" instance="plain"/>)", "/c", "sarkel_simple"},
        kind_case{"unknown_handler", R"(<element name="c" instance="nothing" presentation="videowall"/>)", "/c",
                  "sarkel_simple"},
        kind_case{"quenby_with_master_template", R"(<element name="q"><quenby/><master_template/></element>)", "/q",
                  "quenby"},
        kind_case{"entry_in_a_playlist", R"(<playlist name="p"><elements><entry name="e"/></elements></playlist>)",
                  "/p/elements/e", "playlist"},
        kind_case{"four_layer_in_a_show",
                  R"(<entry name="s"><mastertemplates/><elements><entry name="e"><master_template/></entry></elements></entry>)",
                  "/s/elements/e", "sarkel_4layer"},
        kind_case{"weather_entry", R"(<element name="w" type="weather_playlist"/>)", "/w", "weather"},
        kind_case{"weather_entry_in_a_playlist",
                  R"(<playlist name="p"><elements><entry name="a"/><entry name="w" type="weather_playlist"/></elements></playlist>)",
                  "/p/elements/w", "playlist"},
        kind_case{"any_other", R"(<element name="x"/>)", "/x", "sarkel_simple"},
        kind_case{"plain_group", R"(<group name="g"/>)", "/g", "group"},
        kind_case{"group_with_instance", R"(<group name="g" instance="comp"/>)", "/g", "composite"}),
    [](auto const& info) { return std::string(info.param.title); });

TEST(element_factory, an_element_in_no_collection_has_the_empty_collection_path) {
    test_document d(with_handlers(R"(<entry name="a"><element name="x"/></entry>)"
                                  R"(<playlist name="p"><elements><entry name="e"/></elements></playlist>)"));
    auto const loose = std::dynamic_pointer_cast<runnable_element>(create_element(d.at("/a/x"), nullptr));
    ASSERT_TRUE(loose);
    EXPECT_EQ(loose->collection_path(), "");
    // The path is that of the playlist, not of the elements entry that directly holds the node.
    auto const listed = std::dynamic_pointer_cast<runnable_element>(create_element(d.at("/p/elements/e"), nullptr));
    EXPECT_EQ(listed->collection_path(), "/p");
}

// ---------------------------------------------------------------------------
// Composite, videowall, group, reference, null and weather elements

TEST(composite_element, answers_through_its_inner_collection) {
    // The loop value is written with a capital on purpose, and the nested group holds an entry
    // that must not be listed.
    test_document d(with_handlers(R"(<playlist name="p"><elements>
        <element name="c" instance="comp" loop="Yes"><entry name="a"/><group name="g"><entry name="b"/></group><entry name="d"/></element>
      </elements></playlist>)"));
    memory_logger log;
    auto const c = std::dynamic_pointer_cast<composite_element>(create_element(d.at("/p/elements/c"), log.logger));
    ASSERT_TRUE(c);
    // The value is compared with its case: "Yes" does not loop, while "yes", set on the next line,
    // does.
    EXPECT_FALSE(c->is_looping());
    c->set_attribute("loop", "yes");
    EXPECT_TRUE(c->is_looping());
    c->set_description("all of it");
    EXPECT_EQ(c->get_description(), "all of it");
    EXPECT_EQ(c->get_name(), "c");

    // The object is an element and a collection at once; this reference makes the calls below go
    // through its collection interface.
    element_collection& side = *c;
    EXPECT_EQ(side.get_collection_type(), "Composite Collection");
    EXPECT_EQ(side.get_node(), d.at("/p/elements/c"));
    // Direct children only, no group, wrapped as the playlist's kind.
    EXPECT_EQ(kinds_of(side.get_elements()),
              (std::vector<std::string>{"playlist:/p/elements/c/a", "playlist:/p/elements/c/d"}));
    EXPECT_EQ(side.get_ids(), (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(side.find_element("a")->get_path(), "/p/elements/c/a");
    // The element side keeps no iteration: a step gives null and, as the next line checks, leaves
    // no _echide mark in the document.
    EXPECT_EQ(side.find_next_element("a"), nullptr);
    EXPECT_EQ(d.at("/p/elements/c/a")->get_attribute("_echide"), "");
    // A missing id is an exception here and not a null result. contains() answers the same
    // question with false.
    try {
        side.find_element("zz");
        ADD_FAILURE() << "no error";
    } catch (element_collection_not_found const& e) {
        EXPECT_STREQ(e.what(), "Could not find generic element for: zz");
    }
    EXPECT_FALSE(side.contains("zz"));
    EXPECT_TRUE(side.contains("a"));
}

TEST(group_element, lists_sub_groups_and_their_elements_and_keeps_marks) {
    test_document d(with_handlers(R"(<entry name="lib"><group name="g">
        <element name="e1"/><group name="sub"><element name="e2"/></group><element name="e3"/>
      </group></entry>)"));
    memory_logger log;
    auto const g = std::dynamic_pointer_cast<group_element>(create_generic_element(d.at("/lib/g"), log.logger));
    ASSERT_TRUE(g);
    element_collection& side = *g;
    EXPECT_EQ(side.get_collection_type(), "Group Collection");
    // A sub group is listed itself and is followed by its own elements, in document order. That
    // differs from a composite, which leaves groups out, and from a playlist, which lists the
    // elements inside a group but not the group.
    EXPECT_EQ(kinds_of(side.get_elements()),
              (std::vector<std::string>{"playlist:/lib/g/e1", "group:/lib/g/sub", "playlist:/lib/g/sub/e2",
                                        "playlist:/lib/g/e3"}));
    // The mark is set by hand so that a reset which cleared it would be noticed; the group side
    // must leave it alone.
    d.at("/lib/g/e1")->set_attribute("_echide", "1");
    side.reset_iteration();
    EXPECT_EQ(d.at("/lib/g/e1")->get_attribute("_echide"), "1");
    EXPECT_EQ(side.find_next_element("e1"), nullptr);
}

TEST(videowall_element, is_a_videowall_collection_of_its_children) {
    test_document d(with_handlers(R"(<rel name="w" presentation="videowall"><element name="a"/><element name="b"/></rel>)"));
    auto const w = std::dynamic_pointer_cast<videowall_element>(create_element(d.at("/w"), nullptr));
    ASSERT_TRUE(w);
    element_collection& side = *w;
    EXPECT_EQ(side.get_collection_type(), "Videowall Collection");
    EXPECT_EQ(side.get_ids(), (std::vector<std::string>{"a", "b"}));
    // Found children are wrapped as playlist elements, although the factory would make a plain
    // element of this tag outside a collection.
    EXPECT_EQ(kind_of(side.find_element("b")), "playlist");
}

TEST(composite_element, node_tests_by_handler_type_and_presentation) {
    test_document d(with_handlers(R"(<rel name="w" presentation="videowall"/><rel name="c" presentation="composite"/>
        <element name="ic" instance="rel" presentation="composite"/><element name="iw" instance="rel" presentation="videowall"/>
        <element name="cw" instance="comp" presentation="videowall"/><element name="e" instance="" presentation="videowall"/>)"));
    EXPECT_TRUE(is_composite_handler(d.doc, "comp"));
    EXPECT_FALSE(is_composite_handler(d.doc, "rel"));
    EXPECT_TRUE(is_relative_handler(d.doc, "rel"));
    // An empty name and a name without a handler both count as not relative.
    EXPECT_FALSE(is_relative_handler(d.doc, ""));
    EXPECT_FALSE(is_relative_handler(d.doc, "nothing"));
    // Both tests need a relative handler. /c names it by tag, which is not enough for composite
    // presentation. /cw asks for a videowall, but its handler is of type composite. /e has an
    // empty instance, and its tag names no handler either.
    struct {
        char const* path;
        bool composite_presentation;
        bool videowall;
    } const cases[] = {{"/w", false, true},  {"/c", false, false}, {"/ic", true, false},
                       {"/iw", false, true}, {"/cw", false, false}, {"/e", false, false}};
    for (auto const& c : cases) {
        EXPECT_EQ(is_composite_presentation(d.doc, d.at(c.path)), c.composite_presentation) << c.path;
        EXPECT_EQ(is_videowall_node(d.doc, d.at(c.path)), c.videowall) << c.path;
    }
}

// The target has values to inherit and quiet has none. r1 overrides the description, r2 overrides
// nothing, r3 leads nowhere, r4 brings its own channel, and r5 goes through r2 to the target.
char const* const references = R"(<entry name="lib">
    <element name="target" description="from target" channel="ch1" author="Ann" duration="5" x="t"/>
    <element name="quiet"/>
    <ref name="r1" description="own">/lib/target</ref>
    <ref name="r2">/lib/target</ref>
    <ref name="r3">/lib/missing</ref>
    <ref name="r4" plexo_program="prog">/lib/quiet</ref>
    <ref name="r5">/lib/r2</ref>
  </entry>)";

std::shared_ptr<ref_element> make_ref(test_document const& d, std::string const& path,
                                      std::shared_ptr<kerrow::logger_base> logger = nullptr) {
    auto r = std::dynamic_pointer_cast<ref_element>(create_element(d.at(path), std::move(logger)));
    // An EXPECT, since the ASSERT macros return without a value and cannot be used in a function
    // that returns one. Callers therefore receive a null pointer if the node does not give a
    // reference.
    EXPECT_TRUE(r) << path;
    return r;
}

TEST(ref_element, answers_with_its_own_attributes_then_the_referred_ones) {
    test_document d(with_handlers(references));
    auto const r1 = make_ref(d, "/lib/r1");
    EXPECT_EQ(r1->get_description(), "own");
    // The name answered is the description, not the name attribute r1.
    EXPECT_EQ(r1->get_name(), "own");
    EXPECT_EQ(kind_of(r1->get_referred_element()), "sarkel_simple");
    auto const r2 = make_ref(d, "/lib/r2");
    EXPECT_EQ(r2->get_description(), "from target");
    EXPECT_EQ(r2->get_channel(), "ch1");
    EXPECT_EQ(r2->get_author(), "Ann");
    EXPECT_EQ(r2->get_duration(), "5");
    // Writing goes to the reference node alone. The target keeps its text, so other references to
    // it are not affected.
    r2->set_description("mine");
    EXPECT_EQ(d.at("/lib/r2")->get_attribute("description"), "mine");
    EXPECT_EQ(d.at("/lib/target")->get_attribute("description"), "from target");

    auto const r4 = make_ref(d, "/lib/r4");
    // The channel is taken from plexo_program on the reference itself; the element it refers to
    // has no channel.
    EXPECT_EQ(r4->get_channel(), "prog");
    // Through a reference to a reference.
    auto const r5 = make_ref(d, "/lib/r5");
    EXPECT_EQ(kind_of(r5->get_referred_element()), "ref");
    // The attribute is on neither r5 nor r2 and is found two links further on.
    EXPECT_EQ(r5->get_attribute("x"), "t");
}

TEST(ref_element, a_path_to_nothing_refers_to_a_null_element) {
    test_document d(with_handlers(references));
    auto const r3 = make_ref(d, "/lib/r3");
    EXPECT_FALSE(r3->get_referenced_node());
    ASSERT_EQ(kind_of(r3->get_referred_element()), "null");
    EXPECT_EQ(r3->get_attribute("description"), "");
    // The reference answers with an empty author, although the null element at its end would say
    // "Unknown Author", so the null element's answer does not pass through.
    EXPECT_EQ(r3->get_author(), "");
    EXPECT_EQ(r3->get_name(), "");
    auto const& null = *r3->get_referred_element();
    EXPECT_EQ(null.get_author(), "Unknown Author");
    // Reading the name of the null element itself throws, while the reference above it answers
    // with an empty name. Setting its description throws as well.
    try {
        (void)null.get_name();
        ADD_FAILURE() << "no error";
    } catch (element_collection_error const& e) {
        EXPECT_STREQ(e.what(), "referred element not found");
    }
    EXPECT_THROW(r3->get_referred_element()->set_description("x"), element_collection_error);
    // Looking at a dangling reference leaves the document as it was.
    make_ref(d, "/lib/r3");
    // The null element sits on a detached node, so building one must add nothing to the document,
    // neither an internal entry nor a parent for that node.
    EXPECT_FALSE(d.at("/qtol_internal"));
    EXPECT_FALSE(r3->get_referred_element()->get_node()->parent());
}

struct chain_loop_case {
    char const* title;
    char const* body;
    char const* start;
    // The reference whose target is already on the chain, and that target.
    char const* from;
    char const* to;
};

// A reference chain that leads back into itself ends in a null element,
// instead of building elements without end; the loop is kept, not logged
// (the walk that meets it tells of it once for its work).
TEST(ref_element, cycles_end_in_a_null_element) {
    // In the last case the start is outside the loop: /a leads to /b, /b to /c and /c back to /b,
    // so the link that closes it runs from /c to /b and /a is not part of it.
    chain_loop_case const cases[] = {
        {"self", R"(<ref name="a">/a</ref>)", "/a", "/a", "/a"},
        {"two", R"(<ref name="a">/b</ref><ref name="b">/a</ref>)", "/a", "/b", "/a"},
        {"three", R"(<ref name="a">/b</ref><ref name="b">/c</ref><ref name="c">/b</ref>)", "/a", "/c", "/b"},
    };
    for (auto const& c : cases) {
        test_document d(with_handlers(c.body));
        memory_logger log;
        std::shared_ptr<generic_element> e = make_ref(d, c.start, log.logger);
        auto const head = std::dynamic_pointer_cast<ref_element>(e);
        // Down the chain to its end.
        std::vector<std::string> chain;
        // Each member of the chain must report the same loop, including those that come before the
        // closing link.
        while (auto r = std::dynamic_pointer_cast<ref_element>(e)) {
            chain.push_back(r->get_path());
            ASSERT_TRUE(r->chain_loop()) << c.title << " at " << r->get_path();
            EXPECT_EQ(r->chain_loop()->from, c.from) << c.title;
            EXPECT_EQ(r->chain_loop()->to, c.to) << c.title;
            e = r->get_referred_element();
            // Keeps a chain that fails to end from running the test without limit; the longest
            // expected chain here is three.
            ASSERT_LT(chain.size(), 10u) << c.title;
        }
        EXPECT_EQ(kind_of(e), "null") << c.title;
        // The same object as the one reached by stepping, not merely another null element.
        EXPECT_EQ(head->end_of_chain(), e) << c.title;
        EXPECT_EQ(head->links().size(), chain.size()) << c.title;
        EXPECT_EQ(head->loop_text(), std::string("The references from ") + c.start + " lead round a loop: " + c.from +
                                         " refers back to " + c.to + ".")
            << c.title;
        EXPECT_EQ(log.text(), "") << c.title;
        // Asking for an attribute that no member has must come to an end too and give an empty
        // text.
        EXPECT_EQ(make_ref(d, c.start)->get_attribute("description"), "") << c.title;
    }
}

// A long chain without a loop is followed to its end, built, read and let
// go of link by link (a chain of a hundred thousand would overflow the
// stack by recursion).
TEST(ref_element, a_chain_is_followed_to_its_end_at_any_length) {
    // One link is the smallest chain, 50 an ordinary one, and 100000 is deep enough to exhaust the
    // stack if building, reading or destroying went one call deeper for each link.
    for (int const length : {1, 50, 100000}) {
        std::string body = R"(<element name="end" description="reached" x="t"/>)";
        // Reference i names reference i + 1, and the last one names the element: with a length of
        // 1, r0 points directly at /end.
        for (int i = 0; i < length; ++i)
            body += "<ref name=\"r" + std::to_string(i) + "\">/" +
                    (i == length - 1 ? std::string("end") : "r" + std::to_string(i + 1)) + "</ref>";
        test_document d(with_handlers(body));
        memory_logger log;
        auto const head = make_ref(d, "/r0", log.logger);
        EXPECT_EQ(head->get_description(), "reached") << length;
        EXPECT_EQ(head->get_attribute("x"), "t") << length;
        EXPECT_FALSE(head->chain_loop()) << length;
        EXPECT_EQ(head->loop_text(), "") << length;
        EXPECT_EQ(kind_of(head->end_of_chain()), "sarkel_simple") << length;
        EXPECT_EQ(head->end_of_chain()->get_path(), "/end") << length;
        auto const links = head->links();
        // The links are the references alone. The element at the end is not among them, so the
        // count equals the length and the last link is r(length - 1).
        ASSERT_EQ(links.size(), static_cast<std::size_t>(length));
        EXPECT_EQ(links.back()->get_path(), "/r" + std::to_string(length - 1));
        EXPECT_EQ(links.back()->get_referred_element(), head->end_of_chain());
        EXPECT_EQ(links.back()->get_referenced_node(), d.at("/end"));
        EXPECT_EQ(log.text(), "") << length;
    }
}

// r0 ... r4, each naming the next, the last the element "end"; r2 has a
// description of its own.
std::string const memo_chain = R"(<element name="end" description="reached" x="t"/><element name="other" x="o"/>
    <ref name="r0">/r1</ref><ref name="r1">/r2</ref><ref name="r2" description="two">/r3</ref><ref name="r3">/r4</ref>
    <ref name="r4">/end</ref>)";

// What a reference answers, down its chain.
std::string answers_of(ref_element& r) {
    // A null end is a detached node of its own.
    std::string const end = kind_of(r.end_of_chain());
    // Everything that a reference can answer goes into one text, so a difference with and without
    // the memo shows in a single comparison. Value, description, end, loop and link paths are kept
    // apart by bars.
    std::string text = r.get_attribute("x") + "|" + r.get_description() + "|" + end +
                       (end == "null" ? "" : ":" + r.end_of_chain()->get_path()) + "|" + r.loop_text();
    for (ref_element* link : r.links()) text += "|" + link->get_path();
    return text;
}

std::vector<std::string> answers_of_heads(test_document const& d, std::vector<std::string> const& paths) {
    std::vector<std::string> out;
    // A new reference element is made for each path, so nothing kept inside an earlier object can
    // supply the answer.
    for (auto const& path : paths) out.push_back(answers_of(*make_ref(d, path)));
    return out;
}

// Under a writer's memo, the members of one chain share its links (the
// second member's next link is the first member's, not a walk of the rest
// again), and each answers what it answers without the memo.
TEST(chain_memo, members_of_a_chain_share_its_links_and_answer_as_without) {
    test_document d(with_handlers(memo_chain));
    std::vector<std::string> const heads{"/r0", "/r1", "/r2", "/r3", "/r4"};
    // Taken before the memo exists, as the measure for the answers given under it.
    std::vector<std::string> const without = answers_of_heads(d, heads);
    chain_memo memo(d.doc);
    // A named object, because the memo is in use for as long as this guard lives; a temporary
    // would end it on the same line.
    chain_memo::in_use const using_memo(memo);
    auto const r0 = make_ref(d, "/r0");
    auto const r1 = make_ref(d, "/r1");
    ASSERT_TRUE(r0->get_referred_element());
    auto const r0_next = std::dynamic_pointer_cast<ref_element>(r0->get_referred_element());
    ASSERT_TRUE(r0_next);
    // Compares pointers: the element after r1 as reached from r0 is the very object that a
    // separately made r1 holds as its next.
    EXPECT_EQ(r1->get_referred_element(), r0_next->get_referred_element());
    EXPECT_EQ(r1->end_of_chain(), r0->end_of_chain());
    EXPECT_EQ(answers_of_heads(d, heads), without);
    // Asked twice, from the memo.
    EXPECT_EQ(answers_of_heads(d, heads), without);
}

// A change after the members were built and asked is heard: what is built
// and asked afterwards is what a writer without the memo finds.
TEST(chain_memo, a_change_of_the_tree_is_heard) {
    // The change is a plain function pointer, which works because the lambdas in the table capture
    // nothing and get the document as an argument.
    struct change_case {
        char const* title;
        void (*change)(test_document const&);
    };
    change_case const cases[] = {
        {"the end's attribute", [](test_document const& d) { d.at("/end")->set_attribute("x", "changed"); }},
        {"a link's own attribute", [](test_document const& d) { d.at("/r3")->set_attribute("x", "own"); }},
        {"a stamp on a member", [](test_document const& d) { d.at("/r1")->set_attribute("updated", "now"); }},
        {"a link's path", [](test_document const& d) { trevo::treeutil::set_simple_text(d.at("/r3"), "/other"); }},
        {"the end renamed", [](test_document const& d) { d.at("/end")->set_attribute("name", "gone"); }},
        {"a loop made", [](test_document const& d) { trevo::treeutil::set_simple_text(d.at("/r4"), "/r1"); }},
        {"a link removed", [](test_document const& d) { d.at("/r3")->parent()->remove_child(d.at("/r3")); }},
    };
    // r3 is left out because one case removes that node, and a reference could then no longer be
    // made for it.
    std::vector<std::string> const heads{"/r0", "/r1", "/r2", "/r4"};
    for (auto const& c : cases) {
        test_document d(with_handlers(memo_chain));
        std::vector<std::string> with;
        {
            // Memo and guard live in this inner block, so they are gone before the comparison
            // answers are taken on the changed tree.
            chain_memo memo(d.doc);
            chain_memo::in_use const using_memo(memo);
            (void)answers_of_heads(d, heads);
            // The memo was filled by the line before. If it missed the change, the answers on the
            // next line would still be the old ones.
            c.change(d);
            with = answers_of_heads(d, heads);
        }
        std::vector<std::string> const without = answers_of_heads(d, heads);
        EXPECT_EQ(with, without) << c.title;
    }
}

TEST(ref_element, sub_items_carry_both_nodes_attributes_the_reference_first) {
    test_document d(with_handlers(R"(<entry name="lib"><element name="t" a="from t" b="only t"/><ref name="r" a="from r">/lib/t</ref>
        <element name="w" type="weather_playlist" a="w"/><ref name="rw" type="weather_playlist" a="rw">/lib/nothing</ref></entry>)"));
    auto const r = make_ref(d, "/lib/r");
    schedule::item const parent(kerrow::weak_task_serializer(), d.at("/lib"));
    schedule::item const sub = r->create_subitem(parent);
    // Both nodes have the attribute a, and the one on the reference wins. b exists on the target
    // alone and is carried over from there.
    EXPECT_EQ(sub.variable("a"), "from r");
    EXPECT_EQ(sub.variable("b"), "only t");

    // Made through the constructor and not the factory, so that the same class can be put on a
    // plain node here and on a ref node below.
    auto const w = std::make_shared<weather_element>(d.at("/lib/w"), nullptr, "", nullptr);
    w->set_description("ignored");
    // Setting a description on a weather element leaves the node untouched and raises no error.
    EXPECT_EQ(d.at("/lib/w")->get_attribute("description"), "");
    EXPECT_EQ(w->get_name(), "w");
    // On a plain node the sub item does not carry the attribute a, although the node has it. On
    // the ref node below it carries "rw", even though the path there leads to nothing.
    EXPECT_EQ(w->create_subitem(parent).variable("a"), "");
    auto const rw = std::make_shared<weather_element>(d.at("/lib/rw"), nullptr, "", nullptr);
    EXPECT_EQ(rw->create_subitem(parent).variable("a"), "rw");
}

// ---------------------------------------------------------------------------
// The graphic element visitor

TEST(graphic_element_visitor, gives_graphic_elements_follows_references_refuses_the_rest) {
    test_document d(with_handlers(R"(<entry name="lib">
        <element name="s" template="t"/><video name="v"/><group name="g"/><element name="c" instance="comp"/>
        <rel name="w" presentation="videowall"/><element name="wx" type="weather_playlist"/>
        <ref name="rs">/lib/s</ref><ref name="rv">/lib/v</ref><ref name="rn">/lib/none</ref></entry>)"));
    std::vector<std::string> seen;
    // The first callback receives the graphic element that is finally reached; the second receives
    // the reference that was followed to get there.
    auto const visitor = std::make_shared<graphic_element_visitor>(
        [&](graphic_element& g) { seen.push_back("graphic " + g.get_path()); },
        [&](ref_element& r) { seen.push_back("ref " + r.get_path()); });
    create_element(d.at("/lib/s"), nullptr)->accept(visitor);
    create_element(d.at("/lib/rs"), nullptr)->accept(visitor);
    // The first entry comes from visiting the element directly. The reference adds two more: first
    // the target and then itself.
    EXPECT_EQ(seen, (std::vector<std::string>{"graphic /lib/s", "graphic /lib/s", "ref /lib/rs"}));

    struct {
        char const* path;
        // A reference is refused for what it leads to: rv gives the video message and rn, which
        // leads nowhere, the one of the null element.
        char const* error;
    } const refused[] = {{"/lib/v", "Video element is not graphic"},       {"/lib/g", "Group element is not graphic"},
                         {"/lib/c", "Composite element is not graphic"},   {"/lib/w", "Videowall element is not graphic"},
                         {"/lib/wx", "Weather element is not graphic"},    {"/lib/rv", "Video element is not graphic"},
                         {"/lib/rn", "Null element is not graphic"}};
    seen.clear();
    for (auto const& r : refused) {
        try {
            create_generic_element(d.at(r.path), nullptr)->accept(visitor);
            ADD_FAILURE() << r.path;
        } catch (invalid_element const& e) {
            EXPECT_STREQ(e.what(), r.error) << r.path;
        }
    }
    // A refused visit must not have called either callback, not even the reference callback for rv
    // and rn.
    EXPECT_TRUE(seen.empty());
}

// ---------------------------------------------------------------------------
// The collection factory

struct collection_case {
    char const* title;
    char const* body;
    char const* path;
    char const* type;
};

class collection_kinds : public ::testing::TestWithParam<collection_case> {};

TEST_P(collection_kinds, the_first_matching_test_decides) {
    test_document d(with_handlers(GetParam().body));
    EXPECT_EQ(create_element_collection(d.at(GetParam().path), nullptr)->get_collection_type(), GetParam().type);
}

// Weather content is tested before mastertemplates, and mastertemplates before the playlist tag.
// An entry also counts as a playlist by its name alone. In the last row the reference names /h,
// and the text found there, /p, is the path of the collection: a ref collection reads its target's
// path from the node that it refers to.
INSTANTIATE_TEST_SUITE_P(
    rows, collection_kinds,
    ::testing::Values(
        collection_case{"weather_with_mastertemplates",
                        R"(<entry name="c"><element type="weather_playlist"/><mastertemplates/></entry>)", "/c",
                        "Weather Collection"},
        collection_case{"show", R"(<entry name="c"><mastertemplates/></entry>)", "/c", "Sarkel 4 Layer Collection"},
        collection_case{"playlist_with_mastertemplates", R"(<playlist name="c"><mastertemplates/></playlist>)", "/c",
                        "Sarkel 4 Layer Collection"},
        collection_case{"playlist", R"(<playlist name="c"/>)", "/c", "Playlist Collection"},
        collection_case{"entry_named_playlist", R"(<entry name="playlist"/>)", "/playlist", "Playlist Collection"},
        collection_case{"composite", R"(<element name="c" instance="comp"/>)", "/c", "Composite Collection"},
        collection_case{"videowall", R"(<rel name="c" presentation="videowall"/>)", "/c", "Videowall Collection"},
        collection_case{"group", R"(<group name="c"/>)", "/c", "Group Collection"},
        collection_case{"other", R"(<entry name="c"><elements/></entry>)", "/c", "Sarkel Legacy Collection"},
        collection_case{"ref_to_a_playlist", R"(<playlist name="p"/><ref name="r">/h</ref><entry name="h">/p</entry>)",
                        "/r", "Playlist Collection"}),
    [](auto const& info) { return std::string(info.param.title); });

TEST(collection_factory, a_playlist_gets_its_elements_entry_and_add_touches_it) {
    test_document d(with_handlers(R"(<playlist name="p" updated="old"/>)"));
    auto const c = create_element_collection(d.at("/p"), nullptr);
    // The playlist came without an elements entry; building the collection has created it in the
    // document.
    ASSERT_TRUE(d.at("/p/elements"));
    EXPECT_EQ(c->get_node(), d.at("/p"));
    // Parsed into the same document but without a parent yet; add_element() is what attaches it.
    trevo::node const e = trevo::treeutil::xml_to_element(d.doc, R"(<entry name="e"/>)");
    c->add_element(create_element(e, nullptr));
    EXPECT_EQ(e->parent(), d.at("/p/elements").get());
    // Adding also renews the time mark of the playlist, which the tree sets to "old" so that the
    // change can be seen.
    EXPECT_NE(d.at("/p")->get_attribute("updated"), "old");
}

TEST(collection_factory, a_playlist_walks_into_groups_without_listing_them) {
    test_document d(with_handlers(R"(<playlist name="p"><elements><entry name="a"/><group name="g"><entry name="b"/></group></elements></playlist>)"));
    EXPECT_EQ(kinds_of(create_element_collection(d.at("/p"), nullptr)->get_elements()),
              (std::vector<std::string>{"playlist:/p/elements/a", "playlist:/p/elements/g/b"}));
}

TEST(collection_factory, legacy_collections_store_where_element_path_says_unless_below_data_cg) {
    test_document d(with_handlers(R"(<data><cg><entry name="c"><element name="own"/><entry name="element_path">/store</entry></entry></cg></data>
        <entry name="c"><element name="own"/><entry name="element_path">/store</entry></entry>
        <entry name="store"><ref name="r">/nowhere</ref><video name="v"/><element name="e"/></entry>)"));
    // Its own children, the "element_path" entry among them.
    EXPECT_EQ(kinds_of(create_element_collection(d.at("/data/cg/c"), nullptr)->get_elements()),
              (std::vector<std::string>{"sarkel_simple:/data/cg/c/own", "sarkel_simple:/data/cg/c/element_path"}));
    // Outside /data/cg the element_path entry redirects the collection to the children of /store,
    // and its own child is not listed. The reference there leads nowhere but is still listed as a
    // reference.
    EXPECT_EQ(kinds_of(create_element_collection(d.at("/c"), nullptr)->get_elements()),
              (std::vector<std::string>{"ref:/store/r", "video:/store/v", "sarkel_simple:/store/e"}));
}

TEST(collection_factory, a_null_node_is_refused) {
    // The error comes when the collection is made, so a caller does not receive a collection
    // without a node.
    try {
        make_element_collection(trevo::node(), nullptr, nullptr, std::make_shared<qor_action_command_map>(), nullptr,
                                nullptr);
        ADD_FAILURE() << "no error";
    } catch (element_collection_not_found const& e) {
        EXPECT_STREQ(e.what(), "Failed to create element collection, no collection path provided.");
    }
}

// The operations of a typed collection against those of a group element's
// collection side over the same nodes.
TEST(collection_factory, operations_matrix_of_impl_and_element_sides) {
    // Two elements share the value a of the attribute t, which serves as the id below, so
    // duplicate ids are covered.
    test_document d(with_handlers(R"(<entry name="lib"><group name="g"><element name="a" t="a"/><element name="a2" t="a"/><element name="b" t="b"/></group></entry>)"));
    trevo::node const g = d.at("/lib/g");
    auto const by_t = std::make_shared<attribute_id_resolver>("t");
    auto const impl = element_collection_builder(nullptr).set_id_resolver(by_t).build(g);
    auto const side = std::make_shared<group_element>(g, std::make_shared<qor_action_command_map>(), by_t, nullptr,
                                                      nullptr);
    ASSERT_TRUE(side);
    for (auto const& c : std::vector<std::shared_ptr<element_collection>>{impl, side}) {
        // Ids are listed once although two elements carry the first one: three elements, two ids.
        // Looking up a shared id gives the first in document order.
        EXPECT_EQ(c->get_ids(), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(c->get_elements().size(), 3u);
        EXPECT_EQ(c->get_collection_type(), "Group Collection");
        EXPECT_EQ(c->get_node(), g);
        EXPECT_FALSE(c->get_updated().empty());
        EXPECT_EQ(c->find_element("a")->get_path(), "/lib/g/a");
    }
    // find_next_element: the impl marks and steps, the element side gives
    // nothing; reset_iteration: the impl clears, the element side leaves.
    EXPECT_EQ(side->find_next_element("a"), nullptr);
    ASSERT_NE(impl->find_next_element("a"), nullptr);
    // The typed collection keeps its iteration state in the document, as an attribute on the
    // element. That is why a reset on the other object could reach it, and why the next lines
    // check that it does not.
    EXPECT_NE(g->first_child()->get_attribute("_echide"), "");
    side->reset_iteration();
    EXPECT_NE(g->first_child()->get_attribute("_echide"), "");
    impl->reset_iteration();
    EXPECT_EQ(g->first_child()->get_attribute("_echide"), "");
    // The two kinds differ on a missing id: the typed collection returns null and the element side
    // throws. Code that takes either has to handle both.
    EXPECT_EQ(impl->find_element("zz"), nullptr);
    EXPECT_THROW(side->find_element("zz"), element_collection_not_found);

    // Removes each element with this id, both a and a2; had one stayed, its id would still be
    // listed on the next line.
    side->remove_element("a");
    EXPECT_EQ(impl->get_ids(), std::vector<std::string>{"b"});
    trevo::node const n = trevo::treeutil::xml_to_element(d.doc, R"(<element name="c" t="c"/>)");
    side->add_element(create_element(n, nullptr));
    // The typed collection sees what was removed and added through the other object, since both
    // read the same nodes and the ids are not kept from the earlier call.
    EXPECT_EQ(impl->get_ids(), (std::vector<std::string>{"b", "c"}));
}

struct cycle_case {
    char const* title;
    char const* body;
    char const* start;
    char const* logged;
};

TEST(collection_factory, ref_collection_loops_end_as_missing_collections) {
    // A ref collection takes two steps at a time: to the node that it names, then to the path held
    // there. In the last case /a names /b, which holds /c, so the next collection is at /c. That
    // one names /b again and comes back to /c, hence the path in the message.
    cycle_case const cases[] = {
        {"self", R"(<ref name="a">/a</ref>)", "/a", "Failed to update ref_collection to \"/a\". The referenced collection at /a"},
        {"two", R"(<ref name="a">/b</ref><ref name="b">/a</ref>)", "/a",
         "Failed to update ref_collection to \"/a\". The referenced collection at /a"},
        {"three", R"(<ref name="a">/b</ref><ref name="b">/c</ref><ref name="c">/b</ref>)", "/a",
         "Failed to update ref_collection to \"/c\". The referenced collection at /c"},
    };
    for (auto const& c : cases) {
        test_document d(with_handlers(c.body));
        memory_logger log;
        auto const collection = create_element_collection(d.at(c.start), log.logger);
        EXPECT_TRUE(log.target->contains(c.logged)) << c.title << ": " << log.text();
        // The loop does not surface as an exception: the caller gets a working collection that is
        // empty.
        EXPECT_TRUE(collection->get_ids().empty()) << c.title;
        EXPECT_TRUE(log.target->contains("does not existed.\n")) << c.title;
    }
}

// A chain of references to a collection: each ref collection is built
// inside the one before (every other reference holds the path of the
// next), and a recursion per link ran out of stack. Past 64 ref
// collections the chain ends as a missing collection with one line.
TEST(collection_factory, a_chain_of_ref_collections_ends_at_its_depth_bound) {
    // A ref collection uses up two references, so 128 links make 64 ref collections, which is
    // still allowed, and 130 make a 65th, which is not. The longest chain must also log one line,
    // not one for each link beyond the bound.
    struct {
        int links;
        std::vector<std::string> ids;
        int lines;
    } const cases[] = {{2, {"e"}, 0}, {128, {"e"}, 0}, {130, {}, 1}, {20000, {}, 1}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.links);
        std::string const body = R"(<playlist name="pl"><elements><entry name="e"/></elements></playlist>)" +
                                 schedule::testing::reference_chain(c.links, "r", "/", "/pl");
        test_document d(with_handlers(body.c_str()));
        memory_logger log;
        auto const collection = create_element_collection(d.at("/r0"), log.logger);
        EXPECT_EQ(collection->get_ids(), c.ids) << log.text();
        std::string const text = log.text();
        std::string const line = "lies behind more than 64 ref collections.";
        int lines = 0;
        // The search goes on one character after each hit, so the loop counts the occurrences and
        // ends when none is left.
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++lines;
        EXPECT_EQ(lines, c.lines) << text;
    }
}

// The innermost ref collection built anew after its target's text changed
// lies as deep as before: what it now refers to counts from there.
TEST(collection_factory, a_ref_collection_built_anew_keeps_its_depth) {
    int const links = 130; // the 65th ref collection is the stand-in
    std::string const body = R"(<playlist name="pl"><elements><entry name="e"/></elements></playlist>)"
                             R"(<ref name="s0">/s1</ref><ref name="s1">/pl</ref>)" +
                             schedule::testing::reference_chain(links, "r", "/", "/pl");
    test_document d(with_handlers(body.c_str()));
    memory_logger log;
    auto const collection = create_element_collection(d.at("/r0"), log.logger);
    EXPECT_TRUE(collection->get_ids().empty());
    // The 64th ref collection reads the path of the next in r127.
    trevo::treeutil::set_simple_text(d.at("/r127"), "/s0");
    EXPECT_TRUE(collection->get_ids().empty()) << log.text();
    EXPECT_TRUE(log.target->contains("The referenced collection at /s0 lies behind more than 64 ref collections."))
        << log.text();
    trevo::treeutil::set_simple_text(d.at("/r127"), "/pl");
    // The playlist itself is not a ref collection and adds no depth, so the 64th may refer to it.
    // The same collection object picks up the new text without being made again.
    EXPECT_EQ(collection->get_ids(), std::vector<std::string>{"e"}) << log.text();
}

// ---------------------------------------------------------------------------
// Elements from XML

TEST(create_element_from_xml, appends_where_the_collection_stores_elements) {
    // Three places to store: /p is a playlist without an elements entry, /c redirects to /store,
    // and /lost redirects to a path that does not exist. Both /c and /lost also have an elements
    // entry of their own, which must not be used.
    test_document d(with_handlers(R"(<playlist name="p"/><entry name="c"><elements/><entry name="element_path">/store</entry></entry>
        <entry name="store"/><entry name="lost"><elements/><entry name="element_path">/nowhere</entry></entry>)"));
    auto const p = create_element_collection(d.at("/p"), nullptr);
    auto const e = create_element_from_xml(d.doc, p, R"(<entry name="e"/>)", nullptr);
    EXPECT_EQ(e->get_path(), "/p/elements/e");
    // The returned element already has the kind that its place in the playlist gives it.
    EXPECT_EQ(kind_of(e), "playlist");

    auto const c = create_element_collection(d.at("/c"), nullptr);
    // The redirect decides where the new element goes: it lands in /store and not in /c/elements.
    EXPECT_EQ(create_element_from_xml(d.doc, c, R"(<element name="x"/>)", nullptr)->get_path(), "/store/x");

    try {
        // The more specific exception is caught first, so that text which does not parse cannot
        // pass for a missing node. The expected message repeats the given XML after a line break.
        create_element_from_xml(d.doc, p, "<entry", nullptr);
        ADD_FAILURE() << "no error";
    } catch (element_collection_not_found const&) {
        ADD_FAILURE() << "a bad request, not a missing thing";
    } catch (element_collection_error const& error) {
        EXPECT_STREQ(error.what(), "Failed to create an element from the given xml.\n<entry");
    }
    // The one child is the element added at the start; the text that failed to parse has added
    // nothing.
    EXPECT_EQ(d.at("/p/elements")->number_of_children(), 1u);

    // An element_path that names nothing: an error, nothing appended.
    auto const lost = create_element_collection(d.at("/lost"), nullptr);
    try {
        create_element_from_xml(d.doc, lost, R"(<element name="y"/>)", nullptr);
        ADD_FAILURE() << "no error";
    } catch (element_collection_not_found const& error) {
        EXPECT_STREQ(error.what(), "Element path /nowhere of the collection names no node.");
    }
    // A redirect that leads nowhere does not fall back to the collection's own elements entry,
    // which is there and stays empty.
    EXPECT_EQ(d.at("/lost/elements")->number_of_children(), 0u);
}

} // namespace
} // namespace tollary::plugin
