/*
 * Checks that a scoped_dispose runs its wrapped action once, either on request or when its last
 * shared owner goes, and that an exception from the action stays inside the destructor.
 */
#include "kerrow/core/disposable.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

TEST(scoped_dispose, disposes_once_when_the_last_holder_goes_or_when_asked) {
    int runs = 0;
    {
        auto held = std::make_shared<kerrow::scoped_dispose>(
            std::make_shared<kerrow::generic_disposable>([&] { ++runs; }));
        auto copy = held;
        held.reset();
        EXPECT_EQ(runs, 0);
    }
    EXPECT_EQ(runs, 1);

    kerrow::scoped_dispose early(std::make_shared<kerrow::generic_disposable>([&] { ++runs; }));
    // The second call must not run the action again, nor may the destructor later: the count goes
    // from 1 to 2 only.
    early.dispose();
    early.dispose();
    EXPECT_EQ(runs, 2);
}

TEST(scoped_dispose, a_throwing_action_does_not_leave_the_destructor) {
    EXPECT_NO_THROW({
        kerrow::scoped_dispose s(
            std::make_shared<kerrow::generic_disposable>([] { throw std::runtime_error("refused"); }));
    });
}

} // namespace
