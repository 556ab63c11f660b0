// refgraph_waits on its own: a document, entries whose references resolve
// once their target is inserted.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rundown_observer/refgraph_waits.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::rundown_observer {
namespace {

// Members are built in the order they stand: the document must exist before its root entry, and
// `waits` is made over that same document. `ran` collects what the operations report, in the order
// they run.
struct waits_fixture {
    trevo::scoped_document scope;
    trevo::document doc = scope.document();
    trevo::node root = element("entry", trevo::node(doc.as_node()));
    refgraph_waits waits{doc};
    std::vector<std::string> ran;

    trevo::node element(std::string const& tag, trevo::node const& parent, std::string const& name = "") {
        auto e = doc->create_element(tag);
        if (!name.empty()) e->set_attribute("name", name);
        // The null second argument appends. The name is set beforehand, so a path ending in this
        // element resolves as soon as it is inserted.
        parent->insert_before(e, trevo::node());
        return e;
    }
    // An entry referring to /lib/x (missing until `resolve`).
    trevo::node referring(std::string const& name) {
        auto e = element("element", root, name);
        // The text goes in last, and all of it happens before a test sets its wait, so the wait
        // meets a finished reference.
        element("ref", e)->insert_before(doc->create_text_node("/lib/x"), trevo::node());
        return e;
    }
    // The inner call runs first and creates `lib`; `/lib/x` exists only once the outer call
    // inserts `x`.
    void resolve() { element("entry", element("entry", root, "lib"), "x"); }
    refgraph_waits::operation note(std::string what) {
        // The operation holds `this`, so it may run only while the fixture lives.
        return [this, what] { ran.push_back(what); };
    }
};

TEST(refgraph_waits, the_first_wait_for_a_key_wins_and_paths_make_keys) {
    waits_fixture f;
    auto a = f.referring("a");
    f.waits.when_complete("elements", a, f.note("first"));
    f.waits.when_complete("elements", a, f.note("second"));
    // The path is part of the key: the same entry under "elements/g" is a second wait, while the
    // repeat under "elements" above is discarded.
    f.waits.when_complete("elements/g", a, f.note("other path"));
    EXPECT_TRUE(f.ran.empty());
    f.resolve();
    // The service's order of callbacks due together is its own.
    std::sort(f.ran.begin(), f.ran.end());
    EXPECT_EQ(f.ran, (std::vector<std::string>{"first", "other path"}));
    // A wait that has run gives up its key, so nothing is left to drop.
    EXPECT_FALSE(f.waits.drop_complete("elements", a));
}

TEST(refgraph_waits, a_condition_that_holds_runs_at_once) {
    waits_fixture f;
    auto plain = f.element("element", f.root, "p");
    // The entry has no reference to wait for, so the operation runs inside this call and no key
    // stays behind.
    f.waits.when_complete("elements", plain, f.note("complete"));
    EXPECT_EQ(f.ran, std::vector<std::string>{"complete"});
    EXPECT_FALSE(f.waits.drop_complete("elements", plain));
    auto a = f.referring("a");
    // Nothing inserts `/lib/x` in this test, so the opposite condition already holds here.
    f.waits.when_incomplete("elements", a, f.note("incomplete"));
    EXPECT_EQ(f.ran, (std::vector<std::string>{"complete", "incomplete"}));
}

TEST(refgraph_waits, an_operation_may_wait_again_for_its_own_key) {
    waits_fixture f;
    auto a = f.referring("a");
    f.waits.when_complete("elements", a, [&] {
        f.ran.push_back("first");
        // The key must be free before the operation is called, otherwise this wait would lose to
        // the one now running. The reference has resolved by then, so "again" follows without
        // another tree change.
        f.waits.when_complete("elements", a, f.note("again"));
    });
    f.resolve();
    EXPECT_EQ(f.ran, (std::vector<std::string>{"first", "again"}));
}

TEST(refgraph_waits, a_dropped_wait_never_runs_and_a_new_one_runs_once) {
    waits_fixture f;
    auto a = f.referring("a");
    auto b = f.referring("b");
    f.waits.when_complete("elements", a, f.note("dropped"));
    // The result tells whether a wait was pending: true for the first drop, false for the repeat.
    EXPECT_TRUE(f.waits.drop_complete("elements", a));
    EXPECT_FALSE(f.waits.drop_complete("elements", a));
    f.waits.when_complete("elements", b, f.note("b dropped"));
    EXPECT_TRUE(f.waits.drop_complete("elements", b));
    f.waits.when_complete("elements", b, f.note("b again"));
    f.resolve();
    // b had two service callbacks: the one of the dropped wait finds nothing.
    EXPECT_EQ(f.ran, std::vector<std::string>{"b again"});
}

TEST(refgraph_waits, pending_operations_go_unrun_with_the_waits) {
    // Declared outside the block because the operation refers to it and the final check reads it
    // after `waits` has gone.
    std::vector<std::string> ran;
    trevo::scoped_document scope;
    auto doc = scope.document();
    auto root = doc->create_element("entry");
    doc->insert_before(root, trevo::node());
    {
        refgraph_waits waits(doc);
        auto e = doc->create_element("element");
        root->insert_before(e, trevo::node());
        auto ref = doc->create_element("ref");
        e->insert_before(ref, trevo::node());
        ref->insert_before(doc->create_text_node("/x"), trevo::node());
        waits.when_complete("elements", e, [&] { ran.push_back("ran"); });
    }
    auto x = doc->create_element("entry");
    x->set_attribute("name", "x");
    // This insertion would complete the reference to `/x`, but the waits ended with the block
    // above.
    root->insert_before(x, trevo::node());
    EXPECT_TRUE(ran.empty());
}

} // namespace
} // namespace tollary::plugin::rundown_observer
