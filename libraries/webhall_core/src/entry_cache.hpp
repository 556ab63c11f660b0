#pragma once

// The entries of one collection's feed as last written, kept on the
// collection node, so that the next GET copies the text of an entry whose
// element and master template have not changed instead of writing it again
// (10,000 entries are about 300 ms of writing, their copies a tenth).
//
// Whether an entry still holds is told by the tree itself: the cache keeps
// a snapshot of the element's content and of its template's, and trevo
// gives a node new content at the first change anywhere below it once a
// snapshot shares the old one. The same content is an unchanged subtree.
// Only entries that depend on nothing else are kept; the entry writer says
// which those are and what else they read (the feed's base URI, the
// preview settings and whether the payload is inline: part of the key),
// serialize_to_element_collection_entry_visitor::reads_only_its_trees and
// its neighbours. What every cache of the server holds is bounded as one
// (entry_budget.hpp). Read and changed under the document lock only.

#include "entry_budget.hpp"

#include "kerrow/core/body.hpp"
#include "trevo/node.hpp"
#include "trevo/node_data.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tollary::plugin {
class generic_element;
}

namespace tollary::plugin::webhall {

class entry_cache {
public:
    // The cache of `collection`, made on first use (and enlisted with its
    // document's budget).
    static std::shared_ptr<entry_cache> of(trevo::node const& collection);
    // The node component's key.
    static constexpr char const* component_key = "webhall feed entries";

    explicit entry_cache(std::shared_ptr<entry_budget> budget);
    ~entry_cache();
    entry_cache(entry_cache const&) = delete;
    entry_cache& operator=(entry_cache const&) = delete;

    // What every entry shares (base URI and preview settings): the entries
    // of a few contexts are kept apart (clients that name the server by
    // address and by name), the least recently used going when another
    // comes.
    void use_context(std::string const& context);
    // A feed starts: its number, for sweep. The collection becomes the
    // budget's most recently used.
    std::uint64_t begin_feed();
    // The text of the element's entry when it still holds; null otherwise.
    std::string const* find(generic_element& element, bool inline_payload, std::uint64_t feed);
    // Whether the element's entry may be kept once written.
    static bool may_keep(generic_element& element);
    // Keeps the entry just written for the element (when it depends on
    // nothing but what the cache checks, and the budget has room for it,
    // if need be by dropping other collections' entries).
    void keep(generic_element& element, bool inline_payload, std::uint64_t feed, std::string_view text);
    // A feed that wrote every entry of the collection ended: entries that
    // no feed since `feed` began used are for elements that are gone. When
    // the latest feed used them all there are none, and the entries are
    // not looked through (thousands of them are milliseconds).
    void sweep(std::uint64_t feed);
    // Lets go of one entry (what still leaves first, then the least
    // recently used context's); false when none is left.
    bool drop_one();

    // The entries of the context in use.
    std::size_t size() const noexcept { return sets_.empty() ? 0 : sets_[current_].entries.size(); }
    std::uint64_t hits() const noexcept { return hits_; }
    // What this cache holds, over every context and what is still leaving:
    // the entries' text, and an estimate of the content their snapshots
    // keep alive (content_bytes; each template counted once). The whole
    // server's is entry_budget::kept_bytes.
    std::size_t kept_bytes() const noexcept { return kept_bytes_; }
    entry_budget& budget() const noexcept { return *budget_; }

private:
    friend class entry_budget;

    struct entry {
        trevo::weak_node element;
        trevo::const_node_data_ptr content;
        std::string path;
        std::string master;
        trevo::weak_node master_node;
        trevo::const_node_data_ptr master_content;
        bool inline_payload = false;
        std::uint64_t used = 0;
        std::string text;
        // What the entry counts (its text, content and itself; its template
        // is counted in templates_).
        std::size_t held = 0;
        // The entry looked at after this one by the last feed, and its key:
        // a feed asks in the same order as the one before, and the look-up
        // by address is a cache miss or two per entry. Valid while the
        // set's generation is `next_generation`.
        entry* next = nullptr;
        trevo::node_impl const* next_key = nullptr;
        std::uint64_t next_generation = 0;
    };

    using entry_map = std::unordered_map<trevo::node_impl const*, entry>;
    struct entry_set {
        std::string context;
        entry_map entries;
        // How many entries the latest feed has used.
        std::size_t used_by_last = 0;
        std::uint64_t last_feed = 0;
        // The entry last looked at, and the generation of the hints (each
        // entry that goes makes them stale: they may name it).
        entry* last = nullptr;
        std::uint64_t generation = 0;
    };
    // Templates the entries read, each counted once however many read it.
    struct held_template {
        std::size_t users = 0;
        std::size_t bytes = 0;
    };
    static constexpr std::size_t kept_contexts = 4;

    entry_set& current() {
        if (sets_.empty()) sets_.emplace_back();
        return sets_[current_];
    }
    void mark_used(entry& e, trevo::node_impl const* key, std::uint64_t feed) noexcept;

    void drop(entry_map& from, entry_map::iterator at);
    void drop_from(entry_set& set, entry_map::iterator at);
    void hold(std::size_t bytes) noexcept;
    void release(std::size_t bytes) noexcept;
    void let_template_go(trevo::node_data const* content);

    std::shared_ptr<entry_budget> budget_;
    // This cache's place in the budget's order of use.
    entry_budget::user_list::iterator place_;
    std::uint64_t feeds_ = 0;
    std::uint64_t hits_ = 0;
    std::size_t kept_bytes_ = 0;
    std::vector<entry_set> sets_;
    std::size_t current_ = 0;
    std::unordered_map<trevo::node_data const*, held_template> templates_;
    // The entries of a context that went, let go of one with each look
    // into the cache: thousands at once would hold up the loop.
    entry_map leaving_;
};

// An estimate of the memory a snapshot's content takes: about 64 bytes a
// node besides its name, tag or text and attributes.
std::size_t content_bytes(trevo::const_node_data_ptr const& content);

} // namespace tollary::plugin::webhall
