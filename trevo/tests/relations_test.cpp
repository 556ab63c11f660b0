/*
 * Runs the tree queries of treeutil against small trees: climbing to a root, ancestry, siblings,
 * subtree walks, reference paths, scratch nodes and a handler's log level. Every test builds its
 * own document, so removing or adding nodes in one cannot disturb another. The case tables hold
 * functions that pick nodes, because the nodes exist only once the test body has built its tree.
 * Much of what is pinned down is how bad input is treated, which differs by function: some give a
 * null node or false for null, others throw.
 */
#include "trevo/treeutil/relations.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "treeutil_test_support.hpp"
#include "trevo/document_lock.hpp"

namespace {

using namespace trevo_test;
using namespace tollary::trevo::treeutil;

// The climb stops at the root element and does not go on to the document, which counts as a root
// only when asked about itself. In a detached tree the answer is its topmost element, here top for
// below.
TEST(relations, root_of_tree) {
    tree t;
    node child = t.element("c", t.root);
    node grandchild = t.element("g", child);
    EXPECT_EQ(get_root_of_tree(grandchild), t.root);
    EXPECT_EQ(get_root_of_tree(t.root), t.root);
    EXPECT_EQ(get_root_of_tree(t.doc.as_node()), t.doc.as_node());
    node top = t.element("top");
    node below = t.element("below", top);
    EXPECT_EQ(get_root_of_tree(below), top);
    EXPECT_TRUE(has_same_root(grandchild, child));
    EXPECT_FALSE(has_same_root(grandchild, below));
    node lone_text = t.text("x");
    EXPECT_EQ(get_root_of_tree(lone_text), lone_text);
    node text = t.text("y", child);
    // A text is accepted only while it stands alone and is its own root. Below an element it makes
    // the query throw, in either argument position that leads to it.
    EXPECT_THROW(get_root_of_tree(text), trevo_error);
    EXPECT_THROW(has_same_root(child, text), trevo_error);
    EXPECT_THROW(get_root_of_tree(node::null), wrong_node_type);
}

// root: a (b, text "t"), ref elements added per test; detached: loose (c).
struct relation_tree : tree {
    // The initializers run in declaration order and after the base has made root, so a parent has
    // to be declared above its children. Moving b above a would pass a node that is not built yet.
    node a = element("a", root);
    node b = element("b", a);
    node bt = text("t", a);
    node loose = element("loose");
    node c = element("c", loose);
};

// The children are the text a at index 0, the element e at 1, and the texts b and c at 2 and 3.
// Index 4 is thus the first one past the end and gives null, as does -1.
TEST(relations, children_by_index_and_nontext_siblings) {
    tree t;
    node const n = t.element("n", t.root);
    add_children(t, n, "t:a,e,t:b,t:c");
    node const first(n->first_child());
    node const e(first->next_sibling());
    node const last(n->last_child());

    EXPECT_EQ(get_child_by_index(n, 0), first) << "text nodes count";
    EXPECT_EQ(get_child_by_index(n, 1), e);
    EXPECT_EQ(get_child_by_index(n, 3), last);
    EXPECT_EQ(get_child_by_index(n, 4), node::null);
    EXPECT_EQ(get_child_by_index(n, -1), node::null);
    EXPECT_EQ(get_child_by_index(node::null, 0), node::null);

    EXPECT_EQ(get_first_nontext_sibling(first), e);
    EXPECT_EQ(get_first_nontext_sibling(e), e) << "starts with the node itself";
    EXPECT_EQ(get_first_nontext_sibling(last), node::null);
    EXPECT_EQ(get_first_nontext_sibling(node::null), node::null);
    // The same search has to accept a const_node and the plain pointer that first_child returns,
    // and a const_node argument gives a result comparable with const_node.
    EXPECT_EQ(get_first_nontext_sibling(const_node(first)), const_node(e));
    EXPECT_EQ(get_first_nontext_sibling(n->first_child()), e);
    // Going back from c, the text b is passed over and e is found. Before the first text there is
    // nothing, so the result is null.
    EXPECT_EQ(get_previous_nontext_sibling(last), e);
    EXPECT_EQ(get_previous_nontext_sibling(first), node::null);
    EXPECT_EQ(get_previous_nontext_sibling(const_node(last)), const_node(e));
    EXPECT_EQ(get_previous_nontext_sibling(n->last_child()), e);
}

// The two queries take the same pair in opposite order. Their answers differ in one row only: a
// node is not its own ancestor, yet is_parent_of accepts it as its own parent. Otherwise
// is_parent_of reaches over several levels, as from root to the text bt two levels below.
struct ancestry_case {
    char const* title;
    std::function<node(relation_tree&)> n;
    std::function<node(relation_tree&)> candidate;
    bool ancestor;  // is_ancestor(n, candidate)
    bool parent_of; // is_parent_of(candidate, n)
};

class ancestry : public testing::TestWithParam<ancestry_case> {};

TEST_P(ancestry, climbs_parent_links) {
    relation_tree t;
    node const n = GetParam().n(t);
    node const candidate = GetParam().candidate(t);
    EXPECT_EQ(is_ancestor(n, candidate), GetParam().ancestor);
    EXPECT_EQ(is_parent_of(candidate, n), GetParam().parent_of);
}

// The document counts as an ancestor here, although get_root_of_tree stops below it. Null on
// either side gives false and does not throw. The titles become test names, so they must be unique
// and consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    cases, ancestry,
    testing::Values(
        ancestry_case{"itself", [](auto& t) { return t.b; }, [](auto& t) { return t.b; }, false, true},
        ancestry_case{"parent", [](auto& t) { return t.b; }, [](auto& t) { return t.a; }, true, true},
        ancestry_case{"root", [](auto& t) { return t.bt; }, [](auto& t) { return t.root; }, true, true},
        ancestry_case{"document", [](auto& t) { return t.b; }, [](auto& t) { return t.doc.as_node(); }, true, true},
        ancestry_case{"below", [](auto& t) { return t.a; }, [](auto& t) { return t.b; }, false, false},
        ancestry_case{"sibling", [](auto& t) { return t.b; }, [](auto& t) { return t.bt; }, false, false},
        ancestry_case{"other_tree", [](auto& t) { return t.c; }, [](auto& t) { return t.root; }, false, false},
        ancestry_case{"detached_top", [](auto& t) { return t.c; }, [](auto& t) { return t.loose; }, true, true},
        ancestry_case{"null_node", [](auto&) { return node(); }, [](auto& t) { return t.a; }, false, false},
        ancestry_case{"null_candidate", [](auto& t) { return t.a; }, [](auto&) { return node(); }, false, false}),
    [](auto const& info) { return std::string(info.param.title); });

TEST(relations, main_document_membership) {
    relation_tree t;
    EXPECT_TRUE(is_in_main_document(t.b));
    EXPECT_TRUE(is_in_main_document(t.root));
    EXPECT_FALSE(is_in_main_document(t.doc.as_node()));
    EXPECT_FALSE(is_in_main_document(t.c));
    // The handle t.b keeps the removed node usable, so the query can be put again to the same
    // node: membership follows the present links, not where the node was made.
    t.a->remove_child(t.b);
    EXPECT_FALSE(is_in_main_document(t.b));
    // bt is still below the root element, but a text is refused, whatever its place.
    EXPECT_THROW(is_in_main_document(t.bt), trevo_error);
    EXPECT_THROW(is_in_main_document(node::null), false_precondition);
}

// Unlike get_root_of_tree, this query answers for a text below an element and for null: both are
// simply not tops. The document and its root element both are.
struct top_case {
    char const* title;
    std::function<node(relation_tree&)> n;
    bool top;
};

class top_of_tree : public testing::TestWithParam<top_case> {};

TEST_P(top_of_tree, is_the_document_the_root_or_a_detached_top) {
    relation_tree t;
    EXPECT_EQ(is_top_of_tree(GetParam().n(t)), GetParam().top);
}

INSTANTIATE_TEST_SUITE_P(
    cases, top_of_tree,
    testing::Values(top_case{"document", [](auto& t) { return t.doc.as_node(); }, true},
                    top_case{"root_element", [](auto& t) { return t.root; }, true},
                    top_case{"detached_top", [](auto& t) { return t.loose; }, true},
                    top_case{"below_the_root", [](auto& t) { return t.a; }, false},
                    top_case{"text_below_the_root", [](auto& t) { return t.bt; }, false},
                    top_case{"below_a_detached_top", [](auto& t) { return t.c; }, false},
                    top_case{"null_node", [](auto&) { return node(); }, false}),
    [](auto const& info) { return std::string(info.param.title); });

// late is appended to root while b is being visited, so it lands behind extra and is met last. The
// walk therefore reads the sibling links as it goes and does not work from a list made at the
// start.
TEST(relations, execute_on_subtree_in_document_order) {
    relation_tree t;
    node const extra = t.element("extra", t.root);
    std::vector<std::string> seen;
    execute_on_subtree(t.root, [&](node const& n) {
        seen.push_back(name(n));
        // Children added while the walk runs are met when their turn comes.
        if (n == t.b) t.element("late", t.root);
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"/", "a", "b", "_", "extra", "late"}));

    // The calls are for a and b, which makes 2. Once b has been taken out, the walk cannot get
    // from it to the text behind it, so that text is not visited.
    int calls = 0;
    execute_on_subtree(t.a, [&](node const& n) {
        ++calls;
        if (n == t.b) t.a->remove_child(t.b); // the walk ends at a child that left
    });
    EXPECT_EQ(calls, 2);
    EXPECT_THROW(execute_on_subtree(t.root, boost::function<void(node const&)>()), boost::bad_function_call);
    EXPECT_THROW(execute_on_subtree(node::null, [](node const&) {}), false_precondition);
    (void)extra;
}

// ---------------------------------------------------------------------------
// References

struct reference_case {
    // The row gives the tag and the text of the reference element. A reference that finds nothing
    // is printed as "#".
    char const* title;
    char const* tag;
    char const* text;
    char const* found; // printed path
};

class simple_references : public testing::TestWithParam<reference_case> {};

// Paths start at the reference element itself, not at its parent: "inside" finds its own child,
// and "../target" first climbs to a.
TEST_P(simple_references, resolve_from_the_ref_element) {
    relation_tree t;
    node const target = t.element("target", t.a);
    t.element("own", t.element("nest", target));
    node const ref = t.element(GetParam().tag, t.a);
    // For the empty row no text node is added at all, so the reference has only the element child
    // inside.
    if (*GetParam().text) t.text(GetParam().text, ref);
    t.element("inside", ref);
    // Counted before the lookup and compared after it, since a path that leads nowhere must not
    // leave new entries below a.
    std::size_t const children = t.a->number_of_children();
    EXPECT_EQ(path(follow_simple_reference(ref)), GetParam().found);
    EXPECT_EQ(t.a->number_of_children(), children);
    (void)target;
}

// The last row has the same text as the first and differs only in its tag, which shows that the
// tag decides whether the path is followed.
INSTANTIATE_TEST_SUITE_P(cases, simple_references,
                         testing::Values(reference_case{"sibling", "ref", "../target", "/a/target"},
                                         reference_case{"absolute", "ref", "/a/b", "/a/b"},
                                         reference_case{"deeper", "ref", "../target/nest/own", "/a/target/nest/own"},
                                         reference_case{"relative_to_the_ref", "ref", "inside", "/a/ref/inside"},
                                         reference_case{"missing", "ref", "../nothing", "#"},
                                         reference_case{"empty", "ref", "", "#"},
                                         reference_case{"other_tag", "reference", "../target", "#"}),
                         [](auto const& info) { return std::string(info.param.title); });

TEST(references, follow_null_and_missing_area_entry) {
    relation_tree t;
    EXPECT_EQ(follow_simple_reference(node::null), node::null);
    node const ref = t.element("ref", t.root);
    t.text("/config/nothing_here", ref);
    EXPECT_EQ(follow_simple_reference(ref), node::null);
    EXPECT_EQ(get_entry(t.root, "config"), node::null) << "a lookup creates nothing";
}

// The result is the deepest existing node on the path, and the remainder is what is left behind
// it, without a slash: "/a/x/y/z" stops at a and leaves "x/y/z". If not even the first step
// exists, the document is returned and the whole path stays, slash included. A relative or empty
// path gives no node and an empty remainder.
TEST(references, topmost_node_along_a_path) {
    relation_tree t;
    struct topmost_case {
        std::string path;
        std::string found;
        std::string remainder;
    };
    for (auto const& c : std::vector<topmost_case>{{"/a/b/c", "/a/b", "c"},
                                                   {"/a/x/y/z", "/a", "x/y/z"},
                                                   {"/a", "/a", ""},
                                                   {"/", "/", ""},
                                                   {"/nothing", "#document", "/nothing"},
                                                   {"a/b", "#", ""},
                                                   {"", "#", ""}}) {
        // Filled beforehand so that the rows expecting an empty remainder show that it is
        // overwritten, not just left alone.
        std::string remainder = "left over";
        EXPECT_EQ(path(find_topmost_node(t.doc, c.path, remainder)), c.found) << c.path;
        EXPECT_EQ(remainder, c.remainder) << c.path;
    }
    std::string remainder;
    EXPECT_THROW(find_topmost_node(document(), "/a", remainder), false_precondition);
}

// Checks the form only, 20 characters from a to z. That names differ is checked by the tests that
// draw them.
bool is_scratch_name(std::string const& s) {
    if (s.size() != 20) return false;
    for (char ch : s)
        if (ch < 'a' || ch > 'z') return false;
    return true;
}

TEST(scratch_entries, fresh_internal_nodes_are_new_and_distinct) {
    tree t;
    node const first = get_fresh_internal_node(t.doc);
    node const second = get_fresh_internal_node(t.doc);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    node const area = get_entry(t.root, "/qtol_internal");
    ASSERT_TRUE(area);
    EXPECT_EQ(area->get_attribute("backing"), "transient");
    for (node const& n : {first, second}) {
        EXPECT_EQ(n->parent(), area.get());
        EXPECT_EQ(n->name(), "entry");
        EXPECT_EQ(n->number_of_children(), 0u);
        EXPECT_TRUE(is_scratch_name(n->get_entry_name())) << n->get_entry_name();
    }
    EXPECT_NE(first->get_entry_name(), second->get_entry_name());

    // The mark is wiped by hand and has to be back after one more call, so it cannot depend on the
    // area having just been created.
    area->set_attribute("backing", "");
    get_fresh_internal_node(t.doc);
    EXPECT_EQ(area->get_attribute("backing"), "transient") << "marked on every call";

    scoped_document empty;
    node const in_empty = get_fresh_internal_node(empty.document());
    EXPECT_EQ(path(in_empty), "/qtol_internal/" + in_empty->get_entry_name());
}

// Each worker draws on its own document and writes only to its own set. The vector has its full
// size before the first thread starts, so no element moves, and the sets are read only after the
// join. A name drawn twice by one worker would leave its set below 200; names of different workers
// are not compared.
TEST(scratch_entries, drawn_on_many_documents_at_once) {
    constexpr int threads = 6;
    constexpr int per_thread = 200;
    std::vector<std::set<std::string>> names(threads);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        // The index is captured by value because the loop goes on changing i while the workers
        // run.
        workers.emplace_back([&names, i] {
            scoped_document scope;
            document doc = scope.document();
            document_lock lock(doc);
            for (int k = 0; k < per_thread; ++k) names[i].insert(get_fresh_internal_node(doc)->get_entry_name());
        });
    }
    for (auto& w : workers) w.join();
    for (auto const& set : names) {
        EXPECT_EQ(set.size(), static_cast<std::size_t>(per_thread));
        for (auto const& s : set) EXPECT_TRUE(is_scratch_name(s)) << s;
    }
}

// ---------------------------------------------------------------------------
// Handler log level

struct log_level_case {
    // The level alone does not tell success from failure, since "-3" is a valid setting. Rows that
    // are reported expect -1 together with the message.
    char const* text;
    int level;
    bool reported;
};

class handler_log_level : public testing::TestWithParam<log_level_case> {};

// The message must repeat the value exactly as it was entered, and a valid value must print
// nothing. Even an empty text is a setting that is present and gets reported.
TEST_P(handler_log_level, reads_a_plain_decimal) {
    tree t;
    node const handler = t.element("handler", t.root);
    node const setting = acquire_entry(handler, "log_level");
    t.text(GetParam().text, setting);
    capture_stream err(std::cerr);
    EXPECT_EQ(get_log_level_from_handler_settings(handler), GetParam().level);
    if (GetParam().reported) {
        EXPECT_EQ(err.text(), std::string("Invalid actor specific log_level setting:\n  Path: /handler/log_level\n"
                                          "  Value: ") +
                                  GetParam().text + "\n");
    } else {
        EXPECT_EQ(err.text(), "");
    }
}

// One sign and trailing white space are accepted, leading white space is not. "5 x" fails because
// more than white space follows the digits. The largest 32-bit int still passes, while 99999999999
// does not fit and is reported instead of being cut down to the limit.
INSTANTIATE_TEST_SUITE_P(cases, handler_log_level,
                         testing::Values(log_level_case{"50", 50, false}, log_level_case{"50 ", 50, false},
                                         log_level_case{"7\n", 7, false}, log_level_case{"-3", -3, false},
                                         log_level_case{"+7", 7, false}, log_level_case{"0", 0, false},
                                         log_level_case{"2147483647", 2147483647, false},
                                         log_level_case{" 50", -1, true}, log_level_case{"abc", -1, true},
                                         log_level_case{"5x", -1, true}, log_level_case{"5 x", -1, true},
                                         log_level_case{"", -1, true}, log_level_case{"+-5", -1, true},
                                         log_level_case{"99999999999", -1, true}, log_level_case{"1.5", -1, true}));

// An absent setting gives the same -1 as an invalid one, but without a message, and so does a null
// handler.
TEST(handler_log_level, missing_entry_is_silent) {
    tree t;
    capture_stream err(std::cerr);
    EXPECT_EQ(get_log_level_from_handler_settings(t.element("handler", t.root)), -1);
    EXPECT_EQ(get_log_level_from_handler_settings(node::null), -1);
    EXPECT_EQ(err.text(), "");
}

} // namespace
