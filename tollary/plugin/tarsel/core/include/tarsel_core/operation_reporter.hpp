#pragma once
// How the plug-in's long-running work reports its outcome: the `status`
// attribute of the handler entry ("good: " or "error: " texts) and the log.

#include "kerrow/log/logger.hpp"
#include "trevo/node.hpp"

#include <functional>
#include <memory>
#include <string>

namespace tollary::plugin::dramsey3 {

// The outcome of one kind of long-running operation; a reporter may serve
// a series of them, each call standing for one outcome.
class operation_reporter {
public:
    virtual void report_success() = 0;
    virtual void report_failure(std::string const& reason) = 0;
    virtual ~operation_reporter();
};

using operation_reporter_ptr = std::shared_ptr<operation_reporter>;

// The expire-time renewer's: a failure is logged at level 20 and becomes
// `status` "error: " + reason; success writes nothing.
class distribution_plan_expire_time_reporter : public operation_reporter {
public:
    // The logger is the plug-in's; the reporter logs through its child
    // "expire_time_reporter".
    distribution_plan_expire_time_reporter(trevo::node settings, kerrow::logger_ptr const& logger);
    void report_success() override;
    void report_failure(std::string const& reason) override;

private:
    trevo::node settings_;
    kerrow::logger_ptr logger_;
};

// The reporter of the polls of one distribution bundle. Writes `status`
// only when its value changes; a failure also leaves its text in the entry
// "status/polling_request/error" below the handler entry. Engine thread.
class bundle_poller_operation_reporter : public operation_reporter {
public:
    bundle_poller_operation_reporter(trevo::node settings, std::string bundle_uri, kerrow::logger_ptr logger);
    // `status` "good: ".
    void report_success() override;
    void report_failure(std::string const& reason) override;

private:
    trevo::node settings_;
    std::string bundle_uri_;
    kerrow::logger_ptr logger_;
};

// Makes the reporter of a polled bundle (bundle URI, logger); the poll
// manager calls it once per bundle it starts polling.
using bundle_reporter_factory =
    std::function<operation_reporter_ptr(std::string const& bundle_uri, kerrow::logger_ptr const& logger)>;

// A new bundle_poller_operation_reporter on the handler entry, every call.
operation_reporter_ptr make_bundle_reporter(trevo::node const& settings, std::string const& bundle_uri,
                                            kerrow::logger_ptr const& logger);
// make_bundle_reporter with the handler entry bound.
bundle_reporter_factory bundle_reporter_factory_for(trevo::node settings);

} // namespace tollary::plugin::dramsey3
