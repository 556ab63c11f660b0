/*
 * Checks the path language of the tree: how nodes print as paths, and how plain and creating
 * lookups turn paths back into nodes. Three parameterised suites run one test body over a table of
 * cases. A case holds a function that picks its node, because the path_tree it picks from is built
 * inside the test body. Results are mostly compared as printed paths, where "#" is the null node.
 * Shape strings and document listeners show that plain lookups leave the tree alone, and which
 * insertions a creating lookup makes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "treeutil_test_support.hpp"
#include "trevo/treeutil/detached_label.hpp"

namespace {

using namespace trevo_test;
using namespace tollary::trevo::treeutil;

// root: a (b (text "t")), an element named "x/y"; detached: loose (c (text
// "v")), a lone text, an element whose entry name was emptied.
struct path_tree : tree {
    // The nodes are built in declaration order and later ones take earlier ones as parents, so b
    // must stay after a, and bt after b.
    node a = element("a", root);
    node b = element("b", a);
    node bt = text("t", b);
    node slashed = named("s", "x/y", root);
    node loose = element("loose");
    node c = element("c", loose);
    node ct = text("v", c);
    node lone = text("lone");
    // With an empty name attribute the entry name falls back to the tag, so this node prints as
    // "nameless".
    node nameless = named("nameless", "");

    // Gives an element a name attribute that differs from its tag. The name is set while the
    // element is still detached; without a parent it stays so.
    node named(std::string const& tag, std::string const& entry, node const& parent = node()) {
        node e = element(tag);
        {
            capture_stream quiet(std::cerr); // the slash warning
            e->set_attribute("name", entry);
        }
        // Inserting before the null node appends the element as the last child.
        if (parent) parent->insert_before(e, node::null);
        return e;
    }

    // The tree's shape, to see that a lookup changed nothing.
    static std::string shape(node const& n) {
        // Entry name followed by the children in brackets, recursively: an element a holding b and
        // c gives a(b)(c). Added, removed, renamed or reordered entries change the string; other
        // attributes do not show.
        std::string s = n->get_entry_name();
        for (node_impl* x = n->first_child(); x; x = x->next_sibling()) s += "(" + shape(node(x)) + ")";
        return s;
    }
};

using pick = std::function<node(path_tree&)>;

// The printed path with the number of its free-node label written as N.
std::string numberless(std::string printed) {
    // Free-node numbers are not predictable, so tables compare against N. In "/#FREE[12]/loose"
    // the label opens at 0, the digits start at 7 and the bracket closes at 9, which gives
    // "/#FREE[N]/loose".
    std::size_t const open = printed.find("/#FREE[");
    if (open == std::string::npos) return printed;
    std::size_t const first = open + 7;
    std::size_t const close = printed.find(']', first);
    // An unclosed or empty bracket, like a non-digit inside it, leaves the text as it is, so a
    // malformed label fails the comparison instead of passing as N.
    if (close == std::string::npos || close == first) return printed;
    for (std::size_t i = first; i < close; ++i)
        if (printed[i] < '0' || printed[i] > '9') return printed;
    return printed.replace(first, close - first, "N");
}

struct print_case {
    // Becomes the end of the generated test's name, so it must be unique within its table and hold
    // just letters, digits and underscores.
    char const* title;
    pick target;
    char const* printed; // free-node numbers written as N
    char const* name;
};

// The plain TESTs below use the same suite name without clashing, since the parameterised ones are
// registered under cases/path_printing.
class path_printing : public testing::TestWithParam<print_case> {};

TEST_P(path_printing, prints_path_name_and_stream_form) {
    path_tree t;
    node const n = GetParam().target(t);
    std::string const printed = path(n);
    EXPECT_EQ(numberless(printed), GetParam().printed);
    EXPECT_EQ(name(n), GetParam().name);
    EXPECT_EQ(name_if_previous_child_didnt_exist(n), GetParam().name);
    std::ostringstream streamed;
    // A node and a const_node must stream the same text, and that text is the printed path.
    streamed << n << "|" << const_node(n);
    EXPECT_EQ(streamed.str(), printed + "|" + printed);
    // has_path answers as comparing the printed path would.
    for (std::string const& other : {printed, printed + "/", "/" + printed, printed.substr(1), std::string("/a"),
                                     std::string("/a/b"), std::string("/b"), std::string("/xa/b"),
                                     std::string("/x/a/b"), std::string("a/b"), std::string(), std::string("/")})
        EXPECT_EQ(has_path(n, other), other == printed) << other;
}

// Text prints as _ below an element, attached or not, but a lone text prints as /#FREE/#TEXT
// without a number. For the document, path and name differ in case: #document against #DOCUMENT.
INSTANTIATE_TEST_SUITE_P(
    cases, path_printing,
    testing::Values(print_case{"null", [](path_tree&) { return node::null; }, "#", "#"},
                    print_case{"document", [](path_tree& t) { return t.doc.as_node(); }, "#document", "#DOCUMENT"},
                    print_case{"root", [](path_tree& t) { return t.root; }, "/", "/"},
                    print_case{"child", [](path_tree& t) { return t.a; }, "/a", "a"},
                    print_case{"grandchild", [](path_tree& t) { return t.b; }, "/a/b", "b"},
                    print_case{"text_in_tree", [](path_tree& t) { return t.bt; }, "/a/b/_", "_"},
                    print_case{"slash_in_name", [](path_tree& t) { return t.slashed; }, "/x_SLASH_y", "x_SLASH_y"},
                    print_case{"detached_top", [](path_tree& t) { return t.loose; }, "/#FREE[N]/loose",
                               "loose"},
                    print_case{"below_detached_top", [](path_tree& t) { return t.ct; },
                               "/#FREE[N]/loose/c/_", "_"},
                    print_case{"lone_text", [](path_tree& t) { return t.lone; }, "/#FREE/#TEXT", "#TEXT"},
                    print_case{"detached_without_name", [](path_tree& t) { return t.nameless; },
                               "/#FREE[N]/nameless", "nameless"}),
    [](auto const& info) { return std::string(info.param.title); });

// Keeps the text up to and including the closing bracket: "/#FREE[12]/loose" gives "/#FREE[12]".
// Without a bracket, find returns npos, adding 1 wraps to 0, and the result is empty.
std::string free_label(std::string const& printed) { return printed.substr(0, printed.find(']') + 1); }

// The label belongs to the top node of a detached subtree. Nodes below share it, and neither a new
// name nor a new child changes it.
TEST(path_printing, free_label_follows_the_top_node_for_its_life) {
    path_tree t;
    std::string const label = free_label(path(t.loose));
    EXPECT_EQ(free_label(path(t.c)), label);
    t.loose->set_attribute("name", "renamed");
    t.element("more", t.loose);
    EXPECT_EQ(path(t.loose), label + "/renamed");
    EXPECT_NE(free_label(path(t.nameless)), label) << "another detached subtree";

    // A subtree taken out of the tree prints as free under its own top.
    t.a->remove_child(t.b);
    // bt was not touched itself, but its top is now b, so its path starts there and no longer
    // mentions a.
    EXPECT_EQ(numberless(path(t.bt)), "/#FREE[N]/b/_");
    EXPECT_NE(free_label(path(t.b)), label);

    // The label is still told once the top is placed in the tree.
    EXPECT_EQ(detached_label(t.loose), label);
    t.root->insert_before(t.loose, node::null);
    EXPECT_EQ(path(t.loose), "/renamed");
    EXPECT_EQ(detached_label(t.loose), label);
}

// subpath lists the steps from the base down to the node, and is empty when both are the same. It
// works in a detached subtree too, where the free label does not appear.
TEST(path_printing, subpath_and_subentry_path) {
    path_tree t;
    EXPECT_EQ(subpath(t.b, t.b), "");
    EXPECT_EQ(subpath(t.b, t.a), "b");
    EXPECT_EQ(subpath(t.bt, t.a), "b/_");
    EXPECT_EQ(subpath(t.b, t.root), "a/b");
    EXPECT_EQ(subpath(t.ct, t.loose), "c/_");
    // The failing pairs are a parent against its own child, two nodes in separate branches, and
    // the null node on either side.
    for (auto const& [n, base] : {std::pair{t.a, t.b}, std::pair{t.b, t.slashed}, std::pair{node::null, t.a},
                                  std::pair{t.a, node::null}}) {
        try {
            // Caught by hand because the message is checked as well as the type. ADD_FAILURE does
            // not leave the loop, so the remaining pairs still run.
            subpath(n, base);
            ADD_FAILURE() << "no exception for " << path(n) << " against " << path(base);
        } catch (trevo_error const& e) {
            EXPECT_STREQ(e.what(), "treeutil::subpath: element not in subtree of base");
        }
    }

    // Below the document the given name is ignored, as the root element prints as "/". The
    // subentry need not exist: "gone" is no child of b.
    EXPECT_EQ(subentry_path(t.doc.as_node(), "anything"), "/");
    EXPECT_EQ(subentry_path(t.root, "x"), "/x");
    EXPECT_EQ(subentry_path(t.b, "gone"), "/a/b/gone");
    EXPECT_THROW(subentry_path(node::null, "x"), false_precondition);
}

// The empty path, the null word and free labels with a bracket are refused, even when the bracket
// is never closed. "/#FREE/#TEXT" has no bracket and passes.
TEST(path_printing, check_path_to_acquire) {
    for (auto const& [p, ok] : std::vector<std::pair<std::string, bool>>{{"", false},
                                                                        {"#", false},
                                                                        {"/#FREE[12]/x", false},
                                                                        {"/#FREE[", false},
                                                                        {"/", true},
                                                                        {"#document", true},
                                                                        {"/a/b", true},
                                                                        {"a", true},
                                                                        {"/#FREE/#TEXT", true}})
        EXPECT_EQ(check_path_to_acquire(p), ok) << p;
}

TEST(path_printing, protected_entries_are_the_document_the_root_and_its_scheduler) {
    path_tree t;
    // Three entries share the name scheduler in different places: below the root, below a, and
    // below a detached top. Just the first is protected, so position counts as well as name.
    node const scheduler = t.element("scheduler", t.root);
    node const deeper = t.element("scheduler", t.a);
    node const named_scheduler = t.named("entry", "scheduler", t.loose);
    struct protect_case {
        char const* what;
        node n;
        bool expected;
    };
    // The entries fetched by path start from b, but their paths are absolute and the dots cancel
    // out, so they arrive at the scheduler and the root themselves.
    for (auto const& c : std::vector<protect_case>{{"the document", t.doc.as_node(), true},
                                                   {"the root element", t.root, true},
                                                   {"/scheduler", scheduler, true},
                                                   {"/scheduler by path", get_entry(t.b, "/./scheduler/."), true},
                                                   {"the root by path", get_entry(t.b, "/a/.."), true},
                                                   {"a top entry", t.a, false},
                                                   {"a deeper scheduler", deeper, false},
                                                   {"a detached top", t.loose, false},
                                                   {"a scheduler below a detached top", named_scheduler, false},
                                                   {"a text", t.bt, false},
                                                   {"the null node", node::null, false}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(is_protected_entry(c.n), c.expected);
    }
}

// ---------------------------------------------------------------------------
// Lookups

struct lookup_case {
    char const* title;
    pick base;
    // A std::string and not a char const*, because one case contains a zero byte, at which a C
    // string would end.
    std::string path;
    char const* found; // its printed path
};

class lookups : public testing::TestWithParam<lookup_case> {};

TEST_P(lookups, resolve_without_changing_the_tree) {
    path_tree t;
    // Taken before the lookup for both the attached tree and the detached subtree, then compared
    // at the end to show that nothing was created or moved.
    std::string const before = path_tree::shape(t.root) + path_tree::shape(t.loose);
    node const base = GetParam().base(t);
    EXPECT_EQ(path(get_entry(base, GetParam().path)), GetParam().found);
    bool const expected_in_memory = std::string(GetParam().found) != "#" && GetParam().path != "#";
    // The document word, paths with a zero byte and null bases are left out of this comparison.
    // Null bases have a test of their own below.
    if (GetParam().path != "#document" && GetParam().path.find('\0') == std::string::npos && base) {
        EXPECT_EQ(exists_in_memory(base, GetParam().path), expected_in_memory);
    }
    EXPECT_EQ(path_tree::shape(t.root) + path_tree::shape(t.loose), before);
}

// Empty steps and single dots are skipped: "./a/./b/../b" goes to a, b, back to a, and to b again.
// "x/y" is two steps, so it misses the element whose name contains the slash; that one is reached
// as x_SLASH_y. From the document the root is an ordinary step, hence "root/a".
INSTANTIATE_TEST_SUITE_P(
    cases, lookups,
    testing::Values(lookup_case{"empty_path_is_the_base", [](path_tree& t) { return t.a; }, "", "/a"},
                    lookup_case{"slash_is_the_root", [](path_tree& t) { return t.b; }, "/", "/"},
                    lookup_case{"absolute", [](path_tree& t) { return t.loose; }, "/a/b", "/a/b"},
                    lookup_case{"relative", [](path_tree& t) { return t.root; }, "a/b", "/a/b"},
                    lookup_case{"doubled_and_trailing_slashes", [](path_tree& t) { return t.root; }, "a//b/",
                                "/a/b"},
                    lookup_case{"dots", [](path_tree& t) { return t.root; }, "./a/./b/../b", "/a/b"},
                    lookup_case{"up_from_the_root", [](path_tree& t) { return t.root; }, "..", "#document"},
                    lookup_case{"up_from_the_document", [](path_tree& t) { return t.doc.as_node(); }, "..", "#"},
                    lookup_case{"up_from_a_detached_top", [](path_tree& t) { return t.loose; }, "..", "#"},
                    lookup_case{"from_the_document", [](path_tree& t) { return t.doc.as_node(); }, "root/a", "/a"},
                    lookup_case{"missing", [](path_tree& t) { return t.a; }, "b/missing", "#"},
                    lookup_case{"slash_spelled_out", [](path_tree& t) { return t.root; }, "x_SLASH_y",
                                "/x_SLASH_y"},
                    lookup_case{"slash_itself_splits", [](path_tree& t) { return t.root; }, "x/y", "#"},
                    lookup_case{"null_word", [](path_tree& t) { return t.a; }, "#", "#"},
                    lookup_case{"document_word", [](path_tree& t) { return t.b; }, "#document", "#document"},
                    lookup_case{"document_word_from_text", [](path_tree& t) { return t.bt; }, "#document", "#"},
                    lookup_case{"zero_byte", [](path_tree& t) { return t.a; }, std::string("b\0", 2), "#"},
                    lookup_case{"null_base", [](path_tree&) { return node::null; }, "/a", "#"}),
    [](auto const& info) { return std::string(info.param.title); });

// A relative path needs no root above its base, so a detached top can be searched like the tree.
TEST(lookups, detached_subtree_below_its_top) {
    path_tree t;
    EXPECT_EQ(get_entry(t.loose, "c/_"), t.ct);
    EXPECT_TRUE(exists_in_memory(t.loose, "c/_"));
}

// The message depends on where the text node is met. As the base of get_entry or acquire_entry it
// fails for want of a document; reached as a step on the way, it fails for having no children.
TEST(lookups, text_nodes_refuse_steps) {
    path_tree t;
    // Runs the action and compares the exact message. A missing exception is recorded as a failure
    // and the following checks still run.
    auto expect_message = [](auto&& action, char const* text) {
        try {
            action();
            ADD_FAILURE() << "no exception, wanted: " << text;
        } catch (trevo_error const& e) {
            EXPECT_STREQ(e.what(), text);
        }
    };
    char const* const no_document = "trevo: text does not have document reference";
    char const* const no_children = "This node type does not have children.";
    expect_message([&] { get_entry(t.bt, "x"); }, no_document);
    expect_message([&] { acquire_entry(t.bt, "x"); }, no_document);
    expect_message([&] { get_entry(t.b, "_/x"); }, no_children);
    expect_message([&] { acquire_entry(t.b, "_/x"); }, no_children);
    expect_message([&] { exists_in_memory(t.b, "_/x"); }, no_children);
    expect_message([&] { find_child_element(t.bt, "x"); }, no_children);
    expect_message([&] { acquire_child_element(t.bt, "x"); }, no_children);
}

// The empty path stands for the base itself and is true even for null. Relative steps from null
// find nothing, while an absolute path needs a node to find the root from and so breaks the
// precondition.
TEST(lookups, exists_in_memory_with_null_base) {
    EXPECT_TRUE(exists_in_memory(node::null, ""));
    EXPECT_FALSE(exists_in_memory(node::null, "a"));
    EXPECT_FALSE(exists_in_memory(node::null, "."));
    EXPECT_THROW(exists_in_memory(node::null, "/a"), false_precondition);
}

// Looking up in a document without a root must not make one, so the listener has to stay silent.
TEST(lookups, empty_document) {
    scoped_document scope;
    document doc = scope.document();
    std::vector<std::string> log;
    recorder r(log, "doc", true);
    doc->add_document_listener(&r);
    EXPECT_EQ(get_entry(doc.as_node(), "/a"), node::null);
    EXPECT_EQ(get_entry(doc.as_node(), "/"), node::null);
    EXPECT_FALSE(exists_in_memory(doc.as_node(), "/a"));
    EXPECT_EQ(doc->first_child(), nullptr);
    EXPECT_TRUE(log.empty());
    doc->remove_document_listener(&r);
}

// ---------------------------------------------------------------------------
// Creating lookups

struct acquire_case {
    // An empty events list means that the tree must not change, and an empty created list that no
    // new elements are checked.
    char const* title;
    pick base;
    std::string path;
    char const* result;               // printed path of the result
    std::vector<std::string> events;  // seen by a document listener
    std::vector<std::string> created; // entry names of new "entry" elements, top down
};

class acquiring : public testing::TestWithParam<acquire_case> {};

// A missing chain is put together first and attached by its top. The three levels x/y/z below a
// therefore give the one event for x, and listeners see the chain arrive whole.
TEST_P(acquiring, creates_missing_entries_in_one_insertion) {
    path_tree t;
    std::vector<std::string> log;
    recorder r(log, "doc", true);
    t.doc->add_document_listener(&r);
    node const result = acquire_entry(GetParam().base(t), GetParam().path);
    t.doc->remove_document_listener(&r);

    EXPECT_EQ(path(result), GetParam().result);
    EXPECT_EQ(log, GetParam().events);
    auto const& created = GetParam().created;
    node_impl* x = result.get();
    // created runs top down while parent() leads upwards, so the list is read backwards: for
    // /a/x/y/z it checks z, then y, then x.
    for (auto it = created.rbegin(); it != created.rend(); ++it, x = x->parent()) {
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->name(), "entry");
        EXPECT_EQ(x->get_entry_name(), *it);
    }
    if (result) {
        EXPECT_EQ(get_entry(GetParam().base(t), GetParam().path), result) << "found again";
    }
}

// "x/y/../z" makes x and y, steps back to x and makes z; y is not among the checked names since it
// is not above z. "x/../y" climbs out of the new chain before it is attached, so the result is
// null and x never reaches the tree.
INSTANTIATE_TEST_SUITE_P(
    cases, acquiring,
    testing::Values(
        acquire_case{"existing", [](path_tree& t) { return t.root; }, "a/b", "/a/b", {}, {}},
        acquire_case{"three_levels",
                     [](path_tree& t) { return t.a; },
                     "x/y/z",
                     "/a/x/y/z",
                     {"doc: inserted a x"},
                     {"x", "y", "z"}},
        acquire_case{"absolute_below_existing",
                     [](path_tree& t) { return t.loose; },
                     "/a/b/n",
                     "/a/b/n",
                     {"doc: inserted b n"},
                     {"n"}},
        acquire_case{"slash_spelled_out", [](path_tree& t) { return t.root; }, "x_SLASH_y", "/x_SLASH_y", {}, {}},
        acquire_case{"new_slash_word",
                     [](path_tree& t) { return t.root; },
                     "p_SLASH_q",
                     "/p_SLASH_q",
                     {"doc: inserted root p_SLASH_q"},
                     {"p_SLASH_q"}},
        acquire_case{"dots_inside_the_new_chain",
                     [](path_tree& t) { return t.a; },
                     "x/y/../z",
                     "/a/x/z",
                     {"doc: inserted a x"},
                     {"x", "z"}},
        acquire_case{"up_from_the_new_top", [](path_tree& t) { return t.a; }, "x/../y", "#", {}, {}},
        acquire_case{"up_from_the_document", [](path_tree& t) { return t.doc.as_node(); }, "..", "#", {}, {}},
        acquire_case{"below_the_document_node", [](path_tree& t) { return t.doc.as_node(); }, "zzz", "#", {}, {}},
        acquire_case{"zero_byte", [](path_tree& t) { return t.a; }, std::string("x\0", 2), "#", {}, {}},
        acquire_case{"null_base", [](path_tree&) { return node::null; }, "x", "#", {}, {}},
        acquire_case{"document_word", [](path_tree& t) { return t.a; }, "#document", "#document", {}, {}}),
    [](auto const& info) { return std::string(info.param.title); });

// The missing root is inserted on its own before the entry below it, so there are two events here,
// not one.
TEST(acquiring, empty_document_gets_an_unnamed_root) {
    scoped_document scope;
    document doc = scope.document();
    std::vector<std::string> log;
    recorder r(log, "doc", true);
    doc->add_document_listener(&r);
    node const a = acquire_entry(doc.as_node(), "/a");
    doc->remove_document_listener(&r);
    ASSERT_TRUE(a);
    node_impl* root = doc->first_child();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->name(), "entry");
    EXPECT_EQ(root->get_entry_name(), "entry") << "no name attribute: the tag";
    EXPECT_EQ(a->parent(), root);
    EXPECT_EQ(path(a), "/a");
    EXPECT_EQ(log, (std::vector<std::string>{"doc: inserted #DOCUMENT entry", "doc: inserted entry a"}));
}

// A creating lookup for the null word still returns a usable element of the base's document, but
// without a parent, so a caller who ignores the warning builds outside the tree.
TEST(acquiring, null_word_gives_a_detached_entry_with_a_warning) {
    path_tree t;
    node n;
    {
        capture_stream err(std::cerr);
        // Done before the creating lookup in the same capture, so the text checked after it comes
        // from acquire_entry alone.
        EXPECT_EQ(get_entry(t.a, "#"), node::null);
        EXPECT_EQ(err.text(), "") << "looking up is silent";
        n = acquire_entry(t.a, "#");
        EXPECT_EQ(err.text(),
                  "Warning: Null node path \"#\" given til acquire_entry().\n  Returning detached node.\n");
    }
    ASSERT_TRUE(n);
    EXPECT_EQ(n->parent(), nullptr);
    EXPECT_EQ(n->name(), "entry");
    EXPECT_EQ(n->get_entry_name(), "entry");
    EXPECT_EQ(n->get_document(), t.doc);
}

// In contrast to acquire_entry, which makes elements with the tag "entry", acquire_child_element
// uses the step as the tag.
TEST(child_elements, find_and_acquire) {
    path_tree t;
    EXPECT_EQ(find_child_element(node::null, "a"), node::null);
    EXPECT_EQ(find_child_element(t.root, "a"), t.a);
    EXPECT_EQ(find_child_element(t.root, "nothing"), node::null);
    EXPECT_EQ(acquire_child_element(t.root, "a"), t.a);

    std::vector<std::string> log;
    recorder r(log, "doc", true);
    t.doc->add_document_listener(&r);
    node const made = acquire_child_element(t.root, "made");
    EXPECT_EQ(made->name(), "made") << "the step is the tag";
    EXPECT_EQ(made->get_entry_name(), "made");
    EXPECT_EQ(made->parent(), t.root.get());
    EXPECT_EQ(made->previous_sibling(), t.slashed.get()) << "appended";
    EXPECT_EQ(acquire_child_element(t.root, "made"), made);

    // A step that is no valid tag stays findable.
    node const odd = acquire_child_element(t.root, "two words");
    EXPECT_EQ(acquire_child_element(t.root, "two words"), odd);
    EXPECT_EQ(odd->get_entry_name(), "two words");
    t.doc->remove_document_listener(&r);
    EXPECT_EQ(log.size(), 2u) << "made and odd inserted; odd was named while detached";
    // find_child_element accepts a null parent and returns null, but creating a child needs a real
    // parent.
    EXPECT_THROW(acquire_child_element(node::null, "x"), false_precondition);
}

} // namespace
