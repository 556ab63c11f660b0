// The element manager and the general collection over it.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <optional>

#include "element_library/element_collection_impl.hpp"
#include "element_library/element_manager.hpp"
#include "element_library/finds_in_pieces.hpp"
#include "test_support.hpp"
#include "trevo/errors.hpp"
#include "trevo/subtree_index.hpp"

namespace tollary::plugin {
namespace {

using testing::test_document;

std::vector<std::string> names(std::vector<trevo::node> const& nodes) {
    std::vector<std::string> out;
    for (auto const& n : nodes) out.push_back(n->get_attribute("name"));
    return out;
}

// Passes null on for what is not given. Without a filter the listing includes groups as well, and
// without a resolver the ids are the entry names; the tests below use both defaults.
std::unique_ptr<playlist_manager> manager(std::shared_ptr<element_filter const> filter = nullptr,
                                          std::shared_ptr<element_id_resolver const> resolver = nullptr) {
    auto m = std::make_unique<playlist_manager>();
    m->set_element_filter(std::move(filter));
    m->set_id_resolver(std::move(resolver));
    return m;
}

// Gives the message of a not found error, or a fixed text when nothing was raised. Errors of other
// types are not caught and fail the calling test.
std::string raised(std::function<void()> const& f) {
    try {
        f();
    } catch (element_collection_not_found const& e) {
        return e.what();
    }
    return "(nothing raised)";
}

// Listing a node and entering it are separate decisions. The filter that refuses groups hides G
// but B inside it is still listed, giving A, B, C. Without a filter G comes before its content.
// With a decider that enters nothing, G is listed and B is not reached.
TEST(playlist_manager, lists_inside_groups_and_groups_when_accepted) {
    test_document d(R"(<entry><p name="p"><element name="A"/><group name="G"><element name="B"/></group>
        <element name="C"/></p></entry>)");
    std::vector<trevo::node> out;
    manager(std::make_shared<playlist_group_filter>())->collect_element_nodes(d.at("/p"), out);
    EXPECT_EQ(names(out), (std::vector<std::string>{"A", "B", "C"}));
    out.clear();
    manager()->collect_element_nodes(d.at("/p"), out);
    EXPECT_EQ(names(out), (std::vector<std::string>{"A", "G", "B", "C"}));
    out.clear();
    auto m = manager();
    m->set_traversal_decider(std::make_shared<prevent_traverse>());
    m->collect_element_nodes(d.at("/p"), out);
    EXPECT_EQ(names(out), (std::vector<std::string>{"A", "G", "C"}));
}

TEST(playlist_manager, stepping_through_nodes_that_share_an_id) {
    test_document d(R"(<entry><p name="p"><element name="a" t="x"/><element name="b" t="x"/>
        <element name="c" t="x"/><element name="d" t="y"/></p></entry>)");
    auto m = manager(nullptr, std::make_shared<attribute_id_resolver>("t"));
    trevo::node const p = d.at("/p");
    // Each step marks the first unmarked node with the id and returns the one after it. The first
    // call marks a and returns b, the second marks b and returns c, the third marks c and finds no
    // successor. The fourth finds no unmarked node to start from and raises.
    EXPECT_EQ(m->next_element_node(p, "x"), d.at("/p/b"));
    EXPECT_EQ(m->next_element_node(p, "x"), d.at("/p/c"));
    EXPECT_EQ(m->next_element_node(p, "x"), trevo::node());
    EXPECT_EQ(raised([&] { m->next_element_node(p, "x"); }), "Could not find next element anymore for: x");
    EXPECT_EQ(m->find_element_node(p, "x"), trevo::node()) << "every one is marked";
    EXPECT_EQ(d.at("/p/a")->get_attribute("_echide"), "1");
    // Takes the marks off again, so that the iteration can start from the first node. The marks
    // are attributes in the document itself, so they outlast the call and affect other lookups
    // until this is done.
    m->reset_iteration(p);
    EXPECT_EQ(d.at("/p/a")->get_attribute("_echide"), "");
    EXPECT_EQ(m->next_element_node(p, "x"), d.at("/p/b"));
}

TEST(playlist_manager, forward_search_climbs_out_of_groups_until_the_decider_stops) {
    test_document d(R"(<entry><p name="p"><group name="g"><element name="a" t="x"/></group>
        <element name="b" t="x"/></p><entry name="q"><element name="c" t="x"/></entry>
        <entry name="r"><group name="g"><element name="d" t="x"/></group></entry>
        <element name="e" t="x"/></entry>)");
    auto m = manager(nullptr, std::make_shared<attribute_id_resolver>("t"));
    // The search starts at a inside the group, finds nothing more there and climbs out, since the
    // decider enters groups; b follows the group. The second call starts at b and would have to
    // leave "/p", which is no group, so c in the next entry is not reached.
    EXPECT_EQ(m->next_element_node(d.at("/p"), "x"), d.at("/p/b")) << "continues after the group";
    EXPECT_EQ(m->next_element_node(d.at("/p"), "x"), trevo::node()) << "stops at the first ancestor not entered";
    // Here d is the last node of its group. Climbing leads from the group to "/r" and ends there,
    // although e with the same id follows "/r" in the document.
    EXPECT_EQ(m->next_element_node(d.at("/r"), "x"), trevo::node()) << "the location is no group: not left";
}

TEST(playlist_manager, marked_nodes_are_not_listed_found_or_removed) {
    test_document d(R"(<entry><p name="p"><element name="a" _echide="1"/><element name="b"/></p></entry>)");
    // The mark was loaded with the document rather than set by a step, and it counts just the
    // same. It hides the node from listing, finding, stepping and removal, so a removal by id
    // leaves a marked node in place.
    auto m = manager();
    trevo::node const p = d.at("/p");
    std::vector<trevo::node> out;
    m->collect_element_nodes(p, out);
    EXPECT_EQ(names(out), std::vector<std::string>{"b"});
    EXPECT_EQ(m->find_element_node(p, "a"), trevo::node());
    EXPECT_EQ(raised([&] { m->next_element_node(p, "a"); }), "Could not find next element anymore for: a");
    m->remove_element_nodes(p, "a");
    EXPECT_TRUE(d.at("/p/a"));
    // An empty mark is as good as none: the node is found and can be removed again.
    d.at("/p/a")->set_attribute("_echide", "");
    EXPECT_EQ(m->find_element_node(p, "a"), d.at("/p/a"));
    m->remove_element_nodes(p, "a");
    EXPECT_FALSE(d.at("/p/a"));
}

TEST(playlist_manager, a_reference_to_a_group_is_never_listed) {
    test_document d(R"(<entry><lib name="lib"><group name="g"/><element name="e"/></lib>
        <p name="p"><ref name="to_group">/lib/g</ref><ref name="to_element">/lib/e</ref>
        <ref name="to_nothing">/lib/none</ref></p></entry>)");
    // Both the absent filter and one that accepts everything are tried, which shows that the
    // reference to a group is left out by the manager and not by a filter. A reference that leads
    // nowhere is still listed. The names are those of the references, not of their targets.
    for (auto const& filter : std::vector<std::shared_ptr<element_filter const>>{nullptr, std::make_shared<allow_all_filter>()}) {
        std::vector<trevo::node> out;
        manager(filter)->collect_element_nodes(d.at("/p"), out);
        EXPECT_EQ(names(out), (std::vector<std::string>{"to_element", "to_nothing"}));
    }
}

// Children <element name="PREFIXk"/>, k from 0 to n - 1.
std::string numbered(char const* prefix, int n) {
    std::string xml;
    for (int k = 0; k < n; ++k) xml += std::string("<element name=\"") + prefix + std::to_string(k) + "\"/>";
    return xml;
}

// The walk in steps of as little as it takes (a deadline already passed)
// lists what one call lists, whatever lies at the borders between steps.
TEST(playlist_manager, a_walk_in_steps_lists_what_collect_lists) {
    // The rows put groups, empty groups, marked nodes, references and text at different distances
    // from the start, so that a border between steps can fall before, inside or after them. The
    // comparison with the single call needs no knowledge of where the borders are.
    struct row {
        char const* what;
        std::string children;
    } const rows[] = {
        {"empty", ""},
        {"flat", numbered("a", 300)},
        {"groups nested and empty", numbered("a", 70) + "<group name=\"g\">" + numbered("b", 100) +
                                        "<group name=\"h\">" + numbered("c", 64) + "</group><group name=\"e\"/>" +
                                        numbered("d", 3) + "</group>text" + numbered("f", 130)},
        {"marked, references to groups, text", numbered("a", 63) + "<element name=\"m\" _echide=\"1\"/>" +
                                                   "<group name=\"g\"/><ref name=\"r\">/p/g</ref>x" + numbered("b", 80)},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        test_document d("<entry><p name=\"p\">" + r.children + "</p></entry>");
        for (auto const& filter :
             std::vector<std::shared_ptr<element_filter const>>{nullptr, std::make_shared<playlist_group_filter>()}) {
            auto const m = manager(filter);
            std::vector<trevo::node> whole, stepped;
            m->collect_element_nodes(d.at("/p"), whole);
            // The walk object keeps its position between calls, and each step appends to the same
            // vector. A step returns false while there is more to do. It has to advance even when
            // the deadline has passed, or this loop would not end; the count starts at 1 for the
            // last step, which returns true.
            auto const walk = m->walk_element_nodes(d.at("/p"));
            int steps = 1;
            while (!walk->step(stepped, std::chrono::steady_clock::time_point())) ++steps;
            EXPECT_EQ(names(stepped), names(whole));
            EXPECT_EQ(stepped, whole);
            // Makes sure that the walk was really divided. The flat row lists 300 nodes and must
            // take at least three steps. The row with the marked node has 147 children in all, too
            // few for this check.
            if (whole.size() > 200) {
                EXPECT_GT(steps, 2);
            }
        }
    }
}

// Between two steps the tree may change: every level's children are those
// of the start, a group's too; a node that left the location is not listed,
// one that came is not either, nothing is lost or doubled.
TEST(playlist_manager, a_walk_lists_the_children_each_level_had_when_it_began) {
    test_document d("<entry><p name=\"p\">" + numbered("a", 100) + "<group name=\"g\">" + numbered("b", 2) +
                    "</group>" + numbered("c", 100) + "</p></entry>");
    auto const m = manager(std::make_shared<playlist_group_filter>());
    // The walk begins here, before the document is changed. The unnamed element appended to "/p"
    // on the next line comes too late for the children noted at the start, so it must not appear
    // in the list.
    auto const walk = m->walk_element_nodes(d.at("/p"));
    d.at("/p")->insert_before(d.doc->create_element("element"), trevo::node());
    std::vector<trevo::node> out;
    ASSERT_FALSE(walk->step(out, std::chrono::steady_clock::time_point()));
    // The changes below are meant to hit parts the walk has not reached. If the first step already
    // went as far as the group, the test would prove nothing, so it stops here.
    ASSERT_LT(out.size(), 100u) << "the first step ends before the group";
    // c5 was among the children at the start but is taken out before its turn. The walk must
    // notice that it has left the location, and must still find the way on to c6.
    trevo::node const gone = d.at("/p/c5");
    d.at("/p")->remove_child(gone);
    trevo::node const late = d.doc->create_element("element");
    late->set_attribute("name", "late");
    // Added to the group before the walk has listed the group's content. The group's children are
    // held to those of the start too, so b0 and b1 are expected and "late" is not.
    d.at("/p/g")->insert_before(late, trevo::node());
    while (!walk->step(out, std::chrono::steady_clock::time_point())) {
    }
    std::vector<std::string> expected;
    for (int k = 0; k < 100; ++k) expected.push_back("a" + std::to_string(k));
    expected.insert(expected.end(), {"b0", "b1"});
    // The expected list has 100 + 2 + 99 = 201 names: the a nodes, the two in the group, and the c
    // nodes without c5.
    for (int k = 0; k < 100; ++k)
        if (k != 5) expected.push_back("c" + std::to_string(k));
    EXPECT_EQ(names(out), expected);
    EXPECT_FALSE(gone->parent());
}

// Every node's node of the whole document, pre-order (the ids to look up).
void all_below(trevo::node const& n, std::vector<trevo::node>& out) {
    // A node is added before its children, which gives document order. Text nodes are collected as
    // well but not descended into, and n itself is not part of the result.
    for (trevo::node_impl* c = n->first_child(); c; c = c->next_sibling()) {
        out.emplace_back(c);
        if (c->type() == trevo::node_types::element_node) all_below(trevo::node(c), out);
    }
}

// The same ids, found only by comparing them: the walk over every node.
class walking_subpath_resolver : public subpath_id_resolver {
public:
    using subpath_id_resolver::subpath_id_resolver;
    // An empty optional means that the resolver can't lead to the node directly, so the manager
    // has to compare the ids from get_id. The results of this slower way are what the direct
    // lookup is measured against.
    std::optional<trevo::node> node_with_id(trevo::node const&, std::string const&) const override {
        return std::nullopt;
    }
};

// Turns the three outcomes, a node, no node and an error, into one text, so that two managers can
// be compared in a single expectation, error messages included.
std::string found(playlist_manager& m, trevo::node const& location, std::string const& id) {
    try {
        trevo::node const n = m.find_element_node(location, id);
        return n ? trevo::treeutil::path(n) : "(none)";
    } catch (element_collection_error const& e) {
        return std::string("raised: ") + e.what();
    }
}

// A subpath id names its node: the lookup follows the names, and answers
// what comparing every node's id answers, for every id there is (and some
// that name nothing), whatever the filter, the decider and the location.
TEST(playlist_manager, a_subpath_lookup_answers_what_the_walk_answers) {
    test_document d(R"(<entry><p name="p"><elements><element name="a"/>x<group name="g">text
        <element name="b"><entry name="data"/></element><group name="h"><element name="c"/><group name="k"/></group>
        <element name="m" _echide="1"/><ref name="rg">/p/elements/g/h</ref><ref name="re">/p/elements/a</ref></group>
        <box name="box"><element name="inside"/></box><element name="e"/></elements>
        <other name="other"><element name="o"/></other></p></entry>)");
    std::vector<trevo::node> nodes;
    all_below(d.doc.as_node(), nodes);
    struct base_row {
        char const* base;
        std::vector<char const*> locations;
    } const bases[] = {
        {"/p/elements", {"/p/elements", "/p/elements/g", "/p/elements/g/h", "/p/elements/box", "/p"}},
        {"/p/elements/g", {"/p/elements/g", "/p/elements/g/h", "/p/elements"}},
    };
    std::vector<std::shared_ptr<element_filter const>> const filters{nullptr, std::make_shared<playlist_group_filter>(),
                                                                     std::make_shared<allow_only_group_filter>()};
    std::vector<std::shared_ptr<depth_traversal_decider const>> const deciders{
        std::make_shared<simple_traversal_decider>(), std::make_shared<prevent_traverse>()};
    for (auto const& b : bases) {
        trevo::node const base = d.at(b.base);
        // Ids that no node should produce: empty, with a doubled, leading or trailing slash, with
        // a dot, or leading below an element. Following the names step by step could take some of
        // them for a node, where comparing whole ids would not.
        std::vector<std::string> ids{"", "none", "g/none", "g//h", "/g", "g/", "./g", "g/b/data/deeper", "x"};
        for (trevo::node const& n : nodes) {
            try {
                // The list also holds nodes that are not below the base. They have no subpath from
                // it and raise, and are left out of the ids.
                ids.push_back(trevo::treeutil::subpath(n, base));
            } catch (trevo::trevo_error const&) {
            }
        }
        for (auto const& filter : filters) {
            for (auto const& decider : deciders) {
                auto m = manager(filter, std::make_shared<subpath_id_resolver>(base));
                m->set_traversal_decider(decider);
                // Both managers work on the same document. That is possible because finding a node
                // sets no mark, unlike stepping to the next one, so the first lookup can't
                // influence the second.
                auto walk = manager(filter, std::make_shared<walking_subpath_resolver>(base));
                walk->set_traversal_decider(decider);
                for (char const* location : b.locations) {
                    for (std::string const& id : ids) {
                        SCOPED_TRACE(std::string(b.base) + " " + location + " \"" + id + "\"");
                        EXPECT_EQ(found(*m, d.at(location), id), found(*walk, d.at(location), id));
                    }
                }
            }
        }
    }
}

// The ids it was asked for.
template <class Resolver>
class counting_resolver : public Resolver {
public:
    using Resolver::Resolver;
    std::string get_id(trevo::node const& n) const override {
        // Counted before the real resolver answers. The counter is mutable because the manager
        // holds its resolver as const.
        ++asked;
        return Resolver::get_id(n);
    }
    mutable int asked = 0;
};
using counting_subpath_resolver = counting_resolver<subpath_id_resolver>;

// The same ids as entry names, found only by comparing them.
class walking_name_resolver : public attribute_id_resolver {
public:
    walking_name_resolver() : attribute_id_resolver("name") {}
    // Null says that the ids are not to be looked up by an attribute, which keeps the manager from
    // using an index although the ids themselves are the same.
    std::string const* id_attribute() const override { return nullptr; }
};

// A lookup below a group of many children asks none of them for its id,
// neither for a node there nor for one that is not an element of it.
TEST(playlist_manager, a_subpath_lookup_below_a_wide_group_visits_no_sibling) {
    test_document d("<entry><p name=\"p\"><elements><group name=\"g\">" + numbered("c", 5000) +
                    "<element name=\"last\"><entry name=\"data\"/></element></group></elements></p></entry>");
    auto const resolver = std::make_shared<counting_subpath_resolver>(d.at("/p/elements"));
    auto const m = manager(nullptr, resolver);
    EXPECT_EQ(m->find_element_node(d.at("/p/elements"), "g/last"), d.at("/p/elements/g/last"));
    // The node "data" exists, but it lies inside an element that is not entered, so it is no
    // element of the collection. The lookup must find that out from the parents on the way, still
    // without asking for an id.
    EXPECT_EQ(m->find_element_node(d.at("/p/elements"), "g/last/data"), trevo::node());
    EXPECT_EQ(resolver->asked, 0);
}

// The same ids, found only by comparing them: no index by the attribute.
class walking_attribute_resolver : public attribute_id_resolver {
public:
    using attribute_id_resolver::attribute_id_resolver;
    std::string const* id_attribute() const override { return nullptr; }
};

// A box the deciders never enter, wide enough that the locations that hold
// one keep an index of their ids.
std::string padding() { return "<box name=\"pad\">" + numbered("z", int(trevo::indexed_subtree)) + "</box>"; }

// Ids that are an attribute (the entry name, or another: a "ref" without it
// has the id of the node it leads to): the index of the location answers
// what comparing every node's id answers (the first selectable node
// pre-order, wherever the same id comes again below), also after another
// client changed the tree between lookups: ids given, changed and taken,
// nodes added, removed, moved in, out and within, a referenced node's id
// changed, the location out of the tree and changed there.
TEST(playlist_manager, an_attribute_lookup_answers_what_the_walk_answers) {
    // The same ids are repeated at several depths, before and after one another, so that the first
    // in document order is often not the first in its own parent. Text, references, a marked node
    // and a box that is not entered lie between them.
    test_document d(R"(<entry><p name="p"><element name="a" x="1"/>x<group name="g" x="G">text
        <element name="b" x="2"/><group name="h"><element name="a" x="1"/><element name="c" x="3"/><group name="k"/></group>
        <element name="c" x="2"/><element name="m" _echide="1" x="4"/><ref name="rg">/p/g/h</ref><ref name="rt">/p/e</ref></group>
        <element name="m" x="4"/><box name="box"><element name="b" x="3"/><group name="bg"><element name="i" x="2"/></group>)" +
                    padding() + R"(</box><group name="c"><element name="g" x="5"/></group>
        <element name="e" x="6"/><ref name="re">/p/a</ref><ref name="rx" x="7">/p/a</ref>)" +
                    padding() + R"(</p><entry name="out"><element name="o" x="1"/><group name="og" x="8"/></entry></entry>)");
    // Adds ids that match nothing at the start, some that come to exist later ("front" is a group
    // made by one of the changes, "9" an id given by another), and "z7", which exists just inside
    // the padding.
    std::vector<std::string> ids{"", "none", "#text", "g/h", "text", "z7", "front"};
    for (int k = 1; k <= 9; ++k) ids.push_back(std::to_string(k));
    std::vector<trevo::node> nodes;
    all_below(d.doc.as_node(), nodes);
    // The padding's names are left out here. They would add thousands of lookups in the nested
    // loops without a new case, and "z7" above already stands for them.
    for (trevo::node const& n : nodes)
        if (n->get_entry_name()[0] != 'z') ids.push_back(n->get_entry_name());
    // Holds the box while it is out of the tree, from the change that removes it to the one that
    // puts it back. It is declared outside the list because two of the changes share it.
    trevo::node box;
    // Each change made after the lookups before it.
    std::vector<std::pair<char const*, std::function<void()>>> const changes{
        {"as loaded", [] {}},
        {"a group renamed to a name found later", [&] { d.at("/p/g/h")->set_attribute("name", "e"); }},
        {"the first of a name marked", [&] { d.at("/p/g/b")->set_attribute("_echide", "1"); }},
        {"an id changed to one found later", [&] { d.at("/p/a")->set_attribute("x", "3"); }},
        {"an id taken away", [&] { d.at("/p/g/c")->set_attribute("x", ""); }},
        {"an id given", [&] { d.at("/p/m")->set_attribute("x", "9"); }},
        {"a referenced node's id changed", [&] { d.at("/p/e")->set_attribute("x", "5"); }},
        {"a group of a found name put first",
         [&] {
             trevo::node const g = d.doc->create_element("group");
             g->set_attribute("name", "front");
             trevo::node const inner = d.doc->create_element("element");
             inner->set_attribute("name", "c");
             inner->set_attribute("x", "2");
             g->insert_before(inner, trevo::node());
             d.at("/p")->insert_before(g, d.at("/p/a"));
         }},
        {"nodes from outside moved in", [&] {
             d.at("/p/g")->insert_before(d.at("/out/o"), d.at("/p/g/b"));
             d.at("/p/box/bg")->insert_before(d.at("/out/og"), trevo::node());
         }},
        {"a node moved out", [&] { d.at("/out")->insert_before(d.at("/p/m"), trevo::node()); }},
        {"a group removed", [&] { d.at("/p")->remove_child(d.at("/p/g")); }},
        {"a deep child moved to the top", [&] { d.at("/p")->insert_before(d.at("/p/front/c"), d.at("/p/front")); }},
        {"a location taken out and changed there", [&] {
             box = d.at("/p/box");
             d.at("/p")->remove_child(box);
             // The box is already detached, so a path from the root no longer leads to it; its
             // children are reached from the kept node. The index has to take in these changes
             // once the box returns.
             box->child("b")->set_attribute("x", "6");
             trevo::node(box->child("bg"))->child("i")->set_attribute("name", "a");
         }},
        {"and put back", [&] { d.at("/p")->insert_before(box, d.at("/p/e")); }},
    };
    std::vector<std::shared_ptr<element_filter const>> const filters{nullptr, std::make_shared<playlist_group_filter>(),
                                                                     std::make_shared<allow_only_group_filter>()};
    std::vector<std::shared_ptr<depth_traversal_decider const>> const deciders{
        std::make_shared<simple_traversal_decider>(), std::make_shared<prevent_traverse>()};
    // Managers of their own for each location, so that what one keeps
    // between lookups meets every change.
    char const* const locations[] = {"/p", "/p/front", "/p/box"};
    // For each location there are 3 filters, 2 deciders and 3 resolvers, which makes 18 managers
    // of each sort. They live through all the changes, so whatever they remember from one round is
    // put to the test in the next.
    std::vector<std::unique_ptr<playlist_manager>> indexed[3], walking[3];
    for (std::size_t l = 0; l < 3; ++l) {
        for (auto const& filter : filters) {
            for (auto const& decider : deciders) {
                // Pairs a resolver with the attribute that gives the same ids by walking. No
                // resolver and the name resolver are both compared with "name". The two vectors
                // are filled together, so equal positions belong to equal filters, deciders and
                // ids.
                std::pair<std::shared_ptr<element_id_resolver const>, char const*> const resolvers[] = {
                    {nullptr, "name"}, {make_name_attribute_id_resolver(), "name"},
                    {std::make_shared<attribute_id_resolver>("x"), "x"}};
                for (auto const& [resolver, attribute] : resolvers) {
                    indexed[l].push_back(manager(filter, resolver));
                    indexed[l].back()->set_traversal_decider(decider);
                    walking[l].push_back(manager(filter, std::make_shared<walking_attribute_resolver>(attribute)));
                    walking[l].back()->set_traversal_decider(decider);
                }
            }
        }
    }
    for (auto const& [what, change] : changes) {
        change();
        for (std::size_t l = 0; l < 3; ++l) {
            char const* const location = locations[l];
            // "/p/front" does not exist before the change that makes it, and "/p/box" is missing
            // while it is out. Their managers sit out such a round and then meet several changes
            // at once.
            if (!d.at(location)) continue;
            for (std::size_t i = 0; i < indexed[l].size(); ++i) {
                for (std::string const& id : ids) {
                    SCOPED_TRACE(std::string(what) + " " + location + " #" + std::to_string(i) + " \"" + id + "\"");
                    EXPECT_EQ(found(*indexed[l][i], d.at(location), id), found(*walking[l][i], d.at(location), id));
                }
            }
        }
    }
}

// Which nodes it was asked about.
class counting_decider : public simple_traversal_decider {
public:
    // Counts the question and then answers as the simple decider does, so the lookup's result
    // stays the same.
    bool should_traverse(trevo::node const& n) const override {
        ++asked;
        return simple_traversal_decider::should_traverse(n);
    }
    mutable int asked = 0;
};

// Lookups by an attribute below a wide collection ask no child for its id,
// and the decider about the parents of the node found alone, whether the id
// is there or not, also after a change; and so does a new manager of the
// same location (a collection made for one request), which finds the index
// the location keeps.
TEST(playlist_manager, attribute_lookups_visit_no_sibling) {
    test_document d("<entry><p name=\"p\">" + numbered("c", 5000) +
                    "<group name=\"g\"><element name=\"last\" x=\"L\"/></group></p></entry>");
    for (char const* attribute : {"name", "x"}) {
        SCOPED_TRACE(attribute);
        std::string const last = attribute == std::string("x") ? "L" : "last";
        // The second round makes a new manager, resolver and decider over the same document. Their
        // counters start at zero and must come out the same, which shows that the index belongs to
        // the location and not to the manager.
        for (int manager_made = 0; manager_made < 2; ++manager_made) {
            auto const resolver = std::make_shared<counting_resolver<attribute_id_resolver>>(attribute);
            auto const decider = std::make_shared<counting_decider>();
            auto const m = manager(nullptr, resolver);
            m->set_traversal_decider(decider);
            // "c7" is a name but nobody's x, so the same lookup finds a node under the first
            // attribute and none under the second. The nested condition below expresses that.
            for (std::string const id : {std::string("missing1"), last, std::string("c7"), std::string("missing2")})
                EXPECT_EQ(m->find_element_node(d.at("/p"), id),
                          id == last ? d.at("/p/g/last") : id == "c7" && last == "last" ? d.at("/p/c7") : trevo::node());
            EXPECT_EQ(resolver->asked, 0);
            // Of the four lookups one finds a node inside the group, and the group is the one
            // parent to ask about. c7 lies directly in the location and the missing ids have no
            // parents, so they add nothing.
            EXPECT_EQ(decider->asked, 1) << "the group of the one found";
            // Writes an attribute that is not the id, on a sibling. The index must survive it: the
            // next lookup asks about the group once more, making two, and not about the 5,000
            // children.
            d.at("/p/c9")->set_attribute("changed", std::to_string(manager_made));
            EXPECT_EQ(m->find_element_node(d.at("/p"), last), d.at("/p/g/last"));
            EXPECT_EQ(decider->asked, 2);
        }
    }
}

// The playlist /s/p of `d`, its elements' ids in their attribute x.
std::shared_ptr<element_collection_impl> playlist_ids_by_x(test_document& d) {
    // The collection's own node is "/s/p", but its elements are looked up below "/s/p/elements".
    // The index is therefore kept on the elements node, which is where the tests read it.
    auto const collection = std::make_shared<element_collection_impl>(d.doc, "/s/p");
    collection->set_collection_type("Playlist Collection");
    collection->set_element_path("/s/p/elements");
    collection->set_manager(manager(nullptr, std::make_shared<attribute_id_resolver>("x")));
    collection->set_element_creator(testing::test_element_creator());
    return collection;
}

// A collection's finds readied on a loop (prepare_finds_in_pieces) give
// its index of ids that loop: a group of more than 2,048 nodes that leaves
// the location later is taken out of the index in pieces there (its entries
// mostly still kept right after the removal, gone once the loop has run),
// the lookups answering the same meanwhile; without a loop it goes within
// the change.
TEST(playlist_manager, a_large_group_leaves_an_index_readied_on_a_loop_in_pieces) {
    // The numbers: 1,000 elements stay, 3,000 are in the group, and the group itself has no x.
    // That makes 4,000 entries before the removal and 1,000 after it.
    std::string elements;
    for (int k = 0; k < 1000; ++k)
        elements += "<element name=\"a" + std::to_string(k) + "\" x=\"a" + std::to_string(k) + "\"/>";
    std::string group = "<group name=\"g\">";
    for (int k = 0; k < 3000; ++k)
        group += "<element name=\"b" + std::to_string(k) + "\" x=\"b" + std::to_string(k) + "\"/>";
    group += "</group>";
    for (bool const on_a_loop : {true, false}) {
        SCOPED_TRACE(on_a_loop ? "readied on a loop" : "read by a lookup");
        test_document d("<entry><show name=\"s\"><playlist name=\"p\"><elements>" + elements + group +
                        "</elements></playlist></show></entry>");
        auto const collection = playlist_ids_by_x(d);
        boost::asio::io_context io;
        if (on_a_loop) {
            bool ready = false;
            // Readiness is reported from the loop, so the flag is still to be set until the loop
            // has run. The run returns when the preparation leaves no more work.
            prepare_finds_in_pieces(collection, d.doc, io, [&] { ready = true; });
            io.run();
            EXPECT_TRUE(ready);
        }
        // In the case without a loop this lookup is what builds the index. It has to come before
        // the component is fetched, or there would be none on the node.
        ASSERT_TRUE(collection->find_element("b7"));
        // The index is kept as a component of the elements node under a name that ends in the
        // attribute. The pointer is not owned here; it stays usable because the elements node
        // remains in the document while the group is removed.
        auto* const index =
            dynamic_cast<trevo::subtree_index*>(d.at("/s/p/elements")->get_component("_element_ids_by_x"));
        ASSERT_NE(index, nullptr);
        EXPECT_EQ(index->entry_count(), 4000u);
        // Takes 3,000 entries out of the location at once. With a loop more than 1,000 entries
        // must still be there right afterwards; without one the count is down to 1,000 already.
        d.at("/s/p/elements")->remove_child(d.at("/s/p/elements/g"));
        if (on_a_loop)
            EXPECT_GT(index->entry_count(), 1000u) << "left to the pieces";
        else
            EXPECT_EQ(index->entry_count(), 1000u);
        // Asked while the index may still hold entries of the removed group. Such an entry must
        // not be returned as an element, and an element that stayed must still be found.
        EXPECT_FALSE(collection->find_element("b2999"));
        EXPECT_TRUE(collection->find_element("a999"));
        // A run that ended for want of work leaves the context stopped, and another run would
        // return at once. The restart lets the pieces posted by the removal be carried out.
        io.restart();
        io.run();
        EXPECT_EQ(index->entry_count(), 1000u);
        EXPECT_FALSE(collection->find_element("b7"));
        EXPECT_TRUE(collection->find_element("a7"));
    }
}

// A group of more than 2,048 nodes with references without an id of their
// own and elements sharing one, moved out of an index readied on a loop and
// back before the loop runs, round after round: the index holds each live
// node once (a bucket of more than a few listed the returning ones again,
// for ever), and the lookups answer what the walk answers.
TEST(playlist_manager, a_group_moved_out_and_back_is_listed_once) {
    std::string elements;
    for (int k = 0; k < 100; ++k)
        elements += "<element name=\"a" + std::to_string(k) + "\" x=\"a" + std::to_string(k) + "\"/>";
    // Every 150th of the 3,000 elements has the id "s", so 20 elements share it. The 20 references
    // have no x and take the ids of a0 to a19, which lie outside the group.
    std::string group = "<group name=\"g\">";
    for (int k = 0; k < 3000; ++k)
        group += "<element name=\"b" + std::to_string(k) + "\" x=\"" + (k % 150 == 0 ? "s" : "b" + std::to_string(k)) +
                 "\"/>";
    for (int k = 0; k < 20; ++k) group += "<ref name=\"r" + std::to_string(k) + "\">/s/p/elements/a" + std::to_string(k) + "</ref>";
    group += "</group>";
    // 100 elements outside, 3,000 in the group and 20 references make 3,120 entries. The group has
    // no x and is not counted.
    std::size_t const live = 100 + 3000 + 20;
    test_document d("<entry><show name=\"s\"><playlist name=\"p\"><elements>" + elements + group +
                    "</elements></playlist></show><entry name=\"out\"/></entry>");
    auto const collection = playlist_ids_by_x(d);
    boost::asio::io_context io;
    bool ready = false;
    prepare_finds_in_pieces(collection, d.doc, io, [&] { ready = true; });
    io.run();
    ASSERT_TRUE(ready);
    ASSERT_TRUE(collection->find_element("b7"));
    auto* const index = dynamic_cast<trevo::subtree_index*>(d.at("/s/p/elements")->get_component("_element_ids_by_x"));
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->entry_count(), live);
    auto const indexed = manager(nullptr, std::make_shared<attribute_id_resolver>("x"));
    auto const walking = manager(nullptr, std::make_shared<walking_attribute_resolver>("x"));
    for (int round = 0; round < 20; ++round) {
        trevo::node const g = d.at("/s/p/elements/g");
        // Moves the group out and back without letting the loop run in between, so the entries
        // waiting to be taken out belong to nodes that are live again. They may be neither lost
        // nor entered twice.
        d.at("/out")->insert_before(g, trevo::node());
        // Put back first, so that the references come before what they name.
        d.at("/s/p/elements")->insert_before(g, d.at("/s/p/elements/a0"));
        io.restart();
        io.run();
        // Checked after every round, since a surplus would grow from one to the next. The
        // assertion ends the test at the first round that is off.
        ASSERT_EQ(index->entry_count(), live) << "round " << round;
    }
    // "s" is shared by 20 elements. "a5" is also the id of a reference, which now comes before the
    // element it names, so the first in document order has changed. "b7" is a single element of
    // the group, and "a50" has no reference to it.
    for (std::string const id : {"s", "a5", "b7", "a50"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(found(*indexed, d.at("/s/p/elements"), id), found(*walking, d.at("/s/p/elements"), id));
    }
}

// The paths of the element nodes below n, pre-order.
std::vector<std::string> element_paths(trevo::node const& n) {
    // Text nodes are left out, so two documents compare equal when the same elements are left in
    // the same order.
    std::vector<trevo::node> nodes;
    all_below(n, nodes);
    std::vector<std::string> out;
    for (trevo::node const& c : nodes)
        if (c->type() == trevo::node_types::element_node) out.push_back(trevo::treeutil::path(c));
    return out;
}

// Removal through the indexes (a subpath id's names, each entered parent's
// name index) takes out every listed node whose id is the id:
// the same name at several levels, a group of the name with more inside,
// marked nodes, references to groups, children of what is not entered.
TEST(playlist_manager, removal_through_an_index_removes_what_the_walk_removes) {
    std::string const xml = R"(<entry><p name="p"><element name="a"/>x<group name="g">text
        <element name="b"/><group name="h"><element name="a"/><element name="c"/><group name="a"><element name="a"/>
        </group></group><element name="c"/><element name="m" _echide="1"/><ref name="rg">/p/g/h</ref></group>
        <element name="m"/><box name="box"><element name="b"/></box><group name="c"><element name="g"/></group>
        <element name="e"/><ref name="re">/p/a</ref></p></entry>)";
    std::vector<std::string> ids{"", "none", "x", "text", "g/h", "g/h/a", "g/h/a/a", "g/none", "box/b", "c/g", "g/m"};
    {
        test_document d(xml);
        // A document made just to gather ids: the subpath and the entry name of each element below
        // "/p". Many names occur at several levels, and those remove more than one node.
        for (std::string const& path : element_paths(d.at("/p"))) ids.push_back(trevo::treeutil::subpath(d.at(path), d.at("/p")));
        for (std::string const& path : element_paths(d.at("/p"))) ids.push_back(d.at(path)->get_entry_name());
    }
    using resolver_of = std::function<std::shared_ptr<element_id_resolver const>(trevo::node const& base)>;
    // The resolvers come from functions because a subpath resolver needs a base node in the
    // document it is used on, and the two documents compared below have different ones.
    struct row {
        char const* what;
        resolver_of indexed, walking;
    } const rows[] = {
        {"entry names", [](trevo::node const&) { return nullptr; },
         [](trevo::node const&) { return std::make_shared<walking_name_resolver>(); }},
        {"the name attribute", [](trevo::node const&) { return make_name_attribute_id_resolver(); },
         [](trevo::node const&) { return std::make_shared<walking_name_resolver>(); }},
        {"subpaths", [](trevo::node const& base) { return std::make_shared<subpath_id_resolver>(base); },
         [](trevo::node const& base) { return std::make_shared<walking_subpath_resolver>(base); }},
    };
    std::vector<std::shared_ptr<element_filter const>> const filters{nullptr, std::make_shared<playlist_group_filter>(),
                                                                     std::make_shared<allow_only_group_filter>()};
    std::vector<std::shared_ptr<depth_traversal_decider const>> const deciders{
        std::make_shared<simple_traversal_decider>(), std::make_shared<prevent_traverse>()};
    for (row const& r : rows) {
        for (auto const& filter : filters) {
            for (auto const& decider : deciders) {
                for (char const* location : {"/p", "/p/g"}) {
                    for (std::string const& id : ids) {
                        SCOPED_TRACE(std::string(r.what) + " " + location + " \"" + id + "\"");
                        // Removal changes the tree, so each combination starts with two fresh
                        // documents, one for each way of removing.
                        test_document by_index(xml), by_walk(xml);
                        auto m = manager(filter, r.indexed(by_index.at("/p")));
                        m->set_traversal_decider(decider);
                        // Found first: the index kept from a lookup serves the removal.
                        found(*m, by_index.at(location), id);
                        // The lookup before it has left its index behind. The removal has to work
                        // from that index and still take out every listed node with the id, not
                        // just the one that was found.
                        m->remove_element_nodes(by_index.at(location), id);
                        auto w = manager(filter, r.walking(by_walk.at("/p")));
                        w->set_traversal_decider(decider);
                        // Every listed node whose id was the id before the removal.
                        std::vector<trevo::node> listed;
                        w->collect_element_nodes(by_walk.at(location), listed);
                        // The ids are compared while the tree is still whole. A subpath is made
                        // from the names of the parents, so after the removal of a group the nodes
                        // in it would no longer have the ids they were listed under.
                        std::erase_if(listed, [&](trevo::node const& n) { return w->get_element_id(n) != id; });
                        // A listed node may lie inside a group that was removed just before. It
                        // still has that group as its parent and is taken out of it, which makes
                        // no difference to the document compared below.
                        for (trevo::node const& n : listed)
                            if (trevo::node const parent = n->parent()) parent->remove_child(n);
                        EXPECT_EQ(element_paths(by_index.root), element_paths(by_walk.root));
                    }
                }
            }
        }
    }
}

// A removal below a wide collection asks no sibling for its id.
TEST(playlist_manager, removal_by_id_visits_no_sibling) {
    test_document d("<entry><p name=\"p\"><elements>" + numbered("c", 5000) +
                    "<group name=\"g\"><element name=\"c7\"/></group></elements></p></entry>");
    auto const by_name = std::make_shared<counting_resolver<attribute_id_resolver>>("name");
    auto const by_subpath = std::make_shared<counting_subpath_resolver>(d.at("/p/elements"));
    // "c7" is the name of a child of the location and of the element in the group. Both go, and
    // each is asked for its id once, hence two questions among more than 5,000 nodes.
    manager(nullptr, by_name)->remove_element_nodes(d.at("/p/elements"), "c7");
    EXPECT_FALSE(d.at("/p/elements/c7"));
    EXPECT_FALSE(d.at("/p/elements/g/c7")) << "every node of the name";
    EXPECT_EQ(by_name->asked, 2) << "the two removed, checked";
    manager(nullptr, by_subpath)->remove_element_nodes(d.at("/p/elements"), "c9");
    EXPECT_FALSE(d.at("/p/elements/c9"));
    // The id is compared as a whole: removing "c9" or "c7" leaves names that merely begin alike or
    // stand next to them.
    EXPECT_TRUE(d.at("/p/elements/c10"));
    EXPECT_EQ(by_subpath->asked, 1);
}

TEST(playlist_manager, replace_with_equal_tags_updates_in_place) {
    test_document d(R"(<entry><p name="p"><element name="t" a="1" only_target="x"><old/></element>
        <element name="after"/></p><src name="src"><element name="s" a="2" b="3"><new>text</new></element></src></entry>)");
    trevo::node const target = d.at("/p/t");
    trevo::node const source = d.at("/src/s");
    // With equal tags the target node itself is kept and takes over the source's content.
    // Attribute a changes from 1 to 2, b is added, only_target goes, and the old child gives way
    // to the new one. The name "t" stays, although the source is called "s", so the path still
    // leads to it.
    manager()->replace_element_node(d.at("/p"), target, source);
    EXPECT_EQ(d.at("/p/t"), target);
    EXPECT_EQ(target->next_sibling(), d.at("/p/after").get());
    EXPECT_EQ(target->get_attribute("a"), "2");
    EXPECT_EQ(target->get_attribute("b"), "3");
    EXPECT_EQ(target->get_attribute("only_target"), "");
    EXPECT_FALSE(d.at("/p/t/old"));
    EXPECT_TRUE(d.at("/p/t/new"));
    EXPECT_EQ(source->parent(), d.at("/src").get()) << "the source stays where it was";
}

TEST(playlist_manager, replace_with_other_tags_substitutes_the_source) {
    test_document d(R"(<entry><p name="p"><element name="before"/><element name="t" a="1" channel="A"/>
        <element name="after"/></p></entry>)");
    trevo::node const target = d.at("/p/t");
    trevo::node const source = d.doc->create_element("video");
    source->set_attribute("a", "2");
    // With different tags the source takes the target's place between its neighbours. What the
    // source already has wins, so a stays 2; what it lacks comes from the target, here the channel
    // and the name. The source had no name of its own and is found at "/p/t" for that reason.
    manager()->replace_element_node(d.at("/p"), target, source);
    EXPECT_EQ(d.at("/p/t"), source);
    EXPECT_EQ(source->previous_sibling(), d.at("/p/before").get());
    EXPECT_EQ(source->get_attribute("a"), "2");
    EXPECT_EQ(source->get_attribute("channel"), "A");
    EXPECT_FALSE(target->parent());
}

// Gives each test a fresh playlist whose ids are the attribute t: a has 3, b an empty one, c in
// the group 5, and e 3 again. The repeated and the empty id are there for the id list and for
// stepping.
class collection_test : public ::testing::Test {
protected:
    collection_test()
        : d(R"(<entry><show name="s"><playlist name="p"><elements>
            <element name="a" t="3"/><element name="b" t=""/><group name="g"><element name="c" t="5"/></group>
            <element name="e" t="3"/></elements></playlist></show></entry>)") {}

    // Builds the collection the way a caller has to: paths first, then manager and creator. With
    // an empty element path the elements are looked for at the collection's own node, "/s/p".
    std::shared_ptr<element_collection_impl> make(std::string element_path = "/s/p/elements") {
        auto c = std::make_shared<element_collection_impl>(d.doc, "/s/p");
        c->set_collection_type("Playlist Collection");
        c->set_element_path(std::move(element_path));
        c->set_manager(manager(std::make_shared<playlist_group_filter>(), std::make_shared<attribute_id_resolver>("t")));
        c->set_element_creator(testing::test_element_creator());
        return c;
    }

    test_document d;
};

TEST_F(collection_test, ids_elements_and_finds) {
    auto c = make();
    // Four elements are listed but two ids come back: the empty id of b is left out, and the
    // second 3 is not repeated. The elements themselves are listed in full below.
    EXPECT_EQ(c->get_ids(), (std::vector<std::string>{"3", "5"}));
    std::vector<std::string> paths;
    for (auto const& e : c->get_elements()) {
        paths.push_back(e->get_path());
        EXPECT_EQ(std::static_pointer_cast<runnable_element>(e)->collection_path(), "/s/p");
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/s/p/elements/a", "/s/p/elements/b", "/s/p/elements/g/c",
                                               "/s/p/elements/e"}));
    EXPECT_EQ(c->get_collection_type(), "Playlist Collection");
    EXPECT_EQ(c->get_node(), d.at("/s/p"));
    EXPECT_EQ(c->find_element("3")->get_path(), "/s/p/elements/a");
    EXPECT_EQ(c->find_element("7"), nullptr);
    // Finding a left it unmarked. Stepping marks it and returns e, so the next find gives e as
    // well. The step after that marks e and has no successor, and one more has nowhere to start
    // and raises.
    EXPECT_EQ(c->find_next_element("3")->get_path(), "/s/p/elements/e");
    EXPECT_EQ(c->find_element("3")->get_path(), "/s/p/elements/e");
    EXPECT_EQ(c->find_next_element("3"), nullptr);
    EXPECT_THROW(c->find_next_element("3"), element_collection_not_found);
    c->reset_iteration();
    EXPECT_EQ(c->get_element("3")->get_path(), "/s/p/elements/a");
}

TEST_F(collection_test, add_remove_and_update_touch_the_collection) {
    auto c = make();
    trevo::node const added = d.doc->create_element("element");
    added->set_attribute("t", "9");
    c->add_element(testing::make_test_element(added));
    EXPECT_EQ(added->parent(), d.at("/s/p/elements").get());
    EXPECT_EQ(d.at("/s/p/elements")->last_child(), added.get());
    // Adding stamps the collection's node "/s/p", not the elements node the element went into, and
    // goes no further up: the show above stays without a stamp.
    EXPECT_FALSE(d.at("/s/p")->get_attribute("updated").empty());
    EXPECT_EQ(d.at("/s")->get_attribute("updated"), "");

    // The stamp of the previous step is cleared, so that the one seen further down must come from
    // the removal.
    d.at("/s/p")->set_attribute("updated", "");
    c->remove_element("3");
    EXPECT_FALSE(d.at("/s/p/elements/a"));
    EXPECT_FALSE(d.at("/s/p/elements/e"));
    EXPECT_FALSE(d.at("/s/p")->get_attribute("updated").empty());
    // An id that matches nothing is no error for a removal, unlike for a step.
    c->remove_element("nothing");

    trevo::node const source = d.doc->create_element("element");
    source->set_attribute("t", "5");
    source->set_attribute("x", "new");
    d.at("/s/p")->set_attribute("updated", "");
    // Both nodes have the same tag, so the element in the group is updated in place. It keeps its
    // name c, which the source does not have, and is still found at its old path.
    c->update_element(c->get_element("5"), testing::make_test_element(source));
    EXPECT_EQ(d.at("/s/p/elements/g/c")->get_attribute("x"), "new");
    // The touch comes first, so the element ends with the source's stamp
    // (none here); the collection node keeps its own.
    EXPECT_EQ(d.at("/s/p/elements/g/c")->get_attribute("updated"), "");
    EXPECT_FALSE(d.at("/s/p")->get_attribute("updated").empty());
    EXPECT_FALSE(c->get_updated().empty());
}

TEST_F(collection_test, a_missing_location_raises_and_the_node_is_empty) {
    // The path is not checked when the collection is made. The error comes with the first call
    // that needs the location, and it names the path that was asked for.
    auto c = make("/s/p/nothing");
    EXPECT_EQ(raised([&] { c->get_ids(); }), "No node found at location: /s/p/nothing");
    // Now the collection's own node is gone too. The calls that need the location raise, whereas
    // get_node gives an empty node and contains answers false.
    d.at("/s")->remove_child(d.at("/s/p"));
    auto gone = make("");
    EXPECT_EQ(gone->get_node(), trevo::node());
    EXPECT_EQ(raised([&] { gone->get_ids(); }), "No node found at location: /s/p");
    EXPECT_EQ(raised([&] { gone->find_element("3"); }), "No node found at location: /s/p");
    EXPECT_EQ(raised([&] { gone->get_updated(); }), "No node found at location: /s/p");
    EXPECT_FALSE(gone->contains("3"));
}

// With a manager left at its defaults, groups are listed too and the ids are the entry names. So g
// appears before its content, and b, whose empty t kept it out of the other list, is included
// here.
TEST_F(collection_test, entry_names_are_the_ids_without_a_resolver) {
    auto c = std::make_shared<element_collection_impl>(d.doc, "/s/p");
    c->set_element_path("/s/p/elements");
    c->set_manager(std::make_unique<playlist_manager>());
    c->set_element_creator(testing::test_element_creator());
    EXPECT_EQ(c->get_ids(), (std::vector<std::string>{"a", "b", "g", "c", "e"}));
}

} // namespace
} // namespace tollary::plugin
