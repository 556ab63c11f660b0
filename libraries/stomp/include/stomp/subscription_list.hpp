#pragma once

// The subscriptions of one STOMP session: in the order of their SUBSCRIBE
// frames, found by id and by destination without a walk over the others, so
// that subscribing, unsubscribing and delivering a message cost the same
// however many subscriptions the session holds.

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "kerrow/async/run_in_pieces.hpp"

namespace tollary::plugin::stomp {

// One SUBSCRIBE of the client.
struct subscription {
    std::string id;
    std::string destination;
    // Every header of the SUBSCRIBE frame; of a repeated name, the last.
    std::unordered_map<std::string, std::string> headers;
};

class subscription_list {
    using order_type = std::list<subscription>;

public:
    using const_iterator = order_type::const_iterator;
    using iterator = const_iterator;
    // The subscriptions to one destination, in subscription order.
    using destination_list = std::list<subscription const*>;

    subscription_list() = default;
    subscription_list(subscription_list const&) = delete;
    subscription_list& operator=(subscription_list const&) = delete;

    const_iterator begin() const noexcept { return order_.begin(); }
    const_iterator end() const noexcept { return order_.end(); }
    std::size_t size() const noexcept { return order_.size(); }
    bool empty() const noexcept { return order_.empty(); }

    bool contains(std::string const& id) const { return by_id_.count(id) != 0; }
    // Appends it; false (and nothing added) when its id is taken.
    bool add(subscription s);
    // False when no subscription has the id.
    bool remove(std::string const& id);
    void clear() noexcept;
    // Trades contents with `other` (a list taken out whole, to be let go
    // of later).
    void swap(subscription_list& other) noexcept;
    // Removes at most `count` of them, the first ones first; true once
    // none is left.
    bool remove_first(std::size_t count);
    // Those to `destination` (exact bytes), in subscription order; null for none.
    destination_list const* to(std::string const& destination) const;

private:
    struct place {
        order_type::iterator in_order;
        destination_list::iterator in_destination;
    };

    order_type order_;
    std::unordered_map<std::string, place> by_id_;
    std::unordered_map<std::string, destination_list> by_destination_;
};

// Lets go of `list`, which only its caller holds any more (an ended
// session's), in pieces of work on the event loop `io` of about a
// millisecond each, posted behind the loop's ready I/O, so that the end of
// a session of many subscriptions does not hold up the other sessions and
// the engine; a small list, or one somebody else still holds, goes with
// its last holder as before.
void release_in_pieces(std::shared_ptr<subscription_list> list, boost::asio::io_context& io);

// The sizes of those pieces (a step is a subscription's removal). Tests
// make them small and look in between.
struct subscription_release_sizes : kerrow::piece_sizes {
    subscription_release_sizes() : piece_sizes{.at_once = 1024, .steps_per_look = 64} {}
};
inline subscription_release_sizes subscription_release_pieces;

} // namespace tollary::plugin::stomp
