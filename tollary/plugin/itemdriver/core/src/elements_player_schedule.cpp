#include "itemdriver/elements_player_schedule.hpp"

#include <cmath>
#include <cstdlib>

#include "element_library/add_timecode_offset.hpp"
#include "trevo/document.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

namespace {

double constexpr default_frame_rate = 25;

// A finite number above 0 with nothing but blanks around it.
double read_frame_rate(std::string const& text) {
    char const* begin = text.c_str();
    char* end = nullptr;
    double const value = std::strtod(begin, &end);
    if (end == begin) return default_frame_rate;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
    if (*end != '\0' || !std::isfinite(value) || value <= 0) return default_frame_rate;
    return value;
}

} // namespace

item_collapse_listener::~item_collapse_listener() = default;

elements_player_item_collapse_listener::elements_player_item_collapse_listener(
    std::weak_ptr<elements_player_schedule> player)
    : player_(std::move(player)) {}

void elements_player_item_collapse_listener::item_collapsed() {
    std::shared_ptr<elements_player_schedule> const player = player_.lock();
    if (!player || !element_) return;
    trevo::node const element = element_;
    player->done_callback(element, trevo::treeutil::path(element));
    player->play_next();
}

item_collapse_actor_data::~item_collapse_actor_data() {
    if (std::shared_ptr<item_collapse_listener> const listener = listener_.lock()) listener->item_collapsed();
}

void schedule_callback_data::call() {
    std::shared_ptr<elements_player_schedule> const player = player_.lock();
    if (!player) return;
    player->done_callback(element_, trevo::treeutil::path(element_));
    player->play_next();
}

elements_player_schedule::elements_player_schedule(schedule::sequencer const& engine,
                                                   request_more_function request_more, node_function on_enter,
                                                   node_function on_done, node_function on_dropped,
                                                   trevo::node settings, schedule::item const& owner,
                                                   kerrow::logger_ptr logger)
    : elements_player(engine, std::move(request_more), std::move(on_enter), std::move(on_done),
                      std::move(on_dropped), std::move(settings), std::move(logger)),
      sequencer_(engine.get_weak_reference()), player_item_(owner, owner.element()) {}

elements_player_schedule::~elements_player_schedule() = default;

std::string elements_player_schedule::play_element(trevo::node const& n) {
    queue_.push_back(n);
    if (!busy_) play_next();
    return trevo::treeutil::path(n);
}

void elements_player_schedule::stop_playing() {
    callback_item_.deactivate();
    if (collapse_listener_) collapse_listener_->clear_element();
    busy_ = false;
    queue_.clear();
    player_item_.deactivate_children();
}

double elements_player_schedule::frame_rate() const {
    trevo::node const fps = trevo::treeutil::find_child_element(settings, "fps");
    if (!fps) return default_frame_rate;
    return read_frame_rate(player_item_.flatten_children(fps));
}

void elements_player_schedule::play_next() {
    callback_item_ = schedule::item();
    if (collapse_listener_) collapse_listener_->clear_element();
    if (queue_.empty()) {
        busy_ = false;
        request_more();
        return;
    }
    schedule::sequencer const engine(sequencer_);
    if (!engine) return;
    busy_ = true;
    trevo::node const element = queue_.front();
    queue_.pop_front();

    schedule::moment const start = engine.get_timer()->now();
    std::string const duration = element->get_attribute("duration");
    schedule::item const element_item(engine, element, start);
    if (!duration.empty()) {
        schedule::moment const end = add_timecode_offset(engine.get_timer()->now(), duration, frame_rate());
        trevo::node const callback = element->get_document()->create_element("callback");
        callback_item_ = schedule::item(engine, callback, end);
        callback_item_.set_actor_data(std::make_shared<schedule_callback_data>(weak_from_this(), element));
        callback_item_.move_to_pre_queue();
        if (logger && logger->should_log(85))
            logger->stream(85) << engine.get_timer()->now() << ": Scheduling " << trevo::treeutil::path(element)
                               << " with duration " << duration << ": " << start << " -> " << end << "\n";
    } else {
        if (logger && logger->should_log(85))
            logger->stream(85) << "Scheduling " << trevo::treeutil::path(element) << " without duration.\n";
        // A listener of its own for each element: a late release of an
        // earlier element's item (one deactivated by a stop, released by a
        // task after a new start) finds its listener gone and reports
        // nothing.
        collapse_listener_ = std::make_shared<elements_player_item_collapse_listener>(weak_from_this());
        collapse_listener_->set_element(element);
        element_item.set_actor_data(std::make_shared<item_collapse_actor_data>(collapse_listener_));
    }
    element_item.parent(player_item_);
    element_item.move_to_pre_queue();
    on_enter(element);
}

} // namespace tollary::plugin
