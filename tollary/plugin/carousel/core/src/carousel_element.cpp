/*
 * Schedules one carousel entry and arranges for the carousel to plan again when that entry is
 * over. An entry with a duration, its own or the carousel's default, puts the carousel item back
 * into the pre queue at its computed end. One without is dynamic: a callback object hangs on an
 * intermediate item, and its destruction signals the end. In both cases a marker item runs at the
 * entry's start and reports to the carousel's state through its tag. The free functions answer
 * which children are entries and which feed attribute applies.
 */
#include "carousel/carousel_element.hpp"

#include <cmath>
#include <cstdlib>

#include "carousel/carousel_impl.hpp"
#include "carousel/carousel_settings.hpp"
#include "element_library/add_timecode_offset.hpp"
#include "sequencer/text_access.hpp"
#include "sequencer/timeline.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace {

double constexpr default_frame_rate = 25;

} // namespace

// An empty result means that neither the entry nor the carousel gives a duration, and
// create_carousel_element then makes a dynamic element.
std::string entry_duration_text(trevo::node const& entry, trevo::node const& carousel) {
    std::string text = entry ? entry->get_attribute("duration") : std::string();
    if (text.empty() && carousel) text = carousel->get_attribute("default_carousel_duration");
    return text;
}

double frame_rate(trevo::node const& carousel) {
    if (!carousel) return default_frame_rate;
    std::string const text = trevo::treeutil::acquire_child_element_text(carousel, "fps", "25.0");
    char const* const begin = text.c_str();
    char* end = nullptr;
    double const value = std::strtod(begin, &end);
    // strtod leaves end at the beginning when it could not read a number at all.
    if (end == begin) return default_frame_rate;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
    // "0" and negative rates are numbers too, but frames of them have no
    // length: like any other unusable text they count as 25.
    if (*end != '\0' || !std::isfinite(value) || value <= 0) return default_frame_rate;
    return value;
}

// Finds the feed attribute's name: the carousel's "attribute" setting first, then the item's
// variable, then "exposure". A null carousel goes straight to "exposure".
std::string attribute_name(trevo::node const& carousel, schedule::item const& i) {
    std::string name;
    if (carousel) {
        // Asked for every child on every planning: a setting that is not
        // in the tree is not looked for as a tree file each time.
        if (trevo::treeutil::exists_in_memory(carousel, "attribute")) {
            name = schedule::get_string(i, carousel, "attribute");
        } else {
            // The setting is not in memory as a tree entry, so the plain attribute and the item's
            // variable are asked instead.
            name = carousel->get_attribute("attribute");
            if (name.empty()) name = i.variable("attribute");
        }
    }
    if (name.empty()) name = "exposure";
    return name;
}

// Null and nodes that are not elements count as settings too, so callers can skip whatever gives
// true without checking the node first.
bool is_setting_child(trevo::node const& n) {
    if (!n || n->type() != trevo::node_types::element_node) return true;
    std::string const& name = n->get_entry_name();
    return name == "fps" || name == "acceptall" || name == "attribute" || name == "feedback";
}

// With acceptall, from the tree or from the item's variable, every element child that is not a
// setting is an entry. Otherwise the child's feed attribute must be exactly "carousel".
bool is_carousel_entry(trevo::node const& carousel, schedule::item const& i, trevo::node const& entry) {
    if (!carousel || is_setting_child(entry)) return false;
    if (trevo::treeutil::acquire_child_element_text(carousel, "acceptall", "false") == "true") return true;
    if (i.variable("acceptall") == "true") return true;
    return entry->get_attribute(attribute_name(carousel, i)) == "carousel";
}

schedule::moment not_before_now(schedule::moment_timer const& timer, schedule::moment const& next,
                                kerrow::logger_ptr const& logger) {
    schedule::moment const now = timer.now();
    // A moment equal to now is still accepted; only one that has passed is reported and replaced.
    if (!(next < now)) return next;
    if (logger && logger->should_log(20))
        logger->stream(20) << "Error: next element in carousel should already have been scheduled.\n    Next: " << next
                           << "\n    Now: " << now << "\n    Changing next to now.\n";
    return now;
}

// -- carousel_element ------------------------------------------------------------

carousel_element::carousel_element(trevo::node entry, std::shared_ptr<carousel_settings> settings,
                                   kerrow::logger_ptr logger)
    : entry_(std::move(entry)), settings_(std::move(settings)), logger_(std::move(logger)) {}

carousel_element::~carousel_element() = default;

std::pair<schedule::item, schedule::item> carousel_element::schedule(schedule::item const& carousel_item,
                                                                     bool set_as_next_used,
                                                                     std::shared_ptr<carousel_impl> const& holder,
                                                                     schedule::moment const& start) {
    // Must come first, because the child is built on the item it returns: the carousel item itself
    // for a timed entry, an intermediate item for a dynamic one.
    schedule::item const next = schedule_next(carousel_item, start);
    schedule::item const child(next, entry_);
    child.set_variable("set_as_next_used", set_as_next_used ? "yes" : "");
    if (logger_->should_log(70))
        logger_->stream(70) << trevo::treeutil::path(entry_) << " scheduled at " << start << "\n";
    // Kept for replan(), which falls back on this start when no child has run yet.
    start_ = start;
    schedule::carousel_child(carousel_item, child).schedule(start);

    schedule::item const marker = carousel_item.subitem(entry_);
    // Through this tag carousel::run finds the state, which then takes the child off the planned
    // list and makes it the current one.
    marker.set_actor_data(std::make_shared<carousel_item_tag>(holder));
    marker.when(start);
    marker.move_to_run_queue();
    return {marker, child};
}

// -- with duration -----------------------------------------------------------------

carousel_element_with_duration::carousel_element_with_duration(trevo::node entry, trevo::node carousel,
                                                               std::shared_ptr<carousel_settings> settings,
                                                               kerrow::logger_ptr logger, timer_ptr timer)
    : carousel_element(std::move(entry), std::move(settings), std::move(logger)), timer_(std::move(timer)),
      carousel_(std::move(carousel)) {}

schedule::moment carousel_element_with_duration::end(schedule::moment const& start) const {
    // The frame rate is read anew on each call, so a changed fps setting applies from the next
    // computation.
    return add_timecode_offset(start, entry_duration_text(entry_, carousel_), frame_rate(carousel_));
}

bool carousel_element_with_duration::is_playable(schedule::item const& i, schedule::moment const& t) {
    // A duration that adds nothing makes end(t) equal to t. Such an entry is refused, because the
    // carousel would have to plan its successor for the very same moment.
    return is_carousel_entry(carousel_, i, entry_) && end(t) > t;
}

schedule::item carousel_element_with_duration::schedule_next(schedule::item const& carousel_item,
                                                             schedule::moment const& start) {
    // An end that has already passed becomes now, so the carousel item is never queued for the
    // past.
    schedule::moment const e = not_before_now(*timer_, end(start), logger_);
    if (logger_->should_log(70)) logger_->stream(70) << "scheduled next at " << e << "\n";
    carousel_item.when(e);
    // The carousel item waits in the pre queue until the entry ends; its next pre then plans the
    // following child.
    carousel_item.move_to_pre_queue();
    return carousel_item;
}

void carousel_element_with_duration::reschedule(schedule::item const& next_item, schedule::moment const& t) {
    // The item may still be queued for the old end and has to leave that place before it gets a
    // new time.
    if (next_item.in_queue()) next_item.remove_from_container();
    start_ = t;
    schedule_next(next_item, t);
}

schedule::item carousel_element_with_duration::schedule_end(schedule::item const& carousel_item,
                                                            std::shared_ptr<carousel_impl> const& holder) {
    // Takes the end from the stored start, so schedule() or reschedule() must have set start_
    // before.
    schedule::moment const e = end(start_);
    schedule::item const marker = carousel_item.subitem(carousel_item.element());
    auto tag = std::make_shared<carousel_item_tag>(holder);
    // The end mark makes the tag's run() deactivate the carousel rather than record a child's
    // start.
    tag->mark_end();
    marker.set_actor_data(std::move(tag));
    marker.when(e);
    marker.move_to_run_queue();
    return marker;
}

// -- dynamic ---------------------------------------------------------------------

carousel_element_dynamic::carousel_element_dynamic(trevo::node entry, std::shared_ptr<carousel_settings> settings,
                                                   kerrow::logger_ptr logger, timer_ptr timer)
    : carousel_element(std::move(entry), std::move(settings), std::move(logger)), timer_(std::move(timer)) {}

bool carousel_element_dynamic::is_playable(schedule::item const& i, schedule::moment const&) {
    // Without a duration the end cannot be known in advance, so a carousel that requires durations
    // turns the entry down.
    return is_carousel_entry(settings_->carousel_node(), i, entry_) &&
           i.variable("carousel_require_duration") != "true";
}

schedule::item carousel_element_dynamic::schedule_next(schedule::item const& carousel_item,
                                                       schedule::moment const& start) {
    if (logger_->should_log(70))
        logger_->stream(70) << trevo::treeutil::path(entry_) << " scheduled at " << start << " -> dynamic\n";
    schedule::item const holder = carousel_item.subitem(entry_);
    // The callback belongs to this item's actor data. When the item is released, the callback's
    // destructor queues the carousel item again, and that is how the end of the entry is noticed.
    holder.set_actor_data(
        std::make_shared<schedule_next_element_dynamic_callback>(schedule::weak_item(carousel_item), logger_, timer_));
    return holder;
}

// There is no computed end to move. replan() notices that the item is not queued and checks
// whether a dynamic end is still awaited.
void carousel_element_dynamic::reschedule(schedule::item const&, schedule::moment const&) {}

schedule::item carousel_element_dynamic::schedule_end(schedule::item const& carousel_item,
                                                      std::shared_ptr<carousel_impl> const& holder) {
    if (logger_->should_log(85)) logger_->stream(85) << "Deactivating because last item with dynamic duration was complete.\n";
    schedule::item const marker = carousel_item.subitem(carousel_item.element());
    auto tag = std::make_shared<carousel_item_tag>(holder);
    tag->mark_end();
    marker.set_actor_data(std::move(tag));
    // The carousel item was last queued for the moment the dynamic child ended, so its own time
    // serves as the end of the carousel.
    marker.when(carousel_item.when());
    marker.move_to_run_queue();
    return marker;
}

// -- dynamic callback ------------------------------------------------------------

schedule_next_element_dynamic_callback::schedule_next_element_dynamic_callback(schedule::weak_item carousel_item,
                                                                               kerrow::logger_ptr logger,
                                                                               timer_ptr timer)
    : carousel_item_(std::move(carousel_item)), logger_(std::move(logger)), timer_(std::move(timer)) {}

schedule_next_element_dynamic_callback::~schedule_next_element_dynamic_callback() {
    // cancel() is used when the plan is dropped or the carousel is queued in another way; the
    // destruction then says nothing about a child being over.
    if (cancelled_) return;
    // The weak reference lets the carousel item go before its dynamic children do. An item that is
    // gone or inactive is not queued again.
    schedule::item const carousel_item = carousel_item_.lock();
    if (!carousel_item || !carousel_item.is_active()) return;
    try {
        if (logger_ && logger_->should_log(70))
            logger_->stream(70) << "Dynamic duration callback received from sub node of "
                                << trevo::treeutil::path(carousel_item.element()) << "\n";
        if (carousel_item.in_queue()) carousel_item.remove_from_container();
        // The item is released when the child is over, so the present time is the start for the
        // next one.
        carousel_item.when(timer_->now());
        carousel_item.move_to_pre_queue();
    } catch (std::exception const& e) {
        // A destructor must not throw; the carousel then waits for a kick.
        if (logger_ && logger_->should_log(20))
            logger_->stream(20) << "Dynamic duration callback failed: " << e.what() << "\n";
    }
}

// -- factory ------------------------------------------------------------------------

std::unique_ptr<carousel_element> create_carousel_element(trevo::node const& entry, trevo::node const& carousel,
                                                          std::shared_ptr<carousel_settings> const& settings,
                                                          kerrow::logger_ptr const& logger, timer_ptr const& timer) {
    if (!entry) return nullptr;
    // The choice is made once, from the duration at creation. A duration added to the entry later
    // takes effect only when a new element is made.
    if (!entry_duration_text(entry, carousel).empty())
        return std::make_unique<carousel_element_with_duration>(entry, carousel, settings, logger, timer);
    return std::make_unique<carousel_element_dynamic>(entry, settings, logger, timer);
}

} // namespace tollary::plugin
