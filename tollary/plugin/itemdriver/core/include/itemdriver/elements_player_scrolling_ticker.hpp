#pragma once

// The scrolling-ticker player: each element becomes a ticker group with a
// name of its own ("<prefix>_<unique id>"), sent to the ticker service's
// run-once priority queue. The service's feedback says which group runs
// ("run": on_enter) and which has ended ("group_at_end_marker", or the same
// "run" when end markers are off: done). The player asks for the next
// element only when the service reports an empty priority queue
// ("priority_size 0"), so the service's queue stays short.
//
// Elements taken while the service is not connected wait in `pending` and
// are sent when the connection is made. An element that makes no group is
// not sent and goes back through on_dropped; so do the elements sent or on
// air when the connection is lost. Everything runs on the engine
// thread: the ticker client delivers feedback and connection changes as
// engine tasks.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "itemdriver/elements_player.hpp"
#include "itemdriver/ticker_service_api.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

class elements_player_scrolling_ticker;

namespace epst {

// What the ticker client calls back; the player owns it and hands it out
// weakly.
class event_receiver : public ticker_event_interface {
public:
    event_receiver(elements_player_scrolling_ticker* player, std::string source_name,
                   bool support_group_at_end_marker, kerrow::logger_ptr logger);

    void process_feedback(std::string const& kind, std::string const& text) override;
    void connection_lost() override;
    void connection_made() override;
    std::string ticker_name() override { return source_name_; }
    // Fixed: the ticker's state lies below /state/feed/DEPRECATED/.
    std::string output_channel() override { return "DEPRECATED"; }

private:
    elements_player_scrolling_ticker* player_;
    std::string source_name_;
    bool support_group_at_end_marker_;
    kerrow::logger_ptr logger_;
    bool marker_warned_ = false;
};

// The number after the first "priority_size " in the text: the digits
// there (possibly none), or nothing without that marker. (A scan, not a
// std::regex: the library's matcher recurses once per repeated character,
// and the service may send any number of digits.)
std::optional<std::string_view> find_priority_size(std::string_view text);

} // namespace epst

class elements_player_scrolling_ticker : public elements_player,
                                         public std::enable_shared_from_this<elements_player_scrolling_ticker> {
public:
    using group_entry = std::pair<std::string, trevo::node>;

    // Reads `element_source`, `host` and `support_group_at_end_marker`
    // from the settings and starts the ticker client (make_ticker_control);
    // `group_prefix` begins every group name.
    elements_player_scrolling_ticker(schedule::sequencer const& engine, request_more_function request_more,
                                     node_function on_enter, node_function on_done, node_function on_dropped,
                                     trevo::node settings, schedule::item const& item, std::string group_prefix,
                                     kerrow::logger_ptr logger);
    // Closes the ticker client.
    ~elements_player_scrolling_ticker() override;

    // -- the receiver's side ---------------------------------------------------
    void flush_pending();
    void request_more_elements_if_needed();
    void notify_running(std::string const& group);
    void notify_ending(std::string const& group);
    void set_outstanding(std::int32_t n) { outstanding_ = n; }
    void lost_connection();
    void made_connection();

    // -- what tests look at -------------------------------------------------------
    std::vector<group_entry> const& pending() const noexcept { return pending_; }
    std::vector<group_entry> const& sent() const noexcept { return sent_; }
    std::vector<group_entry> const& on_air() const noexcept { return on_air_; }
    std::int32_t outstanding() const noexcept { return outstanding_; }
    bool connected() const noexcept { return connected_; }
    ticker_service_api& ticker() const noexcept { return *ticker_; }
    std::shared_ptr<epst::event_receiver> const& events() const noexcept { return ticker_events_; }

protected:
    // Names the element's group, queues it and sends what waits when
    // connected; the key is the group name.
    std::string play_element(trevo::node const& n) override;
    // What was sent goes back through on_dropped, what waits to be sent
    // too; the ticker service is cleared; more is asked for by a task.
    void drop_queued_elements() override;
    void stop_playing() override { drop_queued_elements(); }

private:
    // False, sending nothing, for an element that makes no group document
    // (build_ticker_group_xml gave the empty text).
    bool send_to_ticker_service(std::string const& group, trevo::node const& n);
    // request_more_elements_if_needed 40 ms later, by a task.
    void request_more_later();

    schedule::weak_sequencer engine_;
    std::vector<group_entry> pending_;
    std::vector<group_entry> sent_;
    std::vector<group_entry> on_air_;
    std::int32_t outstanding_ = 0;
    std::shared_ptr<epst::event_receiver> ticker_events_;
    std::shared_ptr<ticker_service_api> ticker_;
    std::string group_prefix_;
    schedule::item item_;
    bool connected_ = false;
};

} // namespace tollary::plugin
