#pragma once

// Large buffers let go on a thread of their own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace kerrow {

// Buffers of at least this many bytes are handed over; smaller ones cost
// little to free wherever they are.
inline constexpr std::size_t give_back_at = std::size_t{1} << 20;

namespace detail {
struct given_buffer {
    virtual ~given_buffer() = default;
};
template <class Buffer> struct given : given_buffer {
    explicit given(Buffer&& b) : buffer(std::move(b)) {}
    Buffer buffer;
};
// Queues `held`, whose pages lie in [data, data + bytes).
void hand_over(std::unique_ptr<given_buffer> held, void const* data, std::size_t bytes) noexcept;
template <class T> inline constexpr bool givable = false;
template <class C, class Tr, class A> inline constexpr bool givable<std::basic_string<C, Tr, A>> = true;
template <class T, class A> inline constexpr bool givable<std::vector<T, A>> = std::is_trivially_destructible_v<T>;
} // namespace detail

// How many buffers this process has handed to the thread (diagnostics,
// tests).
std::uint64_t buffers_handed_over() noexcept;

// Lets go of `buffer`, a string or a vector of trivially destructible
// elements, leaving it empty. One of give_back_at bytes or more goes to the
// "memory give-back" thread, which hands its pages back to the kernel a
// megabyte at a time and then frees it; a smaller one is freed here, now.
// Returning tens of megabytes at once (a free that unmaps them, or the
// allocator trimming its heap after it) held the thread that did it for
// milliseconds, and the engine's loop with it wherever it ran. The buffer's
// contents are gone either way.
template <class Buffer> void give_back(Buffer& buffer) noexcept {
    static_assert(detail::givable<Buffer>, "a string, or a vector of trivially destructible elements");
    if (buffer.capacity() * sizeof(typename Buffer::value_type) < give_back_at) {
        Buffer().swap(buffer);
        return;
    }
    std::unique_ptr<detail::given<Buffer>> held;
    try {
        held = std::make_unique<detail::given<Buffer>>(std::move(buffer));
    } catch (...) {
    }
    Buffer().swap(buffer); // a moved-from buffer may keep its room
    if (!held) return;
    void const* const data = held->buffer.data();
    std::size_t const held_bytes = held->buffer.capacity() * sizeof(typename Buffer::value_type);
    detail::hand_over(std::move(held), data, held_bytes);
}

} // namespace kerrow
