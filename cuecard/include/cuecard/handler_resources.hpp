#pragma once

// Resource discovery for one profile: which playout handlers serve which
// channel (the profile's execution groups, else its handler list), how to
// reach them (their entries below /scheduler), and the clip and image
// resources an entry needs on them.

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cuecard/progress_set_provider.hpp"
#include "kerrow/log/logger.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace tollary::cuecard {

// Usable when both texts are set; sets keep one point per atom id.
struct video_publishing_point_info {
    std::string uri;
    std::string atom_id;
    bool usable() const { return !uri.empty() && !atom_id.empty(); }
    friend bool operator<(video_publishing_point_info const& a, video_publishing_point_info const& b) {
        return a.atom_id < b.atom_id;
    }
};

struct image_publishing_point_info {
    std::string uri;
    std::string atom_id;
    bool usable() const { return !uri.empty() && !atom_id.empty(); }
    friend bool operator<(image_publishing_point_info const& a, image_publishing_point_info const& b) {
        return a.atom_id < b.atom_id;
    }
};

// One resolved handler; an empty address means "not found".
struct playout_handler {
    std::string address;
    playout_type_enum type = plexo;
    std::string handler_type; // the entry's "type" attribute as written
    std::string name;
    video_publishing_point_info video_publishing_point;
    image_publishing_point_info image_publishing_point; // plexo handlers only
};

// The handler entry's own image publishing point when it names both texts,
// else the global one (/config/global_publishing_points/image).
image_publishing_point_info lookup_image_publishing_point(trevo::node const& handler_entry);

class get_resources_for_plexo_handlers : public progress_set_provider {
public:
    using handler_table = std::map<std::string, std::vector<playout_handler>>;

    // Reads nothing yet; the handler table is built on first use and kept.
    get_resources_for_plexo_handlers(trevo::node profile, trevo::document document, std::string resource_path,
                                     kerrow::logger_ptr logger);

    // The channel's video resources for the clips, or one error progress
    // when the channel has no handler of the type for them.
    progress_set get_progress_set(std::string const& channel, clip_set const& clips, playout_type_enum type) override;
    image_staging_set acquire_image_staging_resource(std::set<std::string> const& images,
                                                     std::string const& channel) override;
    image_staging_set acquire_image_staging_resource(std::set<std::string> const& images) override;
    std::string get_program_channel(std::string const& word) const override;
    std::string get_profile_path() const override;

    std::set<std::shared_ptr<video_on_playout_server>> acquire_video_resources_for_all_groups(clip_set const& clips);
    std::set<video_publishing_point_info> get_video_publishing_points();
    std::set<video_publishing_point_info> get_video_publishing_points(playout_type_enum type);
    std::set<image_publishing_point_info> get_image_publishing_points();

protected:
    std::shared_ptr<handler_table> get_groups_and_handlers();

private:
    void get_publishing_points(std::function<void(playout_handler const&)> const& visit);
    std::vector<playout_handler> get_playout_handlers(std::string channel, playout_type_enum type);
    playout_handler get_playout_handler(std::string const& reference) const;
    playout_handler update_playout_handlers(trevo::node const& entry) const;
    // True when some (handler, clip) pair had no device identifier.
    bool acquire_video_resources_for_one_group(std::vector<playout_handler> const& handlers, clip_set const& clips,
                                               std::set<std::shared_ptr<video_on_playout_server>>& result);
    image_staging_set acquire_image_staging_resource(std::set<std::string> const& images,
                                                     playout_handler const& handler);
    void log(int level, std::string const& text) const;

    trevo::node profile_;
    trevo::document document_;
    std::string resource_path_;
    std::shared_ptr<handler_table> groups_;
    kerrow::logger_ptr logger_;
};

} // namespace tollary::cuecard
