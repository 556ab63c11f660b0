#pragma once

// The queue client: one subscriber on one database queue whose messages
// are handed to a consumer on the client's own thread, from the library
// libqueuecourier.so through its export `create_queuecourier` (see
// dbapi/loaders.hpp). The settings keys are those of the library's README.

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace tollary::storeback::queuecourier {

// The client handle: destroying it stops and joins the client's thread
// (the thread finishes its current dequeue, at most 2 s, and removes the
// subscriber unless keep_subscription_on_exit is "yes").
class queuecourier {
public:
    queuecourier() = default;
    queuecourier(queuecourier const&) = default;
    queuecourier& operator=(queuecourier const&) = default;
    virtual ~queuecourier();
};

// One dequeued message.
struct mqmessage_impl {
    mqmessage_impl() = default;
    mqmessage_impl(mqmessage_impl const&) = default;
    mqmessage_impl& operator=(mqmessage_impl const&) = default;
    ~mqmessage_impl();

    std::int32_t type = 0;  // the payload's second number
    std::int32_t id = 0;    // the first number
    std::string msg;        // the first text
    std::string operation;  // the second text
    std::string data;       // the large object; empty when empty or NULL
    bool no_message = false; // only inside the client: a cycle without message
};

// The client's exception: the message (what), the database's text of the
// failed step and its Oracle number (0 for none).
class mqerror : public std::runtime_error {
public:
    mqerror(std::string const& message, std::string details, std::int32_t code);
    std::string const& details() const noexcept { return details_; }
    std::int32_t code() const noexcept { return code_; }

private:
    std::string details_;
    std::int32_t code_;
};

// What the caller implements to hear from the client. `connected` and
// `error` may come on the creating thread while create_queuecourier runs,
// every call afterwards on the client's thread; a callback must not delete
// the client.
class dbmessage_consumer {
public:
    dbmessage_consumer() = default;
    dbmessage_consumer(dbmessage_consumer const&) = default;
    dbmessage_consumer& operator=(dbmessage_consumer const&) = default;
    virtual ~dbmessage_consumer();
    virtual void message(std::shared_ptr<mqmessage_impl> m) = 0;
    virtual void error(std::string const& text) = 0;
    virtual void connected() = 0;
    virtual void disconnected() = 0;
};

// The export of libqueuecourier.so, C linkage: never null; throws mqerror
// when the first connection meets a fault that retrying cannot mend (a
// missing payload type, for instance). The consumer may be null.
using create_queuecourier_function = queuecourier* (*)(std::map<std::string, std::string> settings,
                                                       std::shared_ptr<dbmessage_consumer> consumer);

} // namespace tollary::storeback::queuecourier
