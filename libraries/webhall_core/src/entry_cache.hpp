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
// Only entries that depend on nothing else are kept: playlist elements
// with data, without cuecard entry, whose template is found by an absolute
// path and has a valid model (what else such an entry reads, the feed's
// base URI, the preview settings and whether the payload is inline, is part
// of the key). Read and changed under the document lock only.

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
    // The cache of `collection`, made on first use.
    static std::shared_ptr<entry_cache> of(trevo::node const& collection);
    // The node component's key.
    static constexpr char const* component_key = "webhall feed entries";

    // What every entry shares (base URI and preview settings): the entries
    // of a few contexts are kept apart (clients that name the server by
    // address and by name), the least recently used going when another
    // comes.
    void use_context(std::string const& context);
    // A feed starts: its number, for sweep.
    std::uint64_t begin_feed() noexcept {
        current().used_by_last = 0;
        return ++feeds_;
    }
    // The text of the element's entry when it still holds; null otherwise.
    std::string const* find(generic_element& element, bool inline_payload, std::uint64_t feed);
    // Whether the element's entry may be kept once written.
    static bool may_keep(generic_element& element);
    // Keeps the entry just written for the element (when it depends on
    // nothing but what the cache checks).
    void keep(generic_element& element, bool inline_payload, std::uint64_t feed, std::string_view text);
    // A feed that wrote every entry of the collection ended: entries that
    // no feed since `feed` began used are for elements that are gone. When
    // the latest feed used them all there are none, and the entries are
    // not looked through (thousands of them are milliseconds).
    void sweep(std::uint64_t feed);

    // The entries of the context in use.
    std::size_t size() const noexcept { return sets_.empty() ? 0 : sets_[current_].entries.size(); }
    std::uint64_t hits() const noexcept { return hits_; }
    // The text kept, over every context and what is still leaving. Past the
    // limit no further entry is kept (those kept are still copied and
    // renewed): a server of many large collections keeps a bounded share.
    std::size_t kept_bytes() const noexcept { return kept_bytes_; }
    void limit_bytes(std::size_t limit) noexcept { limit_ = limit; }
    static constexpr std::size_t default_limit = 128u << 20;

private:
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
        // The entry looked at after this one by the last feed, and its key:
        // a feed asks in the same order as the one before, and the look-up
        // by address is a cache miss or two per entry.
        entry* next = nullptr;
        trevo::node_impl const* next_key = nullptr;
    };

    using entry_map = std::unordered_map<trevo::node_impl const*, entry>;
    struct entry_set {
        std::string context;
        entry_map entries;
        // How many entries the latest feed has used.
        std::size_t used_by_last = 0;
        std::uint64_t last_feed = 0;
        // The entry last looked at (valid: entries go only in sweep, which
        // forgets these).
        entry* last = nullptr;
    };
    static constexpr std::size_t kept_contexts = 4;

    entry_set& current() {
        if (sets_.empty()) sets_.emplace_back();
        return sets_[current_];
    }
    void mark_used(entry& e, trevo::node_impl const* key, std::uint64_t feed) noexcept;

    void drop(entry_map& from, entry_map::iterator at);

    std::uint64_t feeds_ = 0;
    std::uint64_t hits_ = 0;
    std::size_t kept_bytes_ = 0;
    std::size_t limit_ = default_limit;
    std::vector<entry_set> sets_;
    std::size_t current_ = 0;
    // The entries of a context that went, let go of one with each look
    // into the cache: thousands at once would hold up the loop.
    entry_map leaving_;
};

} // namespace tollary::plugin::webhall
