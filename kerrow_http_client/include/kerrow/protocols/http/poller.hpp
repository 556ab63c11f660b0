#pragma once

#include <memory>

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/core/disposable.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/protocols/http/client_interface.hpp"
#include "kerrow/protocols/http/receiver.hpp"
#include "kerrow/protocols/http/request.hpp"
#include "kerrow/time/time.hpp"

namespace kerrow::protocols::http {

// Something that repeats a request until told to stop, reporting every
// outcome to the receiver.
class poller_interface {
public:
    // The poll runs until the returned handle is disposed or its last copy
    // is released, whichever comes first.
    virtual disposable_ptr schedule_for_polling(request req, http_receiver_ptr receiver) = 0;
    virtual ~poller_interface();
};

class poller_impl;

// Repeats each request through an HTTP client: the first request goes out
// at once, each next one a polling interval after the outcome of the one
// before. A failure (a transport error, or a status of 500 or more) doubles
// the wait, up to the maximum back-off; a success restores the interval.
//
// Every outcome reaches the receiver as a task of the task serializer
// (on_response / on_error); with the serializer gone, outcomes are dropped
// and the poll stops. Once a poll is stopped its receiver hears nothing
// more, and the request in flight is cancelled. Copies share the settings.
class poller : public poller_interface {
public:
    poller(weak_task_serializer serializer, std::shared_ptr<client_interface> client, logger_ptr logger);
    ~poller() override;

    disposable_ptr schedule_for_polling(request req, http_receiver_ptr receiver) override;

    // Apply to every host, and to polls already running from their next
    // wait on. Defaults: 5 s and 500 s; a maximum below the interval acts
    // as the interval.
    void set_host_polling_interval(timedelta interval);
    void set_host_max_backoff_interval(timedelta maximum);
    timedelta host_polling_interval() const;
    timedelta host_max_backoff_interval() const;

private:
    std::shared_ptr<poller_impl> impl_;
};

} // namespace kerrow::protocols::http
