/*
 * Turns the answer to one poll into at most one callback, run later as a task on a serializer and
 * not on the thread that delivered the answer. While an image is unknown, 200 or 206 reports it
 * available, 404 is silent and a first 405 to HEAD asks for another method; once it is available,
 * only a bad answer is reported. The logging wrapper sits in front of either receiver, writes its
 * lines first and then passes the same call on, so it changes no outcome.
 */
#include "assetpoll/receivers.hpp"

#include <utility>

namespace tollary::plugin::assetpoll_detail {

namespace {

// 206 is the answer to a range request that was honoured, so both a HEAD and a one-byte GET can
// count as success.
bool success(std::string const& status) { return status == "200" || status == "206"; }

// The callback, with its own copy of everything, as a task; dropped when
// the serializer is gone.
void post(kerrow::weak_task_serializer const& serializer, std::function<void()> call, std::string const& name) {
    kerrow::add_task(serializer, std::move(call), name);
}

// Whether a line of `level` is written: the texts made once per poll are
// made only then.
bool logs(kerrow::logger_ptr const& logger, int level) { return logger && logger->should_log(level); }

void log(kerrow::logger_ptr const& logger, int level, std::string const& text) {
    if (logs(logger, level)) logger->write(level, text);
}

} // namespace

unknown_receiver::unknown_receiver(kerrow::weak_task_serializer serializer, bool head,
                                   std::function<void()> on_available,
                                   std::function<void(std::string const&)> on_failed,
                                   std::function<void()> on_head_refused)
    : serializer_(std::move(serializer)), on_available_(std::move(on_available)), on_failed_(std::move(on_failed)),
      on_head_refused_(std::move(on_head_refused)), head_pending_(head) {}

void unknown_receiver::on_response(kerrow::protocols::http::response const& r) {
    if (success(r.status_code)) {
        post(serializer_, on_available_, "got_response from unknown_receiver");
    } else if (r.status_code == "404") {
        // Still unknown; a missing image is no error while it was never seen.
    } else if (r.status_code == "405" && head_pending_) {
        // Cleared as the answer arrives, so that a second 405 to this receiver takes the last
        // branch and is reported as a failure instead of asking for the switch again.
        head_pending_ = false;
        post(serializer_, on_head_refused_, "got 405 method not allowed from unknown_receiver");
    } else {
        on_error(unexpected_status(r.status_code));
    }
}

void unknown_receiver::on_error(std::string const& reason) {
    // The task captures copies, not this: it can run after the receiver has been destroyed, and
    // the reason reference need not outlive this call.
    auto call = on_failed_;
    post(serializer_, [call, reason] { call(reason); }, "operation_failed from unknown_receiver");
}

available_receiver::available_receiver(kerrow::weak_task_serializer serializer,
                                       std::function<void(std::string const&)> on_failed)
    : serializer_(std::move(serializer)), on_failed_(std::move(on_failed)) {}

void available_receiver::on_response(kerrow::protocols::http::response const& r) {
    // A 404 is a failure here, unlike in the unknown state: the image had been seen and is now
    // gone.
    if (!success(r.status_code)) on_error(unexpected_status(r.status_code));
}

void available_receiver::on_error(std::string const& reason) {
    auto call = on_failed_;
    post(serializer_, [call, reason] { call(reason); }, "operation_failed from available_receiver");
}

log_receiver_wrapper::log_receiver_wrapper(std::shared_ptr<kerrow::protocols::http::http_receiver_interface> inner,
                                           std::string state_name, kerrow::net::uri uri, kerrow::logger_ptr logger)
    : inner_(std::move(inner)), state_name_(std::move(state_name)), uri_(std::move(uri)), logger_(std::move(logger)) {}

void log_receiver_wrapper::on_response(kerrow::protocols::http::response const& r) {
    std::string const size = std::to_string(r.body.size());
    if (success(r.status_code)) {
        if (logs(logger_, 85))
            log(logger_, 85,
                "Poll HTTP resource at " + uri_.string() + " in " + state_name_ + " state success.\n" +
                    "Response: status = " + r.status_code + ", body size = " + size + ".\n");
        // A one-byte range yields a body of 1 and HEAD normally one of 0; 10 bytes means more came
        // back than was asked for, which is warned about but still handled as a success.
        if (r.body.size() > 1)
            log(logger_, 30,
                "The response body size is more than 1 byte. The server may not support \"Range\" header request. "
                "This may cause performance issue.\n\t URI: " +
                    uri_.string() + "\n\t Status code: " + r.status_code + "\n\t Body size: " + size + "\n");
    } else if (logs(logger_, 95)) {
        log(logger_, 95,
            "Poll HTTP resource at " + uri_.string() + " in " + state_name_ + " state got response.\n" +
                "Response: status = " + r.status_code + ", body size = " + size + ".\n");
    }
    inner_->on_response(r);
}

void log_receiver_wrapper::on_error(std::string const& reason) {
    if (logs(logger_, 85))
        log(logger_, 85,
            "Poll HTTP resource at " + uri_.string() + " in " + state_name_ + " state failed. Reason: " + reason +
                ".\n");
    inner_->on_error(reason);
}

void log_receiver_wrapper::on_cancelled(std::string const& reason) {
    if (logs(logger_, 85))
        log(logger_, 85, "Poll HTTP resource in " + state_name_ + " state cancelled. Reason: " + reason + ".\n");
    inner_->on_cancelled(reason);
}

} // namespace tollary::plugin::assetpoll_detail
