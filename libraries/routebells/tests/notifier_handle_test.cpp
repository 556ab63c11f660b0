/*
 * Checks when a registration ends as its notifier handle is copied, moved, reset and destroyed. A
 * change of the root's attribute adds one to a counter for each live registration, so the counter
 * shows how many still listen.
 */
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "routebells/notifier.hpp"
#include "test_tree.hpp"

namespace {

using namespace routebells_test;
namespace rb = tollary::trevo::routebells;

// Counts attribute changes of the root element while a handle lives.
struct handles : testing::Test {
    tree t;
    int fired = 0;
    rb::notifier watch() {
        return rb::on_attribute_changed(t.root, "k", [this](std::string const&) { ++fired; });
    }
    void change() {
        // A new value every time, because setting the same value again raises no event.
        static int n = 0;
        t.root->set_attribute("k", std::to_string(++n));
    }
};

TEST_F(handles, registration_ends_with_the_last_share) {
    rb::notifier first = watch();
    rb::notifier copy = first;
    first.reset();
    change();
    EXPECT_EQ(fired, 1);
    rb::notifier assigned;
    assigned = copy;
    copy = rb::notifier();
    // assigned holds the only share left, so this change still counts.
    change();
    EXPECT_EQ(fired, 2);
    assigned.reset();
    change();
    EXPECT_EQ(fired, 2);
}

TEST_F(handles, move_empties_the_source) {
    rb::notifier source = watch();
    rb::notifier moved(std::move(source));
    source.reset(); // empty already: changes nothing
    change();
    EXPECT_EQ(fired, 1);
    rb::notifier target = watch();
    target = std::move(moved); // the second registration ends here
    // One registration is left, so the count rises by one and not by two.
    change();
    EXPECT_EQ(fired, 2);
    target.reset();
    change();
    EXPECT_EQ(fired, 2);
}

TEST_F(handles, destruction_ends_the_registration) {
    {
        rb::notifier scoped = watch();
        change();
    }
    change();
    EXPECT_EQ(fired, 1);
}

TEST_F(handles, bundle_of_registrations_behind_one_handle) {
    struct bundle {
        rb::notifier one, two;
    };
    auto b = std::make_shared<bundle>();
    b->one = watch();
    b->two = watch();
    std::weak_ptr<bundle> alive = b;
    // The cast shares ownership with b, so releasing the last handle destroys the bundle and both
    // notifiers in it.
    rb::notifier h(std::static_pointer_cast<void>(b));
    b.reset();
    change();
    EXPECT_EQ(fired, 2);
    rb::notifier copy = h;
    h.reset();
    EXPECT_FALSE(alive.expired());
    copy.reset();
    EXPECT_TRUE(alive.expired());
    change();
    EXPECT_EQ(fired, 2);
}

} // namespace
