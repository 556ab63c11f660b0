/*
 * Checks how the element changed multicaster passes created, modified and deleted events on to its
 * listeners, and how registrations begin and end. The tests register recorders that write into one
 * shared log, fire events by hand and compare the log, so both the order and the number of calls
 * show. A hook on a recorder runs code in the middle of a delivery, which is how refusal, throwing
 * and nesting are reached.
 */
#include "trevo/element_changed_multicaster.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "tree_test_support.hpp"

namespace {

using namespace trevo_test;
using lines = std::vector<std::string>;

struct element_recorder : element_listener {
    element_recorder(lines& log, std::string tag) : log(&log), tag(std::move(tag)) {}
    void element_created(std::string const& p) override { on("created " + p); }
    void element_modified(std::string const& p) override { on("modified " + p); }
    void element_deleted(std::string const& p) override { on("deleted " + p); }
    // The line is logged before the hook runs, so a call whose hook throws still leaves its trace.
    void on(std::string const& what) {
        log->push_back(tag + ": " + what);
        if (hook) hook();
    }
    lines* log;
    std::string tag;
    std::function<void()> hook;
};

TEST(multicaster, delivers_in_registration_order) {
    scoped_document s;
    lines log;
    auto a = std::make_shared<element_recorder>(log, "A");
    auto b = std::make_shared<element_recorder>(log, "B");
    auto c = std::make_shared<element_recorder>(log, "C");
    auto da = add_element_listener(s.document(), a);
    auto db = add_element_listener(s.document(), b);
    auto dc = add_element_listener(s.document(), c);
    auto m = acquire_element_changed_multicaster(s.document());
    ASSERT_TRUE(m);
    EXPECT_EQ(m, s.document()->element_changed_multicaster());
    m->element_created("/p");
    m->element_modified("/q");
    m->element_deleted("/r");
    EXPECT_EQ(log, (lines{"A: created /p", "B: created /p", "C: created /p", "A: modified /q", "B: modified /q",
                          "C: modified /q", "A: deleted /r", "B: deleted /r", "C: deleted /r"}));
}

// The multicaster does not merge equal listeners: one object added twice gives two registrations,
// and disposing the first leaves the second, so the calls per event go from 2 to 1.
TEST(multicaster, twice_added_is_called_twice_with_own_disposables) {
    auto m = std::make_shared<element_changed_multicaster>();
    lines log;
    auto a = std::make_shared<element_recorder>(log, "A");
    auto first = m->add_listener(a);
    auto second = m->add_listener(a);
    EXPECT_NE(first, second);
    m->element_modified("/x");
    EXPECT_EQ(log.size(), 2u);
    first->dispose();
    log.clear();
    m->element_modified("/x");
    EXPECT_EQ(log.size(), 1u);
}

TEST(multicaster, refuses_changes_while_handling) {
    auto m = std::make_shared<element_changed_multicaster>();
    lines log;
    auto a = std::make_shared<element_recorder>(log, "A");
    auto other = std::make_shared<element_recorder>(log, "O");
    auto da = m->add_listener(a);
    // The hook catches both refusals itself; an exception that escaped would leave through
    // element_modified and end the test early.
    a->hook = [&] {
        try {
            m->add_listener(other);
            ADD_FAILURE();
        } catch (trevo_error const& e) {
            EXPECT_STREQ(e.what(), "Adding of listeners while handling events is not allowed.");
        }
        try {
            da->dispose();
            ADD_FAILURE();
        } catch (trevo_error const& e) {
            EXPECT_STREQ(e.what(), "Disposal of listeners while handling events is not allowed.");
        }
    };
    m->element_modified("/x");
    // With the hook gone, the second event shows that the refused calls changed nothing: O was
    // never added and A is still registered, so /y reaches A alone.
    a->hook = nullptr;
    m->element_modified("/y");
    EXPECT_EQ(log, (lines{"A: modified /x", "A: modified /y"}));
}

TEST(multicaster, throwing_listener_resets_handling) {
    auto m = std::make_shared<element_changed_multicaster>();
    lines log;
    auto a = std::make_shared<element_recorder>(log, "A");
    auto b = std::make_shared<element_recorder>(log, "B");
    auto da = m->add_listener(a);
    auto db = m->add_listener(b);
    // A comes first in registration order, so its exception must stop the delivery before B is
    // called and still reach the caller.
    a->hook = [] { throw std::runtime_error("boom"); };
    EXPECT_THROW(m->element_deleted("/x"), std::runtime_error);
    EXPECT_EQ(log, (lines{"A: deleted /x"}));
    EXPECT_FALSE(m->is_handling());
    // Adding throws while a delivery is running, so this passes only if the handling state was
    // undone on the exception path as well.
    EXPECT_NO_THROW(m->add_listener(b));
}

TEST(multicaster, nested_delivery_keeps_refusing_until_the_outer_one_ends) {
    auto m = std::make_shared<element_changed_multicaster>();
    lines log;
    auto a = std::make_shared<element_recorder>(log, "A");
    auto da = m->add_listener(a);
    bool refused = false;
    bool nested = false;
    a->hook = [&] {
        // The inner event calls this same hook again. The exchange returns false once, for /outer,
        // and true for /inner, which ends the recursion there.
        if (std::exchange(nested, true)) return;
        m->element_modified("/inner");
        // The inner delivery has finished but the outer one has not. A plain flag cleared by the
        // inner delivery would let this add through; the refusal must last until /outer is done.
        try {
            m->add_listener(a);
        } catch (trevo_error const&) {
            refused = true;
        }
    };
    m->element_created("/outer");
    EXPECT_TRUE(refused);
    EXPECT_EQ(log, (lines{"A: created /outer", "A: modified /inner"}));
}

TEST(multicaster, disposable_lifetime) {
    lines log;
    auto a = std::make_shared<element_recorder>(log, "A");
    std::shared_ptr<kerrow::disposable_interface> kept;
    {
        auto m = std::make_shared<element_changed_multicaster>();
        m->add_listener(a); // dropped without dispose: stays registered
        m->element_created("/1");
        kept = m->add_listener(a);
        kept->dispose();
        // A second dispose must do nothing: the registration from line one of this block belongs
        // to the same listener and has to survive, which the single "/2" entry shows.
        kept->dispose();
        m->element_created("/2");
    }
    EXPECT_EQ(log, (lines{"A: created /1", "A: created /2"}));
    // The disposable outlives its multicaster here, so it must cope with a missing one instead of
    // reaching into freed memory.
    EXPECT_NO_THROW(kept->dispose()) << "the multicaster is gone";
    EXPECT_EQ(a.use_count(), 1) << "the multicaster released its shares";
}

TEST(multicaster, copies_share_the_listeners) {
    auto m = std::make_shared<element_changed_multicaster>();
    lines log;
    auto a = std::make_shared<element_recorder>(log, "A");
    auto d = m->add_listener(a);
    // The copy starts with A registered and keeps its own list from then on. Disposing d therefore
    // silences m, which logs nothing for /e, while the copy still delivers /d.
    auto copy = std::make_shared<element_changed_multicaster>(*m);
    copy->element_created("/c");
    d->dispose(); // unregisters from the original only
    copy->element_created("/d");
    m->element_created("/e");
    EXPECT_EQ(log, (lines{"A: created /c", "A: created /d"}));
}

} // namespace
