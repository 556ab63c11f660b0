/*
 * Keeps plan entries on the service from expiring by scheduling, for an entry URI, an update that
 * runs halfway through the remaining time. schedule_renewal picks the expiry to start from, and
 * schedule works out the times and leaves a delayed task with the serializer. The task's handle is
 * kept by URI, so cancel_renewal or the destructor can stop it. The renewer must be held by a
 * shared pointer, because the observer of an update is given one.
 */
#include "tarsel_core/expire_time_renewer.hpp"

#include "tarsel_core/expire_time_update.hpp"

#include "kerrow/time/time.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/lexical_cast.hpp>

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace tollary::plugin::dramsey3 {

namespace {

// Used within schedule to bring its different failures to the one place that tells the reporter.
class expire_time_renewal_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// t plus the seconds, saturated at the instants `time` can hold: a time to
// live of years (the setting's range) never overflows.
kerrow::time later_by(kerrow::time t, double seconds) {
    // 9.0e9 seconds are 9.0e18 nanoseconds, below the int64 maximum of about 9.22e18. The bound is
    // tested before the cast, since converting a double out of range is undefined; the addition to
    // t has its own overflow check.
    constexpr double limit = 9.0e9; // seconds whose nanoseconds an int64 holds
    std::int64_t sum = 0;
    if (seconds < limit && seconds > -limit &&
        !__builtin_add_overflow(t.count(), static_cast<std::int64_t>(seconds * 1e9), &sum))
        return kerrow::time::from_nanoseconds(sum);
    return kerrow::time::from_nanoseconds(seconds > 0 ? std::numeric_limits<std::int64_t>::max()
                                                      : std::numeric_limits<std::int64_t>::min());
}

} // namespace

distribution_plan_expire_time_renewer::~distribution_plan_expire_time_renewer() = default;

dramsey3_distribution_plan_expire_time_renewer::dramsey3_distribution_plan_expire_time_renewer(
    std::shared_ptr<kerrow::protocols::http::client_interface> client,
    std::shared_ptr<schedule::moment_timer const> clock, kerrow::weak_task_serializer io_serializer,
    std::string dpe_ttl, item_factory make_item, operation_reporter_ptr reporter, kerrow::logger_ptr const& logger)
    : client_(std::move(client)), clock_(std::move(clock)), io_serializer_(std::move(io_serializer)),
      dpe_ttl_(std::move(dpe_ttl)), make_item_(std::move(make_item)), reporter_(std::move(reporter)),
      logger_(logger->create_sublogger("expire_time_renewer", -1)) {
    // Runs in the body because it needs dpe_ttl_ and logger_ to be set.
    read_time_to_live();
}

dramsey3_distribution_plan_expire_time_renewer::~dramsey3_distribution_plan_expire_time_renewer() {
    // A waiting task holds its updater itself, so without the cancel it could still run after the
    // renewer is gone.
    for (auto& [uri, handle] : pending_renewals_) handle.cancel();
}

// An empty, unreadable or negative setting leaves time_to_live_configured_ unset, and the expiry
// passed to schedule_renewal is then used from the start.
void dramsey3_distribution_plan_expire_time_renewer::read_time_to_live() {
    if (dpe_ttl_.empty()) return;
    std::int64_t seconds = 0;
    try {
        // Fractions are cut off: "01:30:00" gives 5400 and "00:00:01.9" gives 1.
        seconds = boost::posix_time::duration_from_string(dpe_ttl_).total_microseconds() / 1000000;
    } catch (std::exception const& e) {
        // bad_lexical_cast for a field that is no number; the reader's own
        // index errors for other texts it cannot walk count the same.
        if (logger_->should_log(30))
            logger_->stream(30) << "Parsing dpe_ttl failed, " << "Reason: Invalid format (" << dpe_ttl_ << ").\n"
                                << "Exception :" << e.what() << "\n";
        return;
    }
    if (seconds < 0) return;
    time_to_live_ = static_cast<double>(seconds);
    time_to_live_configured_ = true;
    if (logger_->should_log(60))
        logger_->stream(60) << "Assuming a time to live of distribution plan entry is: " << dpe_ttl_ << " (hh:mm:ss)\n";
}

// For a URI without a stored handle, a configured time to live replaces the given expiry: at 12:00
// with 3600 seconds it counts from 13:00, whatever was passed. The handle stays in the map after
// its task has run, so later calls use the expiry they are given.
void dramsey3_distribution_plan_expire_time_renewer::schedule_renewal(std::string const& entry_uri,
                                                                      std::string const& expire_time) {
    if (!pending_renewals_.count(entry_uri) && time_to_live_configured_)
        schedule(entry_uri, kerrow::as_iso8601_utc(later_by(clock_->now().system(), time_to_live_)));
    else
        schedule(entry_uri, expire_time);
}

// With an expiry of 13:00 at 12:00 and a time to live of 3600 seconds, the update runs at 12:30
// and asks for 13:30. The new expiry counts from the moment of renewal, not from the old expiry.
void dramsey3_distribution_plan_expire_time_renewer::schedule(std::string const& entry_uri,
                                                              std::string const& expire_time) {
    schedule::item const i = make_item_ ? make_item_() : schedule::item();
    if (!i) return;
    try {
        kerrow::time expires;
        try {
            expires = kerrow::from_iso8601(expire_time);
        } catch (kerrow::bad_time_value const&) {
            throw expire_time_renewal_error("The expire time is invalid format(" + expire_time + ")");
        }
        kerrow::time const now = clock_->now().system();
        if (expires < now) throw expire_time_renewal_error("Failed to retrieve next update time. The clocks are off.");
        kerrow::time const renewal = now + (expires - now) / 2;
        kerrow::time const new_expires = later_by(renewal, time_to_live_);
        std::string const new_expire_time = kerrow::as_iso8601_utc(new_expires);
        if (logger_->should_log(80))
            logger_->stream(80) << "Scheduling renewal of distribution plan entry with uri: " << entry_uri
                                << " at: " << kerrow::as_iso8601_utc(renewal)
                                << " with the new expiry time: " << new_expire_time << "\n";
        // The clock is read again, so time spent since the first reading shortens the delay. As
        // renewal is at half time, an expiry two seconds away leaves at most one second and is
        // refused.
        kerrow::timedelta const delay = renewal - clock_->now().system();
        if (kerrow::as_seconds(delay) <= 1.0) throw expire_time_renewal_error("Could not make the plan alive time on time");

        auto observer =
            std::make_shared<distribution_plan_expire_time_update_observer>(shared_from_this(), entry_uri, logger_);
        auto updater = std::make_shared<dramsey3_distribution_plan_expire_time_updater>(
            i, client_, entry_uri, expire_time, new_expire_time, std::move(observer), logger_);
        auto serializer = io_serializer_.lock();
        // With the serializer gone nothing can run the task, and this ends without a report.
        if (!serializer) return;
        pending_renewals_[entry_uri] = serializer->add_cancelable_task([updater] { updater->run(); },
                                                                      "schedule distribution_plan_expire_time_updater",
                                                                      delay);
    } catch (expire_time_renewal_error const& e) {
        if (reporter_)
            reporter_->report_failure("Scheduling distribution plan entry expire time renewal failed, uri: " +
                                      entry_uri + ", Reason: " + e.what());
    }
}

// An unknown URI is ignored. Erasing the handle also makes the next schedule_renewal for this URI
// count as a first one, starting again from the configured time to live.
void dramsey3_distribution_plan_expire_time_renewer::cancel_renewal(std::string const& entry_uri) {
    if (logger_->should_log(80))
        logger_->stream(80) << "Cancel any outstanding renewal of distribution plan entry with uri: " << entry_uri
                            << "\n";
    auto it = pending_renewals_.find(entry_uri);
    if (it == pending_renewals_.end()) return;
    it->second.cancel();
    pending_renewals_.erase(it);
}

} // namespace tollary::plugin::dramsey3
