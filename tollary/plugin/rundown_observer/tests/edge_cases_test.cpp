// Live changes of an active playlist at the edges: references that never
// resolved, groups, which attributes refresh `updated`, text children.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "observer_host.hpp"

namespace tollary::schedule::testing {
namespace {

using namespace observer;

// Wraps `show` unescaped in a complete configuration, so it must be well-formed XML. What it holds
// ends up below /show: an entry "pl" is addressed as /show/pl. The step "run" and the profile p1
// are the ones the tests activate with.
std::string edge_doc(std::string const& show) {
    return R"(<entry><scheduler><log_level>100</log_level></scheduler>)"
           R"(<logic><entry name="steps"><rundown_observer name="run"/></entry></logic>)"
           R"(<profiles><entry name="p1"/></profiles><show>)" +
           show + "</show></entry>";
}

// Makes one change and leaves only its consequences in the event list: earlier events are dropped
// first, then `f` edits the tree, and the host runs on so that work deferred by the monitor is
// done before the caller compares. Calling it twice therefore loses the events of the first call.
void change(observer_host& h, std::function<void(trevo::node)> const& f) {
    h.ear->events.clear();
    h.host.with_document([&](trevo::node root) {
        f(root);
        return 0;
    });
    h.host.run_for(8);
}

TEST(rundown_observer_edges, an_entry_removed_before_its_references_resolve_sends_nothing) {
    observer_host h(edge_doc(R"(<entry name="pl"><entry name="elements"/></entry>)"));
    h.run("activate", "/show/pl", "/profiles/p1");
    h.host.insert("/show/pl/elements", R"(<element name="r"><ref>/lib/x</ref></element>)");
    h.host.run_for(8);
    // The reference points to /lib/x, which does not exist yet, so the announcement of r is held
    // back.
    EXPECT_TRUE(without_state(h.ear->events).empty());
    change(h, [](trevo::node root) {
        auto r = tu::get_entry(root, "/show/pl/elements/r");
        r->parent()->remove_child(r);
    });
    // The target appears only after r has gone. An announcement still waiting for it would come
    // out now, which the last expectation rules out.
    h.host.insert("/", R"(<entry name="lib"><entry name="x"/></entry>)");
    h.host.run_for(8);
    EXPECT_TRUE(without_state(h.ear->events).empty()) << h.host.log();
}

TEST(rundown_observer_edges, a_group_is_announced_before_its_entries_and_removed_after_them) {
    observer_host h(edge_doc(R"(<entry name="pl"><entry name="elements"/></entry>)"));
    h.run("activate", "/show/pl", "/profiles/p1", {{"trigger_groups", "yes"}});
    h.ear->events.clear();
    h.host.insert("/show/pl/elements",
                  R"(<group name="g"><element name="c1"/><element name="c2"/><element name="c3"/></group>)");
    h.host.run_for(8);
    // The lists are compared unsorted, so the order is part of the test: the group, then its
    // children in document order.
    EXPECT_EQ(without_state(h.ear->events),
              (std::vector<std::string>{"added /show/pl/elements/g", "added /show/pl/elements/g/c1",
                                        "added /show/pl/elements/g/c2", "added /show/pl/elements/g/c3"}))
        << h.host.log();
    change(h, [](trevo::node root) {
        auto g = tu::get_entry(root, "/show/pl/elements/g");
        g->parent()->remove_child(g);
    });
    EXPECT_EQ(without_state(h.ear->events),
              (std::vector<std::string>{"removed /show/pl/elements/g/c1", "removed /show/pl/elements/g/c2",
                                        "removed /show/pl/elements/g/c3", "removed /show/pl/elements/g"}));
}

TEST(rundown_observer_edges, which_attributes_refresh_updated) {
    // `event` is the complete text expected for the change, and `refreshes` tells whether the
    // playlist's `updated` must be filled afterwards.
    struct row {
        std::string name, value;
        std::string event;
        bool refreshes;
    };
    // An event reads path, attribute, old value, new value. The two spaces in "description  d"
    // enclose an empty old value, while the renaming shows both, "a a2", under the new path. The
    // two alternative rows differ in where the word stands: at the start of the name it refreshes,
    // further in it does not.
    std::vector<row> const rows = {
        {"description", "d", "attribute /show/pl/elements/a description  d", true},
        {"color", "red", "attribute /show/pl/elements/a color  red", false},
        {"alternative_other", "1", "attribute /show/pl/elements/a alternative_other  1", true},
        {"my_alternative_x", "1", "attribute /show/pl/elements/a my_alternative_x  1", false},
        // A renaming is sent once the entry's resource usage was updated.
        {"name", "a2", "attribute /show/pl/elements/a2 name a a2", false},
    };
    // A host for each row, as a renaming or a filled `updated` would carry over into the next one.
    for (auto const& r : rows) {
        observer_host h(edge_doc(R"(<entry name="pl"><entry name="elements"><element name="a"/></entry></entry>)"));
        h.run("activate", "/show/pl", "/profiles/p1");
        // Blanked beforehand, so that a value found later can only come from the change under
        // test. The event list is cleared again by the next call.
        change(h, [](trevo::node root) { tu::get_entry(root, "/show/pl")->set_attribute("updated", ""); });
        change(h, [&](trevo::node root) { tu::get_entry(root, "/show/pl/elements/a")->set_attribute(r.name, r.value); });
        EXPECT_EQ(without_state(h.ear->events), std::vector<std::string>{r.event}) << r.name << h.host.log();
        EXPECT_EQ(!h.host.attribute("/show/pl", "updated").empty(), r.refreshes) << r.name;
    }
}

TEST(rundown_observer_edges, a_text_child_of_elements_is_removed_like_an_entry) {
    observer_host h(edge_doc(R"(<entry name="pl"><entry name="elements"><element name="a"/>t</entry></entry>)"));
    h.run("activate", "/show/pl", "/profiles/p1");
    change(h, [](trevo::node root) {
        auto e = tu::get_entry(root, "/show/pl/elements");
        // The text "t" follows the element a directly, so it is the last child.
        e->remove_child(e->last_child());
    });
    // A text node has no name; its path shows "_" in that place.
    EXPECT_EQ(without_state(h.ear->events), std::vector<std::string>{"removed /show/pl/elements/_"}) << h.host.log();
}

// Each monitor logs under a name of its own, numbered as they were made.
TEST(rundown_observer_edges, monitors_log_under_consecutive_names) {
    observer_host h(edge_doc(R"(<entry name="pl"><entry name="elements"/></entry>)"
                             R"(<entry name="pl2"><entry name="elements"/></entry>)"));
    auto lines = std::make_shared<kerrow::memory_log_target>();
    h.host.logger()->exchange_split_target(lines);
    h.run("activate", "/show/pl", "/profiles/p1");
    h.run("activate", "/show/pl2", "/profiles/p1");
    h.host.logger()->exchange_split_target(nullptr);
    std::vector<int> numbers;
    for (auto const& m : lines->messages()) {
        // "pl_mon(" has seven characters, so the number starts at `at + 7`; stoi stops at the
        // first character that is no digit.
        auto const at = m.labels.find("pl_mon(");
        if (at == std::string::npos) continue;
        int const n = std::stoi(m.labels.substr(at + 7));
        // Only neighbouring repeats are merged: 4 4 5 5 gives two numbers, but 4 5 4 gives three
        // and fails the size check.
        if (numbers.empty() || numbers.back() != n) numbers.push_back(n);
    }
    ASSERT_EQ(numbers.size(), 2u) << h.host.log();
    // Only the distance is compared, since the first number depends on the monitors made earlier
    // in the process.
    EXPECT_EQ(numbers[1], numbers[0] + 1);
}

// Only a missing or empty monitor_type says that all are monitored.
TEST(rundown_observer_edges, the_monitor_type_default_is_logged_when_none_is_given) {
    struct row {
        std::vector<std::pair<std::string, std::string>> settings;
        bool logged;
    };
    // An explicit "@all" ends in the same setting as the two defaults but must not log the notice.
    std::vector<row> const rows = {{{}, true}, {{{"monitor_type", ""}}, true}, {{{"monitor_type", "@all"}}, false}};
    for (auto const& r : rows) {
        observer_host h(edge_doc(R"(<entry name="pl"><entry name="elements"/></entry>)"));
        h.run("activate", "/show/pl", "/profiles/p1", r.settings);
        EXPECT_EQ(h.host.log_contains("No monitor type set; monitoring all elements by default.\n"), r.logged);
        EXPECT_TRUE(h.host.log_contains("\tmonitor_type         = [@all]\n")) << h.host.log();
    }
}

} // namespace
} // namespace tollary::schedule::testing
