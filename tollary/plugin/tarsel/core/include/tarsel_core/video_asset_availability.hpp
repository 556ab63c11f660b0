#pragma once
// One video clip of one element: the asset availability over clip
// resources, with the clip name taken from each derivative's content URL,
// the asset's pruned Atom entry stored in the clip's field node and the
// clip information written onto the element.
//
// Clip information takes three hops: the entry is parsed on the event
// loop's thread pool, the parsed entry comes back to the event loop
// (task "after "), and the task "update clip info" of the main task
// serializer writes it onto the nodes captured when the entry arrived.

#include "tarsel_core/asset_entry_availability.hpp"

#include "element_library/asset_entry.hpp"

#include "cuecard/resources.hpp"
#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/task_serializer.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace tollary::plugin::dramsey3 {

// "S.mmm" of a span in nanoseconds: whole milliseconds, truncated; a
// negative span counts as 0.
std::string clip_duration_text(std::int64_t nanoseconds);

// Always made with std::make_shared (the clip information needs a shared
// pointer to the object).
class video_asset_availability : public asset_entry_availability<cuecard::video_on_playout_server>,
                                 public std::enable_shared_from_this<video_asset_availability> {
public:
    // `asset_path`: the field that holds the clip; its text receives the
    // asset's pruned entry.
    video_asset_availability(std::string playlist_path, std::string profile_path, std::string element_path,
                             std::string media_identifier, std::string asset_path,
                             std::shared_ptr<element_asset_registry> registry, trevo::node handler,
                             kerrow::weak_task_serializer serializer, std::weak_ptr<kerrow::asyncore> loop,
                             kerrow::logger_ptr logger);

    // `status` "good: "; the entry becomes the asset node's text, and the
    // clip information of the element (a "ref" element: the one it leads
    // to) is updated from it. A missing asset or element node ends this
    // quietly.
    void asset_entry_updated(std::string const& xml) override;
    // `status` "error: Failed to retrieve media information from Halvard.".
    void asset_entry_failed(std::string const& reason) override;
    std::set<std::string> publishing_points() override;
    resource_ptr find_resource(trevo::node const& playlist, std::string const& publishing_point_id) override;
    // The part of the content URL after its last "/" as the clip name,
    // when there is such a part.
    void update_resource(resource_ptr const& resource, derivative_ptr const& derivative) override;

    std::string const& asset_path() const noexcept { return asset_path_; }

private:
    using asset_entry_ptr = util::asset_entry::asset_entry_ptr;

    static void on_asset_entry_parsed(std::shared_ptr<video_asset_availability> const& self,
                                      trevo::node const& element, trevo::node const& asset, asset_entry_ptr entry);
    void update_clip_info(asset_entry_ptr const& entry, trevo::node const& element, trevo::node const& asset);
    void write_video_clip_info(trevo::node const& element, util::asset_entry::asset_entry const& entry);
    void write_tab_field_clip_info(trevo::node const& element, util::asset_entry::asset_entry const& entry,
                                   std::string const& field);

    std::string asset_path_;
    kerrow::weak_task_serializer serializer_;
    std::weak_ptr<kerrow::asyncore> loop_;
};

} // namespace tollary::plugin::dramsey3
