// The arena that holds the fields of a connection's request and answer:
// which pieces come from its block, when the block is taken back, and that
// what does not fit (or a copy of a message) lives on the heap.

#include "api/field_arena.hpp"

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using tollary::plugin::webhall::api::arena_allocator;
using tollary::plugin::webhall::api::field_arena;
namespace bhttp = boost::beast::http;

struct step {
    char op;           // 'a': allocate `size` as piece `piece`; 'f': free piece `piece`
    int piece;
    std::size_t size;
    bool in_block;     // for 'a': whether the piece comes from the block
    std::size_t used;  // block bytes taken after the step
};

struct sequence {
    char const* name;
    std::vector<step> steps;
};

class arena_sequences : public ::testing::TestWithParam<sequence> {};

TEST_P(arena_sequences, pieces_come_and_go_as_expected) {
    field_arena arena;
    std::vector<void*> pieces(8, nullptr);
    std::vector<std::size_t> sizes(8, 0);
    for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
        step const& s = GetParam().steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        if (s.op == 'a') {
            void* const p = arena.allocate(s.size);
            ASSERT_NE(p, nullptr);
            // Every byte is ours: a fault here shows under the sanitizer.
            std::memset(p, 0x5a, s.size);
            EXPECT_EQ(arena.holds(p), s.in_block);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t), 0u);
            pieces[s.piece] = p;
            sizes[s.piece] = s.size;
        } else {
            arena.deallocate(pieces[s.piece], sizes[s.piece]);
            pieces[s.piece] = nullptr;
        }
        EXPECT_EQ(arena.used(), s.used);
    }
    EXPECT_EQ(arena.live(), 0u);
    EXPECT_EQ(arena.used(), 0u);
}

constexpr std::size_t block = field_arena::block_size;

INSTANTIATE_TEST_SUITE_P(
    field_arena, arena_sequences,
    ::testing::Values(
        sequence{"in_order_then_reverse",
                 {{'a', 0, 10, true, 16}, {'a', 1, 16, true, 32}, {'a', 2, 17, true, 64},
                  {'f', 2, 0, false, 32}, {'f', 1, 0, false, 16}, {'f', 0, 0, false, 0}}},
        // A piece freed below the top stays taken until the block empties.
        sequence{"freed_below_the_top",
                 {{'a', 0, 32, true, 32}, {'a', 1, 32, true, 64}, {'a', 2, 32, true, 96},
                  {'f', 0, 0, false, 96}, {'f', 2, 0, false, 64}, {'a', 3, 8, true, 80},
                  {'f', 1, 0, false, 80}, {'f', 3, 0, false, 0}}},
        sequence{"zero_bytes_take_a_piece", {{'a', 0, 0, true, 16}, {'f', 0, 0, false, 0}}},
        sequence{"past_the_block_the_heap",
                 {{'a', 0, block - 16, true, block - 16}, {'a', 1, 17, false, block - 16},
                  {'a', 2, 16, true, block}, {'a', 3, 1, false, block}, {'f', 1, 0, false, block},
                  {'f', 2, 0, false, block - 16}, {'f', 3, 0, false, block - 16},
                  {'f', 0, 0, false, 0}}},
        sequence{"larger_than_the_block", {{'a', 0, block + 1, false, 0}, {'f', 0, 0, false, 0}}},
        // Emptied, the block serves from its start again.
        sequence{"reused_after_emptying",
                 {{'a', 0, block, true, block}, {'a', 1, 1, false, block}, {'f', 0, 0, false, 0},
                  {'a', 2, 1, true, 16}, {'f', 1, 0, false, 16}, {'f', 2, 0, false, 0}}}),
    [](auto const& info) { return std::string(info.param.name); });

using fields = bhttp::basic_fields<arena_allocator<char>>;

fields make_fields(field_arena& arena) { return fields(arena_allocator<char>(&arena)); }

TEST(field_arena, fields_of_a_message_live_in_the_block_and_leave_it_empty) {
    field_arena arena;
    {
        bhttp::request<bhttp::empty_body, fields> m(std::piecewise_construct, std::make_tuple(),
                                                     std::make_tuple(arena_allocator<char>(&arena)));
        m.method(bhttp::verb::get);
        m.target("/coffee?pot=1");
        m.set(bhttp::field::host, "127.0.0.1");
        m.set("X-Long", std::string(2 * block, 'x')); // past the block
        m.set(bhttp::field::accept, "text/plain");
        EXPECT_GT(arena.live(), 0u);
        EXPECT_EQ(m.target(), "/coffee?pot=1");
        EXPECT_EQ(m[bhttp::field::host], "127.0.0.1");
        EXPECT_EQ(m["X-Long"].size(), 2 * block);
        EXPECT_EQ(m[bhttp::field::accept], "text/plain");
        // Replacing a field leaves the old piece below the top.
        m.set(bhttp::field::host, "example");
        m.erase(bhttp::field::accept);
        EXPECT_EQ(m[bhttp::field::host], "example");
        EXPECT_EQ(m.count(bhttp::field::accept), 0u);
    }
    EXPECT_EQ(arena.live(), 0u);
    EXPECT_EQ(arena.used(), 0u);
}

TEST(field_arena, a_copy_of_fields_lives_on_the_heap_and_outlives_the_arena) {
    fields copy;
    {
        field_arena arena;
        fields original = make_fields(arena);
        original.set(bhttp::field::server, "Tollary/1");
        original.set(bhttp::field::content_type, "text/plain");
        std::size_t const live = arena.live();
        copy = fields(original);
        EXPECT_EQ(arena.live(), live);
        original.clear();
        EXPECT_EQ(arena.live(), 0u);
    }
    EXPECT_EQ(copy[bhttp::field::server], "Tollary/1");
    EXPECT_EQ(copy[bhttp::field::content_type], "text/plain");
}

TEST(field_arena, cleared_fields_start_the_block_again) {
    field_arena arena;
    fields f = make_fields(arena);
    for (int round = 0; round < 3; ++round) {
        f.clear();
        EXPECT_EQ(arena.used(), 0u);
        f.set(bhttp::field::server, "Tollary/1");
        std::size_t const after_server = arena.used();
        f.set(bhttp::field::content_type, "text/plain");
        EXPECT_GT(arena.used(), after_server);
    }
}

} // namespace
