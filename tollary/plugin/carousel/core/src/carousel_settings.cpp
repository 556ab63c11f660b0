/*
 * Reports how a carousel is doing in two places: a status attribute on its own element, and a
 * notification entry in the playlist that the schedule item names. Errors add or overwrite that
 * entry, and a good state removes it. Both sides find it by the carousel's entry name, so that
 * name must stay the same between set_error and set_good.
 */
#include "carousel/carousel_settings.hpp"

#include <utility>

#include "element_library/element_factory.hpp"
#include "element_library/errors.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

carousel_settings::carousel_settings(trevo::node carousel, kerrow::logger_ptr logger)
    : carousel_(std::move(carousel)), logger_(std::move(logger)) {}

// The attribute is written before the playlist is looked up, so the status stands even where there
// is no playlist to notify. A collection that can't be found is swallowed for the same reason.
void carousel_settings::set_error(schedule::item const& i, std::string const& message) const {
    if (!carousel_) return;
    carousel_->set_attribute("status", "error: " + message);
    try {
        if (auto const collection = playlist_collection(i, logger_))
            add_playlist_notification(collection->get_node(), carousel_->get_entry_name(), "Carousel", message);
    } catch (element_collection_not_found const&) {
    }
}

void carousel_settings::set_good(schedule::item const& i) const {
    if (!carousel_) return;
    carousel_->set_attribute("status", "good: ");
    try {
        if (auto const collection = playlist_collection(i, logger_))
            remove_playlist_notification(collection->get_node(), carousel_->get_entry_name());
    } catch (element_collection_not_found const&) {
    }
}

// Null when the item has no "playlist" variable or there is no carousel; callers then skip the
// notification. The path is resolved from the root of the carousel's document.
std::shared_ptr<element_collection> carousel_settings::playlist_collection(schedule::item const& i,
                                                                           kerrow::logger_ptr const& logger) const {
    std::string const path = i.variable("playlist");
    if (path.empty() || !carousel_) return nullptr;
    trevo::node const root = trevo::node(carousel_->get_document().as_node());
    return create_element_collection(trevo::treeutil::get_entry(root, path), logger);
}

void add_playlist_notification(trevo::node const& playlist, std::string const& carousel_name,
                               std::string const& description, std::string const& message) {
    if (!playlist) return;
    trevo::node const notifications = trevo::treeutil::acquire_entry(playlist, "notifications");
    if (!notifications) return;
    // By its entry name, never as a path: a carousel name is not a path.
    trevo::node entry = trevo::treeutil::find_child_element(notifications, carousel_name);
    // An entry already there is reused, so a carousel has one notification at a time: a second
    // error replaces the text of the first.
    if (!entry) {
        entry = notifications->get_document()->create_element("entry");
        entry->set_attribute("name", carousel_name);
        notifications->insert_before(entry, trevo::node());
    }
    entry->set_attribute("description", description);
    trevo::node const text = trevo::treeutil::acquire_entry(entry, "message");
    text->set_attribute("severity", "error");
    trevo::treeutil::set_simple_text(text, message);
}

void remove_playlist_notification(trevo::node const& playlist, std::string const& carousel_name) {
    if (!playlist) return;
    trevo::node const notifications = trevo::treeutil::get_entry(playlist, "notifications");
    trevo::node const entry = trevo::treeutil::find_child_element(notifications, carousel_name);
    if (entry) notifications->remove_child(entry);
}

} // namespace tollary::plugin
