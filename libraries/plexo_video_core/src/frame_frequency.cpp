/*
 * Asks the engine for its refresh rate and scan mode and computes from them the time between
 * pictures, in seconds. query_scan_mode() returns a promise at once and fulfils it from a
 * coroutine on the manager's handler; frame_frequency_of() does the same sum for answers already
 * at hand.
 */
#include "plexo_video_core/frame_frequency.hpp"

#include <cmath>

#include <boost/lexical_cast.hpp>

#include "coro/spawn.hpp"
#include "plexo_engine/plexo_exception.hpp"

namespace tollary::plugin::plexo_video_util {

double parse_refresh_rate(std::string const& answer) {
    double r = 0;
    // The whole answer has to be a number; trailing text makes the conversion fail.
    bool ok = boost::conversion::try_lexical_convert(answer, r);
    // 0, negative or non-finite values give no usable frequency.
    if (!ok || !std::isfinite(r) || !(r > 0))
        throw plexo_engine::plexo_exception("Could not parse refresh rate from Plexo Engine. Got \"" + answer + "\"");
    return r;
}

namespace {

// Interlaced halves the interval: a rate of 50 gives 0.02 for "P" and 0.01 for "I". Other scan
// modes throw.
double frequency_for(double r, std::string const& scan) {
    if (scan == "P")
        return 1 / r;
    if (scan == "I")
        return 1 / (2 * r);
    throw plexo_engine::plexo_exception("Could not parse scan mode from Plexo Engine. Got \"" + scan + "\"");
}

} // namespace

double frame_frequency_of(std::string const& refresh_answer, std::string const& scan_mode_answer) {
    return frequency_for(parse_refresh_rate(refresh_answer), scan_mode_answer);
}

coro::promise<double> query_scan_mode(plexo_connection_manager const& manager, plexo_util::alive_flag alive,
                                      kerrow::logger_ptr logger) {
    coro::promise<double> result;
    // The coroutine holds its own reference to the connection, so a replacement in the manager
    // does not take it away in mid-query.
    coro::spawn(manager.handler(), [connection = manager.connection(), alive, logger,
                                    result](coro::yield_context yield) {
        try {
            plexo_util::command_sender sender(connection, logger, alive);
            // Both commands go out before either answer is awaited, so the second does not wait
            // for the first.
            auto refresh = sender.send("MAIN*CONFIGURATION*REFRESH_RATE GET");
            auto scan = sender.send("MAIN*CONFIGURATION*VIDEO*SCAN_MODE GET");
            std::string refresh_answer;
            try {
                refresh_answer = refresh.get(yield);
            } catch (coro::no_result_exception const&) {
                // A missing answer becomes a plexo_exception that names the value, which the outer
                // catch passes to the promise.
                throw plexo_engine::plexo_exception("Could not retrieve refresh rate from Plexo Engine.");
            }
            double const r = parse_refresh_rate(refresh_answer);
            std::string scan_answer;
            try {
                scan_answer = scan.get(yield);
            } catch (coro::no_result_exception const&) {
                throw plexo_engine::plexo_exception("Could not retrieve scan mode from Plexo Engine.");
            }
            result.set_value(frequency_for(r, scan_answer));
        } catch (coro::forced_unwind const&) {
            // Unwinds the stack of an abandoned coroutine and must get through; the catch-all
            // below would swallow it.
            throw;
        } catch (...) {
            // Nobody up the coroutine's stack handles errors, so they travel to the caller through
            // the promise.
            result.set_exception(std::current_exception());
        }
    });
    return result;
}

} // namespace tollary::plugin::plexo_video_util
