#pragma once

// One per video handler a MOS monitor uses: turns the handler's clip
// reports about registered entries into roItemStat runs (CUED, PLAY ...).
// Reports arrive on the provider's thread; every report is handled under
// the document lock.

#include <memory>
#include <set>
#include <string>

#include "deckstatus/deckstatus.hpp"
#include "healthboard/configuration.hpp"
#include "kerrow/log/logger.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::healthboard {

class video_status_to_mos_message : public clip_status::deckstatus_listener {
public:
    video_status_to_mos_message(trevo::document doc, trevo::node status_code_map, trevo::node playlist,
                                mos_monitoring_configuration config, kerrow::logger_ptr logger);

    void on_status(clip_status::deckstatus const& status) override;

    void register_video(trevo::node const& element);
    void unregister_video(trevo::node const& element);
    std::size_t video_count() const { return registered_.size(); }
    bool is_registered(trevo::node const& element) const { return registered_.count(element) != 0; }

private:
    void send(trevo::node const& element, int state);

    std::set<trevo::node> registered_;
    trevo::document doc_;
    trevo::node status_code_map_, playlist_;
    trevo::weak_node last_element_;
    mos_monitoring_configuration config_;
    kerrow::logger_ptr logger_;
    clip_status::deckstatus last_report_;
    bool have_report_ = false;
};

} // namespace tollary::plugin::healthboard
