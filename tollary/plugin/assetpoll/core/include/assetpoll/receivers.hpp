#pragma once

// The receivers of the availability polls: they classify each answer by
// its status and bring the outcome back to the engine thread as a named
// task on the poll manager's serializer. They touch no tree, resource or
// manager state themselves; the logging wrapper logs each outcome with
// the state the poll belongs to.

#include <functional>
#include <memory>
#include <string>

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/net/uri.hpp"
#include "kerrow/protocols/http/receiver.hpp"

namespace tollary::plugin::assetpoll_detail {

// The unknown state: 200/206 became available, 404 stays unknown quietly,
// the first 405 to a HEAD poll asks for the switch to GET, anything else
// is a failure with its reason.
class unknown_receiver : public kerrow::protocols::http::http_receiver_interface {
public:
    unknown_receiver(kerrow::weak_task_serializer serializer, bool head, std::function<void()> on_available,
                     std::function<void(std::string const&)> on_failed, std::function<void()> on_head_refused);

    void on_response(kerrow::protocols::http::response const& r) override;
    void on_error(std::string const& reason) override;

private:
    kerrow::weak_task_serializer serializer_;
    std::function<void()> on_available_;
    std::function<void(std::string const&)> on_failed_;
    std::function<void()> on_head_refused_;
    bool head_pending_;
};

// The available state: 200/206 change nothing, anything else makes the
// resource unavailable with its reason.
class available_receiver : public kerrow::protocols::http::http_receiver_interface {
public:
    available_receiver(kerrow::weak_task_serializer serializer, std::function<void(std::string const&)> on_failed);

    void on_response(kerrow::protocols::http::response const& r) override;
    void on_error(std::string const& reason) override;

private:
    kerrow::weak_task_serializer serializer_;
    std::function<void(std::string const&)> on_failed_;
};

// Logs every outcome, then hands it to the inner receiver (a cancellation
// as a failure).
class log_receiver_wrapper : public kerrow::protocols::http::http_receiver_interface {
public:
    log_receiver_wrapper(std::shared_ptr<kerrow::protocols::http::http_receiver_interface> inner,
                         std::string state_name, kerrow::net::uri uri, kerrow::logger_ptr logger);

    void on_response(kerrow::protocols::http::response const& r) override;
    void on_error(std::string const& reason) override;
    void on_cancelled(std::string const& reason) override;

private:
    std::shared_ptr<kerrow::protocols::http::http_receiver_interface> inner_;
    std::string state_name_;
    kerrow::net::uri uri_;
    kerrow::logger_ptr logger_;
};

inline std::string unexpected_status(std::string const& status) {
    return "Received an unexpected status code: " + status;
}

} // namespace tollary::plugin::assetpoll_detail
