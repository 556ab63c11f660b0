#include "entry_cache.hpp"

#include "element_library/playlist_elements.hpp"
#include "element_library/runnable_element.hpp"
#include "trevo/document.hpp"
#include "trevo/treeutil/paths.hpp"

#include <typeinfo>

namespace tollary::plugin::webhall {

namespace tu = trevo::treeutil;

namespace {

struct cache_component : kerrow::body {
    std::shared_ptr<entry_cache> cache = std::make_shared<entry_cache>();
};

// The template as the entry finds it: its path from the document node.
trevo::node template_node(generic_element const& element, std::string const& master) {
    return tu::get_entry(element.get_node()->get_document().as_node(), master);
}

} // namespace

std::shared_ptr<entry_cache> entry_cache::of(trevo::node const& collection) {
    if (auto* held = dynamic_cast<cache_component*>(collection->get_component(component_key))) return held->cache;
    auto component = std::make_shared<cache_component>();
    auto cache = component->cache;
    collection->set_component(component_key, std::move(component));
    return cache;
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

bool entry_cache::may_keep(generic_element& element) {
    // Other kinds find their template, or write what they refer to, in
    // ways the checks below do not follow.
    return typeid(element) == typeid(playlist_element) && !has_cuecard_entry(element);
}

std::string const* entry_cache::find(generic_element& element, bool inline_payload, std::uint64_t feed) {
    if (!leaving_.empty()) drop(leaving_, leaving_.begin());
    entry_set& set = current();
    set.last_feed = feed;
    trevo::node const n = element.get_node();
    entry* hinted = set.last && set.last->next_key == n.get() ? set.last->next : nullptr;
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
    if (!may_keep(element)) return;
    auto& g = static_cast<playlist_element&>(element);
    std::string master = g.find_master_template_path();
    // Without data or a valid model the entry is written with a log line,
    // which a copy would leave out.
    if (master.empty() || master.front() != '/' || !g.has_data() || !g.has_valid_model()) return;
    trevo::node const master_node = template_node(element, master);
    // Only a path in its printed form names the node it found by itself
    // ("/a/../b" also needs /a).
    if (!master_node || !tu::has_path(master_node, master)) return;
    trevo::node const n = element.get_node();
    entry_map& entries = current().entries;
    auto const found = entries.find(n.get());
    std::size_t const before = found == entries.end() ? 0 : found->second.text.size();
    if (kept_bytes_ - before + text.size() > limit_) return;
    entry& e = found == entries.end() ? entries[n.get()] : found->second;
    kept_bytes_ += text.size() - before;
    e.element = n;
    // Taken after the writing: the atom id and the time stamp it may have
    // added are part of the entry.
    e.content = n->create_snapshot();
    e.path = element.get_path();
    e.master = std::move(master);
    e.master_node = master_node;
    e.master_content = master_node->create_snapshot();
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
    }
    set.last = &e;
}

void entry_cache::sweep(std::uint64_t feed) {
    entry_set& set = current();
    if (feed == feeds_ && set.used_by_last == set.entries.size()) return;
    for (auto at = set.entries.begin(); at != set.entries.end();) {
        auto const next = std::next(at);
        if (at->second.used < feed) drop(set.entries, at);
        at = next;
    }
    // The hints may name entries that went.
    set.last = nullptr;
    for (auto& item : set.entries) {
        item.second.next = nullptr;
        item.second.next_key = nullptr;
    }
}

void entry_cache::drop(entry_map& from, entry_map::iterator at) {
    kept_bytes_ -= at->second.text.size();
    from.erase(at);
}

} // namespace tollary::plugin::webhall
