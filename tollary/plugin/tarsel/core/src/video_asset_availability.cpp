/*
 * Keeps a video element's clip data in step with the availability and asset entries received for
 * it. The base class drives progress and errors and asks this class for publishing points,
 * resources and clip names. An asset entry's XML is first stored in the tree, then parsed in a
 * thread pool, and the result is posted to the task serializer, where update_clip_info() writes it
 * to the element. The object is held by shared pointers through those steps, so it must itself be
 * owned by one.
 */
#include "tarsel_core/video_asset_availability.hpp"

#include "tarsel_core/asset_notes.hpp"

#include "cuecard/identifiers.hpp"
#include "kerrow/async/run_in_thread_pool.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/references.hpp"
#include "trevo/treeutil/text.hpp"

#include <exception>

namespace tollary::plugin::dramsey3 {

namespace {

namespace ae = util::asset_entry;
namespace tu = trevo::treeutil;

} // namespace

// Gives seconds with three decimals, cut off and not rounded: 12345678900 ns is 12345 ms and gives
// "12.345". Zero and negative lengths give "0.000".
std::string clip_duration_text(std::int64_t nanoseconds) {
    std::uint64_t const milliseconds =
        nanoseconds <= 0 ? 0 : static_cast<std::uint64_t>(static_cast<double>(nanoseconds) / 1000000.0);
    std::string fraction = std::to_string(milliseconds % 1000);
    // Pads the fraction to three digits: 1005 ms leaves "5", which becomes "005" and gives "1.005"
    // instead of "1.5".
    fraction.insert(0, 3 - fraction.size(), '0');
    return std::to_string(milliseconds / 1000) + "." + fraction;
}

video_asset_availability::video_asset_availability(std::string playlist_path, std::string profile_path,
                                                   std::string element_path, std::string media_identifier,
                                                   std::string asset_path,
                                                   std::shared_ptr<element_asset_registry> registry,
                                                   trevo::node handler, kerrow::weak_task_serializer serializer,
                                                   std::weak_ptr<kerrow::asyncore> loop, kerrow::logger_ptr logger)
    : asset_entry_availability(std::move(playlist_path), std::move(profile_path), std::move(element_path),
                               std::move(media_identifier), std::move(registry), std::move(handler),
                               std::move(logger)),
      asset_path_(std::move(asset_path)), serializer_(std::move(serializer)), loop_(std::move(loop)) {}

std::set<std::string> video_asset_availability::publishing_points() {
    return video_publishing_point_ids(profile_path(), document(), logger());
}

video_asset_availability::resource_ptr video_asset_availability::find_resource(trevo::node const& playlist,
                                                                             std::string const& publishing_point_id) {
    // Outside the try block on purpose of the result: a wrong node throws to the caller, while an
    // identifier the library refuses, such as an empty one, only means that no resource is found.
    require_element_or_document(playlist);
    try {
        return cuecard::get_video_asset(playlist, cuecard::device_identifier(publishing_point_id),
                                        cuecard::media_identifier(media_identifier()));
    } catch (cuecard::invalid_identifier const&) {
        return nullptr;
    }
}

void video_asset_availability::update_resource(resource_ptr const& resource, derivative_ptr const& derivative) {
    std::string const& url = derivative->content_url;
    // A URL without a slash has no path to take a name from, and one ending in a slash gives an
    // empty name; in both cases the resource keeps the name it has.
    if (url.find('/') == std::string::npos) return;
    std::string name = last_path_component(url);
    if (!name.empty()) resource->set_clip_name(std::move(name));
}

void video_asset_availability::asset_entry_failed(std::string const&) {
    write_handler_status(1, "Failed to retrieve media information from Halvard.");
}

void video_asset_availability::asset_entry_updated(std::string const& xml) {
    // Clears the handler's error as soon as an entry arrives, before it is known whether the XML
    // can be parsed.
    write_handler_status(0, "");
    if (logger()->should_log(60))
        logger()->stream(60) << "Updating TARSEL asset xml for element: " << element_path() << "\n";
    trevo::node const asset = entry_at(asset_path_);
    if (!asset) return;
    // The text is stored as received. If parsing fails later, the stored XML stays and the clip
    // data is left as it was.
    tu::set_simple_text(asset, xml);
    trevo::node element = entry_at(element_path());
    if (!element) return;
    if (element->name() == "ref") {
        // Clip data belongs on the element referred to, not on the reference; one that leads
        // nowhere ends the update.
        element = tu::follow_simple_reference(element);
        if (!element) return;
    }
    try {
        std::shared_ptr<video_asset_availability> self = shared_from_this();
        // Building a shared_ptr from an expired weak_ptr throws bad_weak_ptr. The catch below
        // covers this as well as shared_from_this() on an object that no shared pointer owns.
        std::shared_ptr<kerrow::asyncore> loop(loop_);
        kerrow::run_in_thread_pool<asset_entry_ptr>(
            loop,
            [xml, logger = logger()]() -> asset_entry_ptr {
                try {
                    return ae::parse_asset_entry(xml, false, logger.get());
                } catch (ae::parse_asset_error const& e) {
                    if (logger->should_log(30))
                        logger->stream(30) << "Could not update video with asset xml received from Halvard. "
                                           << e.what();
                    return nullptr;
                }
            },
            [self, element, asset](asset_entry_ptr entry) {
                on_asset_entry_parsed(self, element, asset, std::move(entry));
            },
            "");
    } catch (std::bad_weak_ptr const& e) {
        if (logger()->should_log(95)) logger()->stream(95) << "Could not parse asset xml. " << e.what();
    }
}

void video_asset_availability::on_asset_entry_parsed(std::shared_ptr<video_asset_availability> const& self,
                                                     trevo::node const& element, trevo::node const& asset,
                                                     asset_entry_ptr entry) {
    // Null stands for an entry that could not be parsed; the parsing step has already logged it.
    if (!entry) return;
    try {
        std::shared_ptr<kerrow::task_serializer> serializer(self->serializer_);
        // Tree nodes are written in a serializer task, not in this callback. Holding self in the
        // task keeps the object alive until it has run.
        serializer->add_task(
            [self, entry = std::move(entry), element, asset] { self->update_clip_info(entry, element, asset); },
            "update clip info");
    } catch (std::bad_weak_ptr const& e) {
        if (self->logger()->should_log(95)) self->logger()->stream(95) << "Could not update clip information. " << e.what();
    }
}

void video_asset_availability::update_clip_info(asset_entry_ptr const& entry, trevo::node const& element,
                                                trevo::node const& asset) {
    // Other elements are taken to hold the video in a tab field, whose name is the entry name of
    // the asset node.
    if (element->name() == "video")
        write_video_clip_info(element, *entry);
    else
        write_tab_field_clip_info(element, *entry, asset->get_entry_name());
}

void video_asset_availability::write_video_clip_info(trevo::node const& element, ae::asset_entry const& entry) {
    if (trevo::node lowres = tu::acquire_entry(element, "lowres_uri"))
        tu::set_simple_text(lowres, ae::choose_media(entry, "mp4"));
    element->set_attribute("thumbnail_uri", entry.thumbnail_url);
    element->set_attribute("rotation", entry.rotation);
    // A duration already on the element is kept, while the preview address, thumbnail and rotation
    // are written on each update.
    if (!element->get_attribute("duration").empty()) return;
    std::int64_t nanoseconds = 0;
    ae::media_content const& media = entry.default_media(ae::fallback_media());
    // Without a duration in the media, or with one that cannot be converted, nanoseconds stays 0
    // and "0.000" is written.
    if (media.duration) {
        try {
            nanoseconds = media.duration->as_nanoseconds();
        } catch (std::exception const& e) {
            // A rate the timecode library cannot divide by: no length known.
            if (logger()->should_log(30))
                logger()->stream(30) << "Could not read the clip duration of the asset xml received from Halvard. "
                                     << e.what() << "\n";
        }
    }
    element->set_attribute("duration", clip_duration_text(nanoseconds));
}

void video_asset_availability::write_tab_field_clip_info(trevo::node const& element, ae::asset_entry const& entry,
                                                         std::string const& field) {
    // For a field named f1 the address goes to settings/tabfields/f1/lowres_uri below the element.
    // Thumbnail, rotation and duration are not written for tab fields.
    if (trevo::node lowres = tu::acquire_entry(element, "settings/tabfields/" + field + "/lowres_uri"))
        tu::set_simple_text(lowres, ae::choose_media(entry, "mp4"));
}

} // namespace tollary::plugin::dramsey3
