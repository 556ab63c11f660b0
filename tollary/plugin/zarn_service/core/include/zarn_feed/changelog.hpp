#pragma once
// The client product's changelog: single change entries (Atom entry
// documents, as STOMP brings them) and feed pages (Atom feeds, newest entry
// first, each linking to the next older page and to a STOMP monitor
// address), and the feed of new entries assembled from the pages of one
// poll. Records are immutable once built and passed on as shared pointers
// to const.

#include "kerrow/net/uri.hpp"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tollary::plugin::quenby {

// The values of changelog_entry::operation.
enum changelog_operation : std::int32_t {
    operation_insert = 0,
    operation_update = 1,
    operation_delete = 2,
    // No "insert", "update" or "delete" was read.
    operation_none = 3,
};

struct changelog_entry {
    std::int32_t operation = operation_none;
    // The kind of object that changed ("element", ...).
    std::string resource;
    // The Atom id of the entry: what the changelog is followed by.
    std::string id;
    // The client product's database id of the changed object.
    std::string quenbydbid;
    // The id inside the change element.
    std::string change_id;
    kerrow::net::uri uri;
};
using changelog_entry_ptr = std::shared_ptr<changelog_entry const>;

struct changelog_feed_page {
    // The next older page; empty on the last one.
    kerrow::net::uri next;
    // Where the changelog is announced over STOMP; empty when it is not.
    kerrow::net::uri monitor;
    // In document order: newest first.
    std::vector<changelog_entry_ptr> entries;
};
using changelog_feed_page_ptr = std::shared_ptr<changelog_feed_page const>;

// The entries of one poll that are newer than the last known id.
struct changelog_feed {
    // The id of the first entry of the first page; empty without one.
    std::string latest_id;
    // The first page's monitor address.
    kerrow::net::uri monitor;
    // Newest first, as the pages hold them.
    std::vector<changelog_entry_ptr> entries;

    changelog_feed() = default;
    // Pages first page first: every entry of the pages but the last, then
    // the entries of the last page up to (not including) the one whose id
    // is the last known id exactly; all of them when none is.
    changelog_feed(std::vector<changelog_feed_page_ptr> const& pages, std::string const& last_known_id);
};
using changelog_feed_ptr = std::shared_ptr<changelog_feed const>;

class changelog_parse_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throw changelog_parse_error for text that is not XML ("Internal warnings
// of parsing changelog entry: ... near <offset>") and for a uri, next or
// monitor whose port is no number ("Found invalid uri for entry: ", the
// text's first 200 characters and its length in bytes, the reason).
// Another root than the Atom entry (or feed) is no error: the empty record.
changelog_entry_ptr parse_changelog_entry(std::string_view text);
changelog_feed_page_ptr parse_changelog_feed_page(std::string_view text);

} // namespace tollary::plugin::quenby
