/*
 * Notes asset problems on an element collection and lists the publishing points that a profile
 * offers. Both report functions share one helper and differ only in the severity they pass, 0 for
 * an error and 1 for a warning. The listing functions build a fresh resource lookup from the
 * profile path on each call, so they keep no state and reflect the document as it is at that
 * moment.
 */
#include "tarsel_core/asset_notes.hpp"

#include "element_library/collection_notes.hpp"
#include "element_library/element_factory.hpp"
#include "element_library/errors.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::dramsey3 {

namespace {

char const* const service_name = "Halvard";

// The node serves two purposes: its document is where the collection path is looked up, and its
// entry name becomes the name of the note. A null node ends the call without a note.
void report_asset_note(int severity, std::string const& message, std::string const& collection_path,
                       trevo::node const& node, kerrow::logger_ptr const& logger) {
    if (!node) return;
    try {
        trevo::node const entry = trevo::treeutil::get_entry(node->get_document().as_node(), collection_path);
        auto const collection = create_element_collection(entry, logger);
        std::string const name = node->get_entry_name();
        write_notification_entry(collection->get_node(), name, severity, service_name, message);
        // The message is stored a second time below the first note: for a node named "handler" the
        // two names are "handler" and "handler/error". This happens for warnings as well as
        // errors.
        write_error_entry(collection->get_node(), name + "/error", message, service_name);
    } catch (element_collection_not_found const&) {
        // No collection there (any more): nothing to note on.
    }
}

// The profile path is resolved in the given document, and the result is used for a single query by
// each caller.
cuecard::get_resources_for_plexo_handlers resources_of(std::string const& profile_path,
                                                       trevo::document const& document,
                                                       kerrow::logger_ptr const& logger) {
    return cuecard::get_resources_for_plexo_handlers(trevo::treeutil::get_entry(document.as_node(), profile_path),
                                                     document, std::string(), logger);
}

} // namespace

void report_asset_error(std::string const& message, std::string const& collection_path, trevo::node const& node,
                        kerrow::logger_ptr const& logger) {
    report_asset_note(0, message, collection_path, node, logger);
}

void report_asset_warning(std::string const& message, std::string const& collection_path, trevo::node const& node,
                          kerrow::logger_ptr const& logger) {
    report_asset_note(1, message, collection_path, node, logger);
}

// Returns the Atom ids, the form in which publishing points are named to find_resource. The set
// drops duplicates and orders the ids.
std::set<std::string> video_publishing_point_ids(std::string const& profile_path, trevo::document const& document,
                                                 kerrow::logger_ptr const& logger) {
    std::set<std::string> ids;
    for (auto const& point : resources_of(profile_path, document, logger).get_video_publishing_points())
        ids.insert(point.atom_id);
    return ids;
}

// Same as for video, but over the profile's image publishing points.
std::set<std::string> image_publishing_point_ids(std::string const& profile_path, trevo::document const& document,
                                                 kerrow::logger_ptr const& logger) {
    std::set<std::string> ids;
    for (auto const& point : resources_of(profile_path, document, logger).get_image_publishing_points())
        ids.insert(point.atom_id);
    return ids;
}

// Unlike the id functions this returns the full information of each point, and only of those
// selected by cuecard::video.
std::set<cuecard::video_publishing_point_info> video_playout_publishing_points(std::string const& profile_path,
                                                                              trevo::document const& document,
                                                                              kerrow::logger_ptr const& logger) {
    return resources_of(profile_path, document, logger).get_video_publishing_points(cuecard::video);
}

} // namespace tollary::plugin::dramsey3
