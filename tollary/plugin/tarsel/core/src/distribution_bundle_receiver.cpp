#include "tarsel_core/distribution_bundle_receiver.hpp"

#include "tarsel_core/availability_entry.hpp"
#include "tarsel_core/poll_manager.hpp"

#include "kerrow/async/run_in_thread_pool.hpp"

namespace tollary::plugin::dramsey3 {

namespace {

// On the event loop's thread, after the parse.
void bundle_updated_on_event_loop(std::weak_ptr<dramsey3_poll_manager> const& weak_manager,
                                  std::string const& bundle_uri, kerrow::weak_task_serializer const& weak_serializer,
                                  distribution_bundle_ptr bundle) {
    auto manager = weak_manager.lock();
    auto serializer = weak_serializer.lock();
    if (!manager || !serializer) return;
    serializer->add_task([manager, bundle_uri, bundle] { manager->distribution_bundle_received(bundle_uri, bundle); },
                         "weak_availability_enties_updated");
}

} // namespace

dramsey3_distribution_bundle_receiver::dramsey3_distribution_bundle_receiver(
    kerrow::weak_task_serializer serializer, std::shared_ptr<kerrow::asyncore> loop, std::string bundle_uri,
    std::weak_ptr<dramsey3_poll_manager> manager, operation_reporter_ptr reporter, kerrow::logger_ptr logger)
    : serializer_(std::move(serializer)), loop_(std::move(loop)), manager_(std::move(manager)),
      bundle_uri_(std::move(bundle_uri)), reporter_(std::move(reporter)), logger_(std::move(logger)) {}

void dramsey3_distribution_bundle_receiver::on_response(kerrow::protocols::http::response const& r) {
    // An error page of the service is no bundle, and no success.
    if (r.status_code != "200") {
        reporter_->report_failure("the response is " + r.status_code + " " + r.reason);
        return;
    }
    if (logger_->should_log(95)) logger_->stream(95) << "**** Got distribution bundle. Parsing... ****\n";
    kerrow::run_in_thread_pool<distribution_bundle_ptr>(
        loop_, [body = r.body, logger = logger_] { return parse_distribution_bundle(body, logger); },
        [manager = manager_, uri = bundle_uri_, serializer = serializer_](distribution_bundle_ptr bundle) {
            bundle_updated_on_event_loop(manager, uri, serializer, std::move(bundle));
        },
        "parsing distribution bundle.");
    reporter_->report_success();
}

void dramsey3_distribution_bundle_receiver::on_error(std::string const& text) { reporter_->report_failure(text); }

void dramsey3_distribution_bundle_receiver::on_cancelled(std::string const& text) {
    if (logger_->should_log(50))
        logger_->stream(50) << "Cannot poll to the distribution bundle at " << bundle_uri_ << ", Reason: " << text
                            << "\n";
}

} // namespace tollary::plugin::dramsey3
