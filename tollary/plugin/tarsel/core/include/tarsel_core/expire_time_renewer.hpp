#pragma once
// Keeps distribution plan entries alive on the service. For each entry it
// is told about it queues one renewal run at the midpoint between now and
// the entry's expire time, with a new expire time of that midpoint plus
// the time to live; the run's observer hands the outcome back, and the
// next run is scheduled from the new time (success) or from the same time
// (failure), so with repeated failures the remaining time halves each
// cycle until a run would be due 1 s or less ahead, which is reported and
// ends the entry's cycle. Runs are tasks of the engine's I/O task
// serializer ("schedule distribution_plan_expire_time_updater"; they run
// on the engine thread under the document lock). Called on the engine
// thread; no lock.

#include "tarsel_core/operation_reporter.hpp"

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/protocols/http/client_interface.hpp"
#include "sequencer/item.hpp"
#include "sequencer/moment_timer.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace tollary::plugin::dramsey3 {

class distribution_plan_expire_time_renewer {
public:
    virtual ~distribution_plan_expire_time_renewer();
    // Queues the entry's next renewal from that expire time (ISO 8601).
    virtual void schedule_renewal(std::string const& entry_uri, std::string const& expire_time) = 0;
    // Cancels and forgets the entry's queued renewal, if any.
    virtual void cancel_renewal(std::string const& entry_uri) = 0;
};

// Always owned by a std::shared_ptr (each run holds it weakly).
class dramsey3_distribution_plan_expire_time_renewer
    : public distribution_plan_expire_time_renewer,
      public std::enable_shared_from_this<dramsey3_distribution_plan_expire_time_renewer> {
public:
    // A context item of the handler, or the null item when the engine is
    // gone (then nothing is scheduled).
    using item_factory = std::function<schedule::item()>;

    // `dpe_ttl`: the time to live after a renewal as Boost.DateTime's
    // duration text ("hh:mm:ss[.fff]", missing fields zero, a lone number
    // hours), 24 h when empty, negative or unreadable (logged at level
    // 30). `io_serializer`: the engine's I/O task serializer. The reporter
    // takes scheduling failures. Logs through the child "expire_time_renewer".
    dramsey3_distribution_plan_expire_time_renewer(std::shared_ptr<kerrow::protocols::http::client_interface> client,
                                                   std::shared_ptr<schedule::moment_timer const> clock,
                                                   kerrow::weak_task_serializer io_serializer, std::string dpe_ttl,
                                                   item_factory make_item, operation_reporter_ptr reporter,
                                                   kerrow::logger_ptr const& logger);
    // Cancels every queued run.
    ~dramsey3_distribution_plan_expire_time_renewer() override;

    // With a configured time to live, the first renewal of an entry (or
    // the first after cancel_renewal) assumes it lives that long from now
    // and ignores the given time. An unreadable or past expire time, or a
    // run that would be due 1 s or less ahead, is reported ("Scheduling
    // distribution plan entry expire time renewal failed, uri: <uri>,
    // Reason: <reason>") and queues nothing; an earlier queued run stays.
    void schedule_renewal(std::string const& entry_uri, std::string const& expire_time) override;
    // Logged at level 80 ("Cancel any outstanding renewal of distribution
    // plan entry with uri: <uri>").
    void cancel_renewal(std::string const& entry_uri) override;

    double time_to_live() const noexcept { return time_to_live_; }
    bool time_to_live_configured() const noexcept { return time_to_live_configured_; }
    // A run is queued (or has run) for the entry and was not cancelled.
    bool has_renewal(std::string const& entry_uri) const { return pending_renewals_.count(entry_uri) != 0; }

private:
    void read_time_to_live();
    void schedule(std::string const& entry_uri, std::string const& expire_time);

    std::shared_ptr<kerrow::protocols::http::client_interface> client_;
    std::shared_ptr<schedule::moment_timer const> clock_;
    kerrow::weak_task_serializer io_serializer_;
    double time_to_live_ = 86400.0;
    bool time_to_live_configured_ = false;
    std::string dpe_ttl_;
    item_factory make_item_;
    operation_reporter_ptr reporter_;
    std::map<std::string, kerrow::task_handle> pending_renewals_;
    kerrow::logger_ptr logger_;
};

} // namespace tollary::plugin::dramsey3
