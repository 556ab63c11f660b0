#include <gtest/gtest.h>

#include <functional>

#include "routebells/notifier.hpp"
#include "test_tree.hpp"

namespace {

using namespace routebells_test;
namespace rb = tollary::trevo::routebells;

struct path_created : testing::Test {
    tree t;
    lines log;
    rb::notifier watch(std::string const& path, node const& base) {
        return rb::on_path_created(path, base, [this](node const& n) { log.push_back(n->name() + " " + nm(n)); });
    }
};

TEST_F(path_created, existing_path_fires_before_registration_returns) {
    node config = t.element("config", t.root);
    t.element("profiles", config);
    rb::notifier h = watch("/config/profiles", t.doc);
    EXPECT_EQ(log, lines{"profiles profiles"});
    // The handle holds a spent watcher.
    t.element("more", config);
    h.reset();
    t.element("again", config);
    EXPECT_EQ(log.size(), 1u);
}

struct arrival_case {
    char const* title;
    std::function<void(tree&)> change;
    lines fired;
};

class path_arrivals : public testing::TestWithParam<arrival_case> {};

TEST_P(path_arrivals, on_document_reads_from_the_root_element) {
    tree t;
    lines log;
    rb::notifier h =
        rb::on_path_created("/config/profiles", t.doc, [&](node const& n) { log.push_back(n->name()); });
    GetParam().change(t);
    EXPECT_EQ(log, GetParam().fired);
}

INSTANTIATE_TEST_SUITE_P(
    cases, path_arrivals,
    testing::Values(
        arrival_case{"config_with_profiles_inserted",
                     [](tree& t) {
                         node config = t.element("config");
                         t.element("profiles", config);
                         t.root->insert_before(config, node::null);
                     },
                     {"profiles"}},
        arrival_case{"profiles_inserted_under_config",
                     [](tree& t) { t.element("profiles", t.element("config", t.root)); }, {"profiles"}},
        arrival_case{"profiles_under_the_root_element", [](tree& t) { t.element("profiles", t.root); }, {}},
        arrival_case{"root_element_named_config",
                     [](tree& t) {
                         t.root->set_attribute("name", "config");
                         t.element("profiles", t.root);
                     },
                     {}},
        arrival_case{"child_renamed_into_place",
                     [](tree& t) { t.element("other", t.element("config", t.root))->set_attribute("name", "profiles"); },
                     {"other"}},
        arrival_case{"moved_into_place",
                     [](tree& t) {
                         node config = t.element("config", t.root);
                         node p = t.element("profiles", t.root);
                         config->insert_before(p, node::null);
                     },
                     {"profiles"}}),
    [](testing::TestParamInfo<arrival_case> const& info) { return std::string(info.param.title); });

TEST_F(path_created, leading_and_trailing_slashes_are_trimmed) {
    node a = t.element("a", t.root);
    rb::notifier h = watch("///a/b//", t.doc);
    t.element("b", a);
    EXPECT_EQ(log, lines{"b b"});
}

TEST_F(path_created, adjacent_separators_inside_wait_for_an_empty_entry_name) {
    node a = t.element("a", t.root);
    rb::notifier h = watch("/a//b", t.doc);
    t.element("b", a);
    t.element("b", t.element("x", a));
    EXPECT_TRUE(log.empty());
}

TEST_F(path_created, relative_to_an_element_base) {
    node base = t.element("base", t.root);
    rb::notifier h = watch("x/y", base);
    t.element("y", t.element("x", t.root));
    EXPECT_TRUE(log.empty());
    t.element("y", t.element("x", base));
    EXPECT_EQ(log, lines{"y y"});
}

TEST_F(path_created, renaming_the_base_cuts_nothing) {
    node base = t.element("base", t.root);
    node x = t.element("x", base);
    rb::notifier h = watch("x/y", base);
    base->set_attribute("name", "other");
    t.element("y", x);
    EXPECT_EQ(log, lines{"y y"});
}

TEST_F(path_created, renaming_a_resolved_node_cuts_and_another_node_completes_the_path) {
    node a = t.element("a", t.root);
    node b = t.element("b", a);
    rb::notifier h = watch("/a/b/c", t.doc);
    b->set_attribute("name", "old");
    t.element("c", b);
    EXPECT_TRUE(log.empty()) << "c below the renamed node must not count";
    node other = t.element("other", a);
    t.element("c", other);
    EXPECT_TRUE(log.empty());
    other->set_attribute("name", "b");
    EXPECT_EQ(log, lines{"c c"});
}

// A replacement, of a node the path went through or of one beside it, does
// not resolve by itself; the next change of any attribute walks the path
// again (other attribute changes, with nothing replaced, need not).
TEST_F(path_created, replacement_cuts_and_the_next_change_resolves_again) {
    for (char const* replaced : {"b", "x"}) {
        SCOPED_TRACE(replaced);
        tree fresh;
        lines fired;
        node a = fresh.element("a", fresh.root);
        node old_child = fresh.element(replaced, a);
        rb::notifier h = rb::on_path_created("/a/b/c", fresh.doc,
                                             [&](node const& n) { fired.push_back(n->name() + " " + nm(n)); });
        node replacement = fresh.element("b");
        fresh.element("c", replacement);
        a->replace_child(old_child, replacement);
        EXPECT_TRUE(fired.empty()) << "a replacement does not resolve by itself";
        fresh.root->set_attribute("anything", "1");
        EXPECT_EQ(fired, lines{"c c"});
    }
}

TEST_F(path_created, moving_a_resolved_node_away_cuts) {
    node a = t.element("a", t.root);
    node b = t.element("b", a);
    node elsewhere = t.element("elsewhere", t.root);
    rb::notifier h = watch("/a/b/c", t.doc);
    elsewhere->insert_before(b, node::null);
    t.element("c", b);
    EXPECT_TRUE(log.empty());
}

// A text node has children of no kind, so a path through one waits quietly
// instead of failing the changes of the document.
TEST_F(path_created, path_through_a_text_node_waits) {
    node a = t.element("a", t.root);
    rb::notifier h = watch("/a/_/b", t.doc);
    t.text("words", a);
    EXPECT_NO_THROW(t.root->set_attribute("k", "v"));
    EXPECT_TRUE(log.empty());
}

TEST_F(path_created, empty_path_names_the_first_step_with_empty_name) {
    rb::notifier h = watch("/", t.doc);
    t.element("x", t.root);
    EXPECT_TRUE(log.empty());
}

TEST_F(path_created, callback_may_change_the_tree) {
    rb::notifier second;
    rb::notifier h = rb::on_path_created("/a", t.doc, [&](node const& n) {
        log.push_back("a");
        t.element("b", n);
    });
    second = watch("/a/b", t.doc);
    t.element("a", t.root);
    EXPECT_EQ(log, (lines{"a", "b b"}));
}

} // namespace
