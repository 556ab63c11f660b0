/*
 * Checks that filter elements written as XML become trees of filter objects, and that these trees
 * decide whether a node is used and in which window of time. The tests parse small elements below
 * the fixture's root, build a filter from them, and ask use_node or next_use with one context
 * item. Two ways of building are covered: the node_filter constructor, which looks for a
 * use_child_if, and create_child_filter_for_node, which takes the filter element itself. Errors
 * are checked through the captured output, where refused children go to the log and evaluation
 * errors to standard error. References find their filters by path, so they depend on the parsed
 * elements being placed in the document.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine_fixture.hpp"
#include "sequencer/node_filter.hpp"
#include "sequencer/node_filters.hpp"
#include "sequencer/testing/hang_guard.hpp"
#include "sequencer/timealign.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::schedule::testing {
namespace {

// The cases are written against one candidate: attribute a is 1, attribute b is present but empty,
// and the child p holds the text v.
class node_filters : public engine_fixture {
protected:
    node_filters() {
        candidate = xml("<c a='1' b=''><p>v</p></c>");
        context = item(seq, root, at(0));
    }

    // The element read from the text, placed below the root.
    trevo::node xml(std::string const& text) {
        trevo::node e = trevo::treeutil::xml_to_element(doc(), text);
        // A failed expectation does not end the function, so the insertion below is guarded
        // against a null element.
        EXPECT_TRUE(e) << text;
        // Inserting before the null node appends, so elements stay in the order in which a test
        // parsed them.
        if (e) root->insert_before(e, trevo::node::null);
        return e;
    }
    bool uses(node_filter const& f, trevo::node const& n) const { return f.use_node(context, n, at(0)); }

    captured_output output;
    trevo::node candidate;
    item context;
};

// -- building ----------------------------------------------------------------

struct construction_case {
    // Also becomes part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    char const* name;
    char const* element;    // built with the node_filter constructor
    char const* class_name; // of the resulting tree
    bool uses_candidate;    // <c a="1" b=""><p>v</p></c>
    char const* err;        // standard error while building and evaluating
    char const* log;        // standard log stream
};

// GoogleTest prints a parameter through this operator; without it a failure would show the bytes
// of the struct.
std::ostream& operator<<(std::ostream& out, construction_case const& c) { return out << c.name; }

// Uses WithParamInterface because the fixture already derives from the test class; TestWithParam
// would bring in a second test base.
class filter_construction : public node_filters, public ::testing::WithParamInterface<construction_case> {};

TEST_P(filter_construction, builds_the_tree_of_the_element) {
    auto const& c = GetParam();
    node_filter f(xml(c.element));
    EXPECT_EQ(f.get_filter_class_name(), c.class_name);
    EXPECT_EQ(uses(f, candidate), c.uses_candidate);
    // Both streams are compared whole, after building and one evaluation, so an unexpected extra
    // message fails the case too.
    EXPECT_EQ(output.err(), c.err);
    EXPECT_EQ(output.log(), c.log);
}

// The count is taken before the child is added: one is there already and one is the limit. The
// refused child is left out and the first stays, so `not` of `never` still answers yes.
char const* const not_refusal =
    "Filter type 'not' did not accept the child, giving the following error: The filter 'not_node' has '1' child "
    "nodes, can contain max '1' children.\n";
// Only filter elements count as children here; the name and value operands do not, which is why
// the count is 0.
char const* const has_attribute_refusal =
    "Filter type 'has_attribute' did not accept the child, giving the following error: The filter 'has_attribute' "
    "has '0' child nodes, can contain max '0' children.\n";

// An element without a use_child_if gives `always`, but a use_child_if without a usable filter
// gives `never`: empty, holding only text, an unknown element, or two filters. An entry found by
// its name attribute is still refused if its tag is not use_child_if. For has_attribute without a
// value the attribute must not be empty, so b fails; with an empty value a missing attribute
// matches. A filter placed inside path_value_is is ignored without a message, while has_attribute
// logs its refusal.
INSTANTIATE_TEST_SUITE_P(
    elements, filter_construction,
    ::testing::Values(
        construction_case{"no_filter_child", "<e><x/></e>", "always", true, "", ""},
        construction_case{"empty_root", "<e><use_child_if/></e>", "never", false, "", ""},
        construction_case{"text_only", "<e><use_child_if>yes</use_child_if></e>", "never", false, "", ""},
        construction_case{"unknown_element", "<e><use_child_if><maybe/></use_child_if></e>", "never", false, "",
                          ""},
        construction_case{"two_filters", "<e><use_child_if><and/><or/></use_child_if></e>", "never", false,
                          "The specified filter is invalid; Supports 1 child.Has '2'\n", ""},
        construction_case{"root_with_another_tag", "<e><x name='use_child_if'><and/></x></e>", "never", false,
                          "Invalid root node for filter: 'x'. Must be 'use_child_if'.\n", ""},
        construction_case{"root_itself", "<use_child_if><never/></use_child_if>", "never", false, "", ""},
        construction_case{"never", "<e><use_child_if><never/></use_child_if></e>", "never", false, "", ""},
        construction_case{"always", "<e><use_child_if><always/></use_child_if></e>", "always", true, "", ""},
        construction_case{"empty_and", "<e><use_child_if><and/></use_child_if></e>", "and_node", true, "", ""},
        construction_case{"empty_or", "<e><use_child_if><or/></use_child_if></e>", "or_node", false, "", ""},
        construction_case{"empty_not", "<e><use_child_if><not/></use_child_if></e>", "not_node", false, "", ""},
        construction_case{"not_refuses_a_second_child",
                          "<e><use_child_if><not><never/><always/></not></use_child_if></e>", "not_node", true, "",
                          not_refusal},
        construction_case{"or_of_two", "<e><use_child_if><or><never/><always/></or></use_child_if></e>", "or_node",
                          true, "", ""},
        construction_case{"and_of_two", "<e><use_child_if><and><always/><never/></and></use_child_if></e>",
                          "and_node", false, "", ""},
        construction_case{"leaf_refuses_children", "<e><use_child_if><always><never/></always></use_child_if></e>",
                          "always", true, "",
                          "Filter type 'always' did not accept the child, giving the following error: The filter "
                          "'always' has '0' child nodes, can contain max '0' children.\n"},
        construction_case{"attribute_set", "<use_child_if><has_attribute><name>a</name></has_attribute></use_child_if>", "has_attribute", true,
                          "", ""},
        construction_case{"attribute_empty", "<use_child_if><has_attribute><name>b</name></has_attribute></use_child_if>", "has_attribute",
                          false, "", ""},
        construction_case{"attribute_value", "<use_child_if><has_attribute><name>a</name><value>1</value></has_attribute></use_child_if>",
                          "has_attribute", true, "", ""},
        construction_case{"attribute_other_value", "<use_child_if><has_attribute><name>a</name><value>2</value></has_attribute></use_child_if>",
                          "has_attribute", false, "", ""},
        construction_case{"attribute_missing_equals_empty_value",
                          "<use_child_if><has_attribute><name>missing</name><value/></has_attribute></use_child_if>", "has_attribute", true, "",
                          ""},
        construction_case{"attribute_refuses_a_filter",
                          "<use_child_if><has_attribute><name>a</name><always/><value>1</value></has_attribute></use_child_if>", "has_attribute",
                          true, "", has_attribute_refusal},
        construction_case{"element_type", "<use_child_if><is_element_type><name>c</name></is_element_type></use_child_if>", "is_element_type",
                          true, "", ""},
        construction_case{"other_element_type", "<use_child_if><is_element_type><name>d</name></is_element_type></use_child_if>",
                          "is_element_type", false, "", ""},
        construction_case{"path_value", "<use_child_if><path_value_is><path>p</path><value>v</value><never/></path_value_is></use_child_if>",
                          "path_value_is", true, "", ""},
        construction_case{"path_without_node", "<use_child_if><path_value_is><path>q</path><value>v</value></path_value_is></use_child_if>",
                          "path_value_is", false, "path_value_is filter: No node at path q\n", ""},
        construction_case{"path_missing", "<use_child_if><path_value_is><value>v</value></path_value_is></use_child_if>", "path_value_is",
                          false, "path_value_is filter: No path specified.\n", ""},
        construction_case{"path_value_missing", "<use_child_if><path_value_is><path>p</path></path_value_is></use_child_if>", "path_value_is",
                          false, "path_value_is filter: No value specified.\n", ""},
        construction_case{"timealign_refuses_children", "<use_child_if><timealign><always/></timealign></use_child_if>", "timealign_filter",
                          true, "",
                          "Filter type 'timealign' did not accept the child, giving the following error: The "
                          "timealign filter may not contain children.\n"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(node_filters, a_null_node_builds_always_and_a_null_handle_uses_everything) {
    // The constructor turns a null node into a real `always` filter; create_child_filter_for_node,
    // further down, returns a null handle for the same input.
    EXPECT_EQ(node_filter(trevo::node()).get_filter_class_name(), "always");
    node_filter none;
    EXPECT_TRUE(none.is_null());
    EXPECT_EQ(none.get_filter_class_name(), "null");
    EXPECT_TRUE(uses(none, candidate));
    // The window of a null handle opens at the moment asked about and has no end, which agrees
    // with its using everything.
    auto const [start, end] = none.next_use(context, candidate, at(3));
    EXPECT_EQ(start.when, at(3));
    EXPECT_FALSE(start.infinite);
    EXPECT_TRUE(end.infinite);
    EXPECT_TRUE(create_child_filter_for_node(trevo::node()).is_null());
    // An unknown element gives a null handle here, and a null handle uses everything. Inside a
    // use_child_if the same element ends as `never`, so the two ways of building must not be
    // swapped.
    EXPECT_TRUE(create_child_filter_for_node(xml("<maybe><always/></maybe>")).is_null());
}

TEST_F(node_filters, operands_are_read_at_every_evaluation) {
    trevo::node e = xml("<has_attribute><name>a</name><value>1</value></has_attribute>");
    node_filter f(create_child_filter_for_node(e));
    EXPECT_TRUE(uses(f, candidate));
    // The filter keeps reading its element, so a changed operand counts at the next evaluation
    // without building the filter again: the value 2 no longer matches a='1' until the candidate
    // changes as well.
    trevo::treeutil::set_simple_text(trevo::treeutil::get_entry(e, "value"), "2");
    EXPECT_FALSE(uses(f, candidate));
    candidate->set_attribute("a", "2");
    EXPECT_TRUE(uses(f, candidate));
}

TEST_F(node_filters, has_context_compares_the_items_variable) {
    node_filter f(create_child_filter_for_node(xml("<has_context><name>mode</name><value>live</value></has_context>")));
    // Without a value operand it is enough that the variable is set, so this filter still answers
    // yes when mode becomes test, while the one that wants live answers no.
    node_filter set(create_child_filter_for_node(xml("<has_context><name>mode</name></has_context>")));
    EXPECT_FALSE(uses(f, candidate));
    EXPECT_FALSE(uses(set, candidate));
    context.set_variable("mode", "live");
    EXPECT_TRUE(uses(f, candidate));
    EXPECT_TRUE(uses(set, candidate));
    context.set_variable("mode", "test");
    EXPECT_FALSE(uses(f, candidate));
    EXPECT_TRUE(uses(set, candidate));
}

TEST_F(node_filters, a_null_item_reads_the_operands_as_plain_text) {
    node_filter f(create_child_filter_for_node(xml("<has_attribute><name>a</name><value>1</value></has_attribute>")));
    // The operands need no item to be read: they come out as a and 1 and match the candidate's
    // a='1'.
    EXPECT_TRUE(f.use_node(item(), candidate, at(0)));
}

TEST_F(node_filters, both_filters_leaves_out_null_handles) {
    node_filter never_used(create_child_filter_for_node(xml("<never/>")));
    node_filter both = both_filters(never_used, node_filter());
    EXPECT_EQ(both.get_filter_class_name(), "and_node");
    // The count is what shows that the null handle was left out. Added as a child it would use
    // everything and so not change the answer of the `and`.
    EXPECT_EQ(both.impl()->children.size(), 1u);
    EXPECT_FALSE(uses(both, candidate));
    EXPECT_TRUE(uses(both_filters(node_filter(), node_filter()), candidate));
}

// -- references --------------------------------------------------------------

TEST_F(node_filters, a_ref_resolves_once_the_path_exists_and_keeps_the_filter) {
    node_filter f(xml("<e><use_child_if><ref>/filters/live</ref></use_child_if></e>"));
    EXPECT_EQ(f.get_filter_class_name(), "ref_node_filter");
    EXPECT_FALSE(uses(f, candidate));
    // The path is looked up again at each evaluation until it is found, and each failed lookup
    // prints its own line, hence two lines below.
    EXPECT_FALSE(uses(f, candidate));
    EXPECT_EQ(output.err(), "node filter ref-ed path not found: \"/filters/live\"\n"
                            "node filter ref-ed path not found: \"/filters/live\"\n");

    // Nothing is rebuilt: placing the element at the path is enough for the next evaluation to
    // find it.
    trevo::node filters = xml("<filters><is_element_type name='live'><name>c</name></is_element_type></filters>");
    EXPECT_TRUE(uses(f, candidate));
    auto* ref = dynamic_cast<ref_node_filter*>(f.impl());
    ASSERT_TRUE(ref);
    // Read after the evaluation above, which is what resolved the reference.
    node_filter kept = ref->get_referred_filter();
    EXPECT_EQ(kept.get_filter_class_name(), "is_element_type");
    // Kept: removing the referred element changes nothing.
    filters->remove_child(filters->first_child());
    EXPECT_TRUE(uses(f, candidate));
    // The same object as before the removal, so the path was not looked up a second time.
    EXPECT_EQ(ref->get_referred_filter().impl(), kept.impl());
}

TEST_F(node_filters, a_ref_without_a_text_child_uses_nothing) {
    node_filter f(xml("<e><use_child_if><ref><always/></ref></use_child_if></e>"));
    // The path has to be the text of the ref. An element in its place is not taken as a filter,
    // even an `always`, and the answer is no.
    EXPECT_FALSE(uses(f, candidate));
    EXPECT_EQ(output.err(), "node filter has non-text child\n");
}

TEST_F(node_filters, a_ref_to_an_element_that_is_no_filter_uses_everything) {
    xml("<filters><maybe name='x'/></filters>");
    node_filter f(xml("<e><use_child_if><ref>/filters/x</ref></use_child_if></e>"));
    EXPECT_TRUE(uses(f, candidate));
    // The path was found, but its element makes no filter, so the reference holds a null handle,
    // and that uses everything. A path that is not found answers no instead.
    EXPECT_TRUE(dynamic_cast<ref_node_filter*>(f.impl())->get_referred_filter().is_null());
}

TEST_F(node_filters, references_that_lead_back_into_themselves_end_with_an_error) {
    // loop refers to itself through an `and`; a and b refer to each other.
    xml("<filters><and name='loop'><always/><ref>/filters/loop</ref></and>"
        "<or name='a'><ref>/filters/b</ref></or><not name='b'><ref>/filters/a</ref></not></filters>");
    struct {
        char const* path;
        // The reference back into the filter element being evaluated answers
        // as `never`: /filters/a's inside b, /filters/b's inside a.
        bool uses;
    } const cases[] = {{"/filters/loop", false}, {"/filters/a", true}, {"/filters/b", true}};
    // Traced by hand: loop is `always` and `never`, so no. From a, b is `not` of `never`, so yes,
    // and a's `or` passes it on. From b, a is an `or` over `never`, so no, and the `not` turns it
    // into yes.
    for (auto const& c : cases) {
        node_filter f(xml(std::string("<e><use_child_if><ref>") + c.path + "</ref></use_child_if></e>"));
        // Cleared so that the message found below belongs to this path.
        output.clear();
        EXPECT_EQ(uses(f, candidate), c.uses) << c.path;
        EXPECT_NE(output.err().find("node filter ref leads back to itself: /"), std::string::npos) << c.path;
        output.clear();
        auto const [start, end] = f.next_use(context, candidate, at(1));
        // The window must agree with the answer: a filter that is not used has no start. The `and`
        // in loop takes over the infinite start of the inner reference, while the `not` in b swaps
        // the ends and so gives a finite one.
        EXPECT_EQ(start.infinite, !c.uses) << c.path;
        // Told at its first evaluation only.
        EXPECT_EQ(output.err(), "") << c.path;
    }
}

TEST_F(node_filters, references_that_fan_out_back_into_their_filter_end_at_once_told_once_each) {
    // Twelve references back into the `or` that holds them: followed as
    // written, each evaluation would walk every order of them.
    std::string fan;
    // The twelve references are identical, so the filter has to count them by their own elements
    // and not by path to report each one.
    for (int k = 0; k < 12; ++k) fan += "<ref>/filters/fan</ref>";
    xml("<filters><or name='fan'>" + fan + "</or></filters>");
    node_filter f(xml("<e><use_child_if><ref>/filters/fan</ref></use_child_if></e>"));
    // Lives until the end of the test, so it covers the second evaluation as well.
    hang_guard const guard("the evaluation of twelve references back into their filter");
    EXPECT_FALSE(uses(f, candidate));
    // Counts over everything captured so far, as the output is not cleared in this test. A second
    // result of 12 therefore means that the second evaluation printed nothing new.
    auto const told = [&] {
        std::string const err = output.err();
        std::size_t n = 0;
        // Searching on from at + 1 steps past the match just counted; from at it would be found
        // again without end.
        for (std::size_t at = err.find("leads back"); at != std::string::npos; at = err.find("leads back", at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(told(), 12u) << output.err();
    EXPECT_FALSE(uses(f, candidate));
    EXPECT_EQ(told(), 12u);
}

TEST_F(node_filters, references_fanning_out_level_after_level_end_each_evaluation_told_once) {
    // Two references a level to the next over 40 levels, the last a
    // `never`: followed as written, one evaluation would take 2^40 steps.
    std::string levels;
    // Level k holds two references to level k + 1: f0 points twice to f1, and f39 twice to f40.
    // Because f40 answers no, an `or` cannot settle on its first reference and has to follow both.
    for (int k = 0; k < 40; ++k) {
        std::string const next = "<ref>/filters/f" + std::to_string(k + 1) + "</ref>";
        levels += "<or name='f" + std::to_string(k) + "'>" + next + next + "</or>";
    }
    xml("<filters>" + levels + "<never name='f40'/></filters>");
    node_filter f(xml("<e><use_child_if><ref>/filters/f0</ref></use_child_if></e>"));
    hang_guard const guard("the evaluation of references fanning out over 40 levels");
    auto const told = [&] {
        std::string const err = output.err();
        // The limit is part of the message, so changing the limit means changing this text.
        std::string const line = "node filter refs followed more than 1000000 times in one evaluation at: /";
        std::size_t n = 0;
        for (std::size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++n;
        return n;
    };
    // Giving up counts as no, which is also what the full walk would have answered.
    EXPECT_FALSE(uses(f, candidate));
    EXPECT_EQ(told(), 1u) << output.err().substr(0, 2000);
    // Asking for the window is an evaluation of its own and reports the limit again, bringing the
    // total to 2. A reference back into itself differs: it is told once and then stays silent.
    EXPECT_TRUE(f.next_use(context, candidate, at(1)).first.infinite);
    EXPECT_EQ(told(), 2u);
}

// -- windows -----------------------------------------------------------------

// A filter with a fixed window, for the combinations.
class fixed_window : public node_filter_impl {
public:
    fixed_window(use_time start, use_time end) : start_(start), end_(end) {}
    // Derived from the start, so that the answer and the window cannot disagree.
    bool use_node(item, trevo::node, moment) override { return !start_.infinite; }
    // The moment asked about is ignored, so the numbers in a case are exactly what the combination
    // gets from its children.
    use_window next_use(item, trevo::node, moment) override { return {start_, end_}; }

private:
    use_time start_, end_;
};

struct window_case {
    char const* name;
    char const* combination; // "or", "and", "not"
    std::vector<std::pair<int, int>> children; // seconds; -1 for infinite
    // Start and end in the same coding as the children. A 10 here is often the moment the test
    // asks about.
    std::pair<int, int> expected;
};

std::ostream& operator<<(std::ostream& out, window_case const& c) { return out << c.name; }

class filter_windows : public node_filters, public ::testing::WithParamInterface<window_case> {
protected:
    // Turns a number from the table into a use_time; any negative number means infinite, so a case
    // cannot describe a time before at(0).
    use_time seconds(int s) const { return s < 0 ? use_time::infinity() : use_time(at(s)); }
};

TEST_P(filter_windows, combine_their_childrens_windows) {
    auto const& c = GetParam();
    node_filter f(create_child_filter_for_node(xml(std::string("<") + c.combination + "/>")));
    // The children are added to the built filter directly, since a fixed window has no XML form.
    for (auto const& [start, end] : c.children)
        f.impl()->add_child(node_filter(new fixed_window(seconds(start), seconds(end))));
    // Asked at second 10, which is the finite end when nothing is used and the start of an `and`
    // without children.
    auto const [start, end] = f.next_use(context, candidate, at(10));
    use_time const want_start = seconds(c.expected.first), want_end = seconds(c.expected.second);
    EXPECT_EQ(start.infinite, want_start.infinite);
    EXPECT_EQ(end.infinite, want_end.infinite);
    // The time of an infinite value means nothing, so it is compared for finite values only.
    if (!start.infinite) {
        EXPECT_EQ(start.when, want_start.when);
    }
    if (!end.infinite) {
        EXPECT_EQ(end.when, want_end.when);
    }
}

// `or` takes the earliest start and the latest end: 30 to 40 with 20 to 35 gives 20 to 40. `and`
// takes the latest start and the earliest end, here 30 to 35. A child that is not used does not
// hold back an `or`, but makes an `and` infinite at the start. `not` swaps the two, so 30 to 40
// becomes 40 to 30: the end may lie before the start, and code reading a window must not assume
// their order.
INSTANTIATE_TEST_SUITE_P(
    combinations, filter_windows,
    ::testing::Values(window_case{"or_without_children", "or", {}, {-1, 10}},
                      window_case{"or_earliest_start_latest_end", "or", {{30, 40}, {20, 35}}, {20, 40}},
                      window_case{"or_infinite_end_wins", "or", {{30, 40}, {20, -1}}, {20, -1}},
                      window_case{"or_skips_infinite_starts", "or", {{-1, 10}, {25, 40}}, {25, 40}},
                      window_case{"and_without_children", "and", {}, {10, -1}},
                      window_case{"and_latest_start_earliest_end", "and", {{30, 40}, {20, 35}}, {30, 35}},
                      window_case{"and_infinite_start_wins", "and", {{-1, 10}, {20, 35}}, {-1, 10}},
                      window_case{"not_without_child", "not", {}, {-1, 10}},
                      window_case{"not_swaps", "not", {{30, 40}}, {40, 30}}),
    [](auto const& info) { return std::string(info.param.name); });

// The infinite flag decides before the times are looked at, so a finite time, however late, is
// less than an infinite one.
TEST(use_times, infinite_values_are_greater_than_finite_ones) {
    use_time const early(moment(kerrow::time::from_seconds(1))), late(moment(kerrow::time::from_seconds(2)));
    use_time const inf, inf2 = use_time::infinity();
    EXPECT_TRUE(early < late);
    EXPECT_TRUE(early < inf);
    EXPECT_FALSE(inf < early);
    EXPECT_TRUE(inf > early);
    EXPECT_TRUE(late > early);
    EXPECT_FALSE(early > inf);
    EXPECT_TRUE(early <= early);
    EXPECT_TRUE(early >= early);
    EXPECT_TRUE(inf >= early);
    EXPECT_FALSE(early >= inf);
    // Two infinite values: neither is less, greater-than holds both ways.
    EXPECT_FALSE(inf < inf2);
    EXPECT_FALSE(inf2 < inf);
    // Each operator is still consistent with its opposite: `<=` is the negation of `>`, and `>=`
    // that of `<`. But `>` holds between infinite values in both directions, so it is no strict
    // ordering and must not be given to a sort; `<` can be.
    EXPECT_TRUE(inf > inf2);
    EXPECT_TRUE(inf2 > inf);
    EXPECT_FALSE(inf <= inf2);
    EXPECT_TRUE(inf >= inf2);
    // An infinite value carries time zero, which read alone would look like the earliest time. The
    // infinite flag has to be checked before the time is used.
    EXPECT_EQ(inf.when, moment(kerrow::time::zero));
    std::ostringstream text;
    text << inf << " " << early;
    EXPECT_EQ(text.str(), "never 1970-01-01T00:00:01.000000000Z");
}

} // namespace
} // namespace tollary::schedule::testing

// A plug-in's own filter class, named without its namespaces.
namespace some_plugin::inner {
// Overrides use_node alone, so the base class must go on providing a next_use for filters like
// this to compile.
class plugin_filter : public tollary::schedule::node_filter_impl {
public:
    bool use_node(tollary::schedule::item, tollary::trevo::node, tollary::schedule::moment) override { return true; }
};
} // namespace some_plugin::inner

// The class sits two namespaces deep and outside the engine's own, so cutting off one fixed prefix
// would not pass: the name has to start after the last namespace.
TEST(node_filter_names, drop_the_namespaces) {
    tollary::schedule::node_filter f(new some_plugin::inner::plugin_filter());
    EXPECT_EQ(f.get_filter_class_name(), "plugin_filter");
}
