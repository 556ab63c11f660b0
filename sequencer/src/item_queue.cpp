#include "sequencer/item_queue.hpp"

#include <algorithm>
#include <ostream>

#include "item_access.hpp"
#include "sequencer/ending_in_pieces.hpp"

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

// Items a queue let go of in pieces. They keep their link to the queue
// until their turn; the set is only ever taken from its front, so the
// keys of those that entered a queue meanwhile may change under it.
struct item_queue::released {
    item_queue* from;
    set_type items;

    bool let_go_of(std::size_t n) {
        for (; n > 0 && !items.empty(); --n) {
            auto const first = items.begin();
            auto& f = access::of(*first);
            if (f.current_container == from && !from->holds(*first)) f.current_container = nullptr;
            items.erase(first);
        }
        return items.empty();
    }
};

bool item_queue::holds(item const& i) const {
    auto const it = items_.find(i);
    return it != items_.end() && it->impl() == i.impl();
}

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
    for (std::weak_ptr<released> const& w : released_)
        if (std::shared_ptr<released> const r = w.lock()) r->let_go_of(r->items.size());
    released_.clear();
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

void item_queue::detach_all_items_in_pieces(boost::asio::io_context& io, std::function<std::shared_ptr<void>()> hold) {
    if (items_.empty()) return;
    auto work = std::make_shared<released>();
    work->from = this;
    work->items.swap(items_);
    hint_ = items_.end();
    changed_ = true;
    std::erase_if(released_, [](std::weak_ptr<released> const& w) { return w.expired(); });
    released_.push_back(work);
    kerrow::steps_in_pieces(io,
                            {.what = "the release of queued items",
                             .sizes = &ending_pieces,
                             .hold = std::move(hold),
                             .owner = kerrow::owned_by(std::weak_ptr<released>(work))},
                            [work](std::size_t n) { return work->let_go_of(n); });
}

std::ostream& operator<<(std::ostream& out, item_queue const& q) {
    for (item const& i : q.items_) {
        write_item_stack(out, i);
        out << "\n";
    }
    return out;
}

} // namespace tollary::schedule
