#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tree_test_support.hpp"
#include "trevo/known_reference_texts.hpp"
#include "trevo/namespace_manager.hpp"
#include "trevo/path_prefix_listener.hpp"
#include "trevo/path_prefix_mapper.hpp"
#include "trevo/ref_path_listener.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/piecewise_walk.hpp"
#include "trevo/treeutil/text.hpp"

namespace {

using namespace trevo_test;
namespace treeutil = tollary::trevo::treeutil;

// Writes "+path" / "-path" for what it is told.
class probe : public path_listener_base {
public:
    probe(std::string const& path, std::vector<std::string>& log) : path_listener_base(path), log_(&log) {}
    void path_inserted() override { log_->push_back("+" + get_path()); }
    void path_removed() override { log_->push_back("-" + get_path()); }

private:
    std::vector<std::string>* log_;
};

// A document as the engine sets it up: a mapper on the document node and a
// path prefix listener on the document.
struct watched_tree : tree {
    path_prefix_listener runner;

    watched_tree() {
        doc->set_component("path_prefix_mapper", std::make_shared<path_prefix_mapper>());
        doc->add_document_listener(&runner);
    }
    ~watched_tree() { doc->remove_document_listener(&runner); }

    path_prefix_mapper& mapper() { return *get_path_prefix_mapper(doc); }
    node at(std::string const& path) { return treeutil::get_entry(root, path); }
    // Creates every path of a comma-separated list.
    void build(std::string const& paths) {
        std::istringstream in(paths);
        for (std::string p; std::getline(in, p, ',');) treeutil::acquire_entry(root, p);
    }
    // A "ref" element holding the text `target`, detached.
    node ref(std::string const& target) {
        node r = element("ref");
        text(target, r);
        return r;
    }
};

// ---------------------------------------------------------------------------
// Which listeners hear which change

struct path_case {
    std::string name;
    std::string existing; // paths created before the listeners
    std::vector<std::string> listen;
    std::function<void(watched_tree&)> change;
    std::vector<std::string> heard;
    friend void PrintTo(path_case const& c, std::ostream* os) { *os << c.name; }
};

class path_events : public testing::TestWithParam<path_case> {};

TEST_P(path_events, reach_the_listeners_of_touched_paths) {
    auto const& c = GetParam();
    watched_tree t;
    t.build(c.existing);
    std::vector<std::string> log;
    std::vector<std::shared_ptr<probe>> probes;
    for (auto const& p : c.listen) {
        probes.push_back(std::make_shared<probe>(p, log));
        probes.back()->connect(&t.mapper());
    }
    c.change(t);
    EXPECT_EQ(log, c.heard);
}

node subtree(watched_tree& t, std::string const& top, std::vector<std::string> const& children = {}) {
    node e = t.element("entry");
    e->set_attribute("name", top);
    for (auto const& c : children) t.element("entry", e)->set_attribute("name", c);
    return e;
}

INSTANTIATE_TEST_SUITE_P(
    path_listeners, path_events,
    testing::Values(
        path_case{"inserting_an_ancestor_with_the_entry", "", {"/a/b"},
                  [](watched_tree& t) { t.root->insert_before(subtree(t, "a", {"b"}), node::null); },
                  {"+/a/b"}},
        path_case{"inserting_an_ancestor_without_the_entry", "", {"/a/b"},
                  [](watched_tree& t) { t.root->insert_before(subtree(t, "a", {"c"}), node::null); },
                  {}},
        path_case{"inserting_the_entry_itself", "/a", {"/a", "/a/b", "/a/b/c"},
                  [](watched_tree& t) { t.at("/a")->insert_before(subtree(t, "b"), node::null); },
                  {"+/a/b"}},
        path_case{"removing_an_ancestor", "/a/b", {"/a", "/a/b", "/x"},
                  [](watched_tree& t) { t.root->remove_child(t.at("/a")); },
                  {"-/a", "-/a/b"}},
        path_case{"removing_the_entry", "/a/b", {"/a", "/a/b"},
                  [](watched_tree& t) { t.at("/a")->remove_child(t.at("/a/b")); },
                  {"-/a/b"}},
        path_case{"removing_a_missing_entry_path_still_tells", "/a/c", {"/a/b"},
                  [](watched_tree& t) { t.root->remove_child(t.at("/a")); },
                  {"-/a/b"}},
        path_case{"renaming_the_entry", "/p/x/q", {"/p/x", "/p/x/q", "/p/y", "/p/y/q", "/p/yz"},
                  [](watched_tree& t) { t.at("/p/x")->set_attribute("name", "y"); },
                  {"-/p/x", "-/p/x/q", "+/p/y", "+/p/y/q"}},
        path_case{"renaming_a_child_of_the_root_element", "/x", {"/x", "/y"},
                  [](watched_tree& t) { t.at("/x")->set_attribute("name", "y"); },
                  {"-/x", "+/y"}},
        path_case{"renaming_an_ancestor", "/a/b", {"/a/b", "/z/b"},
                  [](watched_tree& t) { t.at("/a")->set_attribute("name", "z"); },
                  {"-/a/b", "+/z/b"}},
        path_case{"other_attributes_are_ignored", "/a/b", {"/a/b"},
                  [](watched_tree& t) { t.at("/a/b")->set_attribute("colour", "red"); },
                  {}},
        path_case{"a_sibling_sharing_a_prefix_is_not_heard", "/a", {"/a/b"},
                  [](watched_tree& t) {
                      t.at("/a")->insert_before(subtree(t, "bc"), node::null);
                      t.at("/a")->remove_child(t.at("/a/bc"));
                  },
                  {}},
        path_case{"moving_within_the_document", "/a/b,/c", {"/a/b", "/c/b"},
                  [](watched_tree& t) { t.at("/c")->insert_before(t.at("/a/b"), node::null); },
                  {"-/a/b", "+/c/b"}},
        // The new parent already has an x, so the moved entry becomes x#2;
        // the old place is reported under the name it had there.
        path_case{"moving_renames_on_a_clash", "/a/x,/c/x", {"/a/x", "/c/x", "/c/x#2"},
                  [](watched_tree& t) { t.at("/c")->insert_before(t.at("/a/x"), node::null); },
                  {"-/a/x", "+/c/x#2"}},
        path_case{"replacing_the_entry", "/a/b", {"/a/b", "/a/n"},
                  [](watched_tree& t) { t.at("/a")->replace_child(t.at("/a/b"), subtree(t, "n")); },
                  {"-/a/b", "+/a/n"}},
        path_case{"listeners_of_one_path_in_registration_order", "", {"/a", "/a/", "/a"},
                  [](watched_tree& t) { t.root->insert_before(subtree(t, "a"), node::null); },
                  {"+/a", "+/a/", "+/a"}},
        path_case{"removing_the_root_element_tells_everyone", "/a/b,/c", {"/a/b", "/c", "/d"},
                  [](watched_tree& t) { t.doc->remove_child(t.root); },
                  {"-/a/b", "-/c", "-/d"}},
        // Below an entry without children only the steps "." and ".." lead
        // anywhere.
        path_case{"inserting_an_empty_entry", "/x", {"/a", "/a/.", "/a/..", "/a/../x", "/a/../y", "/a/b", "/a/.b"},
                  [](watched_tree& t) { t.root->insert_before(subtree(t, "a"), node::null); },
                  {"+/a", "+/a/..", "+/a/../x", "+/a/."}},
        path_case{"inserting_an_entry_with_a_subtree", "", {"/a/b/c", "/a/b/d", "/a/c/../b", "/a/b/../b/c"},
                  [](watched_tree& t) {
                      node a = subtree(t, "a", {"b"});
                      t.element("entry", node(a->child("b")))->set_attribute("name", "c");
                      t.root->insert_before(a, node::null);
                  },
                  {"+/a/b/../b/c", "+/a/b/c"}}),
    [](auto const& info) { return info.param.name; });

// Runs `action` when its entry appears.
class acting_probe : public probe {
public:
    acting_probe(std::string const& path, std::vector<std::string>& log, std::function<void()> action)
        : probe(path, log), action_(std::move(action)) {}
    void path_inserted() override {
        probe::path_inserted();
        action_();
    }

private:
    std::function<void()> action_;
};

TEST(path_prefix_listener, an_entry_taken_away_by_an_earlier_listener_is_not_reported_present) {
    watched_tree t;
    std::vector<std::string> log;
    auto first = std::make_shared<acting_probe>("/a", log, [&] { t.at("/a")->remove_child(t.at("/a/b")); });
    auto second = std::make_shared<probe>("/a/b", log);
    first->connect(&t.mapper());
    second->connect(&t.mapper());
    t.root->insert_before(subtree(t, "a", {"b"}), node::null);
    EXPECT_EQ(log, (std::vector<std::string>{"+/a", "-/a/b"}));
}

// ---------------------------------------------------------------------------
// The mapper

TEST(path_prefix_mapper, lookups_by_prefix) {
    std::vector<std::string> log;
    path_prefix_mapper mapper;
    std::vector<std::shared_ptr<probe>> probes;
    for (std::string p : {"/a/bc", "/a/b/c", "/a/b", "/b", "/a"}) {
        probes.push_back(std::make_shared<probe>(p, log));
        probes.back()->connect(&mapper);
    }
    auto paths = [&](std::string const& prefix) {
        std::vector<std::string> found;
        for (auto const& l : mapper.get_all_listeners_with_prefix(prefix)) found.push_back(l->get_path());
        return found;
    };
    EXPECT_EQ(paths("/a/b"), (std::vector<std::string>{"/a/b", "/a/b/c"}));
    EXPECT_EQ(paths("/a/b/"), (std::vector<std::string>{"/a/b", "/a/b/c"}));
    EXPECT_EQ(paths("/a"), (std::vector<std::string>{"/a", "/a/b", "/a/b/c", "/a/bc"}));
    EXPECT_EQ(paths("/"), (std::vector<std::string>{"/a", "/a/b", "/a/b/c", "/a/bc", "/b"}));
    EXPECT_EQ(paths(""), paths("/"));
    EXPECT_TRUE(paths("/c").empty());
    // The test sees what lies below the prefix, and only those it keeps
    // are taken.
    std::vector<std::string> seen, kept;
    for (auto const& l : mapper.listeners_with_prefix_where("/a", [&](std::string_view below) {
             seen.emplace_back(below);
             return below.find('c') != std::string_view::npos;
         }))
        kept.push_back(l->get_path());
    EXPECT_EQ(seen, (std::vector<std::string>{"", "b/", "b/c/", "bc/"}));
    EXPECT_EQ(kept, (std::vector<std::string>{"/a/b/c", "/a/bc"}));
    EXPECT_EQ(mapper.num_path_listeners(), 5u);
    probes.clear();
    EXPECT_EQ(mapper.num_path_listeners(), 0u);
}

// What an entry without children can hold: its own listeners and those
// whose path goes on with a "." step after any slashes, in key order, the
// same as the lookup with a test would keep.
TEST(path_prefix_mapper, the_listeners_of_a_leaf_are_its_own_and_those_of_dot_steps_below_it) {
    std::vector<std::string> log;
    path_prefix_mapper mapper;
    std::vector<std::shared_ptr<probe>> probes;
    for (std::string p : {"/a/b", "/a//..", "/a", "/ab", "/a/.b", "/a/", "/a//b", "/a/..", "/a//", "/a/.", "/a/b/.."}) {
        probes.push_back(std::make_shared<probe>(p, log));
        probes.back()->connect(&mapper);
    }
    auto leaf = [&](std::string const& path) {
        std::vector<std::string> found;
        for (auto const& l : mapper.listeners_of_leaf(path)) found.push_back(l->get_path());
        return found;
    };
    auto kept = [&](std::string const& path) {
        std::vector<std::string> found;
        for (auto const& l : mapper.listeners_with_prefix_where(path, [](std::string_view below) {
                 while (!below.empty() && below.front() == '/') below.remove_prefix(1);
                 return below.empty() || below.front() == '.';
             }))
            found.push_back(l->get_path());
        return found;
    };
    EXPECT_EQ(leaf("/a"), (std::vector<std::string>{"/a", "/a/", "/a/..", "/a/.", "/a/.b", "/a//", "/a//.."}));
    for (std::string p : {"/a", "/a/", "/a/b", "/ab", "/", "/c"}) EXPECT_EQ(leaf(p), kept(p)) << p;
}

// A path's own listeners, in order of registration, none below it or
// beside it; handles that tell once a listener is gone.
TEST(path_prefix_mapper, the_weak_listeners_of_a_path_are_its_own) {
    std::vector<std::string> log;
    path_prefix_mapper mapper;
    std::vector<std::shared_ptr<probe>> probes;
    for (std::string p : {"/a/b/c", "/a/b", "/a/bc", "/a/b/", "/a", "/a/b"}) {
        probes.push_back(std::make_shared<probe>(p, log));
        probes.back()->connect(&mapper);
    }
    auto of = [&](std::string const& path) {
        std::vector<path_listener_base*> found;
        for (auto const& w : mapper.weak_listeners_of(path)) found.push_back(w.lock().get());
        return found;
    };
    std::vector<path_listener_base*> const b{probes[1].get(), probes[3].get(), probes[5].get()};
    EXPECT_EQ(of("/a/b"), b);
    EXPECT_EQ(of("/a/b/"), b);
    EXPECT_EQ(of("/a"), (std::vector<path_listener_base*>{probes[4].get()}));
    EXPECT_TRUE(of("/a/x").empty());
    auto const held = mapper.weak_listeners_of("/a/b");
    probes[3].reset();
    EXPECT_TRUE(held[1].expired());
    EXPECT_EQ(held[2].lock().get(), probes[5].get());
}

// A path's registrations of an instant gone through one at a time: in
// order of registration, each once, one that left meanwhile passed over,
// one that came after the instant not reached; those below or beside the
// path never.
TEST(path_prefix_mapper, the_registrations_of_an_instant_are_gone_through_one_at_a_time) {
    std::vector<std::string> log;
    path_prefix_mapper mapper;
    EXPECT_EQ(mapper.last_registration(), 0u);
    std::vector<std::shared_ptr<probe>> probes;
    auto add = [&](std::string const& p) {
        probes.push_back(std::make_shared<probe>(p, log));
        probes.back()->connect(&mapper);
        return probes.back().get();
    };
    for (std::string p : {"/a/b", "/a/b/c", "/a/b", "/a/bc", "/a/b/", "/a"}) add(p);
    std::uint64_t const until = mapper.last_registration();
    EXPECT_EQ(until, 6u);
    EXPECT_EQ(probes[2]->registration_number(), 3u);
    std::vector<path_listener_base*> seen;
    std::uint64_t after = 0;
    bool changed = false;
    for (;;) {
        auto const [number, l] = mapper.next_listener_of("/a/b", after, until);
        if (number == 0) break;
        EXPECT_GT(number, after);
        after = number;
        seen.push_back(l.lock().get());
        if (changed) continue;
        changed = true; // between the first and the second
        probes[2]->connect(nullptr); // left
        add("/a/b");                 // came
    }
    EXPECT_EQ(seen, (std::vector<path_listener_base*>{probes[0].get(), probes[4].get()}));
    EXPECT_EQ(probes[2]->registration_number(), 0u);
    EXPECT_EQ(mapper.next_listener_of("/a/b/", 0, mapper.last_registration()).second.lock().get(), probes[0].get());
    EXPECT_EQ(mapper.next_listener_of("/a/b", 5, mapper.last_registration()).second.lock().get(), probes[6].get());
    EXPECT_EQ(mapper.next_listener_of("/a/x", 0, mapper.last_registration()).first, 0u);
    // A number given again, free: the registration takes its place; in
    // use, or never given: the next one.
    probes[2]->connect(&mapper, 3);
    EXPECT_EQ(probes[2]->registration_number(), 3u);
    EXPECT_EQ(mapper.next_listener_of("/a/b", 1, until).second.lock().get(), probes[2].get());
    auto const other = add("/a/b");
    other->connect(&mapper, 3);
    EXPECT_EQ(other->registration_number(), 9u);
    other->connect(&mapper, 100);
    EXPECT_EQ(other->registration_number(), 10u);
}

TEST(path_prefix_mapper, only_absolute_paths_are_registered) {
    std::vector<std::string> log;
    path_prefix_mapper mapper;
    for (std::string p : {"a/b", "", "#", "/ok"}) {
        auto l = std::make_shared<probe>(p, log);
        l->connect(&mapper);
        EXPECT_EQ(l->is_connected(), p == "/ok") << p;
        EXPECT_EQ(mapper.num_path_listeners(), p == "/ok" ? 1u : 0u) << p;
    }
}

TEST(path_prefix_mapper, connect_moves_and_disconnects) {
    std::vector<std::string> log;
    path_prefix_mapper first;
    path_prefix_mapper second;
    auto l = std::make_shared<probe>("/a", log);
    l->connect(&first);
    l->connect(&first); // again: still one registration
    EXPECT_EQ(first.num_path_listeners(), 1u);
    l->connect(&second);
    EXPECT_EQ(first.num_path_listeners(), 0u);
    EXPECT_EQ(second.num_path_listeners(), 1u);
    l->connect(nullptr);
    EXPECT_EQ(second.num_path_listeners(), 0u);
    EXPECT_FALSE(l->is_connected());
}

TEST(path_prefix_mapper, connect_needs_shared_ownership) {
    std::vector<std::string> log;
    path_prefix_mapper mapper;
    probe unowned("/a", log);
    EXPECT_THROW(unowned.connect(&mapper), std::bad_weak_ptr);
    EXPECT_FALSE(unowned.is_connected());
    EXPECT_EQ(mapper.num_path_listeners(), 0u);
}

TEST(path_prefix_mapper, copies_are_not_connected) {
    std::vector<std::string> log;
    path_prefix_mapper mapper;
    auto original = std::make_shared<probe>("/a", log);
    original->connect(&mapper);
    {
        auto copy = std::make_shared<probe>(*original);
        EXPECT_EQ(copy->get_path(), "/a");
        EXPECT_FALSE(copy->is_connected());
        EXPECT_EQ(mapper.num_path_listeners(), 1u);
    } // the copy's end leaves the original's registration alone
    EXPECT_EQ(mapper.num_path_listeners(), 1u);

    auto other = std::make_shared<probe>("/b", log);
    other->connect(&mapper);
    *other = *original; // a new path: the old registration goes
    EXPECT_EQ(other->get_path(), "/a");
    EXPECT_FALSE(other->is_connected());
    EXPECT_EQ(mapper.num_path_listeners(), 1u);
    EXPECT_TRUE(original->is_connected());
}

TEST(path_prefix_mapper, a_listener_may_outlive_its_mapper) {
    std::vector<std::string> log;
    auto l = std::make_shared<probe>("/a", log);
    {
        path_prefix_mapper mapper;
        l->connect(&mapper);
    }
    EXPECT_FALSE(l->is_connected());
    l.reset(); // must not reach the gone mapper
}

TEST(path_prefix_mapper, found_on_the_document_node_only) {
    tree t;
    {
        capture_stream err(std::cerr);
        EXPECT_EQ(get_path_prefix_mapper(t.doc), nullptr);
        EXPECT_EQ(err.text(), "get_path_prefix_mapper() failed - no mapper found\n");
    }
    t.doc->set_component("path_prefix_mapper", std::make_shared<kerrow::body>());
    {
        capture_stream err(std::cerr);
        EXPECT_EQ(get_path_prefix_mapper(t.doc), nullptr); // not a mapper
        EXPECT_EQ(err.text(), "get_path_prefix_mapper() failed - no mapper found\n");
    }
    auto mapper = std::make_shared<path_prefix_mapper>();
    t.doc->set_component("path_prefix_mapper", mapper);
    EXPECT_EQ(get_path_prefix_mapper(t.doc), mapper.get());
}

// ---------------------------------------------------------------------------
// Reference elements

struct ref_recorder : namespace_handler {
    std::vector<std::string> removed;
    void async_fetch(std::string const&, node) override {}
    void ref_removed(std::string const& uri, node target) override {
        removed.push_back(uri + (target && target->name() == "ref" ? "" : " (not a ref)"));
    }
};

class ref_elements : public testing::Test {
protected:
    ref_elements() { t.doc->namespace_manager()->add_handler("/", handler); }
    ~ref_elements() override { t.doc->namespace_manager()->remove_handler("/"); }

    static bool has_listener(node const& ref) { return ref->get_component("ref") != nullptr; }
    static std::string exists(node const& ref) { return ref->get_attribute("exists"); }
    std::vector<std::string> const& removed() const { return handler->removed; }

    watched_tree t;
    std::shared_ptr<ref_recorder> handler = std::make_shared<ref_recorder>();
};

TEST_F(ref_elements, exists_follows_the_referenced_path) {
    t.build("/x,/refs");
    node r = t.ref("/x");
    r->set_attribute("exists", "stale");
    t.at("/refs")->insert_before(r, node::null);
    EXPECT_EQ(exists(r), "");
    EXPECT_EQ(t.mapper().num_path_listeners(), 1u);

    node x = t.at("/x");
    t.root->remove_child(x);
    EXPECT_EQ(exists(r), "no");
    t.root->insert_before(x, node::null);
    EXPECT_EQ(exists(r), "");
    EXPECT_TRUE(removed().empty());
}

TEST_F(ref_elements, missing_target_reads_no_until_it_appears) {
    t.build("/refs");
    node r = t.ref("/later/deep");
    t.at("/refs")->insert_before(r, node::null);
    EXPECT_EQ(exists(r), "no");
    t.build("/later/deep"); // one insertion of /later with its child
    EXPECT_EQ(exists(r), "");
}

TEST_F(ref_elements, changing_the_text_replaces_the_listener) {
    t.build("/x,/refs");
    node r = t.ref("/x");
    t.at("/refs")->insert_before(r, node::null);
    ASSERT_EQ(exists(r), "");

    std::vector<std::string> changes;
    recorder watch(changes, "doc", true);
    t.doc->add_document_listener(&watch);
    r->first_child()->value("/y");
    t.doc->remove_document_listener(&watch);
    EXPECT_EQ(removed(), (std::vector<std::string>{"/x"}));
    EXPECT_EQ(changes, (std::vector<std::string>{"doc: text _ /x->/y", "doc: attr ref exists ->no"}));
    EXPECT_EQ(t.mapper().num_path_listeners(), 1u);

    t.build("/y");
    EXPECT_EQ(exists(r), "");

    r->first_child()->value("");
    EXPECT_FALSE(has_listener(r));
    EXPECT_EQ(exists(r), "");
    EXPECT_EQ(removed(), (std::vector<std::string>{"/x", "/y"}));
    EXPECT_EQ(t.mapper().num_path_listeners(), 0u);
}

TEST_F(ref_elements, a_second_child_ends_the_reference_until_it_goes) {
    t.build("/refs");
    node r = t.ref("/x");
    t.at("/refs")->insert_before(r, node::null);
    ASSERT_EQ(exists(r), "no");

    node extra = t.element("note", r);
    EXPECT_FALSE(has_listener(r));
    EXPECT_EQ(exists(r), "");
    EXPECT_EQ(removed(), (std::vector<std::string>{"/x"}));
    EXPECT_EQ(t.mapper().num_path_listeners(), 0u);

    r->remove_child(extra);
    EXPECT_TRUE(has_listener(r));
    EXPECT_EQ(exists(r), "no");
    EXPECT_EQ(t.mapper().num_path_listeners(), 1u);
}

TEST_F(ref_elements, a_text_before_an_element_is_not_a_reference) {
    t.build("/refs");
    node r = t.element("ref");
    t.element("note", r);
    t.at("/refs")->insert_before(r, node::null);
    t.text("/x", r);
    EXPECT_FALSE(has_listener(r));
    r->remove_child(node(r->first_child())); // the text stays alone
    EXPECT_TRUE(has_listener(r));
    EXPECT_EQ(exists(r), "no");
}

TEST_F(ref_elements, removing_the_reference_text_ends_the_reference) {
    t.build("/refs");
    node r = t.ref("/x");
    t.at("/refs")->insert_before(r, node::null);
    ASSERT_TRUE(has_listener(r));
    r->remove_child(node(r->first_child()));
    EXPECT_FALSE(has_listener(r));
    EXPECT_EQ(exists(r), "");
    EXPECT_EQ(removed(), (std::vector<std::string>{"/x"}));
    EXPECT_EQ(t.mapper().num_path_listeners(), 0u);
}

TEST_F(ref_elements, removing_the_element_ends_the_reference) {
    t.build("/refs");
    node holder = t.element("entry");
    holder->set_attribute("name", "group");
    node r = t.ref("/x");
    holder->insert_before(r, node::null);
    t.at("/refs")->insert_before(holder, node::null);
    ASSERT_EQ(t.mapper().num_path_listeners(), 1u);

    t.at("/refs")->remove_child(holder);
    EXPECT_FALSE(has_listener(r));
    EXPECT_EQ(exists(r), "");
    EXPECT_EQ(removed(), (std::vector<std::string>{"/x"}));
    EXPECT_EQ(t.mapper().num_path_listeners(), 0u);
}

TEST_F(ref_elements, moving_recreates_the_listeners) {
    t.build("/x,/from,/to");
    node group = t.element("entry");
    group->set_attribute("name", "group");
    node r1 = t.ref("/x");
    node r2 = t.ref("/to/group");
    group->insert_before(r1, node::null);
    group->insert_before(r2, node::null);
    t.at("/from")->insert_before(group, node::null);
    ASSERT_EQ(exists(r1), "");
    ASSERT_EQ(exists(r2), "no");

    t.at("/to")->insert_before(group, node::null);
    EXPECT_EQ(removed(), (std::vector<std::string>{"/x", "/to/group"}));
    EXPECT_TRUE(has_listener(r1));
    EXPECT_TRUE(has_listener(r2));
    EXPECT_EQ(exists(r1), "");
    EXPECT_EQ(exists(r2), ""); // the group now is at /to/group itself
    EXPECT_EQ(t.mapper().num_path_listeners(), 2u);
}

// A moved reference keeps its registration's number (and so its place
// among its path's listeners, and its being one of an instant before the
// move); a reference whose text changes is a new registration.
TEST_F(ref_elements, a_moved_reference_keeps_its_registration_number) {
    t.build("/x,/from,/to");
    node group = t.element("entry");
    group->set_attribute("name", "group");
    node r1 = t.ref("/x");
    node r2 = t.ref("/x");
    group->insert_before(r1, node::null);
    t.at("/from")->insert_before(group, node::null);
    t.at("/from")->insert_before(r2, node::null);
    auto number = [](node const& ref) {
        auto* holder = dynamic_cast<path_listener_ptr*>(ref->get_component("ref"));
        return holder ? holder->get()->registration_number() : 0;
    };
    std::uint64_t const n1 = number(r1), n2 = number(r2);
    ASSERT_NE(n1, 0u);
    ASSERT_LT(n1, n2);
    t.at("/to")->insert_before(group, node::null); // a group with it
    t.at("/to")->insert_before(r2, node::null);    // the reference itself
    EXPECT_EQ(number(r1), n1);
    EXPECT_EQ(number(r2), n2);
    EXPECT_EQ(t.mapper().next_listener_of("/x", 0, n2).first, n1);
    treeutil::set_simple_text(r1, "/from");
    EXPECT_GT(number(r1), n2);
    t.at("/to")->remove_child(r2); // out, then in again: a new one
    t.at("/from")->insert_before(r2, node::null);
    EXPECT_GT(number(r2), number(r1));
}

// References at several depths of a subtree, some fillers around them,
// that is removed or moved whole: every reference is ended (and, moved,
// made again) in document order, whether the subtree is small or large.
struct large_subtree_case {
    std::string name;
    int fillers; // entries before and after the middle reference
    bool move;
    friend void PrintTo(large_subtree_case const& c, std::ostream* os) { *os << c.name; }
};

class ref_subtrees : public ref_elements, public testing::WithParamInterface<large_subtree_case> {};

TEST_P(ref_subtrees, every_reference_below_is_handled_in_document_order) {
    auto const& c = GetParam();
    t.build("/x,/refs,/to,/out");
    node group = t.element("ref"); // a "ref" that is not a reference: it holds more than a text
    group->set_attribute("name", "group");
    node first = t.ref("/x");
    group->insert_before(first, node::null);
    for (int i = 0; i < c.fillers; ++i) t.element("entry", t.element("entry", group));
    node deep = t.element("entry", t.element("entry", t.element("entry", group)));
    node middle = t.ref("/m");
    deep->insert_before(middle, node::null);
    for (int i = 0; i < c.fillers; ++i) t.element("entry", group);
    node ended = t.ref("/e"); // no longer a reference once it holds a second child
    group->insert_before(ended, node::null);
    node last = t.ref("/l");
    group->insert_before(last, node::null);
    node outside = t.ref("/o");
    t.at("/out")->insert_before(outside, node::null);
    t.at("/refs")->insert_before(group, node::null);
    t.element("note", ended);
    ASSERT_EQ(removed(), (std::vector<std::string>{"/e"}));
    ASSERT_EQ(t.mapper().num_path_listeners(), 4u);

    std::vector<std::string> changes;
    recorder watch(changes, "doc", true);
    t.doc->add_document_listener(&watch);
    if (c.move)
        t.at("/to")->insert_before(group, node::null);
    else
        t.at("/refs")->remove_child(group);
    t.doc->remove_document_listener(&watch);

    EXPECT_EQ(removed(), (std::vector<std::string>{"/e", "/x", "/m", "/l"}));
    std::vector<std::string> exists_changes;
    for (auto const& line : changes)
        if (line.find(" exists ") != std::string::npos) exists_changes.push_back(line);
    // Moved, the references are ended in document order ("exists" emptied
    // where it said "no"; /x exists) and made again; removed, the subtree
    // is detached, and nobody hears its changes.
    std::vector<std::string> expected;
    if (c.move)
        expected = {"doc: attr ref exists no->", "doc: attr ref#3 exists no->", "doc: attr ref exists ->no",
                    "doc: attr ref#3 exists ->no"};
    EXPECT_EQ(exists_changes, expected);
    if (!c.move)
        for (node const& r : {middle, last}) EXPECT_EQ(exists(r), "");
    for (node const& r : {first, middle, last}) EXPECT_EQ(has_listener(r), c.move);
    EXPECT_FALSE(has_listener(ended));
    EXPECT_TRUE(has_listener(outside));
    EXPECT_EQ(t.mapper().num_path_listeners(), c.move ? 4u : 1u);

    // Removed again from its new place, the moved subtree ends them once more.
    if (c.move) {
        t.at("/to")->remove_child(group);
        EXPECT_EQ(removed(), (std::vector<std::string>{"/e", "/x", "/m", "/l", "/x", "/m", "/l"}));
        EXPECT_EQ(t.mapper().num_path_listeners(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ref_elements, ref_subtrees,
    testing::Values(large_subtree_case{"small_removed", 3, false}, large_subtree_case{"small_moved", 3, true},
                    large_subtree_case{"large_removed", 5000, false},
                    large_subtree_case{"large_moved", 5000, true}),
    [](auto const& info) { return info.param.name; });

// A subtree whose references its maker found (a large copy, on a thread of
// its own) is heard with them as a walk of it would give them: the same
// "exists" changes in the same order, every reference listened to. The
// list is taken only for that subtree, once; a subtree the maker left out
// of it stays unheard, which shows that no walk ran.
TEST_F(ref_elements, a_subtree_of_known_references_is_heard_as_a_walk_gives_them) {
    t.build("/x,/a,/b,/c");
    // A group of fillers and references at several depths, one to /x
    // (there) and one to where the group goes (not yet there).
    auto const make = [&](std::string const& name) {
        node group = t.element("entry");
        group->set_attribute("name", name);
        for (int i = 0; i < 50; ++i) {
            node item = t.element("entry", group);
            if (i % 7 == 0) t.element("entry", item)->insert_before(t.ref(i % 2 ? "/x" : "/b/g"), node::null);
        }
        return group;
    };
    auto const references_of = [](node const& top) {
        std::vector<node> found;
        treeutil::piecewise_walk(top).step(static_cast<std::size_t>(-1), [&](node const& n) {
            if (is_reference_text(n.get())) found.push_back(n);
        });
        return found;
    };
    auto const heard = [&](node const& group, std::string const& at,
                           std::optional<std::vector<node>> known) -> std::vector<std::string> {
        std::vector<std::string> changes;
        recorder watch(changes, "doc", true);
        t.doc->add_document_listener(&watch);
        {
            std::optional<known_reference_texts> hint;
            if (known) hint.emplace(group, std::move(*known));
            t.at(at)->insert_before(group, node::null);
        }
        t.doc->remove_document_listener(&watch);
        std::erase_if(changes, [](std::string const& c) { return c.find(" exists ") == std::string::npos; });
        return changes;
    };

    node const walked = make("g");
    std::vector<std::string> const by_walk = heard(walked, "/a", std::nullopt);
    ASSERT_EQ(by_walk.size(), 4u); // the references to /b/g, not there
    t.at("/a")->remove_child(walked);
    node const known = make("g");
    EXPECT_EQ(heard(known, "/a", references_of(known)), by_walk);
    std::vector<node> const texts = references_of(known);
    for (node const& text : texts) EXPECT_TRUE(has_listener(node(text->parent())));
    EXPECT_EQ(exists(node(texts[1]->parent())), ""); // to /x

    // Another subtree than the one the list is for is walked; the list
    // is for one insertion only.
    node const other = make("h");
    node const last = references_of(other).back();
    std::optional<known_reference_texts> hint;
    hint.emplace(known, std::vector<node>{});
    t.at("/c")->insert_before(other, node::null);
    EXPECT_TRUE(has_listener(node(last->parent())));
    // Left out of the list, the references of the subtree go unheard.
    t.at("/a")->remove_child(known);
    t.at("/c")->insert_before(known, node::null);
    for (node const& text : texts) EXPECT_FALSE(has_listener(node(text->parent())));
    t.at("/c")->remove_child(known);
    t.at("/a")->insert_before(known, node::null);
    for (node const& text : texts) EXPECT_TRUE(has_listener(node(text->parent())));
}

struct detached_case {
    std::string name;
    bool connected; // the texts handed to the insertion as connected
    int fillers;    // entries beside the references: past this many, a removal finds them in the index
    friend void PrintTo(detached_case const& c, std::ostream* os) { *os << c.name; }
};

class detached_references : public ref_elements, public testing::WithParamInterface<detached_case> {};

// References given their listeners while their subtree is detached keep
// "exists" from then on, silently; the insertion keeps those listeners
// (the same objects) and hears a later change through them. The work
// pauses between pieces of a few references. Handed to the insertion as
// connected, the references are only recorded there, and they end with
// their elements' removal as any others, also when the subtree is too
// large to be walked in the removal and the index gives them.
TEST_P(detached_references, keep_their_listeners_into_the_tree) {
    auto const& c = GetParam();
    t.build("/x,/a");
    node const group = t.element("entry");
    group->set_attribute("name", "g");
    for (int i = 0; i < 130; ++i) t.element("entry", group)->insert_before(t.ref(i % 2 ? "/x" : "/y"), node::null);
    if (c.fillers > 0) {
        node const fill = t.element("entry", t.element("entry", group));
        for (int i = 0; i < c.fillers; ++i) t.element("entry", fill);
    }
    // At each pause, how many references have their listener so far.
    std::vector<int> connected;
    std::vector<node> texts = path_prefix_listener::connect_detached_references(group, [&] {
        int n = 0;
        for (node e = group->first_child(); e; e = e->next_sibling()) n += has_listener(node(e->first_child()));
        connected.push_back(n);
    });
    ASSERT_EQ(texts.size(), 130u);
    ASSERT_GT(connected.size(), 1u);
    EXPECT_GT(connected.front(), 0);
    if (c.fillers == 0) EXPECT_LT(connected.back(), 130);
    EXPECT_TRUE(std::any_of(connected.begin(), connected.end(), [](int n) { return n > 0 && n < 130; }));
    EXPECT_TRUE(std::is_sorted(connected.begin(), connected.end()));
    std::vector<path_listener_base const*> before;
    for (node const& text : texts) {
        node const r(text->parent());
        ASSERT_TRUE(has_listener(r));
        before.push_back(dynamic_cast<path_listener_ptr*>(r->get_component("ref"))->get().get());
    }
    EXPECT_EQ(exists(node(texts[0]->parent())), "no"); // to /y
    EXPECT_EQ(exists(node(texts[1]->parent())), "");   // to /x
    // A target coming while the subtree is still detached is seen.
    t.build("/y");
    EXPECT_EQ(exists(node(texts[0]->parent())), "");
    t.at("/")->remove_child(t.at("/y"));
    EXPECT_EQ(exists(node(texts[0]->parent())), "no");
    {
        std::optional<known_reference_texts> known;
        if (c.connected)
            known.emplace(group, texts, known_reference_texts::connected);
        else
            known.emplace(group, texts);
        t.at("/a")->insert_before(group, node::null);
    }
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(dynamic_cast<path_listener_ptr*>(node(texts[i]->parent())->get_component("ref"))->get().get(),
                  before[i]);
    t.build("/y");
    EXPECT_EQ(exists(node(texts[0]->parent())), "");
    // They end with their elements' removal as any other, the namespace
    // told of each in document order.
    handler->removed.clear();
    t.at("/a")->remove_child(group);
    for (node const& text : texts) EXPECT_FALSE(has_listener(node(text->parent())));
    std::vector<std::string> expected;
    for (int i = 0; i < 130; ++i) expected.push_back(i % 2 ? "/x" : "/y");
    EXPECT_EQ(removed(), expected);
    EXPECT_EQ(t.mapper().num_path_listeners(), 0u);
}

INSTANTIATE_TEST_SUITE_P(ref_elements, detached_references,
                         testing::Values(detached_case{"small", false, 0}, detached_case{"small_connected", true, 0},
                                         detached_case{"large", false, 8000},
                                         detached_case{"large_connected", true, 8000}),
                         [](auto const& info) { return info.param.name; });

// Counts the removals the document's listeners hear.
struct removal_counter : read_write_listener {
    int removals = 0;
    void child_removed(node const&, node const&, node const&) override { ++removals; }
};

// A large subtree removed with its references' ending left to the caller:
// the removal is one event and leaves the listeners; the caller's
// disconnect ends them in pieces (or the scope's end does, at once), each
// as the removal would have: "exists" cleared, the namespace told. A part
// put back into the tree during a pause keeps its listeners there. Where
// a node listener of the subtree would hear an "exists" go, the removal
// ends them all itself, as without the caller's pieces, unless the
// subtree is larger than the removal walks: its walk is the caller's too,
// in pieces, and the listener hears it there.
TEST_F(ref_elements, a_removed_subtree_has_its_references_ended_in_pieces_after_its_one_removal) {
    struct row {
        char const* name;
        bool disconnect; // else the scope's end
        bool put_back;   // the last entry back into the tree at the first pause
        bool listened;   // a child listener on the first reference's entry
        int entries;     // each with a reference: three nodes
    };
    int const large = 2000; // more nodes than a removal walks itself
    for (row const r : {row{"in pieces", true, false, false, 200}, row{"at the scope's end", false, false, false, 200},
                        row{"a part put back meanwhile", true, true, false, 200},
                        row{"heard by a node listener", true, false, true, 200},
                        row{"large, in pieces", true, false, false, large},
                        row{"large, at the scope's end", false, false, false, large},
                        row{"large, a part put back meanwhile", true, true, false, large},
                        row{"large, heard by a node listener", true, false, true, large}}) {
        SCOPED_TRACE(r.name);
        if (!t.at("/a")) t.build("/x,/a,/b");
        node const group = t.element("entry");
        group->set_attribute("name", "g");
        for (int i = 0; i < r.entries; ++i)
            t.element("entry", group)->insert_before(t.ref(i % 2 ? "/x" : "/y"), node::null);
        std::size_t const n = static_cast<std::size_t>(r.entries);
        // Ended in the removal itself.
        bool const at_once = r.listened && r.entries < large;
        t.at("/a")->insert_before(group, node::null);
        std::vector<node> refs;
        for (node c = group->first_child(); c; c = c->next_sibling()) refs.emplace_back(c->first_child());
        ASSERT_EQ(exists(refs[0]), "no");
        handler->removed.clear();
        removal_counter counter;
        t.doc->add_document_listener(&counter);
        node const last_entry(group->last_child());
        std::vector<std::string> heard;
        recorder watcher(heard, "w", true);
        if (r.listened) node(refs[0]->parent())->add_child_listener(&watcher);
        std::vector<int> ended_at_pause;
        {
            path_prefix_listener::removed_references later(group);
            t.at("/a")->remove_child(group);
            EXPECT_EQ(counter.removals, 1);
            for (node const& ref : refs) EXPECT_EQ(has_listener(ref), !at_once);
            EXPECT_EQ(removed().size(), at_once ? n : 0u);
            EXPECT_EQ(heard, at_once ? std::vector<std::string>{"w: attr ref exists no->"} : std::vector<std::string>{});
            if (r.disconnect)
                later.disconnect([&] {
                    ended_at_pause.push_back(static_cast<int>(removed().size()));
                    if (r.put_back && ended_at_pause.size() == 1) {
                        group->remove_child(last_entry);
                        t.at("/b")->insert_before(last_entry, node::null);
                    }
                });
        }
        t.doc->remove_document_listener(&counter);
        if (r.listened) {
            EXPECT_EQ(heard, std::vector<std::string>{"w: attr ref exists no->"});
            node(refs[0]->parent())->remove_child_listener(&watcher);
        }
        // The one removal, and the put back part's insertion and removal
        // from the detached subtree (unheard there).
        EXPECT_EQ(counter.removals, 1);
        if (r.disconnect && !r.listened) {
            // Paused while ending them (after the walk's own pauses when
            // the walk was left to the caller).
            ASSERT_GT(ended_at_pause.size(), 1u);
            EXPECT_EQ(ended_at_pause.front() == 0, r.entries >= large);
            EXPECT_TRUE(std::any_of(ended_at_pause.begin(), ended_at_pause.end(),
                                    [&](int e) { return e > 0 && e < r.entries; }));
            EXPECT_TRUE(std::is_sorted(ended_at_pause.begin(), ended_at_pause.end()));
        }
        EXPECT_EQ(removed().size(), r.put_back ? n - 1 : n);
        for (std::size_t i = 0; i < refs.size(); ++i) {
            bool const kept = r.put_back && i + 1 == refs.size();
            EXPECT_EQ(has_listener(refs[i]), kept) << i;
            EXPECT_EQ(exists(refs[i]), "") << i;
        }
        if (r.put_back) {
            // Back in the tree, the kept one still follows its target.
            node const x = t.at("/x");
            t.at("/")->remove_child(x);
            EXPECT_EQ(exists(refs.back()), "no");
            t.at("/")->insert_before(x, node::null);
            EXPECT_EQ(exists(refs.back()), "");
            t.at("/b")->remove_child(last_entry);
            EXPECT_FALSE(has_listener(refs.back()));
        }
    }
}

// The same walk a piece at a time: each step looks at a bounded number of
// nodes and the walk resumes where it stood; in the end the texts, their
// order and the listeners are those of the walk in one go.
TEST_F(ref_elements, detached_references_walked_a_piece_at_a_time_end_as_the_whole_walk) {
    t.build("/x,/a");
    auto const make = [&] {
        node const group = t.element("entry");
        for (int i = 0; i < 40; ++i) {
            node const e = t.element("entry", group);
            t.element("entry", e);
            e->insert_before(t.ref(i % 3 ? "/x" : "/y"), node::null);
        }
        return group;
    };
    node const whole = make();
    std::vector<node> const expected = path_prefix_listener::connect_detached_references(whole);
    node const group = make();
    path_prefix_listener::detached_references walk(group);
    std::vector<std::size_t> found;
    int steps = 0;
    for (bool done = false; !done; ++steps) {
        done = walk.step(10);
        int n = 0;
        for (node c = group->first_child(); c; c = c->next_sibling()) n += has_listener(node(c->last_child()));
        found.push_back(static_cast<std::size_t>(n));
    }
    // 40 * (2 entries + 4 for a reference) + the group: about 25 steps.
    EXPECT_GT(steps, 20);
    EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
    EXPECT_LT(found.front(), 5u);
    EXPECT_EQ(found.back(), 40u);
    std::vector<node> const texts = walk.take_texts();
    ASSERT_EQ(texts.size(), expected.size());
    std::size_t i = 0;
    for (node c = group->first_child(); c; c = c->next_sibling(), ++i) {
        ASSERT_LT(i, texts.size());
        EXPECT_EQ(texts[i]->value(), expected[i]->value());
        EXPECT_EQ(node(texts[i]->parent())->parent(), c.get()) << "document order";
    }
    EXPECT_EQ(exists(node(texts[0]->parent())), "no"); // to /y
    EXPECT_EQ(exists(node(texts[1]->parent())), "");   // to /x
    {
        known_reference_texts const known(group, texts);
        t.at("/a")->insert_before(group, node::null);
    }
    t.build("/y");
    EXPECT_EQ(exists(node(texts[0]->parent())), "");
    EXPECT_TRUE(walk.step(10)) << "nothing left";
}

TEST(path_prefix_listener, without_a_mapper_nothing_is_connected_before_the_insertion) {
    tree t;
    node const r = t.element("ref");
    t.text("/nowhere", r);
    capture_stream err(std::cerr);
    std::vector<node> const texts = path_prefix_listener::connect_detached_references(r);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(r->get_component("ref"), nullptr);
    EXPECT_EQ(r->get_attribute("exists"), "");
    EXPECT_EQ(err.text(), "");
}

TEST_F(ref_elements, listeners_are_found_by_path_and_give_their_element) {
    t.build("/x/y,/refs");
    node r = t.ref("/x/y");
    t.at("/refs")->insert_before(r, node::null);
    auto found = t.mapper().get_all_listeners_with_prefix("/x");
    ASSERT_EQ(found.size(), 1u);
    auto l = std::dynamic_pointer_cast<ref_path_listener>(found.front());
    ASSERT_TRUE(l);
    EXPECT_EQ(l->get_path(), "/x/y");
    EXPECT_EQ(l->get_target(), r);
}

TEST(ref_path_listener, reports_nothing_once_its_element_is_gone) {
    tree t;
    node target = t.element("ref", t.root);
    auto l = std::make_shared<ref_path_listener>(weak_node(target), "/missing");
    EXPECT_EQ(target->get_attribute("exists"), "no");
    t.root->remove_child(target);
    target.reset();
    EXPECT_FALSE(l->get_target());
    l->path_inserted();
    l->path_removed();

    EXPECT_THROW(ref_path_listener(weak_node(node()), "/a"), kerrow::bad_weak_intrusive_ptr);
}

TEST(ref_path_listener, a_target_gone_before_construction_throws) {
    tree t;
    weak_node gone(t.element("ref"));
    EXPECT_THROW(ref_path_listener(gone, "/a"), kerrow::bad_weak_intrusive_ptr);
}

TEST(path_prefix_listener, without_a_mapper_references_are_set_once) {
    tree t;
    path_prefix_listener runner;
    t.doc->add_document_listener(&runner);
    capture_stream err(std::cerr);
    node r = t.element("ref");
    t.text("/nowhere", r);
    t.root->insert_before(r, node::null);
    EXPECT_EQ(r->get_attribute("exists"), "no");
    auto* holder = dynamic_cast<path_listener_ptr*>(r->get_component("ref"));
    ASSERT_NE(holder, nullptr);
    EXPECT_FALSE(holder->get()->is_connected());
    EXPECT_NE(err.text().find("get_path_prefix_mapper() failed - no mapper found\n"), std::string::npos);
    t.doc->remove_document_listener(&runner);
}

} // namespace
