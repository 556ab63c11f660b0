#include "sequencer/item_queue.hpp"

#include <algorithm>
#include <ostream>

#include "item_access.hpp"

namespace tollary::schedule {

namespace {

using access = item_access;

// The key as the item stands now: its moment and its ancestor chain.
void take_key(item const& i) {
    auto& f = access::of(i);
    f.key.when = f.item_moment.system();
    auto& chain = f.key.chain;
    chain.clear();
    for (item_impl* p = i.impl(); p; p = access::of(*p).parent_item.impl()) chain.push_back(p->serial());
    std::reverse(chain.begin(), chain.end());
}

} // namespace

item_container::~item_container() = default;

bool item_queue::order::operator()(item const& a, item const& b) const noexcept {
    auto const& ka = access::of(a).key;
    auto const& kb = access::of(b).key;
    if (ka.when != kb.when) return ka.when < kb.when;
    // A chain that is a prefix of the other is an ancestor: it comes first.
    return std::lexicographical_compare(ka.chain.begin(), ka.chain.end(), kb.chain.begin(), kb.chain.end());
}

item_queue::item_queue() : hint_(items_.end()) {}

item_queue::~item_queue() { detach_all_items(); }

void item_queue::track_item(item const& i) {
    take_key(i);
    // In the usual ascending case the new item goes right after the last
    // one inserted; given that position the set checks this in constant
    // time (stepping past it first would climb the tree from the last node).
    hint_ = items_.insert(hint_, i);
    changed_ = true;
}

void item_queue::untrack_item(item const& i) {
    set_type::iterator it =
        !items_.empty() && items_.begin()->impl() == i.impl() ? items_.begin() : items_.find(i);
    if (it == items_.end()) return;
    if (it == hint_) hint_ = std::next(it);
    items_.erase(it);
    changed_ = true;
}

item item_queue::front() const { return items_.empty() ? item() : *items_.begin(); }

void item_queue::detach_all_items() {
    while (!items_.empty()) {
        item first = *items_.begin();
        if (access::of(first).current_container == this) {
            first.remove_from_container();
        } else {
            // Not linked to this queue (never happens through the item
            // operations): drop the entry so the loop ends.
            if (hint_ == items_.begin()) hint_ = std::next(hint_);
            items_.erase(items_.begin());
        }
    }
    hint_ = items_.end();
}

std::ostream& operator<<(std::ostream& out, item_queue const& q) {
    for (item const& i : q.items_) {
        write_item_stack(out, i);
        out << "\n";
    }
    return out;
}

} // namespace tollary::schedule
