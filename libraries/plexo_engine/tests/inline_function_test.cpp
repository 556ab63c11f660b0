/*
 * Exercises a move-only function wrapper with a fixed inline buffer. A counting callable is passed
 * through construction, move, reset and destruction, once small enough for the buffer and once too
 * large. Further tests cover empty sources and how arguments and callable state are handled.
 */
#include "plexo_engine/inline_function.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>

using tollary::plexo_engine::inline_function;

namespace {

using function = inline_function<int(int), 4 * sizeof(void*)>;

// Counts the live copies of a callable `Size` bytes large.
template <std::size_t Size>
struct counted {
    // Shared by the test and the callables, so the count can still be read after the last callable
    // is gone.
    std::shared_ptr<int> live;
    std::array<char, Size> padding{};
    explicit counted(std::shared_ptr<int> l) : live(std::move(l)) { ++*live; }
    // Copies `live` instead of moving it: the moved-from object is destroyed too, and its
    // destructor still dereferences the pointer.
    counted(counted&& other) noexcept : live(other.live), padding(other.padding) { ++*live; }
    counted(counted const&) = delete;
    ~counted() { --*live; }
    int operator()(int v) const { return v + static_cast<int>(Size); }
};

// A callable inside the wrapper and one too big for it (on the heap) behave
// alike: called through moves, destroyed exactly once, empty once moved
// from or reset.
TEST(inline_function, a_callable_lives_once_through_moves_inside_or_on_the_heap) {
    auto run = [](auto make) {
        auto live = std::make_shared<int>(0);
        {
            // The temporary from `make` and the callable moved into `f` both count for a moment;
            // the temporary's end brings the count back to 1.
            function f = make(live);
            EXPECT_EQ(*live, 1);
            int const expected = f(1);
            function g = std::move(f);
            EXPECT_FALSE(f);
            ASSERT_TRUE(g);
            EXPECT_EQ(g(1), expected);
            function h;
            h = std::move(g);
            EXPECT_EQ(h(1), expected);
            EXPECT_EQ(*live, 1);
            h = nullptr;
            EXPECT_FALSE(h);
            EXPECT_EQ(*live, 0);
            // Left to its destructor, where `h` was reset by hand.
            function kept = make(live);
            EXPECT_EQ(*live, 1);
        }
        EXPECT_EQ(*live, 0);
    };
    {
        SCOPED_TRACE("inside");
        run([](std::shared_ptr<int> live) { return counted<8>(std::move(live)); });
    }
    {
        SCOPED_TRACE("on the heap");
        run([](std::shared_ptr<int> live) { return counted<64>(std::move(live)); });
    }
}

TEST(inline_function, empty_sources_give_an_empty_wrapper_that_throws_when_called) {
    int (*null_pointer)(int) = nullptr;
    std::function<int(int)> empty_std;
    // A null pointer or an empty std::function is an object of callable type, so the wrapper has
    // to test its value, not just its type.
    for (function const& f : {function(), function(nullptr), function(null_pointer), function(empty_std)}) {
        EXPECT_FALSE(f);
        EXPECT_THROW(f(1), std::bad_function_call);
    }
    function from_std(std::function<int(int)>([](int v) { return v * 2; }));
    EXPECT_EQ(from_std(4), 8);
    function from_pointer(+[](int v) { return v - 1; });
    EXPECT_EQ(from_pointer(4), 3);
}

TEST(inline_function, arguments_pass_as_the_signature_says) {
    inline_function<void(std::string const&, std::string), 2 * sizeof(void*)> f =
        [](std::string const& seen, std::string taken) { EXPECT_EQ(seen + taken, "ab"); };
    std::string moved = "b";
    f("a", std::move(moved));
    // A callable with state is called as a non-const object, as
    // std::function does.
    inline_function<int(), sizeof(void*)> count = [n = 0]() mutable { return ++n; };
    count();
    // The second call gives 2 because both calls reach the same stored `n`.
    EXPECT_EQ(count(), 2);
}

} // namespace
