/*
 * Keeps subscriptions in the order they were added, with one index by id and one by destination.
 * The indexes hold iterators and pointers into the ordered list, so an element may go only
 * together with its entries in both. A destination has an entry only while something subscribes to
 * it, which lets a lookup answer with null for no subscribers.
 */
#include "stomp/subscription_list.hpp"

#include <utility>


namespace tollary::plugin::stomp {

bool subscription_list::add(subscription s) {
    if (contains(s.id))
        return false;
    auto const in_order = order_.insert(order_.end(), std::move(s));
    destination_list* listed = nullptr;
    bool listed_there = false;
    try {
        // This may create an empty entry for a new destination; the handler below erases it again
        // if a later step throws.
        listed = &by_destination_[in_order->destination];
        auto const in_destination = listed->insert(listed->end(), &*in_order);
        listed_there = true;
        by_id_.emplace(in_order->id, place{in_order, in_destination});
    } catch (...) {
        // Nothing half-added stays behind.
        if (listed_there)
            listed->pop_back();
        if (listed && listed->empty())
            by_destination_.erase(in_order->destination);
        order_.erase(in_order);
        throw;
    }
    return true;
}

bool subscription_list::remove(std::string const& id) {
    auto found = by_id_.find(id);
    if (found == by_id_.end())
        return false;
    // A copy of both iterators, so neither list has to be searched for the element.
    auto const [in_order, in_destination] = found->second;
    auto listed = by_destination_.find(in_order->destination);
    listed->second.erase(in_destination);
    if (listed->second.empty())
        by_destination_.erase(listed);
    // Only now, since the lookup by destination above still read the element.
    order_.erase(in_order);
    by_id_.erase(found);
    return true;
}

void subscription_list::clear() noexcept {
    by_id_.clear();
    by_destination_.clear();
    order_.clear();
}

void subscription_list::swap(subscription_list& other) noexcept {
    // The iterators and pointers of the indexes stay valid.
    order_.swap(other.order_);
    by_id_.swap(other.by_id_);
    by_destination_.swap(other.by_destination_);
}

bool subscription_list::remove_first(std::size_t count) {
    for (; count > 0 && !order_.empty(); --count) {
        // A copy: the id goes with the subscription.
        std::string const id = order_.front().id;
        remove(id);
    }
    return order_.empty();
}

void release_in_pieces(std::shared_ptr<subscription_list> list, boost::asio::io_context& io) {
    // With another holder left, dropping this pointer frees nothing, and a short list is freed at
    // once on return.
    if (!list || list.use_count() != 1 || list->size() <= subscription_release_pieces.at_once) return;
    kerrow::steps_in_pieces(
        io, {.what = "an ended session's subscriptions", .sizes = &subscription_release_pieces}, std::move(list),
        [](subscription_list& l, std::size_t count) { return l.remove_first(count); });
}

subscription_list::destination_list const* subscription_list::to(std::string const& destination) const {
    auto found = by_destination_.find(destination);
    return found == by_destination_.end() ? nullptr : &found->second;
}

} // namespace tollary::plugin::stomp
