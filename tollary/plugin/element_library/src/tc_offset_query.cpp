/*
 * Gets the offset between an engine's timecode and the UTC time of day, from a recently stored
 * value or by asking the engine. get_tc_offset answers at once while the offset stored on the
 * handler is young enough; otherwise it runs the manager's query function and stores what comes
 * back. send_tc_get does such a query: it schedules a command whose answer lands in a feedback
 * item, and that item's destructor turns it into an offset. A delayed task covers an engine that
 * stays silent. Through a shared flag the first of the two to run reports, and the other does
 * nothing.
 */
#include "element_library/tc_offset_query.hpp"

#include <cstdlib>
#include <exception>
#include <utility>

#include "element_library/stored_tc.hpp"
#include "parlex_feedback/feedback_item.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::plexo_util {

namespace {

std::string const response_logic = "/logic/plexo/return_response";
kerrow::timedelta const answer_timeout = kerrow::timedelta::seconds(5);

// A callback that throws must not escape a destructor or a task; the line
// goes to the current logger.
template <class F>
void call_guarded(F&& f) noexcept {
    try {
        std::forward<F>(f)();
    } catch (std::exception const& e) {
        // Building the message or logging it may throw too, and an exception leaving a noexcept
        // function ends the process.
        try {
            kerrow::get_logger_context()->log(20, std::string("Timecode offset callback failed: ") + e.what() + "\n");
        } catch (...) {
        }
    } catch (...) {
    }
}

// The answer's reader: the `return` step below the query item fills in
// `result`; the work is done when the engine lets the items go.
class on_received_tc_get_response : public parlex::feedback_item {
public:
    on_received_tc_get_response(std::shared_ptr<schedule::moment_timer const> timer, std::shared_ptr<bool> answered,
                                double frame_rate, tc_offset_callback on_offset, tc_failure_callback on_failure)
        : timer_(std::move(timer)), answered_(std::move(answered)), frame_rate_(frame_rate),
          on_offset_(std::move(on_offset)), on_failure_(std::move(on_failure)) {}

    ~on_received_tc_get_response() override {
        if (*answered_)
            return;
        *answered_ = true;
        call_guarded([&] {
            kerrow::time const now = timer_->now().system();
            std::int64_t offset = 0;
            try {
                std::int64_t const t = parse_tc_get_answer(result, frame_rate_);
                // Both are times of day in nanoseconds, so near midnight the plain difference is
                // far off: an answer of 00:00:01 at 23:59:59 UTC gives -86398 s for clocks 2 s
                // apart, hence the wrap.
                offset = wrap_tc_offset(t - utc_time_of_day(now));
            } catch (query_timecode_error const& e) {
                if (on_failure_) on_failure_(e.what());
                return;
            }
            // Outside the inner try: an exception from this callback is logged by call_guarded and
            // not reported as a failed query.
            if (on_offset_) on_offset_(kerrow::timedelta::nanoseconds(offset));
        });
    }

private:
    std::shared_ptr<schedule::moment_timer const> timer_;
    std::shared_ptr<bool> answered_;
    double frame_rate_;
    tc_offset_callback on_offset_;
    tc_failure_callback on_failure_;
};

std::string read_timecode_index(trevo::node const& handler) {
    trevo::node_impl* const index = handler->child("timecode_index");
    // A handler without this entry gives an empty string, and the command then goes out with an
    // empty index.
    return index ? trevo::treeutil::simple_flatten(trevo::node(index)) : std::string();
}

void start_tc_get_timeout(std::shared_ptr<kerrow::task_serializer> const& serializer, std::string const& name,
                          std::shared_ptr<bool> const& answered, kerrow::timedelta delay,
                          tc_failure_callback const& on_failure) {
    // Nothing here cancels the task when an answer comes: it still runs after the delay, finds the
    // flag set and returns. It holds copies, since the caller's references may be gone by then.
    serializer->add_delayed_task(
        [name, answered, on_failure] {
            if (*answered)
                return;
            *answered = true;
            call_guarded([&] {
                if (on_failure)
                    on_failure("On " + name + ", Plexo Engine did not reply the timecode within the timeout period.");
            });
        },
        "get plexo timecode offset timeout", delay);
}

void log_tc_offset_difference(kerrow::timedelta offset, trevo::node const& handler, kerrow::logger_ptr const& logger) {
    std::string const& name = handler->get_entry_name();
    if (logger) logger->log(50, "Got tc offset from " + name + ": " + format_timedelta(offset) + "\n");
    stored_tc_offset stored;
    try {
        stored = read_stored_tc_offset(handler);
    } catch (tc_offset_exception const&) {
        if (logger)
            logger->log(50, "Cannot compare to the last polled tc offset on " + name +
                                 " since it doesn't exist or become invalid\n");
        return;
    }
    // Counts are nanoseconds: a new offset of 2 s against a stored -3.5 s differs by 5500000000,
    // which is 5500 ms and passes the limit of 5000 below. The division drops fractions, so 5000.9
    // ms counts as 5000 and does not.
    std::int64_t const diff = offset.count() - stored.offset.count();
    std::int64_t const ms = (diff < 0 ? -diff : diff) / 1000000;
    if (logger) {
        logger->log(50, "Difference from the last polled: " + std::to_string(ms) + " milliseconds\n");
        if (ms > 5000) logger->log(30, "The difference is higher than 5 seconds\n");
    }
}

} // namespace

void send_tc_get(schedule::item const& query, std::shared_ptr<kerrow::task_serializer> const& serializer,
                 std::shared_ptr<schedule::moment_timer const> const& timer, trevo::node const& handler,
                 double frame_rate, tc_offset_callback on_offset, tc_failure_callback on_failure) {
    auto const answered = std::make_shared<bool>(false);
    std::string const name = handler->get_entry_name();
    // on_failure is copied, not moved, because the timeout task needs it too. This local pointer
    // keeps the feedback alive until the function returns, so its destructor cannot run before the
    // timeout is set up.
    auto const feedback = std::make_shared<on_received_tc_get_response>(timer, answered, frame_rate,
                                                                        std::move(on_offset), on_failure);
    schedule::item const holder(query, query.element());
    holder.set_actor_data(feedback);

    trevo::document const doc = query.element()->get_document();
    trevo::node const command = doc->create_element("plexo");
    command->set_attribute("logic", response_logic);
    trevo::node const tc_get = doc->create_element("tc_get");
    command->insert_before(tc_get, trevo::node());
    trevo::treeutil::acquire_text(tc_get, read_timecode_index(handler));

    schedule::item const ask(holder, command);
    ask.set_variable("plexo", name);
    ask.when(timer->now());
    ask.schedule();

    start_tc_get_timeout(serializer, name, answered, answer_timeout, on_failure);
}

plexo_tc_offset_poll_manager::plexo_tc_offset_poll_manager(std::shared_ptr<schedule::moment_timer const> timer,
                                                           trevo::document document, kerrow::timedelta interval,
                                                           tc_query_function query, kerrow::logger_ptr logger)
    : timer_(std::move(timer)), document_(std::move(document)), interval_(interval), query_(std::move(query)),
      logger_(std::move(logger)) {}

void plexo_tc_offset_poll_manager::get_tc_offset(schedule::item const& query, trevo::node const& handler,
                                                 double frame_rate,
                                                 std::shared_ptr<kerrow::task_serializer> const& serializer,
                                                 tc_offset_callback on_offset, tc_failure_callback on_failure) const {
    std::string const& name = handler->get_entry_name();
    try {
        stored_tc_offset const stored = read_stored_tc_offset(handler);
        // An age equal to the interval still counts as fresh: with 60 s, a value 60 s old is used
        // and one of 61 s is not. The throw shares the handler below, which logs and falls through
        // to the query.
        if (timer_->now().system() - stored.timestamp > interval_)
            throw invalid_stored_tc_offset("The stored tc offset on " + name + " is already expired " +
                                           ", timestamp: " + kerrow::as_iso8601_utc(stored.timestamp));
        on_offset(stored.offset);
        return;
    } catch (invalid_stored_tc_offset const& e) {
        if (logger_) logger_->log(50, std::string(e.what()) + "\n");
    } catch (unexpected_format_stored_tc_offset const& e) {
        if (logger_) logger_->log(30, std::string(e.what()) + "\n");
    }
    // The handler entry is held weakly: a handler gone before the answer
    // gets nothing written.
    trevo::weak_node const weak_handler(handler);
    // Captures the timer and logger rather than this, so the answer may come after the manager is
    // gone.
    auto received = [weak_handler, timer = timer_, logger = logger_,
                     on_offset = std::move(on_offset)](kerrow::timedelta offset) {
        if (trevo::node const h = weak_handler.try_lock()) {
            // The comparison reads the stored offset, so it has to come before the write replaces
            // it.
            log_tc_offset_difference(offset, h, logger);
            write_stored_tc_offset(h, offset, timer->now().system());
        }
        // The caller gets the offset even when the handler is gone and nothing was stored.
        on_offset(offset);
    };
    query_(query, serializer, timer_, handler, frame_rate, std::move(received), std::move(on_failure));
}

} // namespace tollary::plugin::plexo_util
