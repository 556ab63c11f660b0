#include "trevo/node_data.hpp"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <utility>
#include <vector>

#include "internals.hpp"
#include "kerrow/core/small_pool.hpp"

namespace tollary::trevo {

namespace {
std::atomic<std::uint64_t> copy_counter{0};
std::atomic<std::uint64_t> place_pass_counter{0};

attribute_map const& no_attributes() {
    static attribute_map const empty;
    return empty;
}
} // namespace

namespace {
// The entry names texts carry, shared instead of stored per content.
std::string& shared_empty_name() {
    static std::string name;
    return name;
}
std::string& shared_underscore_name() {
    static std::string name = "_";
    return name;
}
std::string* shared_name(std::string const& name) noexcept {
    if (name.empty()) return &shared_empty_name();
    if (name == "_") return &shared_underscore_name();
    return nullptr;
}
} // namespace

node_data::node_data(node_impl* owner, bool is_parent) noexcept
    : bits_(reinterpret_cast<std::uintptr_t>(owner) | (is_parent ? parent_bit : 0)) {}

node_data::node_data(node_impl* owner, std::string_view text, bool is_parent)
    : tag_or_text_(text), bits_(reinterpret_cast<std::uintptr_t>(owner) | (is_parent ? parent_bit : 0)) {}

node_data::~node_data() = default;

namespace {
// The same bound as for the nodes' teardown (mem_nodes.cpp): contents
// nested deeper than this are let go of by the outermost drop on the
// thread, from a list.
constexpr int nested_drops = 64;
thread_local int drop_depth = 0;
thread_local std::vector<const_node_data_ptr>* deferred_drops = nullptr; // the outermost drop's list
} // namespace

// The last reference to a content destroys its list, which drops its
// children's contents.
void child_data_list::drop(value_type child) noexcept {
    if (!child) return;
    if (drop_depth >= nested_drops) {
        deferred_drops->push_back(std::move(child));
        return;
    }
    bool const outermost = drop_depth == 0;
    std::vector<value_type> pending;
    if (outermost) deferred_drops = &pending;
    ++drop_depth;
    child.reset();
    if (outermost) {
        while (!pending.empty()) {
            value_type next = std::move(pending.back());
            pending.pop_back();
            next.reset();
        }
        deferred_drops = nullptr;
    }
    --drop_depth;
}

void child_data_list::share(value_type const& child) noexcept {
    if (child) child->set_writable(false);
}

node_data::node_data(node_data const& source, int copy_tag)
    : tag_or_text_(copy_tag == copy_without_value ? std::string() : source.tag_or_text_),
      bits_(reinterpret_cast<std::uintptr_t>(source.owner()) | (source.bits() & parent_bit)) {}

void node_data::set_entry_name(std::string name) {
    if (bits() & parent_bit)
        static_cast<parent_data*>(this)->entry_name_ = std::move(name);
    else
        static_cast<text_data*>(this)->set_entry(std::move(name));
}

void node_data::count_copy() noexcept { copy_counter.fetch_add(1, std::memory_order_relaxed); }
std::uint64_t node_data::copies_made() noexcept { return copy_counter.load(std::memory_order_relaxed); }

namespace {
template <class T, class... Args>
node_data_ptr make_content(Args&&... args) {
    return std::allocate_shared<T>(kerrow::pool_allocator<T>(), std::forward<Args>(args)...);
}
} // namespace

node_data_ptr node_data::create_text(node_impl* owner) { return make_content<text_data>(owner); }
node_data_ptr node_data::create_text(node_impl* owner, std::string_view text) {
    return make_content<text_data>(owner, text);
}

// ---------------------------------------------------------------------------

text_data::text_data(node_impl* owner) noexcept : node_data(owner, false), entry_(&shared_empty_name()) {}

text_data::text_data(node_impl* owner, std::string_view text)
    : node_data(owner, text), entry_(&shared_underscore_name()) {}

text_data::text_data(text_data const& source, int copy_tag)
    : node_data(source, copy_tag), entry_(&shared_empty_name()) {
    set_entry(*source.entry_);
}

text_data::~text_data() {
    if (bits() & owned_entry_bit) delete entry_;
}

void text_data::set_entry(std::string name) {
    if (bits() & owned_entry_bit) {
        *entry_ = std::move(name);
    } else if (std::string* shared = shared_name(name)) {
        entry_ = shared;
    } else {
        entry_ = new std::string(std::move(name));
        set_bits(bits() | owned_entry_bit);
    }
}

node_data_ptr text_data::writable_copy() const {
    node_data_ptr copy = make_content<text_data>(*this, 0);
    set_owner(nullptr);
    count_copy();
    return copy;
}

node_data_ptr text_data::writable_copy_without_value() const {
    node_data_ptr copy = make_content<text_data>(*this, copy_without_value);
    set_owner(nullptr);
    count_copy();
    return copy;
}

bool node_data::can_have_children() const { return false; }

void node_data::replace_child_data(node_data const*, const_node_data_ptr) {}
void node_data::insert_child_data(const_node_data_ptr, node_data const*) {}
void node_data::remove_child_data(node_data const*) {}

node_impl* node_data::find_next_child_owner(node_data const*) const {
    throw std::logic_error("can't find next child owner on node that cannot have children");
}
node_impl* node_data::find_previous_child_owner(node_data const*) const {
    throw std::logic_error("can't find previous child owner on node that cannot have children");
}
node_impl* node_data::first_child_owner() const { return nullptr; }
node_impl* node_data::last_child_owner() const { return nullptr; }
std::uint64_t node_data::child_count() const { return 0; }
child_data_list const& node_data::get_children() const {
    throw std::logic_error("can't get_children on node that cannot have children");
}
std::string node_data::get_attribute_value(std::string const&) const { return std::string(); }
void node_data::store_attribute(std::string_view, std::string_view) {}
void node_data::store_attributes(std::vector<attribute_map::value_type>& batch) { batch.clear(); }
attribute_map const& node_data::attribute_range() const { return no_attributes(); }
std::string node_data::get_tag_name() const {
    throw std::logic_error("can't get tag name on node that is not an element");
}
void node_data::set_tag_name(std::string const&) {}
std::string node_data::get_value() const { return tag_or_text_; }
std::string node_data::replace_value(std::string text) { return std::exchange(tag_or_text_, std::move(text)); }
std::vector<node_impl*> node_data::get_child_owners() const {
    throw std::logic_error("can't get child owners on node that cannot have children");
}

// ---------------------------------------------------------------------------

node_data_ptr parent_data::create(node_impl* owner) { return make_content<parent_data>(owner); }
node_data_ptr parent_data::create(node_impl* owner, std::string const& tag, std::string entry) {
    return make_content<parent_data>(owner, tag, std::move(entry));
}

namespace {
// Kinds of children for the counts: nothing (also an empty text), an
// element, a non-empty text.
constexpr int no_kind = 0, element_kind = 1, text_kind = 2;

int kind_of(node_data const* c) noexcept {
    if (!c) return no_kind;
    if (c->is_parent()) return element_kind;
    return c->tag_or_text().empty() ? no_kind : text_kind;
}
} // namespace

// What a large list keeps beside its children: the last shifts of their
// places, in a ring, and the counts of their kinds. A place carries the
// count of shifts at the time it was learnt; the shifts since then tell
// where the child is now, as long as the ring still holds them all.
struct parent_data::large_state {
    static constexpr std::uint32_t capacity = 1024;

    child_kinds kinds;
    // Shifts so far (modulo 2^32) and how many of the last of them `ops` holds.
    std::uint32_t count = 0;
    std::uint32_t kept = 0;
    // Shift number c at ops[c % capacity]: its place times two, plus one
    // for an insertion.
    std::uint32_t ops[capacity];

    void record(std::size_t i, bool inserted) noexcept {
        if (i >= (std::size_t{1} << 31)) {
            kept = 0; // not kept: the places learnt before it are looked for
        } else {
            ops[count % capacity] = static_cast<std::uint32_t>(i << 1) | (inserted ? 1u : 0u);
            if (kept < capacity) ++kept;
        }
        ++count;
    }
    // Where a child learnt at `i` after `learnt` shifts is now, or npos when
    // the ring no longer holds every shift since.
    std::size_t replay(std::size_t i, std::uint32_t learnt) const noexcept {
        std::uint32_t const age = count - learnt;
        if (age > kept) return static_cast<std::size_t>(-1);
        for (std::uint32_t c = learnt; c != count; ++c) {
            std::uint32_t const op = ops[c % capacity];
            std::size_t const at = op >> 1;
            if (op & 1u) {
                if (i >= at) ++i;
            } else if (i > at) {
                --i;
            }
        }
        return i;
    }
};

parent_data::parent_data(parent_data const& source, int copy_tag)
    : node_data(source, copy_tag), entry_name_(source.entry_name_),
      children_(source.children_, child_data_list::shared), attributes_(source.attributes_),
      large_(source.large_ ? new large_state(*source.large_) : nullptr) {}

parent_data::~parent_data() = default;

void parent_data::large_state_deleter::operator()(large_state* s) const noexcept { delete s; }

bool parent_data::can_have_children() const { return true; }

node_data_ptr parent_data::writable_copy() const {
    // The copy's children are shared with this object: the copy marks them
    // not writable as it takes them.
    auto copy = std::allocate_shared<parent_data>(kerrow::pool_allocator<parent_data>(), *this, 0);
    set_owner(nullptr);
    count_copy();
    return copy;
}

void parent_data::learn_place(node_impl const& child, std::size_t i) const noexcept {
    std::uint64_t const learnt = large_ ? large_->count : 0;
    node_internals::set_sibling_hint(child, (learnt << 32) | static_cast<std::uint32_t>(i));
}

void parent_data::kind_changed(std::size_t i, int before, int after, bool inserted) noexcept {
    if (before == after) return;
    std::size_t const n = children_.size();
    // The nearest children on either side that count (empty texts do not),
    // as the list stands before the change.
    int left = no_kind, right = no_kind;
    for (std::size_t j = i; j > 0 && left == no_kind;) left = kind_of(children_[--j].get());
    for (std::size_t j = inserted ? i : i + 1; j < n && right == no_kind; ++j) right = kind_of(children_[j].get());
    // Only the child itself and the next one that counts may start or stop
    // starting a run of text.
    auto starts = [&](int self) {
        int const before_right = self != no_kind ? self : left;
        return int(self == text_kind && left != text_kind) + int(right == text_kind && before_right != text_kind);
    };
    child_kinds& k = large_->kinds;
    k.elements = k.elements + (after == element_kind) - (before == element_kind);
    k.text_runs = k.text_runs + starts(after) - starts(before);
}

parent_data::child_kinds parent_data::count_child_kinds() const noexcept {
    if (large_) return large_->kinds;
    child_kinds k;
    int last = no_kind;
    for (auto const& c : children_) {
        int const kind = kind_of(c.get());
        if (kind == no_kind) continue;
        if (kind == element_kind) ++k.elements;
        else if (last != text_kind) ++k.text_runs;
        last = kind;
    }
    return k;
}

void parent_data::child_text_changed(node_data const* child, node_impl const* holder,
                                     std::string_view old_text) noexcept {
    if (!large_) return;
    std::size_t const i = index_of(child, holder);
    if (i < children_.size()) kind_changed(i, old_text.empty() ? no_kind : text_kind, kind_of(child), false);
}

std::size_t parent_data::index_of(node_data const* data, node_impl const* holder) const noexcept {
    std::size_t const n = children_.size();
    if (!holder && data) holder = data->owner();
    if (holder) {
        std::uint64_t const hint = node_internals::sibling_hint(*holder);
        std::size_t i = static_cast<std::uint32_t>(hint);
        auto const learnt = static_cast<std::uint32_t>(hint >> 32);
        if (large_ && learnt != large_->count) {
            i = large_->replay(i, learnt);
            if (i < n && children_[i].get() == data) {
                learn_place(*holder, i);
                return i;
            }
        } else if (i < n && children_[i].get() == data) {
            return i;
        }
        // The first child, as a parent emptied from its front asks for it:
        // every place behind a removed first child moved, and a pass over
        // them all for each removal would make the emptying quadratic.
        if (data && n && children_[0].get() == data) {
            learn_place(*holder, 0);
            return 0;
        }
    }
    place_pass_counter.fetch_add(1, std::memory_order_relaxed);
    if (large_) {
        // A large list: the child is looked for among the pointers alone,
        // without reading every sibling's node; the others' places are
        // brought up to date from the log when they are asked for.
        for (std::size_t i = 0; i < n; ++i)
            if (children_[i].get() == data) {
                if (holder) learn_place(*holder, i);
                return i;
            }
        return n;
    }
    // One pass: every child presented by a node of this content learns its
    // place (a content shared with another parent keeps that one's).
    std::size_t found = n;
    for (std::size_t i = 0; i < n; ++i) {
        node_data const* c = children_[i].get();
        if (!c) continue; // a place a teardown emptied
        if (c == data) found = i;
        if (node_impl const* o = c->owner()) {
            node_impl const* p = o->parent();
            if (p && node_internals::content_of(*p).get() == this) learn_place(*o, i);
        }
    }
    if (found < n && holder) learn_place(*holder, found);
    return found;
}

std::uint64_t parent_data::place_passes() noexcept { return place_pass_counter.load(std::memory_order_relaxed); }

void parent_data::replace_child_data(node_data const* old_data, const_node_data_ptr new_data) {
    // The old content may have lost its owner to the new one (a copy made
    // to change it): the new one's node knows the place.
    node_impl const* holder = old_data ? old_data->owner() : nullptr;
    if (!holder && new_data) holder = new_data->owner();
    std::size_t i = index_of(old_data, holder);
    if (i >= children_.size()) return;
    if (large_) kind_changed(i, kind_of(old_data), kind_of(new_data.get()), false);
    children_.replace(i, std::move(new_data));
}

void parent_data::insert_child_data(const_node_data_ptr new_data, node_data const* before) {
    std::size_t i = before ? index_of(before) : children_.size();
    node_impl const* o = new_data ? new_data->owner() : nullptr;
    if (large_) {
        if (i < children_.size()) large_->record(i, true);
        kind_changed(i, no_kind, kind_of(new_data.get()), true);
    }
    children_.insert(i, std::move(new_data));
    if (!large_ && children_.size() >= large_list) {
        // From here on the list keeps its counts and shifts. The places
        // learnt so far count as learnt now; one that is not right is
        // looked for, as before.
        child_kinds const counted = count_child_kinds();
        large_.reset(new large_state());
        large_->kinds = counted;
    }
    if (o) learn_place(*o, i);
}

void parent_data::remove_child_data(node_data const* data) {
    std::size_t i = index_of(data);
    if (i >= children_.size()) return;
    if (large_) {
        if (i + 1 < children_.size()) large_->record(i, false);
        kind_changed(i, kind_of(children_[i].get()), no_kind, false);
    }
    children_.erase(i);
}

node_impl* parent_data::find_next_child_owner(node_data const* data) const {
    std::size_t i = index_of(data);
    return i + 1 < children_.size() ? children_[i + 1]->owner() : nullptr;
}

node_impl* parent_data::find_previous_child_owner(node_data const* data) const {
    std::size_t i = index_of(data);
    return i > 0 && i < children_.size() ? children_[i - 1]->owner() : nullptr;
}

node_impl* parent_data::first_child_owner() const { return children_.empty() ? nullptr : children_.front()->owner(); }
node_impl* parent_data::last_child_owner() const { return children_.empty() ? nullptr : children_.back()->owner(); }
std::uint64_t parent_data::child_count() const { return children_.size(); }
child_data_list const& parent_data::get_children() const { return children_; }

std::string parent_data::get_attribute_value(std::string const& name) const {
    auto it = attributes_.find(name);
    return it == attributes_.end() ? std::string() : it->second;
}

void parent_data::store_attribute(std::string_view name, std::string_view value) {
    if (value.empty())
        attributes_.erase(name);
    else
        attributes_.assign(name, value);
}

void parent_data::store_attributes(std::vector<attribute_map::value_type>& batch) {
    attributes_.assign_all(batch, true);
}

attribute_map const& parent_data::attribute_range() const { return attributes_; }
std::string parent_data::get_tag_name() const { return tag_or_text_; }
void parent_data::set_tag_name(std::string const& name) { tag_or_text_ = name; }
std::string parent_data::get_value() const { return std::string(); }
std::string parent_data::replace_value(std::string) { return std::string(); }

std::vector<node_impl*> parent_data::get_child_owners() const {
    std::vector<node_impl*> owners;
    owners.reserve(children_.size());
    for (auto const& c : children_) owners.push_back(c->owner());
    return owners;
}

} // namespace tollary::trevo
