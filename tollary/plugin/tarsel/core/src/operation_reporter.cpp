#include "tarsel_core/operation_reporter.hpp"

#include "tarsel_core/handler_status.hpp"

#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::dramsey3 {

operation_reporter::~operation_reporter() = default;

distribution_plan_expire_time_reporter::distribution_plan_expire_time_reporter(trevo::node settings,
                                                                               kerrow::logger_ptr const& logger)
    : settings_(std::move(settings)), logger_(logger->create_sublogger("expire_time_reporter", -1)) {}

void distribution_plan_expire_time_reporter::report_success() {}

void distribution_plan_expire_time_reporter::report_failure(std::string const& reason) {
    if (logger_->should_log(20)) logger_->stream(20) << reason << "\n";
    settings_->set_attribute("status", "error: " + reason);
}

bundle_poller_operation_reporter::bundle_poller_operation_reporter(trevo::node settings, std::string bundle_uri,
                                                                   kerrow::logger_ptr logger)
    : settings_(std::move(settings)), bundle_uri_(std::move(bundle_uri)), logger_(std::move(logger)) {}

void bundle_poller_operation_reporter::report_success() { write_status_on_change(settings_, "good: "); }

void bundle_poller_operation_reporter::report_failure(std::string const& reason) {
    std::string const text = "Cannot poll to the distribution bundle at " + bundle_uri_ + ", Reason: " + reason;
    if (logger_->should_log(20)) logger_->stream(20) << text << "\n";
    if (trevo::node error = trevo::treeutil::acquire_entry(settings_, "status/polling_request/error"))
        trevo::treeutil::set_simple_text(error, text);
    write_status_on_change(settings_, "error: Failed to retrieve distribution bundle at " + bundle_uri_ +
                                          ". Please make sure the Halvard server is running and reachable. " +
                                          "(Internal detail: " + reason + ")");
}

operation_reporter_ptr make_bundle_reporter(trevo::node const& settings, std::string const& bundle_uri,
                                            kerrow::logger_ptr const& logger) {
    return std::make_shared<bundle_poller_operation_reporter>(settings, bundle_uri, logger);
}

bundle_reporter_factory bundle_reporter_factory_for(trevo::node settings) {
    return [settings = std::move(settings)](std::string const& bundle_uri, kerrow::logger_ptr const& logger) {
        return make_bundle_reporter(settings, bundle_uri, logger);
    };
}

} // namespace tollary::plugin::dramsey3
