/*
 * Finds the element with a given external id in the playlist now running in a profile, and answers
 * with the address where that element is served. For each GET a running_playlist is opened from
 * the document, its index for finding is prepared in pieces on the event loop, and then the id is
 * resolved to a path and a kind that make up the target. Without an event loop the answer is given
 * at once. The work is split over several holds of the document lock, so the find reads the
 * document as it is at the end.
 */
#include "webhall_core/running_collection_resource.hpp"

#include "kerrow/net/percent_encoding.hpp"
#include "webhall_core/element_collection_resources.hpp"
#include "webhall_core/element_helpers.hpp"
#include "webhall_core/feed_in_pieces.hpp"

#include "element_library/element_builder.hpp"
#include "element_library/element_collection_builder.hpp"
#include "element_library/element_filter.hpp"
#include "element_library/element_id_resolver.hpp"
#include "element_library/errors.hpp"
#include "element_library/generic_element.hpp"
#include "element_library/path_lookup.hpp"
#include "kerrow/http/errors.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::webhall {

namespace tu = trevo::treeutil;

namespace {

// Takes the first of several entries with the same name; a missing name gives the same empty
// string as an empty value.
std::string first_value(kerrow::http::request::query_map const& query, std::string const& name) {
    auto const it = query.lower_bound(name);
    return it == query.end() || it->first != name ? std::string() : it->second;
}

// A missing node and an empty one look alike to the caller. It takes no lock itself; open calls it
// with the lock held.
std::string flattened(trevo::document const& doc, std::string const& path) {
    trevo::node const n = tu::get_entry(doc.as_node(), path);
    return n ? tu::simple_flatten(trevo::const_node(n)) : std::string();
}

} // namespace

running_collection_lookup::~running_collection_lookup() = default;

// Ignores path and query, since the resource reads the query itself when the request is served.
// The loop is passed as a pointer and stays the engine's.
kerrow::http::resource_ptr running_collection_lookup::lookup(std::string const&,
                                                             kerrow::http::request::query_map const&) {
    return std::make_shared<running_collection_resource>(get_document(), logger_, &engine_loop(engine_));
}

running_collection_resource::running_collection_resource(trevo::document doc, kerrow::logger_ptr context,
                                                         boost::asio::io_context* loop)
    : terminal_resource(kerrow::http::GET | kerrow::http::OPTIONS), document_(std::move(doc)),
      context_(std::move(context)), loop_(loop) {}

running_collection_resource::~running_collection_resource() = default;

void running_collection_resource::get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) {
    auto const& query = req->query();
    std::string const profile = first_value(query, "profile");
    bool const primary_only = first_value(query, "lookupPrimary") == "true";
    std::string const external_id = first_value(query, "externalId");
    auto const playlist = std::make_shared<running_playlist>(document_, profile, context_);
    // Opened before any work is put on the loop, so a missing playlist is thrown straight out of
    // get.
    playlist->open(primary_only);
    kerrow::net::URI const base = req->base_uri();
    // Everything is captured by value because the answer may run after get has returned. The
    // shared playlist keeps the built collection alive until then.
    auto answer = [doc = document_, context = context_, playlist, external_id, primary_only,
                   base](kerrow::http::reply& r) {
        std::string const path = playlist->find_element_path(external_id);
        std::string const kind = element_kind_for_path(doc, path, primary_only, context);
        std::string segments = path;
        // Drops the leading slash so that joining adds no second one: path "/a/b" of kind
        // "playout_entry" gives base/playout_entry/a/b.
        if (!segments.empty() && segments.front() == '/')
            segments.erase(0, 1);
        // Tree names come from clients: the page escapes the target.
        reply_element_moved(r, base / kind / kerrow::pct_encode_path(segments));
    };
    // With no loop to spread the work over, the find runs directly, without preparation.
    if (!loop_) {
        answer(*rep);
        return;
    }
    std::shared_ptr<find_preparation> preparation;
    {
        // Held only while the preparation is created, and released before the pieces start.
        trevo::document_lock lock(document_);
        preparation = playlist->prepare_finds();
        // A large subtree leaving the index later is taken out in pieces.
        preparation->let_go_on(*loop_);
    }
    // The element is found at the instant the finds are ready, as a request
    // arriving then would find it.
    answer_after_pieces(
        *loop_, document_, [preparation](auto deadline) { return preparation->step(deadline); }, rep, answer);
}

running_playlist::running_playlist(trevo::document doc, std::string profile, kerrow::logger_ptr context)
    : document_(std::move(doc)), profile_(std::move(profile)), context_(std::move(context)) {}

// Must succeed before find_element_path or prepare_finds is called, as both use collection_
// untested. It reads the playlist's path from the profile, picks the attribute that holds external
// ids, and builds the collection from the node at that path.
void running_playlist::open(bool primary_only) {
    trevo::document_lock lock(document_);
    // Builds the error without throwing it, so every way of failing gives the client the same
    // not-found message.
    auto const missing = [&] {
        return kerrow::http::not_found_error("Not found running playlist in the profile: " + profile_);
    };
    std::string const playlist_path =
        flattened(document_, "/config/profiles/" + profile_ + "/playlist_state/one_for_profile/current_playlist");
    // Covers a profile that does not exist as well as one with no current playlist.
    if (playlist_path.empty())
        throw missing();
    std::string attribute =
        flattened(document_, "/config/running_collection/profiles/" + profile_ + "/external_id_attribute");
    // A profile without its own setting has its elements identified by ext_id.
    if (attribute.empty())
        attribute = "ext_id";
    element_collection_builder builder(context_);
    builder.set_id_resolver(std::make_shared<attribute_id_resolver>(attribute));
    if (primary_only)
        builder.set_element_filter(std::make_shared<allow_only_group_filter>());
    trevo::node const entry = tu::get_entry(document_.as_node(), playlist_path);
    if (!entry)
        throw missing();
    try {
        collection_ = builder.build(entry);
    } catch (element_collection_not_found const&) {
        // The library's own exception is turned into an HTTP error here, and a null result below
        // is treated the same way.
        throw missing();
    }
    if (!collection_)
        throw missing();
}

std::string running_playlist::find_element_path(std::string const& external_id) {
    trevo::document_lock lock(document_);
    try {
        auto const element = collection_->get_element(external_id);
        // No element and a collection that is not found both end at the not-found error below.
        if (element)
            return element->get_path();
    } catch (element_collection_not_found const&) {
    }
    throw kerrow::http::not_found_error("Not found element with id: " + external_id +
                                        " in the running playlist of the profile: " + profile_);
}

// Takes no lock, unlike open and find_element_path: the caller has to hold it, as get does.
std::unique_ptr<find_preparation> running_playlist::prepare_finds() { return collection_->prepare_finds(); }

// Chooses the first segment of the target address. A path that does not resolve to an element
// gives "playout_entry"; one that does gives "element_collection", unless primary_only is set and
// the node is not one that element_builder creates.
std::string element_kind_for_path(trevo::document const& doc, std::string const& path, bool primary_only,
                                  kerrow::logger_ptr const& context) {
    trevo::document_lock lock(doc);
    try {
        // Called only to see whether it throws; the result is dropped.
        find_element_at_path(doc, path, context);
    } catch (element_collection_not_found const&) {
        return "playout_entry";
    }
    if (!primary_only)
        return "element_collection";
    trevo::node const entry = tu::get_entry(doc.as_node(), path);
    // A node that is missing also counts as a playout entry, and the null test keeps it from
    // reaching element_builder.
    return entry && element_builder::is_created_by_element_builder(entry) ? "element_collection" : "playout_entry";
}

} // namespace tollary::plugin::webhall
