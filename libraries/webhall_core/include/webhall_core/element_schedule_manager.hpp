#pragma once

// Elements played on a profile at a renderer timecode: one manager per
// profile node (its component "element_schedule_manager") keeps, in memory
// only, a row per element scheduled this way under a playout id, so that
// clients can list, show and cancel them while that is still possible.

#include "webhall_core/element_schedule.hpp"

#include "element_library/operation_timing.hpp"
#include "kerrow/core/body.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/time/time.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace tollary::plugin::element_scheduling {

// Stamps the record found first on the item or its ancestors with the
// clock's current time: stage 0 (the front end asks for the offset) or
// stage 3 (it has the offset; then reports when all four are set and the
// record's logger takes level 85). Other stages and items without a record
// do nothing.
void mark(int stage, schedule::item const& i);
std::shared_ptr<operation_timing> find_operation_timing(schedule::item const& i);
// Three level-85 lines, in whole milliseconds, when all four stamps are set.
void report(operation_timing const& timing);

} // namespace tollary::plugin::element_scheduling

namespace tollary::plugin::webhall {

// Calls its function when it is destroyed (with the item holding it).
class item_destructing_callback : public kerrow::body {
public:
    explicit item_destructing_callback(std::function<void()> f);
    ~item_destructing_callback() override;

private:
    std::function<void()> f_;
};

// Its text is the client error of the element-schedule resources.
class scheduled_element_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct schedule_info {
    std::string command;
    std::string document;
    kerrow::time scheduled_at;
};

// What a row holds while it lives, the same from its scheduling on:
// shared with the listings that took it.
struct scheduled_row {
    std::string playout_id;
    schedule_info info;
};

// A row as a listing found it (rows_now).
struct listed_row {
    std::shared_ptr<scheduled_row const> row;
    // Why it cannot be listed then (the check's text); empty when it can.
    std::string refusal;
    // Refused as within the pre-schedule time: dropped when it is handled.
    bool expired = false;
};

class element_schedule_manager : public kerrow::body {
public:
    ~element_schedule_manager() override;
    // The new playout id.
    virtual std::string schedule(std::string const& command, element_schedule const& es) = 0;
    // Deactivates the element's item; the row goes with the item.
    virtual void cancel(std::string const& playout_id) = 0;
    virtual schedule_info const& get_schedule_info(std::string const& playout_id) = 0;
    // Playout ids in run-time order (rows without a run time first) that
    // pass the check; the others are dropped and logged at 85.
    virtual std::vector<std::string> listable_ids() = 0;
    // The rows in the order of listable_ids at this instant, each checked
    // against the engine's time read once; nothing dropped or logged yet,
    // so that a listing in pieces handles them as it reaches them.
    virtual std::vector<listed_row> rows_now() = 0;
    // What listable_ids does with a row it cannot list: logged at 85, and
    // an expired one dropped (when it is still there).
    virtual void drop_unlisted(listed_row const& row) = 0;
};

// Whole seconds of /scheduler/pre_schedule (created empty when missing);
// 5 when the text is no unsigned integer.
std::uint64_t read_pre_schedule(trevo::document const& doc);

// The profile's manager, made and attached on first use.
std::shared_ptr<element_schedule_manager> acquire_element_schedule_manager(trevo::node const& profile,
                                                                           schedule::weak_sequencer const& engine,
                                                                           kerrow::logger_ptr const& logger);
// Null when no element was scheduled on the node.
std::shared_ptr<element_schedule_manager> find_element_schedule_manager(trevo::node const& n);

} // namespace tollary::plugin::webhall
