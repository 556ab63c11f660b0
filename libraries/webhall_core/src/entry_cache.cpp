#include "entry_cache.hpp"

#include "webhall_core/element_serialisation.hpp"

#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/snapshot.hpp"

namespace tollary::plugin::webhall {

namespace tu = trevo::treeutil;

namespace {

using entry_writer = serialize_to_element_collection_entry_visitor;

struct cache_component : kerrow::body {
    std::shared_ptr<entry_cache> cache;
};

// What a node of a content costs besides its strings (the content object,
// its pool slot and its place in the parent's list), roughly.
constexpr std::size_t node_overhead = 64;

} // namespace

std::size_t content_bytes(trevo::const_node_data_ptr const& content) {
    std::size_t bytes = 0;
    // for_each_leaf asks about every node it reaches: the count is taken
    // there, and every element is descended into.
    tu::snapshot::for_each_leaf(
        content,
        [&](trevo::const_node_data_ptr const& n) {
            bytes += node_overhead + n->tag_or_text().size() + n->get_entry_name().size();
            if (!n->is_parent()) return true;
            for (auto const& [name, value] : n->attribute_range()) bytes += name.size() + value.size();
            return false;
        },
        [](trevo::const_node_data_ptr const&) {});
    return bytes;
}

std::shared_ptr<entry_cache> entry_cache::of(trevo::node const& collection) {
    if (auto* held = dynamic_cast<cache_component*>(collection->get_component(component_key))) return held->cache;
    std::shared_ptr<entry_budget> budget = entry_budget::of(collection);
    auto component = std::make_shared<cache_component>();
    component->cache = std::make_shared<entry_cache>(budget);
    budget->enlist(component->cache);
    auto cache = component->cache;
    collection->set_component(component_key, std::move(component));
    return cache;
}

entry_cache::entry_cache(std::shared_ptr<entry_budget> budget) : budget_(std::move(budget)) {}

entry_cache::~entry_cache() { budget_->uncount(kept_bytes_); }

std::uint64_t entry_cache::begin_feed() {
    budget_->used(*this);
    current().used_by_last = 0;
    return ++feeds_;
}

void entry_cache::use_context(std::string const& context) {
    if (!sets_.empty() && sets_[current_].context == context) return;
    for (std::size_t i = 0; i < sets_.size(); ++i)
        if (sets_[i].context == context) {
            current_ = i;
            return;
        }
    if (sets_.size() < kept_contexts) {
        current_ = sets_.size();
        sets_.emplace_back();
    } else {
        current_ = 0;
        for (std::size_t i = 1; i < sets_.size(); ++i)
            if (sets_[i].last_feed < sets_[current_].last_feed) current_ = i;
        // Rare (more contexts in turn than are kept): what still leaves
        // from the one before goes at once.
        while (!leaving_.empty()) drop(leaving_, leaving_.begin());
        leaving_ = std::move(sets_[current_].entries);
        sets_[current_] = entry_set();
    }
    sets_[current_].context = context;
}

bool entry_cache::may_keep(generic_element& element) { return entry_writer::reads_only_its_trees(element); }

std::string const* entry_cache::find(generic_element& element, bool inline_payload, std::uint64_t feed) {
    if (!leaving_.empty()) drop(leaving_, leaving_.begin());
    entry_set& set = current();
    set.last_feed = feed;
    trevo::node const n = element.get_node();
    entry* hinted = set.last && set.last->next_key == n.get() && set.last->next_generation == set.generation
                        ? set.last->next
                        : nullptr;
    if (!hinted) {
        auto const found = set.entries.find(n.get());
        if (found == set.entries.end()) return nullptr;
        hinted = &found->second;
    }
    entry& e = *hinted;
    // The entry is the node's while the node it was kept for lives (the
    // key is its address). A cuecard entry is a component, not content: it
    // is looked at again.
    if (e.element.expired() || e.inline_payload != inline_payload || !may_keep(element)) return nullptr;
    if (n->create_snapshot() != e.content || !tu::has_path(n, e.path)) return nullptr;
    // Entry names are unique among siblings: the template kept, still at
    // the path it was found by, is what that path finds.
    trevo::node const master = e.master_node.try_lock();
    if (!master || master->create_snapshot() != e.master_content || !tu::has_path(master, e.master)) return nullptr;
    mark_used(e, n.get(), feed);
    ++hits_;
    return &e.text;
}

void entry_cache::keep(generic_element& element, bool inline_payload, std::uint64_t feed, std::string_view text) {
    std::optional<entry_writer::entry_template> master = entry_writer::entry_template_of(element);
    if (!master) return;
    trevo::node const n = element.get_node();
    entry_map& entries = current().entries;
    auto const found = entries.find(n.get());
    // Taken after the writing: the atom id and the time stamp it may have
    // added are part of the entry.
    trevo::const_node_data_ptr content = n->create_snapshot();
    trevo::const_node_data_ptr master_content = master->node->create_snapshot();
    std::string path = element.get_path();
    std::size_t const held = sizeof(entry) + text.size() + path.size() + master->path.size() + content_bytes(content);
    auto const counted = templates_.find(master_content.get());
    std::size_t const template_bytes = counted == templates_.end() ? content_bytes(master_content) : 0;
    std::size_t const before = found == entries.end() ? 0 : found->second.held;
    if (held + template_bytes > before && !budget_->make_room(*this, held + template_bytes - before)) return;
    entry& e = found == entries.end() ? entries[n.get()] : found->second;
    // The new template is taken before the old one goes: the same one
    // stays counted once.
    held_template& t = templates_[master_content.get()];
    if (t.users++ == 0) {
        t.bytes = template_bytes;
        hold(template_bytes);
    }
    if (e.master_content) let_template_go(e.master_content.get());
    release(before);
    hold(held);
    e.held = held;
    e.element = n;
    e.content = std::move(content);
    e.path = std::move(path);
    e.master = std::move(master->path);
    e.master_node = master->node;
    e.master_content = std::move(master_content);
    e.inline_payload = inline_payload;
    mark_used(e, n.get(), feed);
    e.text.assign(text);
}

void entry_cache::mark_used(entry& e, trevo::node_impl const* key, std::uint64_t feed) noexcept {
    entry_set& set = current();
    if (e.used != feed && feed == feeds_) ++set.used_by_last;
    e.used = feed;
    if (set.last && set.last != &e) {
        set.last->next = &e;
        set.last->next_key = key;
        set.last->next_generation = set.generation;
    }
    set.last = &e;
}

void entry_cache::sweep(std::uint64_t feed) {
    entry_set& set = current();
    if (feed == feeds_ && set.used_by_last == set.entries.size()) return;
    for (auto at = set.entries.begin(); at != set.entries.end();) {
        auto const next = std::next(at);
        if (at->second.used < feed) drop_from(set, at);
        at = next;
    }
}

bool entry_cache::drop_one() {
    if (!leaving_.empty()) {
        drop(leaving_, leaving_.begin());
        return true;
    }
    entry_set* oldest = nullptr;
    for (entry_set& set : sets_)
        if (!set.entries.empty() && (!oldest || set.last_feed < oldest->last_feed)) oldest = &set;
    if (!oldest) return false;
    drop_from(*oldest, oldest->entries.begin());
    return true;
}

void entry_cache::drop_from(entry_set& set, entry_map::iterator at) {
    if (at->second.used == feeds_ && set.used_by_last > 0) --set.used_by_last;
    // The hints may name the entry.
    set.last = nullptr;
    ++set.generation;
    drop(set.entries, at);
}

void entry_cache::drop(entry_map& from, entry_map::iterator at) {
    if (at->second.master_content) let_template_go(at->second.master_content.get());
    release(at->second.held);
    from.erase(at);
}

void entry_cache::let_template_go(trevo::node_data const* content) {
    auto const found = templates_.find(content);
    if (found == templates_.end() || --found->second.users > 0) return;
    release(found->second.bytes);
    templates_.erase(found);
}

void entry_cache::hold(std::size_t bytes) noexcept {
    kept_bytes_ += bytes;
    budget_->count(bytes);
}

void entry_cache::release(std::size_t bytes) noexcept {
    kept_bytes_ -= bytes;
    budget_->uncount(bytes);
}

} // namespace tollary::plugin::webhall
