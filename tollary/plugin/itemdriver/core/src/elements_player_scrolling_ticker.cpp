#include "itemdriver/elements_player_scrolling_ticker.hpp"

#include <algorithm>
#include <charconv>

#include "itemdriver/ticker_control_factory.hpp"
#include "itemdriver/ticker_group_xml.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/quote_for_log.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

namespace tu = trevo::treeutil;

namespace epst {

std::optional<std::string_view> find_priority_size(std::string_view text) {
    static constexpr std::string_view marker = "priority_size ";
    std::size_t const at = text.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view const rest = text.substr(at + marker.size());
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    return rest.substr(0, digits);
}

event_receiver::event_receiver(elements_player_scrolling_ticker* player, std::string source_name,
                               bool support_group_at_end_marker, kerrow::logger_ptr logger)
    : player_(player), source_name_(std::move(source_name)),
      support_group_at_end_marker_(support_group_at_end_marker), logger_(std::move(logger)) {}

void event_receiver::process_feedback(std::string const& kind, std::string const& text) {
    if (text == "SCROLLER_EMPTY") return;
    if (kind == "event") {
        std::optional<std::string_view> const digits = find_priority_size(text);
        if (!digits) return;
        std::int32_t size = 0;
        auto const [end, ec] = std::from_chars(digits->data(), digits->data() + digits->size(), size);
        if (digits->empty() || ec != std::errc() || end != digits->data() + digits->size()) {
            if (logger_->should_log(30))
                logger_->stream(30) << "Ticker service priority_size is no number: " << kerrow::quote_for_log(text)
                                    << "\n";
            return;
        }
        player_->set_outstanding(size);
        player_->request_more_elements_if_needed();
    } else if (kind == "run") {
        player_->notify_running(text);
        // Without end markers a group has ended as soon as it runs.
        if (!support_group_at_end_marker_) player_->notify_ending(text);
    } else if (kind == "group_at_end_marker") {
        if (support_group_at_end_marker_) {
            player_->notify_ending(text);
        } else if (!marker_warned_) {
            marker_warned_ = true;
            if (logger_->should_log(30))
                logger_->write(30, "Received \"group_at_end_marker\" message  while \"support_group_at_end_marker\" "
                                   "setting is off.  Did you remember to set \"support_group_at_end_marker\" to "
                                   "\"yes\"?\n");
        }
    }
}

void event_receiver::connection_lost() { player_->lost_connection(); }

void event_receiver::connection_made() { player_->made_connection(); }

} // namespace epst

namespace {

// The setting's text for the item; "MISSING" (logged) when it is empty.
std::string required_setting(schedule::item const& item, trevo::node const& settings, char const* name,
                             kerrow::logger_ptr const& logger) {
    trevo::node const child = tu::find_child_element(settings, name);
    std::string text = child ? item.flatten_children(child) : std::string();
    if (text.empty()) {
        if (logger->should_log(20)) logger->stream(20) << "Handler settings missing " << name << ".\n";
        text = "MISSING";
    }
    return text;
}

} // namespace

elements_player_scrolling_ticker::elements_player_scrolling_ticker(
    schedule::sequencer const& engine, request_more_function request_more, node_function on_enter,
    node_function on_done, node_function on_dropped, trevo::node settings, schedule::item const& item,
    std::string group_prefix, kerrow::logger_ptr logger)
    : elements_player(engine, std::move(request_more), std::move(on_enter), std::move(on_done),
                      std::move(on_dropped), std::move(settings), std::move(logger)),
      engine_(engine.get_weak_reference()), group_prefix_(std::move(group_prefix)), item_(item) {
    std::string const source = required_setting(item_, this->settings, "element_source", this->logger);
    std::string const host = required_setting(item_, this->settings, "host", this->logger);
    trevo::node const marker = tu::find_child_element(this->settings, "support_group_at_end_marker");
    bool const markers = marker && item_.flatten_children(marker) == "yes";
    ticker_events_ = std::make_shared<epst::event_receiver>(this, source, markers, this->logger);
    ticker_ = make_ticker_control(engine, this->settings, ticker_events_, host, this->logger);
    if (this->logger->should_log(95))
        this->logger->stream(95) << "Connecting to ticker service on host '" << host << "'.\n";
}

elements_player_scrolling_ticker::~elements_player_scrolling_ticker() {
    if (ticker_) ticker_->close();
}

std::string elements_player_scrolling_ticker::play_element(trevo::node const& n) {
    std::string const group = make_ticker_group_name(group_prefix_);
    pending_.emplace_back(group, n);
    flush_pending();
    return group;
}

void elements_player_scrolling_ticker::flush_pending() {
    if (!connected_) return;
    std::vector<group_entry> waiting;
    waiting.swap(pending_);
    bool refused = false;
    for (group_entry const& entry : waiting) {
        if (send_to_ticker_service(entry.first, entry.second)) continue;
        refused = true;
        on_dropped(entry.second);
    }
    // With nothing out, the service sends no priority size to ask again:
    // more is asked for a little later, so a list of elements that give no
    // group does not take the next one inside this call, and the next...
    if (refused && outstanding_ < 1)
        request_more_later();
    else
        request_more_elements_if_needed();
}

void elements_player_scrolling_ticker::request_more_later() {
    schedule::sequencer const engine(engine_);
    if (!engine) return;
    std::weak_ptr<elements_player_scrolling_ticker> const weak = weak_from_this();
    kerrow::add_delayed_task(
        engine.get_task_serializer(),
        [weak] {
            if (auto self = weak.lock()) self->request_more_elements_if_needed();
        },
        "request_more_elements_if_needed", kerrow::timedelta::milliseconds(40));
}

void elements_player_scrolling_ticker::request_more_elements_if_needed() {
    if (outstanding_ < 1) request_more();
}

bool elements_player_scrolling_ticker::send_to_ticker_service(std::string const& group, trevo::node const& n) {
    if (logger->should_log(95))
        logger->stream(95) << "\nScrolling Player: send_to_ticker_service element=" << tu::path(n) << ", id='"
                           << group << ".\n";
    std::string const text = build_ticker_group_xml(item_, n, group, logger);
    if (text.empty()) {
        if (logger->should_log(30))
            logger->stream(30) << "Not sending " << tu::path(n) << " to the ticker service: it makes no group.\n";
        return false;
    }
    ticker_->AddGroupToRunOncePriorityQueue(text);
    ++outstanding_;
    sent_.emplace_back(group, n);
    return true;
}

void elements_player_scrolling_ticker::notify_running(std::string const& group) {
    if (logger->should_log(95)) logger->stream(95) << "\nScrolling Player: notify_running id=" << group << ".\n";
    auto const found =
        std::find_if(sent_.begin(), sent_.end(), [&](group_entry const& e) { return e.first == group; });
    if (found == sent_.end()) return;
    std::vector<group_entry> skipped(sent_.begin(), found);
    group_entry const entry = *found;
    sent_.erase(sent_.begin(), found + 1);
    if (!skipped.empty() && logger->should_log(30))
        logger->write(30, std::string("Ticker service element feedback for ") + "\"now_playing\" is out of synch.\n");
    for (group_entry const& e : skipped) {
        if (logger->should_log(30))
            logger->stream(30) << "Surprise skipping of element: " << tu::name(e.second) << "\n";
        on_dropped(e.second);
    }
    on_air_.push_back(entry);
    on_enter(entry.second);
}

void elements_player_scrolling_ticker::notify_ending(std::string const& group) {
    if (logger->should_log(95)) logger->stream(95) << "\nScrolling Player: notify_ending id=" << group << ".\n";
    auto const found =
        std::find_if(on_air_.begin(), on_air_.end(), [&](group_entry const& e) { return e.first == group; });
    if (found == on_air_.end()) {
        if (logger->should_log(30))
            logger->stream(30) << "\nReceived \"group_at_end_marker\" event from " << "unexpected element id "
                               << group << ".\n";
        return;
    }
    if (found != on_air_.begin() && logger->should_log(30))
        logger->write(30, std::string("Ticker service element feedback for ") + "\"done\" is out of synch.\n");
    group_entry const entry = *found;
    on_air_.erase(on_air_.begin(), found + 1);
    done_callback(entry.second, entry.first);
}

void elements_player_scrolling_ticker::drop_queued_elements() {
    // Given back oldest first: what was sent, then what still waited for
    // the connection (a set-as-next or a stop must not find those played
    // later).
    std::vector<group_entry> dropped;
    dropped.swap(sent_);
    dropped.insert(dropped.end(), pending_.begin(), pending_.end());
    pending_.clear();
    on_air_.clear();
    for (group_entry const& e : dropped) on_dropped(e.second);
    ticker_->ClearAll();
    outstanding_ = 0;
    schedule::sequencer const engine(engine_);
    if (!engine) return;
    std::weak_ptr<elements_player_scrolling_ticker> const weak = weak_from_this();
    kerrow::add_task(
        engine.get_task_serializer(),
        [weak] {
            if (auto self = weak.lock()) self->request_more_elements_if_needed();
        },
        "request_more_elements_if_needed");
}

void elements_player_scrolling_ticker::lost_connection() {
    // What the service had is gone with the connection: given back, oldest
    // first (on air, then sent), so their planned runs do not hold them.
    std::vector<group_entry> dropped;
    dropped.swap(on_air_);
    dropped.insert(dropped.end(), sent_.begin(), sent_.end());
    sent_.clear();
    outstanding_ = 0;
    connected_ = false;
    for (group_entry const& e : dropped) on_dropped(e.second);
}

void elements_player_scrolling_ticker::made_connection() {
    connected_ = true;
    flush_pending();
}

} // namespace tollary::plugin
