#pragma once

// The connections whose socket is open, counted against a cap. The check
// and the count are one step, so several threads letting connections in at
// once (one accept thread per server port) cannot pass the cap together.

#include <atomic>
#include <cstddef>

namespace plexogateway {

class connection_slots {
public:
    explicit connection_slots(std::size_t cap) noexcept : cap_(cap) {}
    connection_slots(connection_slots const&) = delete;
    connection_slots& operator=(connection_slots const&) = delete;

    // Counts one in, unless `cap` are counted already: whether it did.
    bool try_take() noexcept;
    // Counts one in whatever the count (a connection never refused).
    void take() noexcept;
    // Counts one out that was counted in.
    void give_back() noexcept;
    std::size_t count() const noexcept { return count_.load(); }
    std::size_t cap() const noexcept { return cap_; }

private:
    std::size_t const cap_;
    std::atomic<std::size_t> count_{0};
};

} // namespace plexogateway
