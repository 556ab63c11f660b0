#pragma once

// Finding a render engine's timecode offset (stored_tc.hpp) through the
// engine: a command element
//
//   <plexo logic="/logic/plexo/return_response"><tc_get>INDEX</tc_get></plexo>
//
// scheduled at once with the item variable `plexo` naming the renderer
// handler, which asks its engine for the timecode; the response logic hands
// the answer back with a `return` step into a feedback_item on the query
// item, read when the engine lets the items go. No answer within 5 s fails
// the query. A fresh stored offset is used without asking.

#include <functional>
#include <memory>
#include <string>

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/time/time.hpp"
#include "sequencer/item.hpp"
#include "sequencer/moment_timer.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::plexo_util {

using tc_offset_callback = std::function<void(kerrow::timedelta)>;
using tc_failure_callback = std::function<void(std::string const&)>;

// (query item, I/O task serializer, timer, renderer handler entry, frame
// rate, offset callback, failure callback): one renderer query.
using tc_query_function =
    std::function<void(schedule::item const&, std::shared_ptr<kerrow::task_serializer> const&,
                       std::shared_ptr<schedule::moment_timer const> const&, trevo::node const&, double,
                       tc_offset_callback, tc_failure_callback)>;

// The renderer query; exactly one callback is called once, later (with
// the document lock held): after the engine lets the query items go, or
// by the timeout task "get plexo timecode offset timeout".
void send_tc_get(schedule::item const& query, std::shared_ptr<kerrow::task_serializer> const& serializer,
                 std::shared_ptr<schedule::moment_timer const> const& timer, trevo::node const& handler,
                 double frame_rate, tc_offset_callback on_offset, tc_failure_callback on_failure);

// The offsets of the renderers one profile plays on.
class plexo_tc_offset_poll_manager {
public:
    plexo_tc_offset_poll_manager(std::shared_ptr<schedule::moment_timer const> timer, trevo::document document,
                                 kerrow::timedelta interval, tc_query_function query, kerrow::logger_ptr logger);

    // The stored offset of `handler` while it is at most `interval` old
    // (the callback runs before this returns), else a query whose offset is
    // compared with the stored one, stored and delivered.
    void get_tc_offset(schedule::item const& query, trevo::node const& handler, double frame_rate,
                       std::shared_ptr<kerrow::task_serializer> const& serializer, tc_offset_callback on_offset,
                       tc_failure_callback on_failure) const;

    kerrow::timedelta interval() const noexcept { return interval_; }

private:
    std::shared_ptr<schedule::moment_timer const> timer_;
    trevo::document document_;
    kerrow::timedelta interval_;
    tc_query_function query_;
    kerrow::logger_ptr logger_;
};

} // namespace tollary::plugin::plexo_util
