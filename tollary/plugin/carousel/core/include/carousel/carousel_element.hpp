#pragma once

// The entry elements of a carousel: the object the run state makes for the
// entry it plans next. It tells whether the entry can play at a moment,
// puts the entry's own item on the timeline, queues the marker that tells
// the run state when the entry starts, and arranges that the carousel item
// comes back when the entry is over:
//
//   with duration  (the entry's `duration`, else the carousel's
//                  `default_carousel_duration`): the carousel item goes to
//                  the pre queue at the entry's end;
//   dynamic        (no duration at all): a sub-item of the carousel item
//                  parents the entry's item and, when the entry's run is
//                  over and that sub-item is released, puts the carousel
//                  item into the pre queue at that moment.
//
// Durations are "hh:mm:ss:ff" at the carousel's `fps` or seconds
// (add_timecode_offset). Carousel settings on the carousel node:
//   fps         child element, created "25.0"; a value that is not a
//               finite number above 0 counts as 25
//   acceptall   child element, created "false" (or the item variable):
//               "true" lets every entry take part
//   attribute   entry or attribute (or the item variable): the marking
//               attribute A, "exposure" when empty; an entry takes part
//               when its A is "carousel"
// and the item variable `carousel_require_duration` "true" keeps dynamic
// entries out.
//
// Engine thread, document lock held.

#include <memory>
#include <string>
#include <utility>

#include "kerrow/core/body.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "sequencer/moment.hpp"
#include "sequencer/moment_timer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

class carousel_impl;
class carousel_settings;

using timer_ptr = std::shared_ptr<schedule::moment_timer const>;

// The entry's `duration`, else the carousel's `default_carousel_duration`.
std::string entry_duration_text(trevo::node const& entry, trevo::node const& carousel);
// The carousel's `fps` (created "25.0" when missing).
double frame_rate(trevo::node const& carousel);
// A: the carousel's setting `attribute` for the item, "exposure" when empty.
std::string attribute_name(trevo::node const& carousel, schedule::item const& i);
// The carousel's setting children (`fps`, `acceptall`, `attribute`,
// `feedback`) and text are never entries.
bool is_setting_child(trevo::node const& n);
// `acceptall` "true" (child, else item variable), else the entry's A is
// "carousel"; never for a setting child or a node that is no element.
bool is_carousel_entry(trevo::node const& carousel, schedule::item const& i, trevo::node const& entry);
// Now, when `next` lies before it (logged at 20), else `next`.
schedule::moment not_before_now(schedule::moment_timer const& timer, schedule::moment const& next,
                                kerrow::logger_ptr const& logger);

class carousel_element {
public:
    carousel_element(trevo::node entry, std::shared_ptr<carousel_settings> settings, kerrow::logger_ptr logger);
    carousel_element(carousel_element const&) = delete;
    carousel_element& operator=(carousel_element const&) = delete;
    virtual ~carousel_element();

    // Plans the entry at `start`: the carousel item's return
    // (schedule_next), the entry's own item below it (with the variable
    // "set_as_next_used" "yes" when `set_as_next_used`) started on the
    // timeline, and the marker, a sub-item of the carousel item with a
    // carousel_item_tag of `holder`, in the run queue at `start`.
    // Returns (marker, entry item).
    std::pair<schedule::item, schedule::item> schedule(schedule::item const& carousel_item, bool set_as_next_used,
                                                       std::shared_ptr<carousel_impl> const& holder,
                                                       schedule::moment const& start);
    // The carousel item's return planned again from `t`.
    virtual void reschedule(schedule::item const& next_item, schedule::moment const& t) = 0;
    virtual bool is_playable(schedule::item const& i, schedule::moment const& t) = 0;
    // The end marker after this last entry; returns it.
    virtual schedule::item schedule_end(schedule::item const& carousel_item,
                                        std::shared_ptr<carousel_impl> const& holder) = 0;
    // Arranges the carousel item's return after the entry; returns the item
    // that carries it (the entry's item is made below it).
    virtual schedule::item schedule_next(schedule::item const& carousel_item, schedule::moment const& start) = 0;

    trevo::node const& entry() const noexcept { return entry_; }
    // When the entry was last scheduled (the null moment before).
    schedule::moment const& start() const noexcept { return start_; }

protected:
    trevo::node entry_;
    std::shared_ptr<carousel_settings> settings_;
    kerrow::logger_ptr logger_;
    schedule::moment start_;
};

class carousel_element_with_duration : public carousel_element {
public:
    carousel_element_with_duration(trevo::node entry, trevo::node carousel, std::shared_ptr<carousel_settings> settings,
                                   kerrow::logger_ptr logger, timer_ptr timer);

    void reschedule(schedule::item const& next_item, schedule::moment const& t) override;
    // An entry and its end lies after t: an empty, zero or unreadable
    // duration never plays.
    bool is_playable(schedule::item const& i, schedule::moment const& t) override;
    schedule::item schedule_end(schedule::item const& carousel_item,
                                std::shared_ptr<carousel_impl> const& holder) override;
    schedule::item schedule_next(schedule::item const& carousel_item, schedule::moment const& start) override;

    // The entry's end when it starts at `start` (system time only).
    schedule::moment end(schedule::moment const& start) const;

private:
    timer_ptr timer_;
    trevo::node carousel_;
};

class carousel_element_dynamic : public carousel_element {
public:
    carousel_element_dynamic(trevo::node entry, std::shared_ptr<carousel_settings> settings, kerrow::logger_ptr logger,
                             timer_ptr timer);

    void reschedule(schedule::item const& next_item, schedule::moment const& t) override;
    // An entry, unless the item variable carousel_require_duration is "true".
    bool is_playable(schedule::item const& i, schedule::moment const& t) override;
    schedule::item schedule_end(schedule::item const& carousel_item,
                                std::shared_ptr<carousel_impl> const& holder) override;
    schedule::item schedule_next(schedule::item const& carousel_item, schedule::moment const& start) override;

private:
    timer_ptr timer_;
};

// The handler data of the sub-item that parents a dynamic entry's item.
// When it is released (the entry's run is complete) it puts the carousel
// item, while that is alive and active, into the pre queue at the current
// moment; cancelled, it does nothing (the run state dropped the entry from
// its plan, or planned anew itself).
class schedule_next_element_dynamic_callback : public kerrow::body {
public:
    schedule_next_element_dynamic_callback(schedule::weak_item carousel_item, kerrow::logger_ptr logger,
                                           timer_ptr timer);
    ~schedule_next_element_dynamic_callback() override;

    void cancel() noexcept { cancelled_ = true; }
    bool cancelled() const noexcept { return cancelled_; }

private:
    schedule::weak_item carousel_item_;
    kerrow::logger_ptr logger_;
    timer_ptr timer_;
    bool cancelled_ = false;
};

// The element for the entry: with duration when entry_duration_text is not
// empty, else dynamic; null for a null entry.
std::unique_ptr<carousel_element> create_carousel_element(trevo::node const& entry, trevo::node const& carousel,
                                                          std::shared_ptr<carousel_settings> const& settings,
                                                          kerrow::logger_ptr const& logger, timer_ptr const& timer);

} // namespace tollary::plugin
