#pragma once
// The receiver of the polls of one distribution bundle: each "200" answer
// is parsed on the event loop's thread pool and handed to the poll manager
// as the main task serializer's task "weak_availability_enties_updated";
// each outcome goes to the bundle's reporter. Called on the engine thread
// (the poller's task serializer).

#include "tarsel_core/operation_reporter.hpp"

#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/protocols/http/receiver.hpp"

#include <memory>
#include <string>

namespace tollary::plugin::dramsey3 {

class dramsey3_poll_manager;

class dramsey3_distribution_bundle_receiver : public kerrow::protocols::http::http_receiver_interface {
public:
    dramsey3_distribution_bundle_receiver(kerrow::weak_task_serializer serializer,
                                          std::shared_ptr<kerrow::asyncore> loop, std::string bundle_uri,
                                          std::weak_ptr<dramsey3_poll_manager> manager,
                                          operation_reporter_ptr reporter, kerrow::logger_ptr logger);

    // "200": parsed, and success reported as soon as the parse starts. Any
    // other status is a failure "the response is <status> <reason>".
    void on_response(kerrow::protocols::http::response const& r) override;
    void on_error(std::string const& text) override;
    // Only logged (level 50).
    void on_cancelled(std::string const& text) override;

private:
    kerrow::weak_task_serializer serializer_;
    std::shared_ptr<kerrow::asyncore> loop_;
    std::weak_ptr<dramsey3_poll_manager> manager_;
    std::string bundle_uri_;
    operation_reporter_ptr reporter_;
    kerrow::logger_ptr logger_;
};

} // namespace tollary::plugin::dramsey3
