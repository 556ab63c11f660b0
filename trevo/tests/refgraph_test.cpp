/*
 * Exercises refgraph_service, which tells callers when a subtree has no pending reference left
 * (when_complete) or gets one (when_incomplete), and which fetches the targets that are missing.
 * Most tests build a small tree, register callbacks, change the tree, and compare the log of
 * fetches, cancels and callbacks in its exact order, often followed by the dumped graph of subtree
 * and reference vertices. Removals and the release of the service are run whole and in pieces and
 * have to end alike. The last test changes trees at random and holds the callbacks against a
 * direct evaluation of what completeness means.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

#include <boost/asio/io_context.hpp>

#include "../src/refgraph/vertex_table.hpp"
#include "refgraph_test_support.hpp"
#include "trevo/namespace_manager.hpp"

namespace {

using namespace trevo_test;
using strings = std::vector<std::string>;
using edge_set = std::multiset<std::string>;

// The dump names a vertex by the address of its node's count block as a decimal number. Building
// the same number here lets the expected text be put together byte for byte.
std::uint64_t key(node const& n) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(n->get_count_block()));
}

// --- dump format ----------------------------------------------------------

TEST(RefgraphDump, ServiceThatObservesNothingWritesHeadAndTail) {
    // The tree does hold a pending reference, but vertices come from observations, so without one
    // the graph stays empty and nothing is fetched.
    graph_tree t;
    t.add("<a><ref>/missing</ref></a>", t.root);
    EXPECT_EQ(t.raw_dump(), "digraph G {\n}\n");
}

TEST(RefgraphDump, WritesEdgesAndVertexLinesByteForByte) {
    graph_tree t;
    node a = t.add("<a><ref>/b//c</ref></a>", t.root);
    node b = t.add("<b/>", t.root);
    node ar = t.at("/a/ref");
    t.service->when_complete(a, t.note("done"));
    std::string const s = std::to_string(key(a));
    std::string const r = std::to_string(key(ar));
    // One hop leads from /a to its pending reference, hence depth:1. One callback waits for
    // completeness and none for the opposite, hence c:1 ic:0. The label puts a slash in front of
    // the path as written, so /b//c appears as //b//c.
    EXPECT_EQ(t.raw_dump(), "digraph G {\n"
                            "subtree_" + s + " -> ref_" + r + "[color=\"blue\"arrowsize=3.0];\n"
                            "ref_" + r + " -> subtree_" + s + "[color=\"yellow\"];\n"
                            "subtree_" + s + " [shape=box, style=\"filled,rounded\", "
                            "label=\"Subtree /a depth:1 c:1 ic:0\", fillcolor=orange];\n"
                            "ref_" + r + " [shape=box, label=\"Ref /a/ref valid -> //b//c\", "
                            "fillcolor=orange, style=\"filled\"];\n"
                            "}\n");

    // Resolved: the target's vertex, the red and green edges; the stored
    // components stay until an evaluation finds no target again.
    t.add("<c/>", b);
    // The empty step between the two slashes is passed over, so /b//c is found as soon as b has a
    // child c. Fetch and cancel both carry the path as it stands in the text, not a tidied form.
    EXPECT_EQ(t.take_log(), (strings{"fetch /b//c /a/ref", "done", "cancel /b//c /a/ref"}));
    EXPECT_EQ(t.raw_dump(), "digraph G {\n}\n"); // nobody waits any longer: collected
}

// --- completeness ----------------------------------------------------------

TEST(Refgraph, SubtreeWithoutReferencesIsCompleteAtOnceAndIncompleteOnlyOnceAPendingReferenceArrives) {
    graph_tree t;
    node a = t.add("<a><b>text</b></a>", t.root);
    // Nothing below a is pending, so the callback runs inside the registering call and is not
    // kept.
    t.service->when_complete(a, t.note("complete"));
    EXPECT_EQ(t.take_log(), strings{"complete"});

    // This one is held, as a is complete. Neither a plain child of a nor a pending reference
    // outside a may set it off; only a pending reference at or below a does.
    t.service->when_incomplete(a, t.note("incomplete"));
    EXPECT_TRUE(t.log.empty());
    t.add("<other/>", a);
    t.add("<ref>/elsewhere</ref>", t.root); // outside: changes nothing for a
    EXPECT_TRUE(t.log.empty());
    t.add("<ref>/missing</ref>", t.at("/a/b"));
    // Called at the end of that insertion; with nobody waiting any longer
    // the vertex is collected instead of fetching.
    EXPECT_EQ(t.take_log(), strings{"incomplete"});
    EXPECT_EQ(t.raw_dump(), "digraph G {\n}\n");
}

struct invalid_case {
    char const* title;
    std::function<node(graph_tree&)> build; // the "ref" element, detached
};

// Each case is a reference that is not valid: its path is not absolute, it has something other
// than one text child, or an attribute excuses the missing target. It still gets a vertex and
// edges, but it never counts as pending.
class RefgraphInvalid : public ::testing::TestWithParam<invalid_case> {};

TEST_P(RefgraphInvalid, NeverBlocksCompletenessAndIsNeverFetched) {
    graph_tree t;
    node a = t.add("<a/>", t.root);
    a->insert_before(GetParam().build(t), node::null);
    t.service->when_complete(a, t.note("complete"));
    // Held for the whole test, which keeps a observed. With nobody waiting the vertices would be
    // collected, and the dump below would be empty.
    t.service->when_incomplete(a, t.note("incomplete"));
    EXPECT_EQ(t.take_log(), strings{"complete"});
    dump_view const v = t.view();
    EXPECT_EQ(v.vertices, (strings{"S/a depth:infty c:0 ic:1 white", "R/a/ref invalid white"}));
    EXPECT_EQ(v.edges, (edge_set{"S/a blue* R/a/ref", "R/a/ref yellow S/a"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefgraphInvalid,
    ::testing::Values(invalid_case{"relative", [](graph_tree& t) { return t.add("<ref>a/b</ref>"); }},
                      invalid_case{"no_child", [](graph_tree& t) { return t.add("<ref/>"); }},
                      invalid_case{"empty_text",
                                   [](graph_tree& t) {
                                       // Built by hand so that the element does have a text child,
                                       // unlike no_child, with an empty path in it.
                                       node r = t.element("ref");
                                       t.text("", r);
                                       return r;
                                   }},
                      invalid_case{"second_child", [](graph_tree& t) { return t.add("<ref>/missing<x/></ref>"); }},
                      invalid_case{"element_child", [](graph_tree& t) { return t.add("<ref><x/></ref>"); }},
                      invalid_case{"ignore_missing",
                                   [](graph_tree& t) { return t.add("<ref ignore_missing=\"yes\">/missing</ref>"); }},
                      invalid_case{"fallback_ref",
                                   [](graph_tree& t) { return t.add("<ref fallback_ref=\"/x\">/missing</ref>"); }}),
    [](auto const& info) { return std::string(info.param.title); });

struct toggle_case {
    char const* title;
    char const* attribute;
    char const* value;
};

class RefgraphToggle : public ::testing::TestWithParam<toggle_case> {};

TEST_P(RefgraphToggle, ReevaluatesAtOnceBothWays) {
    graph_tree t;
    node a = t.add("<a><ref>/missing</ref></a>", t.root);
    node r = t.at("/a/ref");
    t.service->when_complete(a, t.note("complete"));
    EXPECT_EQ(t.take_log(), strings{"fetch /missing /a/ref"});

    // The reference stops being valid although no target turned up. That ends the wait just as an
    // arrival would: the callback first, then the cancel of the fetch that is no longer wanted.
    r->set_attribute(GetParam().attribute, GetParam().value);
    EXPECT_EQ(t.take_log(), (strings{"complete", "cancel /missing /a/ref"}));

    t.service->when_incomplete(a, t.note("incomplete"));
    EXPECT_TRUE(t.log.empty());
    // An empty value counts like a missing attribute, so the reference is valid and pending again.
    // The callback that runs was the last one waiting, which is why the log shows no new fetch.
    r->set_attribute(GetParam().attribute, "");
    EXPECT_EQ(t.take_log(), strings{"incomplete"});
}

INSTANTIATE_TEST_SUITE_P(Cases, RefgraphToggle,
                         ::testing::Values(toggle_case{"ignore_missing", "ignore_missing", "yes"},
                                           toggle_case{"fallback_ref", "fallback_ref", "/other"}),
                         [](auto const& info) { return std::string(info.param.title); });

TEST(Refgraph, AttributesThatDoNotDecideValidityChangeNothing) {
    graph_tree t;
    node a = t.add("<a><ref>/missing</ref></a>", t.root);
    node r = t.at("/a/ref");
    t.service->when_complete(a, t.note("complete"));
    std::string const before = t.raw_dump();
    // ignore_missing counts only with the value yes, and fallback_ref only when it is not empty.
    // None of these three settings changes the validity of the reference, so the dump stays the
    // same to the byte and no second fetch goes out.
    r->set_attribute("ignore_missing", "no");
    r->set_attribute("fallback_ref", "");
    r->set_attribute("status", "loading");
    EXPECT_EQ(t.raw_dump(), before);
    EXPECT_EQ(t.take_log(), strings{"fetch /missing /a/ref"});
}

// --- fetches -----------------------------------------------------------------

struct arrival_case {
    char const* title;
    std::function<void(graph_tree&)> insert; // makes /t/x exist
};

// However /t/x comes about, the outcome has to be the same: the callback once, then one cancel,
// both before the changing call returns.
class RefgraphArrival : public ::testing::TestWithParam<arrival_case> {};

TEST_P(RefgraphArrival, OneFetchThenTheCallbackAndOneCancelAtTheEndOfTheInsertion) {
    graph_tree t;
    node a = t.add("<a><ref>/t/x</ref></a>", t.root);
    t.service->when_complete(a, t.note("complete"));
    EXPECT_EQ(t.take_log(), strings{"fetch /t/x /a/ref"});
    GetParam().insert(t);
    EXPECT_EQ(t.take_log(), (strings{"complete", "cancel /t/x /a/ref"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefgraphArrival,
    ::testing::Values(arrival_case{"in_one_piece", [](graph_tree& t) { t.add("<t><x/></t>", t.root); }},
                      arrival_case{"step_by_step",
                                   [](graph_tree& t) {
                                       // Half of the path exists now. No callback and no cancel
                                       // may come before x follows.
                                       node tt = t.add("<t/>", t.root);
                                       EXPECT_TRUE(t.log.empty());
                                       t.add("<x/>", tt);
                                   }},
                      arrival_case{"by_rename",
                                   [](graph_tree& t) {
                                       // Steps of a path match the name attribute, so renaming y
                                       // to x makes /t/x exist without an insertion.
                                       node tt = t.add("<t><y/></t>", t.root);
                                       t.at("/t/y")->set_attribute("name", "x");
                                   }},
                      arrival_case{"as_replacement",
                                   [](graph_tree& t) {
                                       // The empty t is swapped for one that already holds x, so
                                       // the target arrives as part of a replacement.
                                       node old = t.add("<t/>", t.root);
                                       t.root->replace_child(old, t.add("<t><x/></t>"));
                                   }}),
    [](auto const& info) { return std::string(info.param.title); });

TEST(Refgraph, ContentInsertedByTheFetcherCompletesInsideTheCall) {
    graph_tree t;
    node a = t.add("<a><ref>/t/x</ref></a>", t.root);
    // The tree changes while when_complete is still on the stack, in the middle of the fetch it
    // caused. The callback still comes after the fetch in the log, and the fetch still gets its
    // cancel although the fetcher has delivered.
    t.on_fetch = [&](std::string const&, node const&) { t.add("<t><x/></t>", t.root); };
    t.service->when_complete(a, t.note("complete"));
    EXPECT_EQ(t.take_log(), (strings{"fetch /t/x /a/ref", "complete", "cancel /t/x /a/ref"}));
}

TEST(Refgraph, ANewPathCancelsTheOldFetchBeforeTheNewOne) {
    graph_tree t;
    node a = t.add("<a><ref>/one</ref></a>", t.root);
    t.service->when_complete(a, t.note("complete"));
    node text(t.at("/a/ref")->first_child());
    // The reference stays pending under another path, so a remains incomplete and no callback
    // runs. The cancel for /one comes before the fetch of /two, which leaves a reference with at
    // most one fetch outstanding.
    text->value("/two");
    EXPECT_EQ(t.take_log(), (strings{"fetch /one /a/ref", "cancel /one /a/ref", "fetch /two /a/ref"}));
    text->value("/two"); // no change, no event
    t.add("<two/>", t.root);
    EXPECT_EQ(t.take_log(), (strings{"complete", "cancel /two /a/ref"}));
}

TEST(Refgraph, DestroyingTheServiceCancelsEveryOutstandingFetch) {
    graph_tree t;
    node a = t.add("<a><ref>/one</ref><x><ref>/two</ref></x></a>", t.root);
    t.service->when_complete(a, t.note("never"));
    // Sorted because only the set of fetches matters to this test, not their order.
    std::vector<std::string> fetched = t.take_log();
    std::sort(fetched.begin(), fetched.end());
    EXPECT_EQ(fetched, (strings{"fetch /one /a/ref", "fetch /two /a/x/ref"}));
    t.service.reset();
    // Cancels are all that the end of the service may log. The callback registered as "never" is
    // dropped without being run.
    std::vector<std::string> cancelled = t.take_log();
    std::sort(cancelled.begin(), cancelled.end());
    EXPECT_EQ(cancelled, (strings{"cancel /one /a/ref", "cancel /two /a/x/ref"}));
}

// Let go of at once (a small graph) or in pieces: fetches cancelled in the
// call, and no callback runs after it, even for a change between two pieces
// that would have completed every observation.
struct release_case {
    // The value goes into graph_release.at_once. With 1 << 20 the graph of 40 vertices, 20
    // subtrees and 20 references, is let go of within the call; with 0 it goes in pieces on the
    // loop.
    char const* title;
    std::size_t at_once;
};

class RefgraphRelease : public ::testing::TestWithParam<release_case> {};

TEST_P(RefgraphRelease, CancelsAtOnceAndRunsNothingWhileItsVerticesGo) {
    // graph_release is one object shared by the whole program, so its settings are kept here and
    // put back once the loop has run. Otherwise they would leak into the tests that follow.
    auto const saved = tollary::trevo::refgraph::graph_release;
    auto& sizes = tollary::trevo::refgraph::graph_release;
    sizes.at_once = GetParam().at_once;
    // With a time budget of zero a piece is over at its first look at the clock, which leaves gaps
    // between pieces for the change made below.
    sizes.steps_per_look = 3;
    sizes.piece_time = std::chrono::microseconds(0);
    graph_tree t;
    std::size_t pieces = 0;
    // In the first gap the target of all 20 references arrives. A graph that still listened would
    // run 20 callbacks here, and the empty log at the end would show it.
    sizes.between = [&] {
        if (pieces++ == 0) t.add("<t><x/></t>", t.root);
    };
    for (int i = 0; i < 20; ++i)
        t.service->when_complete(t.add("<a name=\"a" + std::to_string(i) + "\"><ref>/t/x</ref></a>", t.root),
                                 t.note("complete"));
    EXPECT_EQ(t.take_log().size(), 20u) << "a fetch each";
    boost::asio::io_context io;
    refgraph_service::release_in_pieces(std::move(t.service), io);
    EXPECT_EQ(t.take_log().size(), 20u) << "a cancel each, in the call";
    io.run();
    sizes = saved;
    // The gap function runs only when the release goes in pieces, so this makes sure that the
    // parameter really chose between the two ways.
    EXPECT_EQ(pieces > 0, GetParam().at_once == 0);
    // When everything went in the call, the target has not been inserted yet. Adding it now puts
    // the same question to a service that is already gone.
    if (pieces == 0) t.add("<t><x/></t>", t.root);
    EXPECT_TRUE(t.take_log().empty());
}

// Taken apart while another still holds it (work its owner queued): it
// stops all the same, and what that one asks of it after runs nothing.
TEST_P(RefgraphRelease, StopsWhileAnotherHoldsItAndAnswersNothingAfter) {
    auto const saved = tollary::trevo::refgraph::graph_release;
    tollary::trevo::refgraph::graph_release.at_once = GetParam().at_once;
    graph_tree t;
    for (int i = 0; i < 20; ++i)
        t.service->when_complete(t.add("<a name=\"a" + std::to_string(i) + "\"><ref>/t/x</ref></a>", t.root),
                                 t.note("complete"));
    EXPECT_EQ(t.take_log().size(), 20u) << "a fetch each";
    std::shared_ptr<refgraph_service> const held = std::move(t.service);
    boost::asio::io_context io;
    refgraph_service::release_in_pieces(held, io);
    EXPECT_EQ(t.take_log().size(), 20u) << "a cancel each, in the call";
    // Both subtrees hold a pending reference when they are registered. A working service would
    // fetch for the first and run the second callback at once; this one has been stopped, so
    // neither may reach the log, not even after /t/x arrives.
    held->when_complete(t.add("<b><ref>/t/x</ref></b>", t.root), t.note("late complete"));
    held->when_incomplete(t.add("<c><ref>/t/x</ref></c>", t.root), t.note("late incomplete"));
    t.add("<t><x/></t>", t.root);
    io.run();
    tollary::trevo::refgraph::graph_release = saved;
    EXPECT_TRUE(t.take_log().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RefgraphRelease,
                         ::testing::Values(release_case{"at_once", 1u << 20}, release_case{"in_pieces", 0}),
                         [](auto const& info) { return std::string(info.param.title); });

// --- graphs --------------------------------------------------------------------

TEST(Refgraph, ChainGivesDepthsByHopsToThePendingReference) {
    graph_tree t;
    node a = t.add("<a><ref>/b</ref></a>", t.root);
    t.add("<b><ref>/c</ref></b>", t.root);
    t.add("<c><ref>/missing</ref></c>", t.root);
    t.service->when_complete(a, t.note("a"));
    EXPECT_EQ(t.take_log(), strings{"fetch /missing /c/ref"});
    // Depth counts the hops to the nearest pending reference. c holds it itself and has 1, b gets
    // there through c with 2, and a through b with 3. Nobody observes b and c; they are in the
    // graph only as targets, hence c:0 ic:0. Orange marks what is pending or waits for it, so the
    // two resolved references are white.
    dump_view const v = t.view();
    EXPECT_EQ(v.vertices, (strings{"S/a depth:3 c:1 ic:0 orange", "R/a/ref valid white", "S/b depth:2 c:0 ic:0 orange",
                                   "R/b/ref valid white", "S/c depth:1 c:0 ic:0 orange",
                                   "R/c/ref valid -> //missing orange"}));
    // Blue leads from a subtree to a reference in it, with a star on the one its depth comes from,
    // and yellow leads back. Green leads from a reference to its target, and red from the target
    // back to the reference.
    EXPECT_EQ(v.edges, (edge_set{"S/a blue* R/a/ref", "S/b red R/a/ref", "S/b blue* R/b/ref", "S/c red R/b/ref",
                                 "S/c blue* R/c/ref", "R/a/ref green S/b", "R/a/ref yellow S/a", "R/b/ref green S/c",
                                 "R/b/ref yellow S/b", "R/c/ref yellow S/c"}));

    t.add("<missing/>", t.root);
    // One arrival completes the whole chain, but b and c have no callbacks, so only a is reported.
    EXPECT_EQ(t.take_log(), (strings{"a", "cancel /missing /c/ref"}));
}

TEST(Refgraph, ObservedAncestorTakesTheBestOfItsObservedDescendants) {
    graph_tree t;
    node a = t.add("<a><x><ref>/b</ref></x><y><ref>/missing</ref></y></a>", t.root);
    t.add("<b><ref>/missing</ref></b>", t.root);
    t.service->when_complete(t.at("/a/x"), t.note("x"));
    // a is observed above a node that is observed already. It can reach a pending reference
    // through /a/x/ref and b in 2 hops, or through /a/y/ref in 1, so its depth is 1 and the star
    // is on /a/y/ref. The reference inside x counts for both, which gives it two yellow edges.
    t.service->when_complete(a, t.note("a"));
    dump_view const v = t.view();
    EXPECT_EQ(v.vertices, (strings{"S/a depth:1 c:1 ic:0 orange", "S/a/x depth:2 c:1 ic:0 orange",
                                   "R/a/x/ref valid white",
                                   "R/a/y/ref valid -> //missing orange", "S/b depth:1 c:0 ic:0 orange",
                                   "R/b/ref valid -> //missing orange"}));
    EXPECT_EQ(v.edges, (edge_set{"S/a blue R/a/x/ref", "S/a blue* R/a/y/ref", "S/a/x blue* R/a/x/ref",
                                 "S/b red R/a/x/ref", "S/b blue* R/b/ref", "R/a/x/ref green S/b",
                                 "R/a/x/ref yellow S/a/x", "R/a/x/ref yellow S/a", "R/a/y/ref yellow S/a",
                                 "R/b/ref yellow S/b"}));
}

TEST(Refgraph, RisingValueOfTheBestReferenceKeepsItWhenTheOthersAreWorse) {
    graph_tree t;
    node a = t.add("<a><ref>/b</ref><ref>relative</ref></a>", t.root);
    t.add("<b><ref>/missing</ref><ref>/c</ref></b>", t.root);
    t.add("<c><ref>/other</ref></c>", t.root);
    t.service->when_complete(a, t.note("a"));
    // The way from a leads through /b, whose own reference to /missing is pending: 2 hops. The
    // relative reference is never pending and offers no way at all.
    EXPECT_EQ(t.view().vertices[0], "S/a depth:2 c:1 ic:0 orange");
    t.take_log();
    t.add("<missing/>", t.root); // b now waits through c only
    // Only the fetch of /missing ends. The fetch of /other for c goes on, and a stays incomplete,
    // so its callback is still held.
    EXPECT_EQ(t.take_log(), strings{"cancel /missing /b/ref"});
    dump_view const v = t.view();
    EXPECT_EQ(v.vertices[0], "S/a depth:3 c:1 ic:0 orange");
    // The way through b has grown from 2 hops to 3, now by way of c and /other. It is still better
    // than the relative reference without any way, so the star stays where it was.
    EXPECT_EQ(v.edges.count("S/a blue* R/a/ref"), 1u);
}

TEST(Refgraph, CycleWithNothingPendingIsComplete) {
    graph_tree t;
    node a = t.add("<a><ref>/b</ref></a>", t.root);
    node b = t.add("<b><ref>/a</ref></b>", t.root);
    // Held to the end, since a never becomes incomplete. It keeps the cycle in the graph for the
    // dump after both other callbacks have run.
    t.service->when_incomplete(a, t.note("a incomplete"));
    t.service->when_complete(a, t.note("a complete"));
    t.service->when_complete(b, t.note("b complete"));
    EXPECT_EQ(t.take_log(), (strings{"a complete", "b complete"}));
    dump_view const v = t.view();
    // Following the references leads round in a circle without meeting a pending one, so there is
    // no number of hops and both depths are infinite. An infinite depth is what complete means
    // here.
    EXPECT_EQ(v.vertices, (strings{"S/a depth:infty c:0 ic:1 white", "R/a/ref valid white",
                                   "S/b depth:infty c:0 ic:0 white", "R/b/ref valid white"}));
    EXPECT_EQ(v.edges, (edge_set{"S/a red R/b/ref", "S/a blue* R/a/ref", "S/b red R/a/ref", "S/b blue* R/b/ref",
                                 "R/a/ref green S/b", "R/a/ref yellow S/a", "R/b/ref green S/a",
                                 "R/b/ref yellow S/b"}));
}

TEST(Refgraph, PendingReferenceInsideACycleMakesBothIncompleteUntilItResolves) {
    graph_tree t;
    node a = t.add("<a><ref>/b</ref></a>", t.root);
    node b = t.add("<b><ref>/a</ref><ref>/missing</ref></b>", t.root);
    t.service->when_complete(a, t.note("a"));
    t.service->when_complete(b, t.note("b"));
    // ref#2 is the second child of b with that name. Two observers wait for the same reference,
    // and it is fetched once.
    EXPECT_EQ(t.take_log(), strings{"fetch /missing /b/ref#2"});
    // b holds the pending reference itself and has depth 1. a gets there through b with 2. The
    // reference from b back to a would be a longer way round, 3 hops, and does not count.
    dump_view const v = t.view();
    EXPECT_EQ(v.vertices, (strings{"S/a depth:2 c:1 ic:0 orange", "R/a/ref valid white", "S/b depth:1 c:1 ic:0 orange",
                                   "R/b/ref valid white", "R/b/ref#2 valid -> //missing orange"}));

    t.add("<missing/>", t.root);
    // Both fall due in the same change. b, registered last, is called first.
    EXPECT_EQ(t.take_log(), (strings{"b", "a", "cancel /missing /b/ref#2"}));
}

TEST(Refgraph, CallbacksThatFallDueTogetherRunInReverseOrder) {
    graph_tree t;
    node a = t.add("<a><ref>/missing</ref></a>", t.root);
    t.service->when_complete(a, t.note("first"));
    t.service->when_complete(a, t.note("second"));
    t.service->when_complete(a, t.note("third"));
    EXPECT_EQ(t.take_log(), strings{"fetch /missing /a/ref"});
    t.add("<missing/>", t.root);
    // Registered first to third, run third to first, all before the cancel.
    EXPECT_EQ(t.take_log(), (strings{"third", "second", "first", "cancel /missing /a/ref"}));
}

TEST(Refgraph, CallbackMayRegisterAndChangeTheTree) {
    graph_tree t;
    node a = t.add("<a><ref>/missing</ref></a>", t.root);
    node b = t.add("<b/>", t.root);
    t.service->when_complete(a, [&] {
        t.log.push_back("outer");
        // b is still complete at this point, so the callback runs right here, nested inside the
        // outer one.
        t.service->when_complete(b, t.note("inner, at once"));
        t.add("<ref>/later</ref>", b); // b becomes incomplete in a nested change
        t.service->when_complete(b, t.note("inner, held"));
        t.log.push_back("outer done");
    });
    t.add("<missing/>", t.root);
    // The insertion made inside the callback does not send out its fetch on its own: "fetch
    // /later" comes only after "outer done". Fetches and cancels wait until the callbacks that are
    // due have run.
    EXPECT_EQ(t.take_log(), (strings{"fetch /missing /a/ref", "outer", "inner, at once", "outer done",
                                     "fetch /later /b/ref", "cancel /missing /a/ref"}));
    t.add("<later/>", t.root);
    EXPECT_EQ(t.take_log(), (strings{"inner, held", "cancel /later /b/ref"}));
}

// --- removal, moves, renames -------------------------------------------------

TEST(Refgraph, RemovingThePendingPartCompletesTheAncestor) {
    graph_tree t;
    node a = t.add("<a><x><ref>/missing</ref></x><y><ref>/b</ref></y></a>", t.root);
    t.add("<b/>", t.root);
    t.service->when_complete(a, t.note("a"));
    EXPECT_EQ(t.take_log(), strings{"fetch /missing /a/x/ref"});
    // The rest of a refers to /b, which exists, so a is complete as soon as x is gone. Losing the
    // reference has to end the wait just as finding its target does.
    a->remove_child(t.at("/a/x"));
    strings const log = t.take_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "a");
    // By the time of the cancel the reference has left the document, and its path begins with a
    // marker holding an address. Only the part in front of the address can be compared.
    EXPECT_EQ(log[1].rfind("cancel /missing /#FREE[", 0), 0u);
}

TEST(Refgraph, ObservedReferenceElementContainsItself) {
    graph_tree t;
    t.add("<a><ref>/missing</ref></a>", t.root);
    node r = t.at("/a/ref");
    // The subtree of a node includes the node itself. Observing the reference element therefore
    // gives one node two vertices, S for the subtree and R for the reference, with edges between
    // them.
    t.service->when_complete(r, t.note("ref complete"));
    dump_view const v = t.view();
    EXPECT_EQ(v.vertices, (strings{"S/a/ref depth:1 c:1 ic:0 orange", "R/a/ref valid -> //missing orange"}));
    EXPECT_EQ(v.edges, (edge_set{"S/a/ref blue* R/a/ref", "R/a/ref yellow S/a/ref"}));
    t.add("<missing/>", t.root);
    EXPECT_EQ(t.take_log(), (strings{"fetch /missing /a/ref", "ref complete", "cancel /missing /a/ref"}));
}

TEST(Refgraph, RemovingAnObservedNodeDropsItsCallbacks) {
    graph_tree t;
    node a = t.add("<a><ref>/missing</ref></a>", t.root);
    t.service->when_complete(a, t.note("complete"));
    // A second observed node inside the part to be removed. Its callback is held, as it has no
    // references, and has to go with the removal too.
    t.service->when_incomplete(t.add("<quiet/>", a), t.note("incomplete"));
    t.root->remove_child(a);
    std::string const gone = treeutil::path(t.at("/a/ref")); // null now: "#"
    EXPECT_EQ(gone, "#");
    strings const log = t.take_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "fetch /missing /a/ref");
    EXPECT_EQ(log[1], "cancel /missing " + treeutil::path(node(a->first_child()))); // /#FREE[..]/a/ref
    EXPECT_EQ(t.raw_dump(), "digraph G {\n}\n");
    // With /missing in place, a callback for completeness that had survived the removal would fall
    // due as soon as a is back in the document.
    t.add("<missing/>", t.root);
    t.root->insert_before(a, node::null); // back, but the callbacks are gone
    EXPECT_TRUE(t.log.empty());
}

// A removed subtree far larger than the graph is not walked: its observed
// nodes and references come from the graph's own vertices, in the walk's
// order. The same removal with thousands of plain nodes among them leaves
// the same log and the same graph as without.
TEST(Refgraph, RemovingALargeSubtreeDoesWhatTheWalkOfASmallOneDoes) {
    struct case_t {
        char const* what;
        char const* xml;              // below the root
        std::vector<char const*> watched; // when_complete and when_incomplete on each
        char const* removed;
    };
    std::vector<case_t> const cases{
        {"observed, nested observed nodes and references at every depth",
         "<a><ref>/missing</ref><x><ref>/m2</ref><y><ref>/b</ref></y></x><z><ref>/m3</ref></z></a>",
         {"/a", "/a/x", "/a/x/y"}, "/a"},
        {"below an observed ancestor", "<top><a><x><ref>/missing</ref></x><ref>/b</ref><w><ref>/m</ref></w></a></top>",
         {"/top", "/top/a/x"}, "/top/a"},
        {"no observed ancestor: references outside observed nodes stay",
         "<top><a><ref>/missing</ref><x><ref>/m</ref><v><ref>/n</ref></v></x></a></top>", {"/top/a/x", "/top/a/x/v"},
         "/top/a"},
        {"an observed reference element inside", "<top><a><x><ref>/missing</ref></x></a></top>", {"/top/a/x/ref", "/top"},
         "/top/a"},
    };
    // Runs one case and returns the log followed by the vertices and edges as a single list of
    // lines. With large set, two pads of 3001 nodes each join the removed subtree, far more nodes
    // than the graph has vertices.
    auto run = [](case_t const& k, bool large) {
        graph_tree t;
        t.add(k.xml, t.root);
        t.add("<b/>", t.root);
        if (large) {
            // Plain nodes first and last, so that the vertices are not the
            // first nodes of the walk either way.
            std::string pad = "<pad>";
            for (int i = 0; i < 3000; ++i) pad += "<i/>";
            pad += "</pad>";
            node const removed = t.at(k.removed);
            removed->insert_before(parse_xml(t.doc, pad), node(removed->first_child()));
            removed->insert_before(parse_xml(t.doc, pad), node::null);
        }
        // Whatever state a node is in, one of its two callbacks runs at once and the other is
        // held. Each watched node thus has one callback that the removal must either drop or put
        // to the test.
        for (char const* w : k.watched) {
            t.service->when_complete(t.at(w), t.note(std::string("complete ") + w));
            t.service->when_incomplete(t.at(w), t.note(std::string("incomplete ") + w));
        }
        // Clears what the registrations themselves logged, so that the comparison covers the
        // removal alone.
        t.take_log();
        node const removed = t.at(k.removed);
        node(removed->parent())->remove_child(removed);
        std::vector<std::string> log = t.take_log();
        dump_view const v = t.view();
        log.insert(log.end(), v.vertices.begin(), v.vertices.end());
        log.insert(log.end(), v.edges.begin(), v.edges.end());
        // Detached nodes are named by their address.
        for (auto& line : log)
            for (std::size_t at = line.find("#FREE["); at != std::string::npos; at = line.find("#FREE[", at + 1))
                line.erase(at + 6, line.find(']', at) - (at + 6));
        return log;
    };
    for (auto const& k : cases) EXPECT_EQ(run(k, true), run(k, false)) << k.what;
}

// The pieces in which a removal's vertices and callbacks are freed made
// as small as they go for a test, `between` run after each.
struct small_let_go_pieces {
    // The settings are shared by the whole program and hold for as long as this object lives. An
    // empty between is allowed.
    explicit small_let_go_pieces(std::function<void()> between) {
        auto& p = tollary::trevo::refgraph::let_go_pieces;
        p.at_once = 0;
        p.steps_per_look = 1;
        p.piece_time = std::chrono::microseconds(0);
        p.between = std::move(between);
    }
    // Puts back default-built settings, not the ones found at construction, so two of these
    // objects must not be nested.
    ~small_let_go_pieces() { tollary::trevo::refgraph::let_go_pieces = {}; }
    // A copy would reset the settings at its own end, while the first object still relies on them.
    small_let_go_pieces(small_let_go_pieces const&) = delete;
    small_let_go_pieces& operator=(small_let_go_pieces const&) = delete;
};

// A removed group of observed entries is out of the graph at once; what it
// held is freed in pieces on the loop while the tree changes between them:
// the group put back, its entries observed again (new vertices of the same
// nodes while the old ones wait to be freed), one of them removed again, a
// pending reference added. Callbacks, fetches and the graph end as when
// everything is freed within the removal.
TEST(Refgraph, RemovedVerticesFreedInPiecesWhileTheTreeChangesEndAsFreedAtOnce) {
    auto run = [](bool pieces) {
        graph_tree t;
        boost::asio::io_context io;
        // Gives the service a loop on which to free what a removal takes out. Without this call it
        // frees everything inside the removal, which is the outcome the pieces are measured
        // against.
        if (pieces) t.service->let_go_on(io);
        std::string xml = "<g>";
        for (int i = 0; i < 12; ++i) xml += "<e" + std::to_string(i) + "/>";
        xml += "<p><ref>/missing</ref></p></g>";
        node const g = t.add(xml, t.root);
        // Each callback of the first round holds a copy, so the use count tells how many of them
        // still exist. Of the two per child one runs at once and one is kept, which leaves 13
        // held: 12 for the entries e0 to e11 and one for p.
        auto const token = std::make_shared<int>(0);
        for (node_impl* e = g->first_child(); e; e = e->next_sibling()) {
            std::string const name = e->name();
            t.service->when_incomplete(node(e), [&t, token, name] { t.log.push_back("incomplete " + name); });
            t.service->when_complete(node(e), [&t, token, name] { t.log.push_back("complete " + name); });
        }
        t.take_log();
        int changes = 0;
        // Makes the next of three changes at each call. With pieces they come in the gaps of the
        // freeing, without them straight after the removal, in the same order either way, so both
        // runs see the same history.
        auto change = [&] {
            switch (changes++) {
            case 0:
                t.root->insert_before(g, node::null);
                for (char const* e : {"e0", "e1", "e2"})
                    t.service->when_incomplete(t.at(std::string("/g/") + e), t.note(std::string("again ") + e));
                // /missing never arrives, so this callback is held to the end and keeps p in the
                // final graph.
                t.service->when_complete(t.at("/g/p"), t.note("again p"));
                break;
            case 1:
                // e1 leaves a second time, now with the vertex of its new registration. "again e1"
                // must be dropped, not run.
                g->remove_child(t.at("/g/e1"));
                break;
            case 2:
                // Makes e2 incomplete, so "again e2" has to run, while "again e0" stays held.
                t.add("<ref>/m2</ref>", t.at("/g/e2"));
                break;
            default:
                break;
            }
        };
        // Pieces go on after the third change, and the test on the count keeps them from making
        // any more.
        small_let_go_pieces const sizes([&] {
            if (changes < 3) change();
        });
        t.root->remove_child(g);
        std::vector<std::string> log = t.take_log();
        // Out of the graph's answers at once, the callbacks dropped.
        log.push_back(t.raw_dump());
        // Taken before the loop runs. A count above 1 shows that the removal left callbacks for
        // the pieces to free; otherwise the run would prove nothing about freeing in pieces.
        std::size_t const held_after_removal = static_cast<std::size_t>(token.use_count());
        if (pieces) {
            io.run();
            EXPECT_GE(changes, 3) << "freed in fewer pieces than there are changes";
            EXPECT_GT(held_after_removal, 1u) << "nothing left for the pieces";
        }
        while (changes < 3) change();
        std::vector<std::string> const rest = t.take_log();
        log.insert(log.end(), rest.begin(), rest.end());
        dump_view const v = t.view();
        log.insert(log.end(), v.vertices.begin(), v.vertices.end());
        log.insert(log.end(), v.edges.begin(), v.edges.end());
        // The callbacks of the removal all freed, in either form.
        EXPECT_EQ(token.use_count(), 1);
        // The address between the brackets differs from run to run and would spoil the comparison.
        // The marker is six characters long, so at + 6 is the first character to erase:
        // /#FREE[123]/a becomes /#FREE[]/a.
        for (auto& line : log)
            for (std::size_t at = line.find("#FREE["); at != std::string::npos; at = line.find("#FREE[", at + 1))
                line.erase(at + 6, line.find(']', at) - (at + 6));
        return log;
    };
    EXPECT_EQ(run(true), run(false));
}

// Vertices stay where they are while the table grows past several sizes,
// erasures in between; every one is found, and only those.
TEST(RefgraphVertexTable, GrowsInStepsKeepingEveryVertexInPlace) {
    tollary::trevo::refgraph::vertex_table<std::uint64_t> table;
    // Holds the address of each value as well as its key, so that a vertex moved by growth is
    // noticed even if its contents are right.
    std::map<std::uint64_t, std::uint64_t*> expected;
    for (std::uint64_t k = 1; k <= 40000; ++k) {
        std::uint64_t& v = table[k * 40];
        v = k;
        expected[k * 40] = &v;
        if (k % 3 == 0) {
            // Each third step erases an entry made much earlier: step 9 erases key 3 * 40. Over
            // 40000 steps the keys for 1 to 13333 go, one at a time, and 26667 entries remain.
            std::uint64_t const gone = (k / 3) * 40;
            table.erase(gone);
            expected.erase(gone);
        }
        // A full comparison now and then, 40 times in all, rather than only at the end. It looks
        // at the table in the midst of its growth, where an entry could be lost or moved.
        if (k % 997 == 0) {
            for (auto const& [key, where] : expected) ASSERT_EQ(table.find(key), where) << key;
            ASSERT_EQ(table.size(), expected.size());
        }
    }
    for (auto const& [key, where] : expected) {
        ASSERT_EQ(table.find(key), where);
        EXPECT_EQ(*where, key / 40);
    }
    // The key 3 * 40 was inserted and then erased at step 9. The key 7 is no multiple of 40 and
    // was never there.
    EXPECT_EQ(table.find(40 * 3), nullptr);
    EXPECT_EQ(table.find(7), nullptr);
    std::map<std::uint64_t, std::uint64_t const*> visited;
    // emplace reports false for a key it already has, so a vertex handed out twice during the walk
    // fails here. The equal sizes and the loop below then show that none was left out.
    table.for_each([&](std::uint64_t key, std::uint64_t const& v) { EXPECT_TRUE(visited.emplace(key, &v).second); });
    ASSERT_EQ(visited.size(), expected.size());
    for (auto const& [key, where] : expected) EXPECT_EQ(visited[key], where);
    // Taken out whole: the value goes with the node.
    auto taken = table.extract(expected.begin()->first);
    // The extracted node now owns the value, which has kept its address, while the table no longer
    // finds the key.
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(&taken.mapped(), expected.begin()->second);
    EXPECT_EQ(table.find(expected.begin()->first), nullptr);
}

// Two detached fragments, the second made first when asked: in one of the
// two orders the later one in the tree has the lower address.
std::pair<node, node> made_in_order(graph_tree& t, char const* first_xml, char const* second_xml,
                                    bool second_made_first) {
    if (second_made_first) {
        node const second = parse_xml(t.doc, second_xml);
        return {parse_xml(t.doc, first_xml), second};
    }
    node const first = parse_xml(t.doc, first_xml);
    return {first, parse_xml(t.doc, second_xml)};
}

// The fetches and cancellations a removal causes come in the order of the
// walk, not in the order of the nodes' addresses: each pair of references
// is made in both orders before it goes into the tree, so that in one of
// them the later one in the tree has the lower address.
TEST(Refgraph, FetchesAndCancellationsComeInTheWalksOrderWhateverTheAddresses) {
    for (bool const large : {false, true}) {
        for (bool const second_made_first : {false, true}) {
            SCOPED_TRACE(std::string(large ? "large" : "small") + (second_made_first ? ", second made first" : ""));
            graph_tree t;
            node const a = t.add("<a/>", t.root);
            auto const [first, second] =
                made_in_order(t, "<x><ref>/m2</ref></x>", "<z><ref>/m3</ref></z>", second_made_first);
            // The 3001 extra nodes make the removed subtree large compared with its few vertices,
            // so its references are taken from the graph instead of from a walk. The order has to
            // be the same.
            if (large) {
                std::string pad = "<pad>";
                for (int i = 0; i < 3000; ++i) pad += "<i/>";
                pad += "</pad>";
                a->insert_before(parse_xml(t.doc, pad), node::null);
            }
            a->insert_before(first, node::null);
            a->insert_before(second, node::null);
            t.service->when_complete(a, t.note("complete"));
            EXPECT_EQ(t.take_log(), (strings{"fetch /m2 /a/x/ref", "fetch /m3 /a/z/ref"}));
            t.root->remove_child(a);
            strings log = t.take_log();
            ASSERT_EQ(log.size(), 2u);
            // rfind with position 0 only asks whether the line begins with the text. The address
            // that follows is not known.
            EXPECT_EQ(log[0].rfind("cancel /m2 /#FREE[", 0), 0u) << log[0];
            EXPECT_EQ(log[1].rfind("cancel /m3 /#FREE[", 0), 0u) << log[1];
        }
    }
}

// The targets a removal lets go of are collected in the order the walk
// let go of them, not in the order of their addresses: the cancellations of
// their own references' fetches come in that order. Each pair of targets is
// made in both orders before it goes into the tree, so that in one of them
// the later one in the walk has the lower address.
TEST(Refgraph, CollectedTargetsCancelInTheWalksOrderWhateverTheAddresses) {
    for (bool const second_made_first : {false, true}) {
        SCOPED_TRACE(second_made_first ? "second made first" : "first made first");
        graph_tree t;
        auto const [first, second] =
            made_in_order(t, "<t1><ref>/m1</ref></t1>", "<t2><ref>/m2</ref></t2>", second_made_first);
        t.root->insert_before(first, node::null);
        t.root->insert_before(second, node::null);
        // a waits for /m1 and /m2 only through its targets t1 and t2, which nobody else refers to
        // or observes.
        node const a = t.add("<a><x><ref>/t1</ref></x><z><ref>/t2</ref></z></a>", t.root);
        t.service->when_complete(a, t.note("complete"));
        EXPECT_EQ(t.take_log(), (strings{"fetch /m1 /t1/ref", "fetch /m2 /t2/ref"}));
        t.root->remove_child(a);
        // t1 and t2 stay in the document, so their references keep ordinary paths. Their vertices
        // go because the only references to them left with a, and their fetches are cancelled
        // along with them.
        EXPECT_EQ(t.take_log(), (strings{"cancel /m1 /t1/ref", "cancel /m2 /t2/ref"}));
    }
}

TEST(Refgraph, RemovingATargetMakesItsReferencesPendingAgain) {
    graph_tree t;
    node a = t.add("<a><ref>/b/c</ref></a>", t.root);
    node b = t.add("<b><c/></b>", t.root);
    t.service->when_incomplete(a, t.note("incomplete"));
    t.service->when_incomplete(t.at("/b/c"), t.note("target incomplete"));
    EXPECT_TRUE(t.log.empty());
    b->remove_child(node(b->first_child()));
    // Only the callback of a runs; the one on c left with its node. Nobody waits after that, so
    // the fetch is put off until the next registration asks for completeness.
    EXPECT_EQ(t.take_log(), strings{"incomplete"});
    t.service->when_complete(a, t.note("complete"));
    EXPECT_EQ(t.take_log(), strings{"fetch /b/c /a/ref"});
    EXPECT_EQ(t.view().vertices, (strings{"S/a depth:1 c:1 ic:0 orange", "R/a/ref valid -> //b/c orange"}));
}

TEST(Refgraph, MovingAnObservedNodeKeepsItsCallbacksAndTestsThemAtTheNewPlace) {
    graph_tree t;
    // The reference inside a names a child of a by its full path through p1. Moving a therefore
    // breaks it, although a and t stay together.
    node p1 = t.add("<p1><a><ref>/p1/a/t</ref><t/></a></p1>", t.root);
    node p2 = t.add("<p2/>", t.root);
    node a = t.at("/p1/a");
    // Registering again inside the callback keeps a observed, so the broken reference is fetched
    // and its return can be seen.
    t.service->when_incomplete(a, [&] {
        t.log.push_back("broken at " + treeutil::path(a));
        t.service->when_complete(a, t.note("whole at the new place"));
    });
    EXPECT_TRUE(t.log.empty());
    p2->insert_before(a, node::null); // /p1/a/t is gone with it
    // The path is worked out when the callback runs, and it shows the new place: callbacks are
    // tested after the move, not between the removal and the insertion.
    EXPECT_EQ(t.take_log(), (strings{"broken at /p2/a", "fetch /p1/a/t /p2/a/ref"}));
    EXPECT_EQ(t.view().vertices, (strings{"S/p2/a depth:1 c:1 ic:0 orange", "R/p2/a/ref valid -> //p1/a/t orange"}));
    // A second a with a child t takes the old place. The reference goes by path, not by node, so
    // it is satisfied by this new t.
    t.add("<a><t/></a>", p1);
    EXPECT_EQ(t.take_log(), (strings{"whole at the new place", "cancel /p1/a/t /p2/a/ref"}));
}

// A group of observed entries without references leaves with its vertices
// whole, their callbacks in them: moved within the document, each entry's
// callbacks are tested at the new place in the order of a removal that
// moves them one by one (a reference leaving with the group); removed and
// put back, none is left; and the graph ends the same.
TEST(Refgraph, ObservedEntriesWithoutReferencesMovedOrRemovedEndAsMovedOneByOne) {
    auto run = [](bool with_reference, bool move) {
        graph_tree t;
        node const g = t.add("<g><e0/><e1/><e2/></g>", t.root);
        node const to = t.add("<to/>", t.root);
        // Forces the callbacks to be moved one by one; its own lines are
        // left out of the comparison.
        if (with_reference) {
            t.add("<z><ref>/missing</ref></z>", g);
            t.service->when_complete(t.at("/g/z"), t.note("complete /z"));
        }
        // Two callbacks on each entry, so that their order on one node is compared as well as the
        // order of the nodes.
        for (char const* e : {"e0", "e1", "e2"}) {
            std::string const path = std::string("/g/") + e;
            for (char const* which : {"first", "second"})
                t.service->when_incomplete(t.at(path), t.note(std::string("incomplete ") + e + " " + which));
        }
        // e1 is complete, so this one runs at once, and its line is cleared with the rest of the
        // log.
        t.service->when_complete(t.at("/g/e1"), t.note("complete e1"));
        t.take_log();
        if (move) {
            to->insert_before(g, node::null);
        } else {
            t.root->remove_child(g);
            t.root->insert_before(g, node::null);
        }
        std::vector<std::string> log = t.take_log();
        // Broken where they are now: the callbacks still there run.
        std::string const at = move ? "/to/g/" : "/g/";
        for (char const* e : {"e2", "e0", "e1"}) t.add("<ref>/m_" + std::string(e) + "</ref>", t.at(at + e));
        std::vector<std::string> const rest = t.take_log();
        log.insert(log.end(), rest.begin(), rest.end());
        dump_view const v = t.view();
        log.insert(log.end(), v.vertices.begin(), v.vertices.end());
        log.insert(log.end(), v.edges.begin(), v.edges.end());
        // Drops the lines of the extra entry z, which exist only in the run with the reference.
        // Its callback is logged as "complete /z", with the slash, so that this filter catches it
        // too.
        std::erase_if(log, [](std::string const& line) { return line.find("/z") != std::string::npos; });
        for (auto& line : log)
            for (std::size_t p = line.find("#FREE["); p != std::string::npos; p = line.find("#FREE[", p + 1))
                line.erase(p + 6, line.find(']', p) - (p + 6));
        return log;
    };
    for (bool const move : {true, false}) {
        SCOPED_TRACE(move ? "moved" : "removed and put back");
        std::vector<std::string> const whole = run(false, move);
        EXPECT_EQ(whole, run(true, move));
        bool const ran = std::any_of(whole.begin(), whole.end(),
                                     [](std::string const& l) { return l.rfind("incomplete", 0) == 0; });
        // Two runs that logged no callbacks would also be equal. The move has to have kept the
        // callbacks, so that they ran, and the removal has to have lost them.
        EXPECT_EQ(ran, move);
    }
}

TEST(Refgraph, MovingAPendingSubtreeKeepsItsCallbackAndFetchesAgain) {
    graph_tree t;
    node p1 = t.add("<p1><a><ref>/t</ref></a></p1>", t.root);
    node p2 = t.add("<p2/>", t.root);
    node a = t.at("/p1/a");
    t.service->when_complete(a, t.note("complete"));
    p2->insert_before(a, node::null);
    EXPECT_EQ(t.view().vertices, (strings{"S/p2/a depth:1 c:1 ic:0 orange", "R/p2/a/ref valid -> //t orange"}));
    t.add("<t/>", t.root);
    // The fetch was logged under /p1/a/ref and its cancel under /p2/a/ref. It is the same
    // reference, named by its path at the time of each call.
    EXPECT_EQ(t.take_log(), (strings{"fetch /t /p1/a/ref", "cancel /t /p2/a/ref", "fetch /t /p2/a/ref", "complete",
                                     "cancel /t /p2/a/ref"}));
}

TEST(Refgraph, RenamingAnEntryOnTheResolvedPathMakesTheReferencePending) {
    graph_tree t;
    node a = t.add("<a><ref>/b/c</ref></a>", t.root);
    node b = t.add("<b><c/></b>", t.root);
    t.service->when_incomplete(a, [&] {
        t.log.push_back("incomplete");
        t.service->when_complete(a, t.note("complete"));
    });
    // /b/c no longer leads anywhere, although c itself was not touched: a change of name on any
    // entry along the path has to be noticed, not just one at its end.
    b->set_attribute("name", "z");
    EXPECT_EQ(t.take_log(), (strings{"incomplete", "fetch /b/c /a/ref"}));
    b->set_attribute("name", "b");
    EXPECT_EQ(t.take_log(), (strings{"complete", "cancel /b/c /a/ref"}));
}

TEST(Refgraph, ReorderingChildrenAndRenamingTheRootChangeNothing) {
    graph_tree t;
    node a = t.add("<a><ref>/b/c</ref></a>", t.root);
    node b = t.add("<b><c/><d/></b>", t.root);
    t.add("<e><ref>/missing</ref></e>", t.root);
    t.service->when_incomplete(a, t.note("incomplete"));
    t.service->when_complete(t.at("/e"), t.note("e"));
    auto state = [&] {
        dump_view v = t.view();
        std::sort(v.vertices.begin(), v.vertices.end()); // their order is the document's
        return std::make_pair(v.edges, v.vertices);
    };
    auto const before = state();
    t.take_log();
    t.root->insert_before(b, a);                  // b in front of a
    b->insert_before(t.at("/b/d"), t.at("/b/c")); // d in front of c
    // Paths begin below the root element, so its own name is in none of them.
    t.root->set_attribute("name", "renamed_root");
    EXPECT_EQ(state(), before);
    EXPECT_TRUE(t.log.empty());
}

TEST(Refgraph, DetachedNodeIsEvaluatedAtTheCallOnly) {
    graph_tree t;
    t.add("<t/>", t.root);
    // Added without a parent, so both subtrees stay outside the document. Their references are
    // still looked up in the document, where /t exists and /missing does not.
    node resolved = t.add("<x><ref>/t</ref></x>");
    node pending = t.add("<y><ref>/missing</ref></y>");
    t.service->when_complete(resolved, t.note("x complete"));
    t.service->when_complete(pending, t.note("y complete"));
    std::string const pending_ref = treeutil::path(node(pending->first_child()));
    EXPECT_EQ(pending_ref.rfind("/#FREE[", 0), 0u);
    EXPECT_EQ(t.take_log(), (strings{"x complete", "fetch /missing " + pending_ref}));
    // A change inside the detached tree raises no document event.
    node(pending->first_child()->first_child())->value("/t");
    EXPECT_TRUE(t.log.empty());
}

// --- failures ------------------------------------------------------------------

TEST(Refgraph, ThrowingCallbackLeavesTheFlushAndTheRestRunsAtTheNextOne) {
    graph_tree t;
    node a = t.add("<a><ref>/missing</ref></a>", t.root);
    // Registered first and therefore run last. "second" is in the log before the exception leaves
    // the insertion, and the cancel is the only thing left over.
    t.service->when_complete(a, [] { throw std::runtime_error("callback failed"); });
    t.service->when_complete(a, t.note("second"));
    t.take_log();
    EXPECT_THROW(t.add("<missing/>", t.root), std::runtime_error);
    EXPECT_EQ(t.take_log(), strings{"second"});
    EXPECT_TRUE(t.at("/missing")); // the change stays
    t.add("<b/>", t.root); // the next change flushes what was left
    EXPECT_EQ(t.take_log(), strings{"cancel /missing /a/ref"});
}

TEST(Refgraph, EmptyCallbackThrowsWhenItFallsDue) {
    graph_tree t;
    node a = t.add("<a/>", t.root);
    // a is complete, so the empty function is called, and throws, inside the registration itself.
    EXPECT_THROW(t.service->when_complete(a, std::function<void()>()), std::bad_function_call);
    t.service->when_incomplete(a, std::function<void()>()); // held
    // Here the exception comes out of the change to the tree that made the held callback fall due.
    EXPECT_THROW(t.add("<ref>/missing</ref>", a), std::bad_function_call);
}

// --- mended cases ----------------------------------------------------------------

TEST(Refgraph, ObservedDetachedNodeInsertedBelowAnObservedNodeCountsForIt) {
    graph_tree t;
    node a = t.add("<a/>", t.root);
    t.service->when_incomplete(a, [&] {
        t.log.push_back("a incomplete");
        t.service->when_complete(a, t.note("a complete"));
    });
    node x = t.add("<x><ref>/missing</ref></x>");
    t.service->when_complete(x, t.note("x complete"));
    // Only counted, since the line contains the address of the detached x.
    EXPECT_EQ(t.log.size(), 1u); // the fetch
    t.log.clear();
    a->insert_before(x, node::null);
    // x brings its pending reference along, which makes a incomplete. Its fetch is still
    // outstanding, so nothing is fetched or cancelled on the way in.
    EXPECT_EQ(t.take_log(), strings{"a incomplete"});
    t.add("<missing/>", t.root);
    // x was observed while detached and has kept its callback through the insertion. The arrival
    // completes both, with the later registration first.
    EXPECT_EQ(t.take_log(), (strings{"a complete", "x complete", "cancel /missing /a/x/ref"}));
}

TEST(Refgraph, NewRootElementBindsTheWatchedPathsBelowIt) {
    graph_tree t;
    node x = t.add("<x><ref>/a/b</ref></x>");
    t.service->when_complete(x, t.note("x complete"));
    ASSERT_EQ(t.take_log().size(), 1u); // the fetch
    t.doc->insert_before(t.add("<root2><a><b/></a></root2>"), node::null);
    EXPECT_EQ(t.take_log().size(), 1u); // the cancel: resolved
}

// A name space entry of many children with a few of them watched, and the
// reverse: the watches bind from whichever side is smaller, and find the
// same targets either way, handed on in the children's order.
struct wide_watch_case {
    char const* title;
    std::string before;       // below the root element before the references
    std::vector<int> watched; // /ns/K/x for each K, each in its own observed element
    std::string arriving;     // appended to the root element (or to /ns when it exists)
    strings completed;
};

class RefgraphWideWatch : public ::testing::TestWithParam<wide_watch_case> {};

// Entries named 0 to count - 1, each with the same content. numbered_entries(2, "<x/>") gives <e
// name="0"><x/></e><e name="1"><x/></e>.
std::string numbered_entries(int count, std::string const& inner = {}) {
    std::string xml;
    for (int i = 0; i < count; ++i) xml += "<e name=\"" + std::to_string(i) + "\">" + inner + "</e>";
    return xml;
}

TEST_P(RefgraphWideWatch, TargetsAreFoundAsTheyArrive) {
    auto const& c = GetParam();
    graph_tree t;
    if (!c.before.empty()) t.add(c.before, t.root);
    for (int k : c.watched) {
        // For k = 7 this adds an element named a7 with a reference to /ns/7/x. The callback logs
        // just the number.
        node a = t.add("<a name=\"a" + std::to_string(k) + "\"><ref>/ns/" + std::to_string(k) + "/x</ref></a>", t.root);
        t.service->when_complete(a, t.note(std::to_string(k)));
    }
    t.take_log();
    node const ns = t.at("/ns");
    t.add(c.arriving, ns ? ns : t.root);
    // Cancels are left out; the completions that remain are compared in order.
    strings completed;
    for (std::string const& line : t.take_log())
        if (line.rfind("cancel ", 0) != 0) completed.push_back(line);
    EXPECT_EQ(completed, c.completed);
}

// In the first case 500 is missing from the entries 0 to 299 until it arrives with its x. In the
// second, entry 150 arrives with y instead of x and completes nothing. In the third, 500 lies
// outside the 300 entries that arrive.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefgraphWideWatch,
    ::testing::Values(
        wide_watch_case{"few_watched_below_a_wide_entry_that_exists", "<ns>" + numbered_entries(300) + "</ns>",
                        {7, 150, 500}, "<e name=\"500\"><x/></e>", {"500"}},
        wide_watch_case{"many_watched_and_a_narrow_entry_arriving", "", [] {
                            std::vector<int> all;
                            for (int i = 0; i < 300; ++i) all.push_back(i);
                            return all;
                        }(),
                        "<ns><e name=\"7\"><x/></e><e name=\"150\"><y/></e><e name=\"299\"><x/></e></ns>",
                        {"7", "299"}},
        wide_watch_case{"few_watched_and_a_wide_entry_arriving", "", {7, 150, 500},
                        "<ns>" + numbered_entries(300, "<x/>") + "</ns>", {"7", "150"}}),
    [](auto const& info) { return std::string(info.param.title); });

// --- default fetcher --------------------------------------------------------

struct default_tree : tree {
    // Made without a fetcher argument, so the service uses its default one.
    std::unique_ptr<refgraph_service> service = std::make_unique<refgraph_service>(doc);
    std::shared_ptr<namespace_manager_impl> manager =
        std::dynamic_pointer_cast<namespace_manager_impl>(doc->namespace_manager());
    // Ends the service, which cancels its requests at the namespace manager, while the manager is
    // still held here. Members are destroyed in reverse order, so manager would otherwise go
    // first.
    ~default_tree() { service.reset(); }
    node add(std::string const& xml, node const& parent) {
        node n = parse_xml(doc, xml);
        parent->insert_before(n, node::null);
        return n;
    }
};

TEST(RefgraphDefaultFetcher, TreeFileAreasOnlyWalkThePath) {
    default_tree t;
    node a = t.add("<a><ref>/config/a/b</ref></a>", t.root);
    bool called = false;
    t.service->when_complete(a, [&] { called = true; });
    EXPECT_FALSE(called);
    // The reference is still pending, yet a path below /config leaves no request with the
    // namespace manager, unlike the paths below /q and /elsewhere in the following tests.
    EXPECT_TRUE(t.manager->pending().empty());
}

TEST(RefgraphDefaultFetcher, BelowATransientElementAsksTheNamespaceManagerAndCancelsThere) {
    default_tree t;
    node q = t.add("<q backing=\"transient\"/>", t.root);
    node a = t.add("<a><ref>/q/missing</ref></a>", t.root);
    bool called = false;
    t.service->when_complete(a, [&] { called = true; });
    ASSERT_EQ(t.manager->pending().size(), 1u);
    // A request is kept under the path, together with the reference element that asked for it.
    EXPECT_EQ(t.manager->pending().begin()->first, "/q/missing");
    EXPECT_EQ(t.manager->pending().begin()->second, treeutil::get_entry(t.doc.as_node(), "/a/ref"));
    t.add("<missing/>", q);
    EXPECT_TRUE(called);
    EXPECT_TRUE(t.manager->pending().empty());
}

TEST(RefgraphDefaultFetcher, BelowABackingFileLoadsItAndCompletesInsideTheCall) {
    default_tree t;
    installed_services services(nullptr, [](std::string const& file, document doc, auto) {
        EXPECT_EQ(file, "/data/f.xml");
        return parse_xml(doc, "<f><x/></f>");
    });
    t.add("<f backing=\"file:///data/f.xml\"/>", t.root);
    node a = t.add("<a><ref>/f/x</ref></a>", t.root);
    bool called = false;
    t.service->when_complete(a, [&] { called = true; });
    // The loader answers within the call, so the reference resolves and the callback runs before
    // when_complete returns.
    EXPECT_TRUE(called);
    EXPECT_TRUE(t.manager->pending().empty());
}

TEST(RefgraphDefaultFetcher, DestructionCancelsWhatWasAsked) {
    default_tree t;
    node a = t.add("<a><ref>/elsewhere/x</ref></a>", t.root);
    t.service->when_complete(a, [] {});
    EXPECT_EQ(t.manager->pending().size(), 1u);
    t.service.reset();
    EXPECT_TRUE(t.manager->pending().empty());
}

} // namespace

// --- against a direct evaluation ------------------------------------------------

namespace stress {

// Completeness by definition: no valid reference without target is reachable
// from n through subtrees and the targets of their references.
node target_of(node_impl* r, document const& doc, bool& valid) {
    // valid stays false on each early return below. A null result thus means pending when valid is
    // true, and nothing to wait for when it is false.
    valid = false;
    if (r->get_attribute("ignore_missing") == "yes" || !r->get_attribute("fallback_ref").empty()) return node();
    node_impl* text = r->first_child();
    if (!text || text->next_sibling() || text->type() != node_types::text_node) return node();
    std::string const path = text->value();
    if (path.empty() || path[0] != '/') return node();
    valid = true;
    // Starts at the root element, whose own name is not a step. The path "/" has only an empty
    // step and therefore names the root element itself.
    node_impl* x = doc->first_child();
    std::size_t start = 1;
    // Takes one step per round. For /a//b the steps are "a", "" and "b", and the empty one is
    // passed over. A step that is not found makes x null, which ends the loop and returns a null
    // node.
    while (x && start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string const step = path.substr(start, end - start);
        start = end + 1;
        if (step.empty()) continue;
        // A text node has no named children, so a path that goes on below one finds nothing.
        x = x->type() == node_types::element_node ? x->child(step) : nullptr;
    }
    return node(x);
}

// Lists the node itself first and then its descendants in document order. For the observed node
// this means that a reference element counts as part of its own subtree.
void all_nodes(node_impl* n, std::vector<node>& out) {
    out.emplace_back(n);
    for (node_impl* c = n->first_child(); c; c = c->next_sibling()) all_nodes(c, out);
}

bool complete_by_definition(node const& n, document const& doc) {
    // Each subtree is examined once. Without this, references that form a circle would keep the
    // loop going forever.
    std::set<node_impl*> seen;
    std::vector<node> todo{n};
    while (!todo.empty()) {
        node x = todo.back();
        todo.pop_back();
        if (!seen.insert(x.get()).second) continue;
        std::vector<node> below;
        all_nodes(x.get(), below);
        for (node const& r : below) {
            if (r->type() != node_types::element_node || r->name() != "ref") continue;
            bool valid = false;
            node t = target_of(r.get(), doc, valid);
            if (!valid) continue;
            // One valid reference without a target settles it, however far from the starting node
            // it was found.
            if (!t) return false;
            todo.push_back(t);
        }
    }
    return true;
}

// What the test knows about one callback. Once called or dropped is set, the entry is no longer
// checked after the steps.
struct registration {
    node n;
    bool complete;
    bool called = false;
    bool dropped = false;
};

// Fetches must alternate with cancels per reference.
class checking_fetcher : public fetcher {
public:
    explicit checking_fetcher(std::vector<std::string>& faults) : faults_(faults) {}
    // The service owns the fetcher, so this runs when the service ends, and a fetch still listed
    // then was never cancelled. The list of faults has to outlive the service.
    ~checking_fetcher() override {
        if (!outstanding_.empty()) faults_.push_back("fetch left without cancel at destruction");
    }
    void fetch(std::string const& uri, node const& ref) override {
        // emplace fails if the reference already has an entry, which means it was fetched again
        // without a cancel in between, under the same path or another.
        if (!outstanding_.emplace(ref, uri).second) faults_.push_back("second fetch without cancel");
    }
    void cancel(std::string const& uri, node const& ref) override {
        auto it = outstanding_.find(ref);
        // A cancel has to name the path that was fetched, even if the text of the reference has
        // changed since.
        if (it == outstanding_.end() || it->second != uri)
            faults_.push_back("cancel without fetch");
        else
            outstanding_.erase(it);
    }

private:
    std::vector<std::string>& faults_;
    std::map<node, std::string> outstanding_;
};

} // namespace stress

TEST(RefgraphStress, CallbacksAgreeWithADirectEvaluationThroughRandomChanges) {
    using namespace stress;
    // ref is listed twice, so two in five new elements are references.
    std::vector<std::string> const tags{"a", "b", "c", "ref", "ref"};
    // A mix of paths: /a#2 needs a second entry named a, /x is never found because no element gets
    // that name, and the last one is relative and so not valid.
    std::vector<std::string> const paths{"/a", "/b", "/a/b", "/b/a", "/a/c", "/c/ref", "/a#2", "/a/b/c", "/x", "a"};
    // Also with what removals take out of the graph freed a step a piece on
    // a loop that runs one piece between changes.
    small_let_go_pieces const sizes(nullptr);
    for (unsigned seed = 1; seed <= 300; ++seed) {
        // Seeds 1 to 150 free within the removal, 151 to 300 in pieces on the loop.
        bool const pieces = seed > 150;
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::vector<std::string> faults;
        tree t;
        std::vector<registration> registrations;
        std::vector<node> removed;
        // Declared outside the block of the service, so that the loop outlives it.
        boost::asio::io_context io;
        {
            // The block ends the service before the faults are compared, so that what the fetcher
            // finds at its destruction is counted too.
            refgraph_service service(t.doc, std::make_unique<checking_fetcher>(faults));
            if (pieces) service.let_go_on(io);
            // The changes depend on the seed alone, so a seed that fails can be run again with the
            // same result. The bound passed to next must not be zero; the lists used with it are
            // never empty, as the root element always stays.
            std::uint64_t state = seed * 0x9E3779B97F4A7C15ull;
            auto next = [&](std::size_t bound) {
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                return static_cast<std::size_t>((state >> 33) % bound);
            };
            auto document_nodes = [&] {
                std::vector<node> out;
                all_nodes(t.root.get(), out);
                return out;
            };
            auto elements = [&] {
                std::vector<node> out;
                for (node const& n : document_nodes())
                    if (n->type() == node_types::element_node) out.push_back(n);
                return out;
            };
            auto make = [&] {
                node e = t.element(tags[next(tags.size())]);
                if (e->name() == "ref" || next(3) == 0) t.text(paths[next(paths.size())], e);
                return e;
            };
            auto in_document = [&](node const& n) {
                node_impl* x = n.get();
                while (x->parent()) x = x->parent();
                return x == t.doc.as_node().get();
            };
            auto observe = [&](node const& n, bool complete) {
                // The callback finds its entry by index, because the vector may move its entries
                // as it grows. The entry is added before the registration, since the callback may
                // run inside that very call.
                std::size_t const id = registrations.size();
                registrations.push_back({n, complete});
                auto f = [&, id] {
                    registration& r = registrations[id];
                    if (r.called) faults.push_back("called twice");
                    r.called = true;
                    // Evaluated at the moment of the call: the tree must then be in the state that
                    // the callback was registered for.
                    if (complete_by_definition(r.n, t.doc) != r.complete) faults.push_back("called in the wrong state");
                };
                if (complete)
                    service.when_complete(n, f);
                else
                    service.when_incomplete(n, f);
            };
            for (int i = 0; i < 6; ++i) {
                auto parents = elements();
                parents[next(parents.size())]->insert_before(make(), node::null);
            }
            for (int step = 0; step < 80; ++step) {
                // Both lists are made anew at each step, since the last one may have changed the
                // tree. pick may be a text node, also for observing.
                auto all = document_nodes();
                auto parents = elements();
                node pick = all[next(all.size())];
                // Of nine outcomes two insert, two observe, and one each removes, moves, changes a
                // name or text, toggles ignore_missing, and puts a removed node back.
                switch (next(9)) {
                case 0:
                case 1:
                    parents[next(parents.size())]->insert_before(make(), node::null);
                    break;
                case 2:
                    if (pick != t.root) {
                        node(pick->parent())->remove_child(pick);
                        // Keeps the removed subtree alive, so that a later step can put it back.
                        removed.push_back(pick);
                    }
                    break;
                case 3: {
                    node to = parents[next(parents.size())];
                    // The root stays where it is, and a node is not moved below its own
                    // descendant, which would close a loop in the tree.
                    if (pick != t.root && !treeutil::is_parent_of(pick, to)) to->insert_before(pick, node::null);
                    break;
                }
                case 4:
                    if (pick->type() == node_types::element_node)
                        pick->set_attribute("name", tags[next(3)]);
                    else
                        pick->value(paths[next(paths.size())]);
                    break;
                case 5:
                    if (pick->type() == node_types::element_node)
                        pick->set_attribute("ignore_missing", next(2) ? "yes" : "");
                    break;
                case 6:
                    if (!removed.empty()) {
                        std::size_t const k = next(removed.size());
                        node back = removed[k];
                        removed.erase(removed.begin() + static_cast<std::ptrdiff_t>(k));
                        // Callbacks inside the subtree were lost when it was removed. Being back
                        // in the document does not revive them, and their entries stay marked as
                        // dropped.
                        if (!back->parent()) parents[next(parents.size())]->insert_before(back, node::null);
                    }
                    break;
                default:
                    observe(pick, next(2) == 0);
                    break;
                }
                // After each step no callback still held may be due. Looking after every step also
                // makes sure that a node which left the document is seen outside it before a later
                // step can bring it back.
                for (registration& r : registrations) {
                    if (r.called || r.dropped) continue;
                    if (!in_document(r.n)) {
                        r.dropped = true; // left the document: dropped for good
                        continue;
                    }
                    if (complete_by_definition(r.n, t.doc) == r.complete) faults.push_back("held although due");
                }
                // Runs at most one piece, so that what several removals left to free is still
                // waiting while the tree goes on changing.
                io.poll_one();
            }
            // Frees whatever is left while the service still exists.
            io.run();
        }
        EXPECT_EQ(faults, strings{});
        // The first seed that fails ends the test, so the report is about one history only.
        if (!faults.empty()) break;
    }
}
