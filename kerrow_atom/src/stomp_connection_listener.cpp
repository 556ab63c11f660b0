// The listener of one STOMP subscription of the document monitor: MESSAGE
// frames become responses for the receivers of their atom id, announced
// content is fetched through the content resolver, connection events and
// error frames go to the subscriptions' tokens.

#include "stomp_monitoring.hpp"

#include "kerrow_atom/atom_document_parser.hpp"

#include <functional>
#include <list>
#include <map>
#include <sstream>

namespace kerrow::atom::detail {

namespace http = kerrow::protocols::http;
using kerrow::protocols::stomp::header_map;

stomp_status_observer::~stomp_status_observer() = default;

namespace {

// A missing header and an empty one look the same to callers, which test only for an empty string.
std::string header(header_map const& headers, char const* name) {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

// Keeps the status observers by atom id and passes events to them. It holds them weakly, so a
// registration does not prolong an observer's life. Must be owned by a shared_ptr, since
// add_observer relies on weak_from_this().
class stomp_status_multicaster : public std::enable_shared_from_this<stomp_status_multicaster> {
public:
    using action = std::function<void(std::shared_ptr<stomp_status_observer> const&)>;

    explicit stomp_status_multicaster(kerrow::weak_task_serializer serializer) : task_serializer_(std::move(serializer)) {}

    kerrow::disposable_ptr add_observer(std::string const& atom_id, std::weak_ptr<stomp_status_observer> observer) {
        auto& list = observers_[atom_id];
        auto it = list.insert(list.end(), std::move(observer));
        std::weak_ptr<stomp_status_multicaster> weak = weak_from_this();
        // The disposable refers to the multicaster weakly, so it may outlive it and then does
        // nothing.
        return std::make_shared<kerrow::generic_disposable>([weak, atom_id, it] {
            auto self = weak.lock();
            if (!self) return;
            auto entry = self->observers_.find(atom_id);
            if (entry == self->observers_.end()) return;
            // List iterators survive inserts and erases of other elements, which is why the
            // observers are in a std::list. The map entry goes only once its list is empty, so
            // this iterator stays good until its own removal.
            entry->second.erase(it);
            if (entry->second.empty()) self->observers_.erase(entry);
        });
    }

    void notify_all(action const& a) {
        // Ids are collected first because an observer may unregister while being called, which can
        // erase map entries. An id that vanished meanwhile is skipped by notify().
        std::vector<std::string> ids;
        for (auto const& [id, list] : observers_) ids.push_back(id);
        for (auto const& id : ids) notify(id, a);
    }

    void notify(std::string const& atom_id, action const& a) {
        auto entry = observers_.find(atom_id);
        if (entry == observers_.end()) return;
        // The copy lets observers unregister from inside the action. Each pointer is locked only
        // when its turn comes, so an observer destroyed earlier in the round is skipped.
        auto copy = entry->second;
        for (auto const& weak : copy)
            if (auto observer = weak.lock()) a(observer);
    }

    void post_error(std::string const& message) {
        notify_all([this, message](std::shared_ptr<stomp_status_observer> const& observer) {
            auto serializer = task_serializer_.lock();
            if (!serializer) return;
            // Unlike the connection events, errors are queued as one task per observer. The task
            // runs later, so it owns the observer and a copy of the message. If the serializer is
            // gone, the error is dropped.
            serializer->add_task([observer, message] { observer->stomp_error(message); }, "notify_stomp_error");
        });
    }

private:
    std::map<std::string, std::list<std::weak_ptr<stomp_status_observer>>> observers_;
    kerrow::weak_task_serializer task_serializer_;
};

// Holds the receivers of one atom id strongly and hands each response to them in the order they
// were added.
class stomp_receiver_multicaster : public std::enable_shared_from_this<stomp_receiver_multicaster> {
public:
    kerrow::disposable_ptr add(std::shared_ptr<http::http_receiver_interface> receiver) {
        auto it = receivers_.insert(receivers_.end(), std::move(receiver));
        std::weak_ptr<stomp_receiver_multicaster> weak = weak_from_this();
        return std::make_shared<kerrow::generic_disposable>([weak, it] {
            if (auto self = weak.lock()) self->receivers_.erase(it);
        });
    }

    // Walks a copy: a receiver may end its own subscription from inside.
    void deliver(http::response const& response) {
        // The copy owns the receivers, so one that is removed during the round stays alive and
        // still gets this response.
        std::vector<std::shared_ptr<http::http_receiver_interface>> copy(receivers_.begin(), receivers_.end());
        for (auto const& r : copy) r->on_response(response);
    }

    bool empty() const { return receivers_.empty(); }

private:
    std::list<std::shared_ptr<http::http_receiver_interface>> receivers_;
};

// Sits between the STOMP subscription and the receivers. A frame with a full entry is delivered at
// once; a frame that only announces content starts a fetch, whose result returns through
// content_resolved(). Nothing here locks, so calls that touch the maps must not overlap.
class stomp_connection_listener : public stomp_connection_listener_interface,
                                  public content_resolver_listener,
                                  public std::enable_shared_from_this<stomp_connection_listener> {
public:
    stomp_connection_listener(kerrow::net::uri monitor_uri, std::shared_ptr<atom_document_content_resolver> resolver,
                              kerrow::weak_task_serializer serializer, kerrow::logger_ptr logger)
        : monitor_uri_(std::move(monitor_uri)), content_resolver_(std::move(resolver)),
          status_observers_(std::make_shared<stomp_status_multicaster>(std::move(serializer))),
          logger_(std::move(logger)) {}

    // Registers the receiver and its observer under one atom id and returns a single disposable
    // that ends both.
    kerrow::disposable_ptr add_receiver(std::string const& atom_id,
                                        std::shared_ptr<http::http_receiver_interface> receiver,
                                        std::shared_ptr<stomp_status_observer> const& observer) override {
        auto status_registration = status_observers_->add_observer(atom_id, observer);
        auto& multicaster = receivers_[atom_id];
        if (!multicaster) multicaster = std::make_shared<stomp_receiver_multicaster>();
        auto receiver_registration = multicaster->add(std::move(receiver));
        // A strong reference: the listener lives at least as long as an undisposed registration is
        // held, and removal can always reach the maps.
        std::shared_ptr<stomp_connection_listener> self = shared_from_this();
        return std::make_shared<kerrow::generic_disposable>([self, atom_id, receiver_registration, status_registration] {
            self->remove_receiver(atom_id, receiver_registration, status_registration);
        });
    }

    // Reliable because remove_receiver erases an atom id's entry together with its last receiver,
    // so no empty multicaster stays behind.
    bool has_receivers() const override { return !receivers_.empty(); }

    void on_connected() override {
        status_observers_->notify_all([](auto const& o) { o->stomp_connected(); });
    }
    void on_disconnected() override {
        status_observers_->notify_all([](auto const& o) { o->stomp_disconnected(); });
    }
    void on_connection_failed(std::string const& reason) override {
        status_observers_->notify_all([&reason](auto const& o) { o->stomp_connection_failed(reason); });
    }

    void on_message(header_map const& headers, std::string const& body) override {
        // A receiver called below may drop its registration, perhaps the last owner of this
        // listener; the local pointer keeps the object alive until the method returns.
        auto keep = shared_from_this();
        std::string content_type = header(headers, "content-type");
        if (is_unknown_content(content_type, body)) {
            announced(headers, content_type);
            return;
        }
        try {
            // The identity header spares parsing the body. Without it the atom id has to come from
            // the document, and a body that yields none ends in the catch block, with nothing
            // delivered.
            auto identity = headers.find("identity");
            std::string atom_id;
            if (identity != headers.end()) {
                atom_id = identity->second;
            } else {
                atom_document_parser parser(body);
                atom_id = parser.get_atom_id();
            }
            deliver(atom_id, headers, body);
        } catch (invalid_atom_document const& e) {
            processing_error("stomp message frame", e.what(), body);
        }
    }

    void on_error(header_map const& headers, std::string const& body) override {
        std::ostringstream text;
        for (auto const& [name, value] : headers) text << name << ":" << value << "\n";
        if (logger_->should_log(30))
            logger_->stream(30) << "Received stomp error frame." << "\n"
                                << "Headers:" << "\n"
                                << text.str() << "Body:" << "\n"
                                << body << "\n";
        // With a message header of "denied" the observers get "received stomp error frame:
        // denied"; without one, only the fixed text. The headers and body go to the log alone.
        std::string message = "received stomp error frame";
        auto m = headers.find("message");
        if (m != headers.end()) message += ": " + m->second;
        // The error is not tied to one atom id, so the observers of every id are told.
        status_observers_->post_error(message);
    }

    void content_resolved(http::response const& response, std::string const& location) override {
        auto keep = shared_from_this();
        try {
            atom_document_parser parser(response.body);
            std::string atom_id = parser.get_atom_id();
            std::string const& etag = response.headers["etag"];
            // Accepts only a fetch still on record. If "e1" at location L is pending, a response
            // from L with etag "e2" is dropped, and so is one whose fetch was cancelled because a
            // full message came first.
            if (!content_resolver_->is_resolving(atom_id, etag, location)) {
                if (logger_->should_log(95))
                    logger_->stream(95) << "Received content with unknown invalid atom id with etag: " << atom_id
                                        << " - " << etag << "." << "\n";
                return;
            }
            // Taken off the record before delivery, so a receiver that triggers a new announcement
            // of the same content is not held back by this finished fetch.
            content_resolver_->cancel_resolving_item(atom_id, etag, location);
            auto r = receivers_.find(atom_id);
            if (r != receivers_.end()) {
                // A strong copy, since a receiver that unregisters during delivery can cause the
                // map entry to be erased.
                auto multicaster = r->second;
                multicaster->deliver(response);
            }
            std::string link = parser.get_monitor_link();
            // monitor_uri_ keeps the value given at construction, so every fetched document whose
            // link differs notifies again, not just the first.
            if (link != monitor_uri_.string()) {
                kerrow::net::uri changed;
                // Delivery is already done here, so a link with a bad port costs only the change
                // notice.
                try {
                    changed = kerrow::net::uri::parse(link);
                } catch (kerrow::net::invalid_port_number_exception const& e) {
                    bad_uri("monitor link", e.what());
                    return;
                }
                // Capturing by reference works because notify() calls the observers before it
                // returns.
                status_observers_->notify(atom_id, [&changed](auto const& o) { o->monitor_uri_changed(changed); });
            }
        } catch (invalid_atom_document const& e) {
            processing_error("http body (from stomp unknown content)", e.what(), response.body);
        }
    }

private:
    // A frame that only announces new content: fetch it.
    void announced(header_map const& headers, std::string const& content_type) {
        // Identity and location are both required: the first says whose content changed, the
        // second where to fetch it. The etag is optional and selects how the resolver files the
        // fetch.
        std::string atom_id = header(headers, "identity");
        if (atom_id.empty()) {
            log(30, "Received unknown stomp frame without identity.");
            return;
        }
        std::string location = header(headers, "location");
        if (location.empty()) {
            log(30, "Received unknown stomp frame without location.");
            return;
        }
        std::string etag = header(headers, "etag");
        // Content nobody listens for is not fetched.
        if (!receivers_.count(atom_id)) {
            log(95, "Received unknown content with unknown atom_id: " + atom_id + ".");
            return;
        }
        // Repeated announcements of the same version start one fetch. With a different etag or
        // location a further tagged fetch is queued.
        if (content_resolver_->is_resolving(atom_id, etag, location)) {
            log(95, "Received unknown content which is being resolved. atom_id: " + atom_id + ".");
            return;
        }
        try {
            // The resolver's receiver keeps this pointer weakly, so a pending fetch does not hold
            // the listener.
            content_resolver_->resolve(shared_from_this(), atom_id, etag, location, content_type);
        } catch (kerrow::net::invalid_port_number_exception const& e) {
            bad_uri("location", e.what());
        }
    }

    void deliver(std::string const& atom_id, header_map const& headers, std::string const& body) {
        auto r = receivers_.find(atom_id);
        if (r == receivers_.end()) {
            log(95, "Could not find any receiver for atom id: " + atom_id + ".");
            return;
        }
        // Held locally for the same reason as in content_resolved(): the entry may be erased while
        // receivers run.
        auto multicaster = r->second;
        // The message already carries the content, so pending fetches for this id are pointless.
        // Cancelling before delivery also means their late responses fail the is_resolving test
        // and cannot reach receivers after this newer content.
        content_resolver_->try_cancelling_content_resolving(atom_id);
        // Dresses the frame as a successful HTTP response, so receivers handle pushed and polled
        // content through the same on_response(). All STOMP headers are carried over as HTTP
        // headers.
        http::response response;
        response.status_code = "200";
        for (auto const& [name, value] : headers) response.headers.insert(name, value);
        response.body = body;
        multicaster->deliver(response);
        // Handled after delivery: a refresh URI with a bad port is logged and loses only the
        // refresh notice, not the content.
        std::string refresh = header(headers, "refresh");
        if (!refresh.empty()) {
            kerrow::net::uri to;
            try {
                to = kerrow::net::uri::parse(refresh);
            } catch (kerrow::net::invalid_port_number_exception const& e) {
                bad_uri("refresh", e.what());
                return;
            }
            status_observers_->notify(atom_id, [&to](auto const& o) { o->refresh(to); });
        }
    }

    void remove_receiver(std::string const& atom_id, kerrow::disposable_ptr const& receiver_registration,
                         kerrow::disposable_ptr const& status_registration) {
        // The receiver has to leave the multicaster first, or the emptiness test below would still
        // count it.
        receiver_registration->dispose();
        status_registration->dispose();
        auto r = receivers_.find(atom_id);
        // Other receivers of the same atom id keep the entry and its fetches. When the last one
        // goes, the pending fetches go too, as nobody is left to take the result.
        if (r != receivers_.end() && r->second->empty()) {
            receivers_.erase(r);
            content_resolver_->try_cancelling_content_resolving(atom_id);
        }
    }

    void log(int level, std::string const& line) {
        if (logger_->should_log(level)) logger_->stream(level) << line << "\n";
    }

    // A URI of the frame or the fetched content that cannot be made: the
    // frame is dropped, the connection goes on.
    void bad_uri(char const* what, std::string const& reason) {
        log(30, std::string("Ignored the ") + what + " of a stomp notification: " + reason);
    }

    // Logs the body in full, since the reason alone rarely shows which document failed; the
    // exception ends here and does not reach the caller.
    void processing_error(char const* source, std::string const& reason, std::string const& body) {
        if (logger_->should_log(30))
            logger_->stream(30) << "Error occurred while processing " << source << ". Reason: " << reason << "."
                                << "\n"
                                << "Atom document:" << "\n"
                                << body << "\n";
    }

    kerrow::net::uri monitor_uri_;
    std::shared_ptr<atom_document_content_resolver> content_resolver_;
    std::shared_ptr<stomp_status_multicaster> status_observers_;
    kerrow::logger_ptr logger_;
    // By atom id. An entry exists only while it has at least one receiver; has_receivers() and the
    // check in announced() depend on that.
    std::map<std::string, std::shared_ptr<stomp_receiver_multicaster>> receivers_;
};

} // namespace

// Creation through make_shared is required: add_receiver, on_message and content_resolved call
// shared_from_this(), which throws on an object no shared_ptr owns.
std::shared_ptr<stomp_connection_listener_interface> make_stomp_connection_listener(
    kerrow::net::uri monitor_uri, std::shared_ptr<atom_document_content_resolver> resolver,
    kerrow::weak_task_serializer serializer, kerrow::logger_ptr logger) {
    return std::make_shared<stomp_connection_listener>(std::move(monitor_uri), std::move(resolver),
                                                       std::move(serializer), std::move(logger));
}

} // namespace kerrow::atom::detail
