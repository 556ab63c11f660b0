/*
 * Obtains the timecode offset of a renderer and uses such an offset to schedule an item at a
 * renderer timecode. One poll manager is kept per profile as a component of the profile node, and
 * the providers created for that profile share it through weak pointers. A request locks what it
 * needs, finds the renderer handlers for the element and passes the callbacks to the manager.
 * Separate helpers check that the handlers are configured for timecode use and convert a target
 * timecode plus an offset into the next matching system time.
 */
#include "element_library/timecode_offset_provider.hpp"

#include <charconv>
#include <utility>

#include "element_library/environment_group.hpp"
#include "kerrow/core/body.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::element_scheduling {

namespace {

using plexo_util::plexo_tc_offset_poll_manager;

std::string const poll_manager_component = "OF_POLL_MNG";
std::string const resource_unavailable = "Failed to get tc offset because resource is unavailable";
std::string const no_renderer_handler = "No plexo actor in this profile.";
constexpr std::int64_t default_interval_seconds = 600;
constexpr std::int64_t day_ns = 86400000000000;

// Keeps a profile's poll manager alive as the profile node's component.
class poller_wraper : public kerrow::body {
public:
    explicit poller_wraper(std::shared_ptr<plexo_tc_offset_poll_manager> m) : manager(std::move(m)) {}
    std::shared_ptr<plexo_tc_offset_poll_manager> manager;
};

// A missing child and an empty one both give an empty string, so callers cannot tell them apart.
std::string child_text(trevo::node const& n, std::string const& name) {
    trevo::node_impl* const c = n->child(name);
    return c ? trevo::treeutil::simple_flatten(trevo::node(c)) : std::string();
}

// Holds the profile, element, serializer and manager weakly, so a provider that outlives them
// keeps none of them alive. Each request has to lock them again and reports a failure if one is
// gone.
class timecode_offset_provider_impl : public timecode_offset_provider {
public:
    timecode_offset_provider_impl(double frame_rate, trevo::node const& profile, trevo::node const& element,
                                  std::string command, std::weak_ptr<kerrow::task_serializer> serializer,
                                  std::weak_ptr<plexo_tc_offset_poll_manager> manager)
        : frame_rate_(frame_rate), profile_(profile), element_(element), command_(std::move(command)),
          serializer_(std::move(serializer)), manager_(std::move(manager)) {}

    // Failures found here are reported through on_failure before the call returns. Past these
    // checks both callbacks are moved into the manager, which then has the job of answering.
    void get_tc_offset(schedule::item const& i, plexo_util::tc_offset_callback on_offset,
                       plexo_util::tc_failure_callback on_failure) override {
        // These strong handles keep both nodes alive for the rest of the call, after the check
        // below has passed.
        trevo::node const profile = profile_.try_lock();
        trevo::node const element = element_.try_lock();
        if (!profile || !element) {
            on_failure(resource_unavailable);
            return;
        }
        schedule::item const query = i.subitem(profile).subitem(element);
        // Set before the handler lookup, because the lookup and the manager both receive this
        // item.
        query.set_variable("command", command_);
        std::vector<trevo::node> const handlers = get_renderer_handler_nodes(query, profile, element);
        if (handlers.empty()) {
            on_failure(no_renderer_handler);
            return;
        }
        auto const manager = manager_.lock();
        auto const serializer = serializer_.lock();
        if (!manager || !serializer) {
            on_failure(resource_unavailable);
            return;
        }
        // Only the first handler's renderer is asked.
        manager->get_tc_offset(query, handlers.front(), frame_rate_, serializer, std::move(on_offset),
                               std::move(on_failure));
    }

private:
    double frame_rate_;
    trevo::weak_node profile_;
    trevo::weak_node element_;
    std::string command_;
    std::weak_ptr<kerrow::task_serializer> serializer_;
    std::weak_ptr<plexo_tc_offset_poll_manager> manager_;
};

} // namespace

timecode_offset_provider::~timecode_offset_provider() = default;

// Returns nothing when the handlers are usable, otherwise a message about the first problem met.
// Unlike a request, which asks just the first handler, this check goes through them in order and
// stops at the first that fails.
std::optional<std::string> read_plexo_timecode_settings(schedule::item const& i, trevo::node const& profile,
                                                        trevo::node const& element) {
    std::vector<trevo::node> const handlers = get_renderer_handler_nodes(i, profile, element);
    if (handlers.empty())
        return no_renderer_handler;
    for (trevo::node const& h : handlers) {
        std::string const& name = h->get_entry_name();
        if (child_text(h, "timecode_index").empty())
            return "No \"timecode_index\" configuration in " + name + ".";
        if (h->get_attribute("method") != "scene_AB_mode")
            return name + " is not in scene A/B mode." + " (The \"method\" attribute should be \"scene_AB_mode\"" +
                   " - Scene Transitions in the Output Profile Editor.)";
        // Parsed just to see whether it is a valid time; the value is dropped. A text rejected
        // with bad_time_value gets the same message as a missing setting.
        try {
            (void)kerrow::time::from_string(child_text(h, "frame_accurate_prepare_time"));
        } catch (kerrow::bad_time_value const&) {
            return "No \"frame_accurate_prepare_time\" configuration in " + name + ".";
        }
    }
    return std::nullopt;
}

// Gives the interval in seconds, falling back to 600 when the text is not entirely a number that
// fits 64 bits.
std::int64_t read_offset_expired_interval(trevo::node const& profile) {
    trevo::node const settings = trevo::treeutil::acquire_entry(profile, "http_element_schedule");
    std::string text;
    // An entry that is there but empty stays as it is (and reads as 600).
    if (trevo::node_impl* const entry = settings->child("playout_clock_offset_expired_interval"))
        text = trevo::treeutil::simple_flatten(trevo::node(entry));
    else
        text = trevo::treeutil::acquire_child_element_text(settings, "playout_clock_offset_expired_interval",
                                                           std::to_string(default_interval_seconds));
    std::int64_t value = 0;
    char const* const end = text.data() + text.size();
    auto const [ptr, ec] = std::from_chars(text.data(), end, value);
    // The end pointer must reach the end of the text: "900" gives 900, while "45s" stops at the
    // "s" and gives 600. Leading spaces also lead to 600, since from_chars skips none. Zero and
    // negative numbers are returned as written.
    if (text.empty() || ec != std::errc() || ptr != end)
        return default_interval_seconds;
    return value;
}

// The first call for a profile builds the manager with the interval configured at that time. Later
// calls return the stored one, so their engine and logger are not used and a changed interval is
// not picked up here.
std::shared_ptr<plexo_tc_offset_poll_manager> get_tc_offset_poll_manager(schedule::sequencer const& engine,
                                                                         trevo::node const& profile,
                                                                         kerrow::logger_ptr const& logger) {
    // The cast gives null both when no component is stored and when it is of another type; either
    // way a new manager is built and stored.
    if (auto* const held = dynamic_cast<poller_wraper*>(profile->get_component(poll_manager_component)))
        return held->manager;
    std::int64_t const seconds = read_offset_expired_interval(profile);
    auto manager = std::make_shared<plexo_tc_offset_poll_manager>(
        engine.get_timer(), profile->get_document(), kerrow::timedelta::seconds(seconds), &plexo_util::send_tc_get,
        logger);
    // The providers keep just a weak pointer, so without this stored owner a manager could be gone
    // by the time of the first request, which would then fail as unavailable.
    profile->set_component(poll_manager_component, std::make_shared<poller_wraper>(manager));
    return manager;
}

std::unique_ptr<timecode_offset_provider> create_timecode_offset_provider(schedule::sequencer const& engine,
                                                                          trevo::node const& element,
                                                                          trevo::node const& profile,
                                                                          double frame_rate, std::string const& command,
                                                                          kerrow::logger_ptr const& logger) {
    auto const manager = get_tc_offset_poll_manager(engine, profile, logger);
    return std::make_unique<timecode_offset_provider_impl>(frame_rate, profile, element, command,
                                                           engine.get_io_task_serializer(), manager);
}

// Finds the first time not before now at which the renderer, running ahead of system time by
// offset, shows the target. At 23:30 UTC with an offset of one hour, the renderer is at 00:30 of
// the next day; target 00:45 gives 23:45 UTC today, and target 00:15 gives 23:15 UTC tomorrow. The
// moment is set on the item passed in, despite the const reference.
schedule::item schedule_item_at(schedule::sequencer const& engine, kerrow::time now, timecode::location const& target,
                                kerrow::timedelta offset, schedule::item const& i) {
    // Frames divided by frames per second, then scaled: 90000 frames at 25 give 3600 seconds, or
    // 3600000000000 nanoseconds.
    auto const time_of_day = static_cast<std::int64_t>(static_cast<double>(target.get_position()) /
                                                       target.get_frequency() * 1e9);
    // The renderer's day begins at its midnight, that is UTC midnight of the
    // day that holds now + offset, minus the offset.
    std::int64_t const shifted = (now + offset).count();
    std::int64_t day_start = shifted / day_ns * day_ns;
    // Integer division rounds toward zero, so a negative count would land on the midnight after
    // it. Minus one nanosecond gives 0, which this step moves back to the day before.
    if (day_start > shifted) day_start -= day_ns;
    kerrow::time start = kerrow::time::from_nanoseconds(day_start) - offset + kerrow::timedelta::nanoseconds(time_of_day);
    // One day is enough, because the start was computed within the renderer's current day. A start
    // equal to now is kept.
    if (start < now)
        start += kerrow::timedelta::nanoseconds(day_ns);

    std::string const& clock = schedule::sequencer::internal_framepulse_name;
    auto const reader = engine.get_framepulse(clock);
    auto const reading = reader ? reader() : std::nullopt;
    // Checked before the item is touched, so a throw leaves it unscheduled. The reader itself may
    // be empty, or may have no reading.
    if (!reading)
        throw std::runtime_error("The engine's internal timecode clock \"" + clock + "\" is not available.");
    // Of the clock's reading just the key is used; the location stored under it is the target, not
    // the current position.
    i.when(schedule::moment(start, schedule::timecode_locations::from_pairs({{reading->first, target}})));
    i.set_variable("frame_accurate_tc_source", clock);
    return i;
}

} // namespace tollary::plugin::element_scheduling
