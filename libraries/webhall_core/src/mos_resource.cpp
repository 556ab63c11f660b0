#include "webhall_core/mos_resource.hpp"

#include "webhall_core/element_helpers.hpp"

#include "element_library/element_builder.hpp"

#include "kerrow/http/reply_helpers.hpp"
#include "kerrow/net/percent_encoding.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo_http/trevohttp.hpp"

#include <optional>

namespace tollary::plugin::webhall {

namespace {

// The first value of the name (query maps keep equal names in order).
std::optional<std::string> first_value(kerrow::http::request::query_map const& query, std::string const& name) {
    auto const it = query.lower_bound(name);
    if (it == query.end() || it->first != name)
        return std::nullopt;
    return it->second;
}

// Ids name stored entries the way the MOS gateway stores them, one entry
// each: an id that would climb or skip a level names nothing.
std::optional<std::string> stored_entry_name(std::string const& id) {
    std::string name = element_builder::entry_name_of_identifier(id);
    if (name.empty())
        return std::nullopt;
    return name;
}

} // namespace

mos_lookup::~mos_lookup() = default;

kerrow::http::resource_ptr mos_lookup::lookup(std::string const&, kerrow::http::request::query_map const&) {
    return std::make_shared<mos_resource>(get_document());
}

mos_resource::mos_resource(trevo::document doc)
    : terminal_resource(kerrow::http::GET | kerrow::http::OPTIONS), document_(std::move(doc)) {}

mos_resource::~mos_resource() = default;

trevo::node find_mos_element(trevo::document const& doc, kerrow::http::request& req) {
    auto const& query = req.query();
    auto const ncs = first_value(query, "ncsID"), ro = first_value(query, "roID");
    auto const story = first_value(query, "storyID"), item = first_value(query, "itemID");
    if (!ncs || ncs->empty())
        throw mos_request_error("Expected non empty ncsID");
    if (!ro || ro->empty())
        throw mos_request_error("Expected non empty roID");
    if (story && story->empty())
        throw mos_request_error("Expected non empty storyID");
    if (story && (!item || item->empty()))
        throw mos_request_error("Expected non empty itemID");
    if (!story && item)
        throw mos_request_error("Expected non empty storyID");
    // The NCS group is named by the id itself; ids that are no single name find nothing.
    if (*ncs == "." || *ncs == ".." || ncs->find('/') != std::string::npos)
        return {};
    std::string path = "/storage/playlists/" + *ncs + "/" + kerrow::url_escape(*ro, "/");
    if (story) {
        auto const story_name = stored_entry_name(*story), item_name = stored_entry_name(*item);
        if (!story_name || !item_name)
            return {};
        path += "/elements/" + *story_name + "/" + *item_name;
    }
    return trevo::treeutil::get_entry(doc.as_node(), path);
}

bool matches_obj_id(trevo::node const& element, kerrow::http::request& req) {
    auto const obj = first_value(req.query(), "objID");
    return !obj || element->get_attribute("obj_id") == *obj;
}

void mos_resource::get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) {
    trevo::document_lock lock(document_);
    trevo::node found;
    try {
        found = find_mos_element(document_, *req);
    } catch (mos_request_error const& e) {
        kerrow::http::bad_request(*rep, e.what());
        return;
    }
    if (found && matches_obj_id(found, *req)) {
        // Ids come from clients: the page escapes the target (reply_element_moved).
        reply_element_moved(*rep, uri_from_node(req->base_uri(), "element_collection", found));
        return;
    }
    kerrow::http::not_found(*rep, "Playlist or item not found.");
}

} // namespace tollary::plugin::webhall
