// The child cursor over a carousel node: circular order, the two one-shot
// targets, back steps and repair after removals.

#include "carousel/child_cursor.hpp"
#include "carousel_fixture.hpp"

namespace tollary::plugin::testing {
namespace {

// Drives a child_cursor by hand over three children in the order A, B, C. No test here runs the
// clock on; each one places the cursor, moves it and checks where it stands.
class cursor : public carousel_test {
protected:
    void SetUp() override {
        start();
        carousel_node = host->insert("/work", R"(<carousel name="k">
            <x name="A" exposure="carousel"/> <x name="B" exposure="carousel"/>
            <x name="C" exposure="carousel"/></carousel>)");
        logger = host->logger()->create_sublogger("cursor", 100);
    }
    trevo::node child(std::string const& name) { return trevo::treeutil::get_entry(carousel_node, name); }
    // Gives a readable word for a null node, so that a failed comparison prints it instead of
    // following a null pointer.
    std::string name_of(trevo::node const& n) { return n ? n->get_entry_name() : "null"; }
    // A predicate that accepts the names given and records what it saw.
    node_predicate accepting(std::string const& names) {
        // The list is copied into the predicate, which outlives the argument. Names are single
        // letters, so finding a name in the list is a simple search: "AC" accepts A and C and
        // refuses B. A child is recorded before the decision, so refused ones show up in tried as
        // well.
        return [this, names](trevo::node const& n) {
            tried.push_back(n->get_entry_name());
            return names.find(n->get_entry_name()) != std::string::npos;
        };
    }
    // f(cursor) under the lock.
    template <class F>
    void with_cursor(F&& f) {
        host->with_document([&](trevo::node const&) {
            // Each call gets a new cursor, so the position and the targets do not carry over from
            // one call to the next. Changes to the nodes and the entries in tried do.
            child_cursor c(carousel_node, logger);
            f(c);
        });
    }

    trevo::node carousel_node;
    kerrow::logger_ptr logger;
    names_t tried;
};

// The wrapped flag describes the latest move only: it is set by the step from C to A and gone
// again after the step from A to B.
TEST_F(cursor, moves_onto_the_first_child_after_the_last_and_tells_it_wrapped) {
    with_cursor([&](child_cursor& c) {
        c.set_current(child("C"));
        EXPECT_TRUE(c.next(false, accepting("A")));
        EXPECT_EQ(name_of(c.current()), "A");
        EXPECT_TRUE(c.wrapped());
        EXPECT_TRUE(c.next(false, accepting("B")));
        EXPECT_FALSE(c.wrapped());
    });
}

TEST_F(cursor, tries_each_child_at_most_twice_and_stands_on_the_last_tried) {
    with_cursor([&](child_cursor& c) {
        c.set_current(child("B"));
        EXPECT_FALSE(c.next(false, accepting("")));
        // From B the walk first finishes the list with C and then makes one full round, A, B, C.
        // That is why C is tried twice, and why a walk in which all are refused still comes to an
        // end.
        EXPECT_EQ(tried, (names_t{"C", "A", "B", "C"}));
        EXPECT_EQ(name_of(c.current()), "C");
    });
}

TEST_F(cursor, once_stops_at_the_first_child_unless_it_started_before_it) {
    with_cursor([&](child_cursor& c) {
        c.set_current(child("C"));
        // With the first argument true the walk must not pass the end of the list. Behind C there
        // is nothing left, so no child is tried and the cursor stays where it was.
        EXPECT_FALSE(c.next(true, accepting("")));
        EXPECT_TRUE(tried.empty());
        EXPECT_EQ(name_of(c.current()), "C");
        // Without a current child the walk starts in front of A. Reaching A is then no wrap, and
        // the whole list is tried once.
        c.clear_current();
        EXPECT_FALSE(c.next(true, accepting("")));
        EXPECT_EQ(tried, (names_t{"A", "B", "C"}));
    });
}

// Both targets are pending at the same time. The back step to A has to be served first, as it is
// meant to play before the marked child; B follows, and the walk then goes on from B to C.
TEST_F(cursor, the_back_step_target_comes_first_then_the_set_as_next_target) {
    with_cursor([&](child_cursor& c) {
        c.set_current(child("A"));
        c.set_as_next(child("B"));
        child("A")->set_attribute("backstep", "rerun");
        EXPECT_TRUE(c.backstep(child("C"), "exposure", accepting("ABC")));
        tried.clear();
        EXPECT_TRUE(c.next(false, accepting("ABC")));
        EXPECT_EQ(name_of(c.current()), "A");
        EXPECT_TRUE(c.next(false, accepting("ABC")));
        EXPECT_EQ(name_of(c.current()), "B");
        // B would also be the natural child after A, so the name alone proves little. The emptied
        // target shows that the move to B used the mark up.
        EXPECT_FALSE(c.set_as_next_target());
        EXPECT_TRUE(c.next(false, accepting("ABC")));
        EXPECT_EQ(name_of(c.current()), "C");
    });
    EXPECT_TRUE(host->log_contains("Set-as-next to /work/k/B\n"));
    EXPECT_TRUE(host->log_contains("Back stepping to /work/k/A\n"));
}

// The cursor stands on B even though B was refused, so the walk continues with C. If it started
// over from the front, A would be tried next and accepted.
TEST_F(cursor, a_refused_target_is_passed_and_the_walk_goes_on_from_it) {
    with_cursor([&](child_cursor& c) {
        c.set_as_next(child("B"));
        EXPECT_TRUE(c.next(false, accepting("AC")));
        EXPECT_EQ(tried, (names_t{"B", "C"}));
        EXPECT_EQ(name_of(c.current()), "C");
    });
}

// The target is not a child of this carousel, so the walk ignores it and begins normally at A. It
// is not dropped, however: the cursor still returns it after the move.
TEST_F(cursor, a_target_elsewhere_is_skipped_but_stays_recorded) {
    trevo::node const stranger = host->insert("/work", "<x name=\"S\" exposure=\"carousel\"/>");
    with_cursor([&](child_cursor& c) {
        c.set_as_next(stranger);
        EXPECT_TRUE(c.next(false, accepting("ABC")));
        EXPECT_EQ(name_of(c.current()), "A");
        EXPECT_EQ(c.set_as_next_target(), stranger);
    });
}

TEST_F(cursor, removing_the_current_child_falls_back_to_the_one_before_it) {
    with_cursor([&](child_cursor& c) {
        c.set_current(child("B"));
        // The handle is fetched before the removal because the lookup by name no longer finds the
        // node afterwards, and node_removed needs it.
        trevo::node const b = child("B");
        carousel_node->remove_child(b);
        // The cursor learns of the removal through this call, made after the node has left the
        // tree. It steps back from B to A, so that the next move reaches C and no child is skipped
        // or played twice.
        c.node_removed(b);
        EXPECT_EQ(name_of(c.current()), "A");
        EXPECT_TRUE(c.next(false, accepting("ABC")));
        EXPECT_EQ(name_of(c.current()), "C");
    });
    EXPECT_TRUE(host->log_contains("Carousel progress lost. Falling back to previous child.\n"));
}

// The fall back point is the child in front of the current one, kept ready in case the current one
// goes. When that child itself is removed, the point moves one further back, from B to A, while
// the current child stays.
TEST_F(cursor, removing_the_fall_back_point_corrects_it) {
    with_cursor([&](child_cursor& c) {
        c.set_current(child("C"));
        EXPECT_EQ(name_of(c.fall_back_point()), "B");
        trevo::node const b = child("B");
        carousel_node->remove_child(b);
        c.node_removed(b);
        EXPECT_EQ(name_of(c.current()), "C");
        EXPECT_EQ(name_of(c.fall_back_point()), "A");
        // The first child falls back to the last one.
        c.set_current(child("A"));
        EXPECT_EQ(name_of(c.fall_back_point()), "C");
        // Clearing the current child does not clear the fall back point, which remains at C.
        c.clear_current();
        EXPECT_EQ(name_of(c.fall_back_point()), "C");
    });
    EXPECT_TRUE(host->log_contains("Correcting fall back point for current iterator.\n"));
}

TEST_F(cursor, a_current_child_moved_elsewhere_leads_on_from_its_old_place) {
    trevo::node const pool = host->insert("/work", "<pool><x name=\"P\" exposure=\"carousel\"/></pool>");
    with_cursor([&](child_cursor& c) {
        c.set_current(child("B"));
        trevo::node const b = child("B");
        pool->insert_before(b, trevo::node());
        // The cursor is not told about the move, unlike with a removal. P is accepted too, so a
        // walk that followed B into the pool could show itself; instead C comes, the child behind
        // the gap that B left.
        EXPECT_TRUE(c.next(false, accepting("ABCP")));
        EXPECT_EQ(name_of(c.current()), "C");
    });
}

TEST_F(cursor, text_and_the_carousel_settings_are_passed_over) {
    host->with_document([&](trevo::node const&) {
        trevo::node const fps = carousel_node->get_document()->create_element("fps");
        // One setting is placed between A and B and the other behind C. That way both a step
        // forward and a step back across the end of the list have to pass over one.
        carousel_node->insert_before(fps, child("B"));
        trevo::node const feedback = carousel_node->get_document()->create_element("entry");
        feedback->set_attribute("name", "feedback");
        carousel_node->insert_before(feedback, trevo::node());
    });
    with_cursor([&](child_cursor& c) {
        EXPECT_FALSE(c.next(false, accepting("")));
        EXPECT_EQ(tried, (names_t{"A", "B", "C"}));
        // The refused walk left the cursor on C, so the next child is A, across the wrap and past
        // the feedback entry. From A, the step to B passes fps, and the step back to C passes
        // feedback again.
        EXPECT_EQ(name_of(c.peek_next()), "A");
        c.set_current(child("A"));
        EXPECT_EQ(name_of(c.peek_next()), "B");
        EXPECT_EQ(name_of(c.fall_back_point()), "C");
    });
}

// A null carousel node is a permitted input: the cursor can be built, its moves fail with a log
// line, and looking ahead gives a null node.
TEST_F(cursor, a_cursor_without_carousel_finds_nothing) {
    host->with_document([&](trevo::node const&) {
        child_cursor c(trevo::node(), logger);
        EXPECT_FALSE(c.next(false, accepting("ABC")));
        EXPECT_FALSE(c.peek_next());
    });
    EXPECT_TRUE(host->log_contains("Failed to obtain next child. Parent is null.\n"));
}

// The lists of children are strings of single letters, each letter naming one child; "AB" stands
// for A and B.
struct backstep_case {
    char const* name;
    char const* reruns;  // children marked backstep="rerun"
    char const* exposed; // of those, the ones whose exposure is not "carousel"
    char const* accepted;
    char const* target;
    char const* found; // "" for none
};

class backsteps : public cursor, public ::testing::WithParamInterface<backstep_case> {};

TEST_P(backsteps, find_the_nearest_rerun_entry_before_the_target) {
    backstep_case const& b = GetParam();
    host->with_document([&](trevo::node const&) {
        // Walks through the letters up to the terminating zero, so a list without letters marks no
        // child.
        for (char const* n = b.reruns; *n; ++n) child(std::string(1, *n))->set_attribute("backstep", "rerun");
        for (char const* n = b.exposed; *n; ++n) child(std::string(1, *n))->set_attribute("exposure", "off");
    });
    with_cursor([&](child_cursor& c) {
        // The return value and the recorded target have to agree: a search that finds nothing
        // returns false and leaves no target behind.
        EXPECT_EQ(c.backstep(child(b.target), "exposure", accepting(b.accepted)), *b.found != 0);
        EXPECT_EQ(name_of(c.backstep_target()), *b.found ? b.found : "null");
    });
}

// With A and B marked, the search from C stops at B, and goes on to A only if the predicate
// refuses B. It does not wrap, so from A it finds nothing although B and C are marked. A mark on
// the target C itself ends the search even though A would qualify.
INSTANTIATE_TEST_SUITE_P(
    cases, backsteps,
    ::testing::Values(backstep_case{"nearest", "AB", "", "ABC", "C", "B"},
                      backstep_case{"passes_plain_children", "A", "", "ABC", "C", "A"},
                      backstep_case{"not_taking_part", "B", "B", "ABC", "C", ""},
                      backstep_case{"refused_by_the_predicate", "AB", "", "AC", "C", "A"},
                      backstep_case{"none_before_the_first", "BC", "", "ABC", "A", ""},
                      backstep_case{"target_marked_aborts", "AC", "", "ABC", "C", ""}),
    [](auto const& info) { return std::string(info.param.name); });

// The table checks only that no target is found in this case. The log line tells the abort apart
// from a search that ran out of children.
TEST_F(cursor, a_target_marked_rerun_logs_the_aborted_back_step) {
    host->with_document([&](trevo::node const&) { child("B")->set_attribute("backstep", "rerun"); });
    with_cursor([&](child_cursor& c) { EXPECT_FALSE(c.backstep(child("B"), "exposure", accepting("ABC"))); });
    EXPECT_TRUE(host->log_contains("Back stepping aborted. backstep_from marked with backstep=\"rerun\"\n"));
}

} // namespace
} // namespace tollary::plugin::testing
