#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <set>
#include <vector>

#include "sequencer/item.hpp"

namespace boost::asio {
class io_context;
}

namespace tollary::schedule {

// Receiver of items: a queue, or anything else that items can enter.
class item_container {
public:
    item_container() = default;
    item_container(item_container const&) = delete;
    item_container& operator=(item_container const&) = delete;
    virtual ~item_container();

    virtual void track_item(item const& i) = 0;
    virtual void untrack_item(item const& i) = 0;
    // Whether `i`, linked to it, is still among its items (a queue lets go
    // of items in pieces, their links cleared later).
    virtual bool holds(item const&) const { return true; }
};

// An ordered set of owning item handles. Items usually arrive in
// ascending order, so insertion starts next to the last one inserted.
//
// The order key of an item (its moment and the serials of its ancestor
// chain) is taken when the item enters and kept with it, so the set stays
// sound whatever happens to the item while it is queued; the item's
// operations that change moment or ancestry take it out and put it back.
class item_queue : public item_container {
public:
    item_queue();
    ~item_queue() override;

    void track_item(item const& i) override;
    // The item must be in the queue.
    void untrack_item(item const& i) override;
    bool holds(item const& i) const override;

    // Whether an item entered or left since clear_changed.
    bool changed() const noexcept { return changed_; }
    void clear_changed() noexcept { changed_ = false; }
    bool empty() const noexcept { return items_.empty(); }
    std::size_t size() const noexcept { return items_.size(); }
    // The first item, or a null item.
    item front() const;
    // Takes every item out (each item's own link is cleared too), also
    // those that detach_all_items_in_pieces has not let go of yet.
    void detach_all_items();
    // The same, the queue empty at once and its items out of the engine's
    // reach; each item's link is cleared and the item let go of in pieces
    // on `io` (ending_pieces, each under `hold`), a large queue's items
    // ending with their last handle. An item that entered a queue
    // meanwhile (this one too) stays there.
    void detach_all_items_in_pieces(boost::asio::io_context& io, std::function<std::shared_ptr<void>()> hold);

    // The item stack of each item, each followed by a line end.
    friend std::ostream& operator<<(std::ostream& out, item_queue const& q);

private:
    struct order {
        bool operator()(item const& a, item const& b) const noexcept;
    };
    using set_type = std::set<item, order>;

    struct released;

    set_type items_;
    set_type::iterator hint_;
    bool changed_ = false;
    std::vector<std::weak_ptr<released>> released_;
};

// A run queue followed by a post queue: the engine is one, and so is a
// prepared item's private context.
class item_bundle {
public:
    item_bundle() = default;
    item_bundle(item_bundle const&) = delete;
    item_bundle& operator=(item_bundle const&) = delete;

    item_queue run_queue;
    item_queue post_queue;
};

} // namespace tollary::schedule
