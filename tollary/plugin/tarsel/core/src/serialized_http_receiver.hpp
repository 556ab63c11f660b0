#pragma once
// Carries the outcome of a request from the event loop to the engine's
// main task serializer.

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/protocols/http/receiver.hpp"

#include <memory>
#include <string>

namespace tollary::plugin::dramsey3::detail {

struct serialized_task_names {
    char const* response;
    char const* failure;
};

inline constexpr serialized_task_names client_task_names{"serialized got_response", "serialized operation_failed"};
inline constexpr serialized_task_names monitor_task_names{
    "serialized got_response from atom_document_monitor_stomp",
    "serialized operation_failed from atom_document_monitor_stomp"};

// A copy of each result is queued, bound to the wrapped receiver; with the
// serializer gone it is dropped and the receiver never hears of it. A
// cancellation keeps the interface's default and arrives as a failure.
class serialized_http_receiver : public kerrow::protocols::http::http_receiver_interface {
public:
    serialized_http_receiver(kerrow::weak_task_serializer serializer,
                             kerrow::protocols::http::http_receiver_ptr receiver, serialized_task_names names)
        : serializer_(std::move(serializer)), receiver_(std::move(receiver)), names_(names) {}

    void on_response(kerrow::protocols::http::response const& r) override {
        auto serializer = serializer_.lock();
        if (!serializer) return;
        serializer->add_task([receiver = receiver_, copy = r] { receiver->on_response(copy); }, names_.response);
    }

    void on_error(std::string const& text) override {
        auto serializer = serializer_.lock();
        if (!serializer) return;
        serializer->add_task([receiver = receiver_, copy = text] { receiver->on_error(copy); }, names_.failure);
    }

private:
    kerrow::weak_task_serializer serializer_;
    kerrow::protocols::http::http_receiver_ptr receiver_;
    serialized_task_names names_;
};

} // namespace tollary::plugin::dramsey3::detail
