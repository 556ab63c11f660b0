/*
 * Maps clip reports to roItemStat messages for registered entries. on_status finds the entry by
 * the report's path, sends STOP for the entry that was active before if it is a different one,
 * then sends the new state. The active entry is remembered between reports through last_element_.
 */
#include "video_status_to_mos_message.hpp"

#include "mos_logic.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::healthboard {

namespace tu = trevo::treeutil;

video_status_to_mos_message::video_status_to_mos_message(trevo::document doc, trevo::node status_code_map,
                                                         trevo::node playlist, mos_monitoring_configuration config,
                                                         kerrow::logger_ptr logger)
    : doc_(std::move(doc)), status_code_map_(std::move(status_code_map)), playlist_(std::move(playlist)),
      config_(std::move(config)), logger_(std::move(logger)) {}

void video_status_to_mos_message::on_status(clip_status::deckstatus const& status) {
    trevo::document_lock lock(doc_);
    // Repeated reports are dropped. have_report_ lets the first one through even if it equals the
    // default-constructed last_report_.
    if (have_report_ && status == last_report_) return;
    last_report_ = status;
    have_report_ = true;
    trevo::node element;
    if (!status.path.empty()) {
        element = tu::get_entry(doc_.as_node(), status.path);
        if (!element && logger_ && logger_->should_log(20))
            logger_->write(20, "Unable to retrieve trevo node of " + status.path + ".\n");
    }
    trevo::node const previous = last_element_.try_lock();
    trevo::node remembered;
    // If A was playing and B is now cued, A gets STOP (3) and B gets CUED (0). An empty or unknown
    // path leaves element null, which also stops A.
    if (previous && previous != element) send(previous, 3);
    if (element && is_registered(element)) {
        send(element, status.state);
        // A stopped (3) or played (4) entry isn't remembered, so the next report doesn't send it
        // another STOP.
        if (status.state != 3 && status.state != 4) remembered = element;
    }
    // Held weakly, so that an entry removed from the document isn't kept alive from here.
    last_element_ = trevo::weak_node(remembered);
}

// A set: registering an entry twice still takes just one unregister_video to remove it.
void video_status_to_mos_message::register_video(trevo::node const& element) { registered_.insert(element); }

void video_status_to_mos_message::unregister_video(trevo::node const& element) {
    if (registered_.erase(element)) return;
    if (logger_ && logger_->should_log(30))
        logger_->write(30, "Failed to unregister video \"" + (element ? element->get_attribute("name") : "") +
                               "\" from video_status_to_mos_message. Trevo event handlermay not be accurated.\n");
}

void video_status_to_mos_message::send(trevo::node const& element, int state) {
    struct event {
        char const* key;
        char const* text;
    };
    static event const events[] = {{"element_cued", "CUED"},       {"element_playing", "PLAY"},
                                   {"element_paused", "PAUSE"},    {"element_stopped", "STOP"},
                                   {"element_played", "PLAYED"},   {"element_error", "ERROR"}};
    // The state indexes the table, so the range is tested first: 1 gives PLAY, 6 or -1 gives
    // UNKNOWN. The status code map may replace these texts.
    event const e = state >= 0 && state <= 5 ? events[state] : event{"unknown", "UNKNOWN"};
    std::string const text = status_text(status_code_map_, e.key, e.text);
    send_ro_item_stat(doc_, config_, make_mos_item_ids(running_order_id(playlist_), element), text, logger_);
}

} // namespace tollary::plugin::healthboard
