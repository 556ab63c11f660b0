/*
 * Checks how an element's path notices edits, how atoms share ids, how state is stored and found
 * by handler name, how destination strings are built and parsed, and how Atom entries and feeds
 * are written. The path, atom and store tests work on small in-memory trees and edit them to
 * provoke each reaction. The document tests collect the writer's output in a string stream,
 * compare it with literal text and then pass it through xmllint. Much of the expected text is
 * exact, so a change in attribute order or spacing breaks these tests.
 */
#include "kerrow/testing/xmllint.hpp"
#include "lanewatch_shared/documents.hpp"
#include "lanewatch_shared/store.hpp"

#include <gtest/gtest.h>

#include "kerrow_atom/namespaces.hpp"
#include "trevo/treeutil/paths.hpp"
#include "tree_test_support.hpp"

#include <fstream>
#include <sstream>

namespace {

using namespace tollary::plugin::lanewatch;
using trevo_test::tree;
namespace trevo = tollary::trevo;
namespace schedule = tollary::schedule;

// --- element_path ------------------------------------------------------------------

struct small_tree {
    // Members initialise in declaration order, so the tree must come first and each parent before
    // its children. The result is /e with children a and b, and inner below a.
    tree t;
    trevo::node e = t.element("e", t.root);
    trevo::node a = t.element("a", e);
    trevo::node b = t.element("b", e);
    trevo::node inner = t.element("inner", a);
};

// The tree is a separate base so that a test can also build further small_tree objects of its own,
// without a test fixture around them.
struct element_path_fixture : testing::Test, small_tree {};

TEST_F(element_path_fixture, default_path_is_changed) {
    element_path p;
    EXPECT_EQ(p.get_path(), "");
    EXPECT_TRUE(p.is_changed());
    int calls = 0;
    // A default path already counts as changed, so the callback runs during registration: calls is
    // 1 although nothing was edited.
    auto n = p.when_changed([&] { ++calls; });
    EXPECT_EQ(calls, 1);
}

// Each row is one edit and whether the path of e must report it. Edits to or below the children
// present at the start count, as do their removal and reordering. An attribute of e itself and a
// newly appended child do not.
TEST_F(element_path_fixture, what_counts_as_a_change) {
    struct change {
        char const* name;
        std::function<void(small_tree&)> apply;
        bool changed;
    };
    std::vector<change> const changes = {
        {"own attribute", [](auto& f) { f.e->set_attribute("x", "1"); }, false},
        {"appended child", [](auto& f) { f.t.element("c", f.e); }, false},
        {"attribute of a child", [](auto& f) { f.a->set_attribute("x", "1"); }, true},
        {"below a child", [](auto& f) { f.inner->set_attribute("x", "1"); }, true},
        {"text in a child", [](auto& f) { f.t.text("t", f.b); }, true},
        {"removed child", [](auto& f) { f.e->remove_child(f.b); }, true},
        {"reordered", [](auto& f) { f.e->insert_before(f.b, f.a); }, true},
        {"element removed", [](auto& f) { f.t.root->remove_child(f.e); }, true},
    };
    for (auto const& c : changes) {
        SCOPED_TRACE(c.name);
        // Each row gets a fresh tree, because an edit left over from an earlier row could make the
        // path look changed.
        small_tree f;
        element_path p(f.e);
        EXPECT_EQ(p.get_path(), "/e");
        // The path must start out unchanged, or the rows that expect true would prove nothing
        // about their edit.
        EXPECT_FALSE(p.is_changed());
        c.apply(f);
        EXPECT_EQ(p.is_changed(), c.changed);
    }
}

// A path follows the node, not the text of its location. The new element is also /e, yet the path
// stays changed, and a copy taken afterwards is changed as well.
TEST_F(element_path_fixture, an_equal_copy_at_the_same_path_is_another_node) {
    element_path p(e);
    t.root->remove_child(e);
    trevo::node again = t.element("e", t.root);
    EXPECT_TRUE(p.is_changed());
    element_path copy(p);
    EXPECT_TRUE(copy.is_changed());
}

// A callback is used up by the first change. The edit in a raises calls to 1; the later edit in b
// and the removal of e leave it there.
TEST_F(element_path_fixture, when_changed_fires_once) {
    element_path p(e);
    int calls = 0;
    // The returned handle has to stay in a variable, since dropping it unregisters the callback.
    auto n = p.when_changed([&] { ++calls; });
    EXPECT_EQ(calls, 0);
    a->set_attribute("x", "1");
    b->set_attribute("x", "1");
    EXPECT_EQ(calls, 1);
    t.root->remove_child(e);
    EXPECT_EQ(calls, 1);
}

// With no children at the start, b has nothing below it to watch: its own attribute and the late
// child leave calls at 0. Only taking b out of its parent fires.
TEST_F(element_path_fixture, childless_element_fires_only_when_disconnected) {
    element_path p(b);
    int calls = 0;
    auto n = p.when_changed([&] { ++calls; });
    b->set_attribute("x", "1");
    t.element("late", b);
    EXPECT_EQ(calls, 0);
    e->remove_child(b);
    EXPECT_EQ(calls, 1);
}

TEST_F(element_path_fixture, dropping_the_handle_unregisters) {
    element_path p(e);
    int calls = 0;
    { auto n = p.when_changed([&] { ++calls; }); }
    // This edit would count as a change, but the handle ended with the block above, so calls stays
    // 0.
    a->set_attribute("x", "1");
    EXPECT_EQ(calls, 0);
}

// --- atoms -------------------------------------------------------------------------

TEST(atoms, share_the_id_of_live_atoms_of_the_same_item) {
    tree t;
    trevo::node e = t.element("clip", t.root);
    // Two separate items on the same node. Their atoms must get different keys, which shows that
    // an id belongs to the item and not to the node or its path.
    schedule::item i1(kerrow::weak_task_serializer(), e), i2(kerrow::weak_task_serializer(), e);
    std::string first_key;
    {
        atom a(i1), b(i1), c(i2);
        ASSERT_TRUE(a);
        EXPECT_EQ(a.id_pointer(), b.id_pointer());
        EXPECT_NE(a.get_id().key(), c.get_id().key());
        EXPECT_EQ(a.get_id().path(), "/clip");
        EXPECT_EQ(a.get_id().key().size(), 10u);
        // The key is copied out as a string because the atoms in this block are gone when it is
        // compared below.
        first_key = a.get_id().key();
        atom copy = a;
        { atom moved = std::move(b); }
        // By now b has been moved from and its new owner destroyed. The atoms a and copy still
        // hold the id, so another atom of i1 must join it.
        atom later(i1);
        EXPECT_EQ(later.id_pointer(), a.id_pointer());
    }
    // Every earlier atom of i1 ended with the block, so this one starts a new id with another key.
    atom fresh(i1);
    EXPECT_NE(fresh.get_id().key(), first_key);
    EXPECT_FALSE(atom());

    // The optional lets the test destroy this atom early while its copy lives on.
    std::optional<atom> first{std::in_place, i1};
    atom copy = *first;
    auto shared = copy.id_pointer();
    first.reset();
    // Since fresh was alive when first was made, it shares the same id and must go too. That
    // leaves copy as the sole atom of i1, and third must still find the id through it.
    fresh = atom();
    atom third(i1);
    EXPECT_EQ(third.id_pointer(), shared);
}

// --- store and debug_state ----------------------------------------------------------

struct handler : action_handler {
    // Does nothing, as the store test only compares the handler's pointer.
    void run_action(std::string const&, std::string const&, std::string const&, int,
                    std::vector<std::string> const&) override {}
};

TEST(store, fetch_by_handler_name) {
    tree t;
    trevo::node scheduler = t.element("scheduler", t.root);
    trevo::node h = t.element("lanewatch", scheduler);
    // The name attribute replaces the tag as the path step, giving /scheduler/lw, and "lw" is the
    // name used for fetching.
    h->set_attribute("name", "lw");
    ASSERT_EQ(trevo::treeutil::path(h), "/scheduler/lw");
    auto s = std::make_shared<state>();
    auto a = std::make_shared<handler>();
    store_state(h, s, a);
    EXPECT_EQ(fetch_state(t.doc, "lw"), s);
    EXPECT_EQ(fetch_action_handler(t.doc, "lw"), a);
    EXPECT_EQ(fetch_state(t.doc, "other"), nullptr);
    // A scheduler child without stored state yields null, just like a name that no node carries.
    trevo::node bare = t.element("x", scheduler);
    bare->set_attribute("name", "bare");
    EXPECT_EQ(fetch_state(t.doc, "bare"), nullptr);
    // The store does not keep the state alive: once the test's own pointer is gone, the fetch
    // gives null. The handler is still found because the test still holds it in a.
    s.reset();
    EXPECT_EQ(fetch_state(t.doc, "lw"), nullptr);
    EXPECT_EQ(fetch_action_handler(t.doc, "lw"), a);
}

TEST(store, debug_state_lines) {
    state s;
    auto& c = s.profiles["P"].channels["C"];
    // Layers print in the order front, middle, back. Only the middle is set, so it prints null
    // between two untouched layers that print unknown.
    c.middle.kind = empty_state{};
    std::ostringstream out;
    debug_state(out, s);
    EXPECT_EQ(out.str(), "profile: P\nchannel: C\nunknown\nnull\nunknown\n");

    graphic_state g;
    g.first_document = std::make_unique<pugi::xml_document>();
    g.first_document->load_string("<g/>");
    // The state is moved because it owns its document through a unique_ptr. Only the front's line
    // changes, to graphic followed by the document's text.
    c.front.kind = std::move(g);
    std::ostringstream more;
    debug_state(more, s);
    EXPECT_EQ(more.str(), "profile: P\nchannel: C\ngraphic\n<?xml version=\"1.0\"?>\n<g />\n\n\nnull\nunknown\n");
}

// --- destinations ----------------------------------------------------------------------

TEST(destinations, round_trip_and_rejections) {
    // The names hold a slash, a percent sign, a space and UTF-8 bytes, and each channel name adds
    // another slash, so the round trip succeeds only if separators inside names are escaped.
    for (std::string name : {"P", "a/b", "50%", "with space", "\xc3\xa9t\xc3\xa9"}) {
        destination_components profile{name, std::nullopt}, channel{name, name + "/c"};
        EXPECT_EQ(analyze_destination(synthesize_destination(profile)), profile) << name;
        EXPECT_EQ(analyze_destination(synthesize_destination(channel)), channel) << name;
    }
    EXPECT_EQ(synthesize_destination({"a/b", "C"}), "/state/channel/a%2Fb/C");
    // An empty profile name can be written but not read back: the first row below expects this
    // same text to be rejected.
    EXPECT_EQ(synthesize_destination({"", std::nullopt}), "/state/profile/");
    // A profile needs exactly one name and a channel two. An empty profile name passes only
    // together with a channel, an extra leading slash or a trailing slash is tolerated, and upper
    // and lower case differ.
    struct row {
        char const* text;
        std::optional<destination_components> expected;
    } const rows[] = {
        {"/state/profile/", std::nullopt},
        {"/state/channel//C", destination_components{"", "C"}},
        {"/state/channel/P/C/", destination_components{"P", "C"}},
        {"//state/channel/P/C", destination_components{"P", "C"}},
        {"/state/channel/P", std::nullopt},
        {"/state/profile/P/C", std::nullopt},
        {"/State/profile/P", std::nullopt},
        {"", std::nullopt},
        {"/", std::nullopt},
    };
    for (auto const& r : rows) EXPECT_EQ(analyze_destination(r.text), r.expected) << r.text;
}

// --- documents ---------------------------------------------------------------------------

struct documents : testing::Test {
    // Must stay declared before out, which is constructed on top of it.
    std::ostringstream text;
    kerrow::xml::xml_ostream out{text};

    void well_formed() {
        EXPECT_EQ(kerrow::testing::xmllint_errors(text.str()), "") << text.str();
    }
};

// A fixed id makes the output predictable: its bytes appear in order as
// 00112233-4455-6677-8899-aabbccddeeff.
std::array<std::uint8_t, 16> const some_id = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                              0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

std::string const state_ns = kerrow::atom::channel_state::STATE_NAMESPACE;

TEST_F(documents, entry_without_uris) {
    lanewatch c;
    c.id = some_id;
    // Without the three URIs the entry has no link elements, and the untouched layers are written
    // with type unknown.
    write_lanewatch_entry(out, "P", "C", c, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(text.str(),
              R"(<entry xmlns="http://www.w3.org/2005/Atom"><id>urn:uuid:00112233-4455-6677-8899-aabbccddeeff</id>)"
              R"(<title>C</title><author><name>Tollary</name></author><summary>Channel state for C</summary>)"
              R"(<updated/><content type="application/vnd.morvane.lanewatch+xml">)"
              R"(<state:channel name="C" xmlns:state=")" +
                  state_ns +
                  R"("><state:layer name="front" type="unknown"/><state:layer name="middle" type="unknown"/>)"
                  R"(<state:layer name="back" type="unknown"/></state:channel></content></entry>)");
    well_formed();
}

TEST_F(documents, entry_with_uris_and_layers) {
    tree t;
    trevo::node e = t.element("clip", t.root);
    lanewatch c;
    video_state v;
    // The path refers to a live, unedited node, so the front layer is expected with a based_on
    // ending in /clip and changed="no".
    v.element = element_path(e);
    v.document = std::make_unique<pugi::xml_document>();
    v.document->load_string("<clip a=\"1&amp;\">x</clip>");
    c.front.kind = std::move(v);
    tl_state tl;
    tl.layers["L1"].state = "in";
    tl.layers["L2"].state = "out";
    // L2 gets a document but no element. Its default path is empty and counts as changed, hence a
    // based_on that ends at element_collection/ and changed="yes". L1 has no document and shows
    // only its name and state.
    tl.layers["L2"].graphic.second_document = std::make_unique<pugi::xml_document>();
    c.middle.kind = std::move(tl);
    graphic_state g; // its second document is due for the reference
    g.second_document = std::make_unique<pugi::xml_document>();
    c.back.kind = std::move(g);
    video_state device;
    device.document = std::make_unique<pugi::xml_document>();
    device.document->load_string("<mvcp status=\"playing\"/>");
    c.device.kind = std::move(device);

    write_lanewatch_entry(out, "P", "C", c, kerrow::net::URI("http://h:8080/base"),
                          kerrow::net::URI("stomp://h:8581/"), kerrow::net::URI("ws://h:8582/stomp"));
    std::string s = text.str();
    // The destination /state/channel/P/C is percent-encoded as a query value, and the ampersand
    // before baseurl is written as &amp; because the link sits in an XML attribute.
    EXPECT_NE(s.find(R"(<link href="stomp://h:8581/?destination=%2Fstate%2Fchannel%2FP%2FC&amp;baseurl=http%3A%2F%2Fh%3A8080%2Fbase" rel="http://www.morvane.com/schema/relations/2016/stomp" type="application/atom+xml;type=entry"/>)"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find(R"(<link href="ws://h:8582/stomp?destination=)"), std::string::npos);
    EXPECT_NE(s.find(R"(<state:layer name="front" type="video" based_on="http://h:8080/base/element_collection/clip" changed="no"><clip a="1&amp;">x</clip></state:layer>)"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find(R"(<state:layer name="middle" type="transition_logic"><state:transition_logic_layer name="L1" state="in"/><state:transition_logic_layer name="L2" state="out" based_on="http://h:8080/base/element_collection/" changed="yes"/></state:layer>)"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find(R"(<state:layer name="back" type="graphic" based_on="http://h:8080/base/element_collection/" changed="yes"/>)"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find(R"(<state:device type="mvcp"><mvcp status="playing"/></state:device></state:channel>)"),
              std::string::npos)
        << s;
    well_formed();
}

TEST_F(documents, feed) {
    profile_state p;
    // C2 is inserted before C1 on purpose; the feed must list the channels by name.
    p.channels["C2"].id = some_id;
    p.channels["C1"].id = some_id;
    // For the profile a/b the title and the http links use only the last part, b. The destination
    // keeps the whole name and is escaped twice: the slash becomes %2F in the destination, then
    // %252F in the query.
    write_profile_state_feed(out, "a/b", "urn:uuid:feed", &p, kerrow::net::URI("http://h/"),
                             kerrow::net::URI("stomp://h:8581/"), std::nullopt);
    std::string s = text.str();
    // Searching backwards from position 0 can only match at the start, so this checks a prefix and
    // leaves the rest of the feed open.
    EXPECT_EQ(s.rfind(R"(<?xml version="1.0" encoding="UTF-8"?><feed xmlns="http://www.w3.org/2005/Atom" xml:base="http://h/profiles/b/state"><id>urn:uuid:feed</id><title>b</title><author><name>Tollary</name></author><updated/>)"
                      R"(<link href="http://h/profiles/b/state" rel="self" type="application/atom+xml;type=feed"/>)"
                      R"(<link href="http://h/profiles/b/state_op" rel="http://www.morvane.com/schema/relations/2017/profilestate_operations"/>)"
                      R"(<link href="stomp://h:8581/?destination=%2Fstate%2Fprofile%2Fa%252Fb&amp;baseurl=http%3A%2F%2Fh%2F" rel="http://www.morvane.com/schema/relations/2016/stomp" type="application/atom+xml;type=feed"/>)"
                      R"(<entry xmlns="http://www.w3.org/2005/Atom"><id>urn:uuid:00112233-4455-6677-8899-aabbccddeeff</id><title>C1</title>)",
                      0),
              0u)
        << s;
    EXPECT_LT(s.find("<title>C1</title>"), s.find("<title>C2</title>"));
    well_formed();

    // The writer still points at this stream, so emptying it lets the second feed be compared on
    // its own.
    text.str("");
    // A null profile state gives a feed without entries. Without a base URI, xml:base, the self
    // and operations links and the baseurl parameter are all left out.
    write_profile_state_feed(out, "P", "", nullptr, std::nullopt, kerrow::net::URI("stomp://h/"), std::nullopt);
    EXPECT_EQ(text.str(), R"(<?xml version="1.0" encoding="UTF-8"?><feed xmlns="http://www.w3.org/2005/Atom"><id/><title>P</title><author><name>Tollary</name></author><updated/>)"
                          R"(<link href="stomp://h/?destination=%2Fstate%2Fprofile%2FP" rel="http://www.morvane.com/schema/relations/2016/stomp" type="application/atom+xml;type=feed"/></feed>)");
    well_formed();
    EXPECT_EQ(get_uuid_salt().size(), 38u);
}

} // namespace
