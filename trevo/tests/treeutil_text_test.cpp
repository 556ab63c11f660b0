#include <gtest/gtest.h>

#include "kerrow/time/clock.hpp"
#include "treeutil_test_support.hpp"

namespace {

using namespace trevo_test;
using namespace tollary::trevo::treeutil;
using lines = std::vector<std::string>;

// An element "n" below the root with children from a description, and a
// document listener recording what the operation under test changes.
struct text_fixture {
    tree t;
    node n;
    lines log;
    recorder r{log, "doc", true};

    explicit text_fixture(std::string const& children) : n(t.element("n", t.root)) {
        add_children(t, n, children);
        t.doc->add_document_listener(&r);
    }
    ~text_fixture() { t.doc->remove_document_listener(&r); }
    node child(int i) const { return get_child_by_index(n, i); }
};

struct setter_case {
    char const* title;
    std::string children;
    std::string text;
    std::string after;
    lines events;
};

class simple_text : public testing::TestWithParam<setter_case> {};

TEST_P(simple_text, leaves_one_text_child_or_none) {
    text_fixture f(GetParam().children);
    set_simple_text(f.n, GetParam().text);
    EXPECT_EQ(children_of(f.n), GetParam().after);
    EXPECT_EQ(f.log, GetParam().events);
    EXPECT_EQ(simple_flatten(f.n), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    cases, simple_text,
    testing::Values(
        setter_case{"first_text_reused",
                    "e,t:a,e,t:b",
                    "x",
                    "t:x",
                    {"doc: removed n e null", "doc: text _ a->x", "doc: removed n e#2 _", "doc: removed n _#2 _"}},
        setter_case{"empty_text_removes_all",
                    "e,t:a,e,t:b",
                    "",
                    "",
                    {"doc: removed n e null", "doc: removed n _ null", "doc: removed n e#2 null",
                     "doc: removed n _#2 null"}},
        setter_case{"no_children", "", "x", "t:x", {"doc: inserted n _"}},
        setter_case{"only_elements",
                    "e,f",
                    "x",
                    "t:x",
                    {"doc: removed n e null", "doc: removed n f null", "doc: inserted n _"}},
        setter_case{"same_text_changes_nothing", "t:a", "a", "t:a", {}},
        setter_case{"rest_of_the_run_removed", "t:a,t:b", "a", "t:a", {"doc: removed n _#2 _"}},
        setter_case{"empty_on_nothing", "", "", "", {}}),
    [](auto const& info) { return std::string(info.param.title); });

class text_content : public testing::TestWithParam<setter_case> {};

TEST_P(text_content, writes_the_leading_run) {
    text_fixture f(GetParam().children);
    set_text_content(f.n, GetParam().text);
    EXPECT_EQ(children_of(f.n), GetParam().after);
    if (!GetParam().events.empty()) {
        EXPECT_EQ(f.log, GetParam().events);
    }
    EXPECT_EQ(get_text_content(f.n), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    cases, text_content,
    testing::Values(setter_case{"run_replaced",
                                "t:a,t:b,t:c,e",
                                "x",
                                "t:x,e:e",
                                {"doc: text _ a->x", "doc: removed n _#2 _", "doc: removed n _#3 _"}},
                    setter_case{"inserted_before_elements", "e,f", "x", "t:x,e:e,e:f", {"doc: inserted n _"}},
                    setter_case{"empty_text_also_inserted", "e,f", "", "t:,e:e,e:f", {"doc: inserted n _"}},
                    setter_case{"no_children", "", "x", "t:x", {}},
                    setter_case{"later_runs_untouched", "t:a,e,t:b", "y", "t:y,e:e,t:b", {"doc: text _ a->y"}}),
    [](auto const& info) { return std::string(info.param.title); });

// A text handed over (an rvalue) goes into the tree without a copy; the
// listeners still read the old and the new text, and a snapshot taken
// before keeps the old one.
TEST(text_content, a_text_handed_over_is_moved_in) {
    text_fixture f("t:old,e");
    const_node_data_ptr const before = f.child(0)->create_snapshot();
    std::string text(64, 'x');
    char const* const bytes = text.data();
    set_text_content(f.n, std::move(text));
    EXPECT_EQ(f.child(0)->text_value().data(), bytes);
    EXPECT_EQ(get_text_content(f.n), std::string(64, 'x'));
    EXPECT_EQ(f.log, (lines{"doc: text _ old->" + std::string(64, 'x')}));
    EXPECT_EQ(before->tag_or_text(), "old");
    // Given as an lvalue, the caller's text stays.
    std::string const kept(64, 'y');
    set_text_content(f.n, kept);
    EXPECT_EQ(get_text_content(f.n), kept);
    EXPECT_NE(f.child(0)->text_value().data(), kept.data());
}

TEST(text_views, simple_run_and_trailing_texts) {
    text_fixture f("t:a,e,t:b,t:c,f");
    EXPECT_EQ(simple_flatten(f.n), "abc");
    EXPECT_EQ(simple_flatten(node::null), "");
    EXPECT_EQ(get_text_content(f.n), "a");
    EXPECT_EQ(get_concatenated_text(f.child(2)), "bc");
    EXPECT_EQ(get_concatenated_text(f.child(1)), "") << "not a text node";
    EXPECT_EQ(get_concatenated_text(node::null), "");
    EXPECT_EQ(get_trailing_text(f.child(1)), "bc");
    EXPECT_EQ(get_trailing_text(f.child(4)), "");
    EXPECT_EQ(concatenate_text_nodes(f.child(0), node::null), "abc");
    EXPECT_EQ(concatenate_text_nodes(f.child(0), f.child(3)), "ab");

    set_trailing_text(f.child(1), "z");
    EXPECT_EQ(children_of(f.n), "t:a,e:e,t:z,e:f");
    set_trailing_text(f.child(3), "end");
    EXPECT_EQ(children_of(f.n), "t:a,e:e,t:z,e:f,t:end");
    EXPECT_EQ(get_trailing_text(f.child(3)), "end");
}

TEST(text_views, setters_refuse_wrong_nodes) {
    tree t;
    node const lone = t.element("lone");
    node const txt = t.text("x", t.root);
    struct refusal {
        std::function<void()> action;
        char const* message;
    };
    for (auto const& c : std::vector<refusal>{
             {[&] { set_text_content(node::null, "x"); }, "parent is not valid"},
             {[&] { set_text_content(txt, "x"); }, "parent is not an ELEMENT node"},
             {[&] { set_text_content(t.doc.as_node(), "x"); }, "parent is not an ELEMENT node"},
             {[&] { set_trailing_text(node::null, "x"); }, "n is not valid"},
             {[&] { set_trailing_text(lone, "x"); }, "n.parent() is not valid"},
         }) {
        try {
            c.action();
            ADD_FAILURE() << "no exception, wanted " << c.message;
        } catch (false_precondition const& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_EQ(children_of(t.root), "t:x");
    EXPECT_THROW(set_simple_text(node::null, "x"), false_precondition);
}

TEST(text_defaults, acquire_text_and_child_text) {
    tree t;
    node const empty = t.element("empty", t.root);
    EXPECT_EQ(acquire_text(empty, "d"), "d");
    EXPECT_EQ(children_of(empty), "t:d");

    node const parent = t.element("parent", t.root);
    t.element("inner", parent);
    EXPECT_EQ(acquire_text(parent, "d"), "d");
    EXPECT_EQ(children_of(parent), "e:inner") << "only elements: nothing added";

    node const valued = t.element("valued", t.root);
    t.text("y", valued);
    EXPECT_EQ(acquire_text(valued, "d"), "y");

    EXPECT_EQ(acquire_child_element_text(t.root, "setting", "42"), "42");
    node const setting = find_child_element(t.root, "setting");
    ASSERT_TRUE(setting);
    EXPECT_EQ(setting->name(), "setting");
    EXPECT_EQ(children_of(setting), "t:42");
    std::size_t const count = t.root->number_of_children();
    EXPECT_EQ(acquire_child_element_text(t.root, "setting", "other"), "42");
    EXPECT_EQ(t.root->number_of_children(), count);

    t.root->set_attribute("mode", "fast");
    EXPECT_EQ(get_attribute(t.root, "mode", "slow"), "fast");
    EXPECT_EQ(get_attribute(t.root, "speed", "slow"), "slow");
    EXPECT_EQ(get_attribute(t.root, "name", "x"), "root");
    EXPECT_THROW(acquire_text(node::null, "d"), false_precondition);
}

TEST(updated_stamp, given_text_or_current_time) {
    tree t;
    update_updated_attribute(t.root, "2020-01-01T00:00:00.000Z");
    EXPECT_EQ(t.root->get_attribute("updated"), "2020-01-01T00:00:00.000Z");
    EXPECT_EQ(acquire_updated(t.root), "2020-01-01T00:00:00.000Z") << "never changed when set";

    auto const timer = kerrow::get_system_timer();
    kerrow::time const before = timer->now();
    node const fresh = t.element("fresh", t.root);
    std::string const stamp = acquire_updated(fresh);
    kerrow::time const after = timer->now();
    EXPECT_EQ(fresh->get_attribute("updated"), stamp);
    ASSERT_EQ(stamp.size(), 24u) << stamp;
    EXPECT_EQ(stamp.back(), 'Z');
    kerrow::time const read = kerrow::from_iso8601(stamp);
    EXPECT_GE(read, kerrow::time::from_nanoseconds(before.count() / 1000000 * 1000000));
    EXPECT_LE(read, after);

    update_updated_attribute(fresh, "");
    EXPECT_EQ(kerrow::as_rfc3339_utc(kerrow::from_iso8601(fresh->get_attribute("updated"))),
              fresh->get_attribute("updated"));
}

// ---------------------------------------------------------------------------
// Copies

// Tag, entry name, attributes and children, recursively.
std::string describe(node const& n) {
    if (n->type() == node_types::text_node) return "'" + n->value() + "'";
    std::string s = n->name() + "[" + n->get_entry_name() + "]";
    for (auto const& [name, value] : n->plain_attribute_range()) s += " " + name + "=" + value;
    s += "(";
    for (node_impl* c = n->first_child(); c; c = c->next_sibling()) s += describe(node(c)) + ",";
    return s + ")";
}

struct copy_source : tree {
    node item = element("item", root);
    copy_source() {
        item->set_attribute("name", "the item");
        item->set_attribute("b", "2");
        item->set_attribute("a", "1");
        text("lead", item);
        node inner = element("inner", item);
        inner->set_attribute("k", "v");
        text("deep", inner);
        element("inner", item);
    }
};

TEST(copies, live_subtree_into_another_document) {
    copy_source source;
    tree target;
    std::string const expected = describe(source.item);
    node const copied = copy(source.item, target.doc);
    EXPECT_EQ(describe(copied), expected);
    EXPECT_EQ(copied->parent(), nullptr);
    EXPECT_EQ(copied->get_document(), target.doc);

    node const same_document = copy(source.item);
    EXPECT_EQ(describe(same_document), expected);
    EXPECT_EQ(same_document->get_document(), source.doc);
    EXPECT_EQ(same_document->parent(), nullptr);

    EXPECT_EQ(copy(source.doc.as_node(), target.doc), node::null);
    EXPECT_EQ(copy(source.doc.as_node()), node::null);
    node const lone_text = source.text("t");
    EXPECT_THROW(copy(lone_text), trevo_error);
    EXPECT_EQ(copy(const_node(lone_text), target.doc)->value(), "t");
    EXPECT_THROW(copy(const_node(), target.doc), false_precondition);
    EXPECT_EQ(copy(node::null), node::null);
}

TEST(copies, snapshot_keeps_the_content_it_was_taken_with) {
    copy_source source;
    std::string const expected = describe(source.item);
    const_node_data_ptr const snapshot = source.item->create_snapshot();
    source.item->set_attribute("a", "changed");
    remove_all_children(source.item);

    tree target;
    node const copied = copy(snapshot, target.doc);
    EXPECT_EQ(describe(copied), expected);
    EXPECT_EQ(copied->get_document(), target.doc);
    EXPECT_EQ(copy(const_node_data_ptr(), target.doc), node::null);
    EXPECT_EQ(copy(source.doc->create_snapshot(), target.doc), node::null) << "document node";
}

TEST(copies, nonexisting_children_only) {
    tree t;
    node const source = t.element("source", t.root);
    t.element("a", source);
    t.text("x", t.element("b", source));
    node const destination = t.element("destination", t.root);
    node const own_a = t.element("a", destination);
    t.element("kept", own_a);

    copy_nonexisting_children(source, destination);
    EXPECT_EQ(children_of(destination), "e:a,e:b");
    EXPECT_EQ(children_of(own_a), "e:kept") << "no merge below an existing child";
    EXPECT_EQ(simple_flatten(node(destination->last_child())), "x");
    EXPECT_EQ(children_of(source), "e:a,e:b");

    copy_nonexisting_children(node::null, destination);
    EXPECT_EQ(children_of(destination), "e:a,e:b");
}

// ---------------------------------------------------------------------------
// Insertion

struct insertion_case {
    char const* title;
    char const* position;
    int moved;     // index of the child to move, -1: a new element "n"
    int reference; // index, -1: none
    std::string after;
    std::size_t events;
};

class relative_insertion : public testing::TestWithParam<insertion_case> {};

TEST_P(relative_insertion, puts_the_node_in_place) {
    text_fixture f("c1,c2,c3");
    node const moved = GetParam().moved < 0 ? f.t.element("n") : f.child(GetParam().moved);
    node const reference = GetParam().reference < 0 ? node() : f.child(GetParam().reference);
    insert_node_relative(f.n, moved, str_to_node_position(GetParam().position), reference);
    EXPECT_EQ(children_of(f.n), GetParam().after);
    EXPECT_EQ(f.log.size(), GetParam().events);
}

INSTANTIATE_TEST_SUITE_P(
    cases, relative_insertion,
    testing::Values(insertion_case{"first_new", "first", -1, -1, "e:n,e:c1,e:c2,e:c3", 1},
                    insertion_case{"first_already_first", "first", 0, -1, "e:c1,e:c2,e:c3", 0},
                    insertion_case{"first_moves_the_last", "first", 2, -1, "e:c3,e:c1,e:c2", 2},
                    insertion_case{"last_new", "last", -1, -1, "e:c1,e:c2,e:c3,e:n", 1},
                    insertion_case{"before_new", "before", -1, 1, "e:c1,e:n,e:c2,e:c3", 1},
                    insertion_case{"before_itself", "before", 1, 1, "e:c1,e:c2,e:c3", 0},
                    insertion_case{"after_the_last_appends", "after", -1, 2, "e:c1,e:c2,e:c3,e:n", 1},
                    insertion_case{"after_new", "after", -1, 0, "e:c1,e:n,e:c2,e:c3", 1},
                    insertion_case{"after_already_there", "after", 1, 0, "e:c1,e:c2,e:c3", 0}),
    [](auto const& info) { return std::string(info.param.title); });

TEST(relative_insertion, unknown_position_and_words) {
    text_fixture f("c1");
    try {
        insert_node_relative(f.n, f.t.element("n"), node_position::unknown, node::null);
        ADD_FAILURE() << "no exception";
    } catch (trevo_error const& e) {
        EXPECT_STREQ(e.what(), "Can not insert node at unknown position");
    }
    EXPECT_EQ(children_of(f.n), "e:c1");
    EXPECT_THROW(insert_node_relative(f.n, f.t.element("n"), node_position::after, node::null), false_precondition);

    for (auto const& [word, position] : std::vector<std::pair<std::string, node_position>>{
             {"first", node_position::first},
             {"last", node_position::last},
             {"before", node_position::before},
             {"after", node_position::after},
             {"First", node_position::unknown},
             {"", node_position::unknown},
             {"middle", node_position::unknown}})
        EXPECT_EQ(str_to_node_position(word), position) << word;
    EXPECT_EQ(static_cast<int>(node_position::unknown), 4);
}

TEST(relative_insertion, remove_all_children_one_by_one) {
    text_fixture f("a,t:x,b");
    remove_all_children(f.n);
    EXPECT_EQ(children_of(f.n), "");
    EXPECT_EQ(f.log, (lines{"doc: removed n a null", "doc: removed n _ null", "doc: removed n b null"}));
    EXPECT_THROW(remove_all_children(node::null), false_precondition);
}

} // namespace
