// Element filters, traversal deciders and node predicates.

#include <gtest/gtest.h>

#include "element_library/element_filter.hpp"
#include "element_library/errors.hpp"
#include "test_support.hpp"

namespace tollary::plugin {
namespace {

using testing::test_document;

// Handlers "comp" (composite) and "rel" (relative), and one node of each
// shape the filters tell apart.
char const* const shapes = R"(<entry>
  <scheduler><handler name="comp" type="composite"/><handler name="rel" type="relative"/></scheduler>
  <show>
    <element name="element"/>
    <group name="plain"/>
    <group name="empty_instance" instance=""/>
    <group name="comp_instance" instance="comp"/>
    <group name="rel_other" instance="rel" presentation="list"/>
    <group name="rel_composite" instance="rel" presentation="composite"/>
    <group name="rel_videowall" instance="rel" presentation="videowall"/>
    <group name="unknown_instance" instance="nothing"/>
    <rel name="tag_videowall" presentation="videowall"/>
    <comp name="tag_composite"/>
  </show></entry>)";

// One expected row for a node of the shapes document. The five flags are answers of the code under
// test; the member kind and the answers that turn on the tag being a group are worked out in the
// loop instead, so a new row needs nothing more than its name and these flags.
struct shape_case {
    char const* node;
    bool composite_filter;
    bool composite_aware_descends;
    bool plain;
    bool composite_node;
    bool videowall_node;
};

// Asks the filters, deciders and predicates about the same nodes, so that their answers can be
// compared shape by shape. The handlers in the scheduler part matter: the type of the handler that
// an instance or a tag names decides whether a node counts as composite.
TEST(filters, composite_and_videowall_shapes) {
    test_document d(shapes);
    allow_composite_filter const filter;
    composite_aware_traversal_decider const decider;
    simple_traversal_decider const simple;
    // In these rows the composite filter and the composite aware decider give opposite answers:
    // what is listed as one element is not entered. An instance naming a relative handler
    // (rel_other) or no handler (unknown_instance) leaves the group enterable but no longer plain,
    // while an empty instance counts as none.
    shape_case const cases[] = {
        {"element", true, false, false, false, false},
        {"plain", false, true, true, false, false},
        {"empty_instance", false, true, true, false, false},
        {"comp_instance", true, false, false, true, false},
        {"rel_other", false, true, false, false, false},
        {"rel_composite", true, false, false, true, false},
        {"rel_videowall", true, false, false, false, true},
        {"unknown_instance", false, true, false, false, false},
        {"tag_videowall", true, false, false, false, true},
        {"tag_composite", true, false, false, true, false},
    };
    for (auto const& c : cases) {
        // The path is built from the name attribute, so a row whose name is missing in the
        // document gives an empty node. The assertion ends the test there, before the predicates
        // are asked about nothing.
        trevo::node const n = d.at(std::string("/show/") + c.node);
        ASSERT_TRUE(n) << c.node;
        EXPECT_EQ(filter.accepts(n), c.composite_filter) << c.node;
        EXPECT_EQ(decider.should_traverse(n), c.composite_aware_descends) << c.node;
        EXPECT_EQ(is_plain_group(n), c.plain) << c.node;
        EXPECT_EQ(only_simple_group_filter().accepts(n), c.plain) << c.node;
        EXPECT_EQ(is_composite_element_node(n), c.composite_node) << c.node;
        EXPECT_EQ(is_videowall_element_node(n), c.videowall_node) << c.node;
        // The videowall flag is tested before the composite one, the same precedence that
        // member_kind_of has to keep. With neither flag set the kind is plain, as for rel_other,
        // which is a group with an instance and still no special member.
        member_kind const kind = c.videowall_node   ? member_kind::videowall
                                 : c.composite_node ? member_kind::composite
                                                    : member_kind::plain;
        EXPECT_EQ(member_kind_of(n), kind) << c.node;
        // This is the tag, not the name attribute: the row "plain" is a group tag, while
        // "tag_composite" is a comp tag. Seven of the ten rows are groups, and the simple decider
        // enters those whatever their instance says.
        bool const group = n->name() == "group";
        EXPECT_EQ(simple.should_traverse(n), group) << c.node;
        EXPECT_EQ(allow_only_group_filter().accepts(n), group) << c.node;
        EXPECT_EQ(playlist_group_filter().accepts(n), !group) << c.node;
        EXPECT_TRUE(allow_all_filter().accepts(n));
        EXPECT_FALSE(prevent_traverse().should_traverse(n));
    }
}

// A node that is both a videowall and a composite is made a videowall; a
// relative tag with a composite presentation is neither.
TEST(filters, member_kind_takes_the_videowall_first) {
    // The node "both" is a composite by its tag, which names the composite handler, and a
    // videowall by its relative instance with the videowall presentation. It meets both conditions
    // at once, so the order of the tests decides its kind.
    test_document d(R"(<entry>
  <scheduler><handler name="comp" type="composite"/><handler name="rel" type="relative"/></scheduler>
  <show>
    <comp name="both" instance="rel" presentation="videowall"/>
    <rel name="rel_tag_composite" presentation="composite"/>
    <entry name="text">words</entry>
  </show></entry>)");
    trevo::node const both = d.at("/show/both");
    EXPECT_TRUE(is_videowall_element_node(both));
    EXPECT_TRUE(is_composite_element_node(both));
    EXPECT_EQ(member_kind_of(both), member_kind::videowall);
    // A relative tag is enough for a videowall (tag_videowall in the shapes) but not for a
    // composite: there the presentation counts when a group's instance names the relative handler,
    // as in rel_composite.
    trevo::node const rel = d.at("/show/rel_tag_composite");
    EXPECT_FALSE(is_composite_element_node(rel));
    EXPECT_EQ(member_kind_of(rel), member_kind::plain);
    // The first child of this entry is the text "words", not an element. The kind of a text node
    // has to come out as plain rather than fail on the missing tag and attributes.
    EXPECT_EQ(member_kind_of(trevo::node(d.at("/show/text")->first_child())), member_kind::plain);
}

// The members are joined by "and": one refusal refuses the node. With no member there is nobody to
// refuse, so the empty filter lets the node through.
TEST(filters, multi_filter_asks_every_member) {
    test_document d(shapes);
    multi_filter f;
    EXPECT_TRUE(f.accepts(d.at("/show/plain"))) << "no members accept everything";
    f.add(std::make_shared<allow_only_group_filter>());
    f.add(std::make_shared<only_simple_group_filter>());
    EXPECT_TRUE(f.accepts(d.at("/show/plain")));
    // This node is a group and passes the first member, but its instance makes the second refuse
    // it. The element on the next line already fails the first, so both members are seen to count.
    EXPECT_FALSE(f.accepts(d.at("/show/comp_instance")));
    EXPECT_FALSE(f.accepts(d.at("/show/element")));
}

// Collections are recognised by tag, by entry name or by what they contain. A hierarchy node is
// either a collection or a group, which is why "/g" is the one row whose two flags differ.
TEST(predicates, collection_nodes) {
    test_document d(R"(<entry>
      <playlist name="by_tag"/>
      <entry name="playlist"/>
      <entry name="with_master_templates"><master_templates/></entry>
      <entry name="with_mastertemplates"><mastertemplates/></entry>
      <entry name="with_elements"><elements/></entry>
      <entry name="weather"><entry name="w" type="weather_playlist"/></entry>
      <entry name="weather_second"><entry name="x"/><entry name="w" type="weather_playlist"/></entry>
      <entry name="plain_entry"/>
      <group name="g"/>
      <element name="q"><quenby/></element>
      <element name="s4"><master_template/></element>
    </entry>)");
    // The two weather rows show that position matters: an entry with a weather playlist as its
    // first child is a collection, but the same child in second place does not make it one.
    struct row {
        char const* path;
        bool collection;
        bool hierarchy;
    } const rows[] = {
        {"/by_tag", true, true},           {"/playlist", true, true},
        {"/with_master_templates", true, true}, {"/with_mastertemplates", true, true},
        {"/with_elements", true, true},    {"/weather", true, true},
        {"/weather_second", false, false}, {"/plain_entry", false, false},
        {"/g", false, true},
    };
    for (auto const& r : rows) {
        trevo::node const n = d.at(r.path);
        ASSERT_TRUE(n) << r.path;
        EXPECT_EQ(is_element_collection_node(n), r.collection) << r.path;
        EXPECT_EQ(is_hierarchy_node(n), r.hierarchy) << r.path;
    }
    EXPECT_TRUE(is_playlist_node(d.at("/playlist")));
    EXPECT_TRUE(is_weather_collection_node(d.at("/weather")));
    EXPECT_TRUE(is_weather_playlist(d.at("/weather/w")));
    EXPECT_TRUE(is_quenby_element_node(d.at("/q")));
    EXPECT_FALSE(is_quenby_element_node(d.at("/s4")));
    EXPECT_TRUE(is_sarkel_4layer_element_node(d.at("/s4")));
    EXPECT_TRUE(has_mastertemplates(d.at("/with_mastertemplates")));
    EXPECT_TRUE(has_elements_child(d.at("/with_elements")));

    EXPECT_EQ(get_elements_node(d.at("/with_elements")), d.at("/with_elements"));
    // Asking for the elements node writes to the document when there is none. The path on the next
    // line is looked up after the call, so it finds the node just made and not one from the loaded
    // text.
    trevo::node const made = get_elements_node(d.at("/by_tag"));
    EXPECT_EQ(made, d.at("/by_tag/elements")) << "made when missing";
    trevo::node const made_too = get_elements_node(d.at("/with_mastertemplates"));
    EXPECT_EQ(made_too, d.at("/with_mastertemplates/elements"));
}

TEST(logic_element_filter, refuses_wrong_rules) {
    test_document d(R"(<entry><rules name="r"/><use_element_if name="u"/></entry>)");
    // The rules node has the wrong tag, and the second node is empty. Both must be refused by the
    // constructor with the same message, so that no filter exists without a use_element_if node
    // behind it.
    for (trevo::node const& n : {d.at("/r"), trevo::node()}) {
        try {
            logic_element_filter f(n);
            ADD_FAILURE() << "accepted";
        } catch (invalid_element_filter const& e) {
            EXPECT_STREQ(e.what(), "Invalid logic element filter rules.");
        }
    }
    // A use_element_if node without a rule inside is valid. The filter then has nothing to test
    // and accepts the node it is given, here even a rules node that is no element.
    logic_element_filter const empty(d.at("/u"));
    EXPECT_TRUE(empty.accepts(d.at("/r"))) << "no rule accepts everything";
}

// Two elements differing in tag, channel, kind and data are put to one filter for each rule, so a
// row shows by its two answers what the rule tells apart.
TEST(logic_element_filter, rules) {
    test_document d(R"(<entry>
      <element name="with_channel" channel="A" kind="x"><data><field>v</field></data></element>
      <video name="without_channel" kind="y"/>
      <rules name="r">
        <use_element_if name="has_channel"><has_attribute><name>channel</name></has_attribute></use_element_if>
        <use_element_if name="kind_x"><has_attribute><name>kind</name><value>x</value></has_attribute></use_element_if>
        <use_element_if name="is_video"><is_element_type><name>video</name></is_element_type></use_element_if>
        <use_element_if name="field_v"><path_value_is><path>data/field</path><value>v</value></path_value_is></use_element_if>
        <use_element_if name="missing_path_empty"><path_value_is><path>nothing</path><value></value></path_value_is></use_element_if>
        <use_element_if name="or"><or><is_element_type><name>video</name></is_element_type><has_attribute><name>channel</name></has_attribute></or></use_element_if>
        <use_element_if name="empty_or"><or/></use_element_if>
        <use_element_if name="and"><and><has_attribute><name>kind</name></has_attribute><has_attribute><name>channel</name></has_attribute></and></use_element_if>
        <use_element_if name="empty_and"><and/></use_element_if>
        <use_element_if name="not"><not><has_attribute><name>channel</name></has_attribute></not></use_element_if>
        <use_element_if name="empty_not"><not/></use_element_if>
        <use_element_if name="unknown"><whatever/></use_element_if>
      </rules></entry>)");
    // The empty combinations follow from folding: "or" over nothing is false, "and" over nothing
    // is true. An empty "not" refuses both nodes, and an unknown rule accepts both, so a misspelt
    // rule name filters nothing out.
    struct row {
        char const* rules;
        bool with_channel;
        bool without_channel;
    } const rows[] = {
        {"has_channel", true, false}, {"kind_x", true, false},   {"is_video", false, true},
        {"field_v", true, false},     {"missing_path_empty", true, true}, {"or", true, true},
        {"empty_or", false, false},   {"and", true, false},      {"empty_and", true, true},
        {"not", false, true},         {"empty_not", false, false}, {"unknown", true, true},
    };
    for (auto const& r : rows) {
        // A rule is found by its name attribute below "/r", which must match the text in the row.
        // The filter is built anew for each row and then asked about both elements.
        logic_element_filter const f(d.at(std::string("/r/") + r.rules));
        EXPECT_EQ(f.accepts(d.at("/with_channel")), r.with_channel) << r.rules;
        EXPECT_EQ(f.accepts(d.at("/without_channel")), r.without_channel) << r.rules;
    }
}

} // namespace
} // namespace tollary::plugin
