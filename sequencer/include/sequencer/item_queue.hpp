#pragma once

#include <cstddef>
#include <iosfwd>
#include <set>

#include "sequencer/item.hpp"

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

    // Whether an item entered or left since clear_changed.
    bool changed() const noexcept { return changed_; }
    void clear_changed() noexcept { changed_ = false; }
    bool empty() const noexcept { return items_.empty(); }
    std::size_t size() const noexcept { return items_.size(); }
    // The first item, or a null item.
    item front() const;
    // Takes every item out (each item's own link is cleared too).
    void detach_all_items();

    // The item stack of each item, each followed by a line end.
    friend std::ostream& operator<<(std::ostream& out, item_queue const& q);

private:
    struct order {
        bool operator()(item const& a, item const& b) const noexcept;
    };
    using set_type = std::set<item, order>;

    set_type items_;
    set_type::iterator hint_;
    bool changed_ = false;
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
