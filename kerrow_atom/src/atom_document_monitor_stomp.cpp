// The STOMP document monitor: one token per watch, deciding between polling
// and STOMP, and the STOMP side that shares one subscription per
// connection and destination between tokens.

#include "kerrow_atom/atom_document_monitor_stomp.hpp"

#include "kerrow_atom/atom_document_parser.hpp"
#include "stomp_monitoring.hpp"

#include "kerrow/net/uri_reference.hpp"

#include <list>
#include <map>
#include <stdexcept>

namespace kerrow::atom {

namespace http = kerrow::protocols::http;
namespace stomp = kerrow::protocols::stomp;
using detail::stomp_status_observer;

namespace {

// Disposes a handle at most once and tolerates an empty one. The field is emptied before dispose
// runs, so code called back from dispose that looks at the same field finds nothing left to end.
void drop(kerrow::disposable_ptr& handle) {
    if (handle) {
        auto h = std::move(handle);
        handle.reset();
        h->dispose();
    }
}

// One STOMP subscription of the monitor: disposing it unsubscribes first,
// then gives the connection back.
struct stomp_connection {
    std::shared_ptr<detail::stomp_connection_listener_interface> listener;
    kerrow::disposable_ptr connection_handle;
    kerrow::disposable_ptr subscription;

    // Either handle may be empty: when subscribing throws, the half-built object holds only the
    // connection handle, and destroying it still gives the connection back.
    ~stomp_connection() {
        if (subscription) subscription->dispose();
        if (connection_handle) connection_handle->dispose();
    }
};

} // namespace

// Shares STOMP subscriptions between watches. Each map entry owns one subscription with its
// listener, and the listener fans out to the registered receivers. An entry is made by the first
// watch for its key and removed when a release leaves its listener without receivers.
class stomp_subscription_manager : public std::enable_shared_from_this<stomp_subscription_manager> {
public:
    stomp_subscription_manager(std::shared_ptr<stomp::endpoint_manager> endpoints,
                               std::shared_ptr<atom_document_content_resolver> resolver,
                               kerrow::weak_task_serializer serializer, kerrow::logger_ptr logger)
        : endpoint_manager_(std::move(endpoints)), content_resolver_(std::move(resolver)),
          task_serializer_(std::move(serializer)), logger_(std::move(logger)) {}

    // Registers one watch and returns the handle that takes it out again. The query of the monitor
    // URI supplies both the destination and the headers of the subscription. When an entry exists,
    // the watch joins it, and the listener, headers and URI stay those of the watch that created
    // it.
    kerrow::disposable_ptr subscribe(kerrow::net::uri const& monitor_uri, std::string const& atom_id,
                                     std::shared_ptr<http::http_receiver_interface> const& receiver,
                                     std::shared_ptr<stomp_status_observer> const& observer) {
        std::string text = monitor_uri.string();
        stomp::header_map query;
        for (auto const& [name, value] : kerrow::net::get_query_map(kerrow::net::URI(text).get_query()))
            query.emplace(name, value);
        std::string destination = query["destination"];
        auto [handle, connection] = endpoint_manager_->acquire_filtered_connection(text);
        // Connections compare by pointer, so two watches share an entry only if the endpoint
        // manager returned the same connection object for both and their destinations are equal.
        key k{connection, destination};
        auto it = connections_.find(k);
        if (it == connections_.end()) {
            auto serializer = task_serializer_.lock();
            if (!serializer) {
                // Nothing can report for this watch any more: say so once.
                receiver->on_error("STOMP monitoring of " + text + " cannot start: the task serializer is gone");
                return std::make_shared<kerrow::generic_disposable>([] {});
            }
            auto c = std::make_shared<stomp_connection>();
            c->listener = detail::make_stomp_connection_listener(monitor_uri, content_resolver_, task_serializer_, logger_);
            c->connection_handle = handle;
            // The entry goes into the map only after subscribing succeeded, so an exception here
            // leaves no entry behind that later watches would join.
            c->subscription = connection->subscribe(destination, query, c->listener);
            it = connections_.emplace(k, std::move(c)).first;
        } else {
            // The entry already holds a connection handle of its own from its first watch, so the
            // one just acquired is surplus and is given back at once.
            handle->dispose();
        }
        auto registration = it->second->listener->add_receiver(atom_id, receiver, observer);
        std::shared_ptr<stomp_subscription_manager> self = shared_from_this();
        // The handle's action owns the manager, so the shared subscriptions outlive the monitor
        // object for as long as a watch still holds its handle.
        return std::make_shared<kerrow::generic_disposable>(
            [self, k, registration] { self->release(k, registration); });
    }

private:
    using key = std::pair<std::shared_ptr<stomp::filtered_connection>, std::string>;

    // With two watches on one key, the first release only removes its receiver; the second finds
    // the listener empty and closes the subscription. The registration must be disposed before
    // has_receivers is asked, or the leaving watch would still count.
    void release(key const& k, kerrow::disposable_ptr const& registration) {
        registration->dispose();
        auto it = connections_.find(k);
        if (it != connections_.end() && !it->second->listener->has_receivers()) {
            // The entry is moved out and erased first, so unsubscribing, which happens when the
            // local goes out of scope, runs with the map already consistent.
            auto last = std::move(it->second);
            connections_.erase(it);
        }
    }

    std::shared_ptr<stomp::endpoint_manager> endpoint_manager_;
    std::shared_ptr<atom_document_content_resolver> content_resolver_;
    kerrow::weak_task_serializer task_serializer_;
    kerrow::logger_ptr logger_;
    std::map<key, std::shared_ptr<stomp_connection>> connections_;
};

namespace {

// The receiver of a token's own polls.
class poll_receiver : public http::http_receiver_interface {
public:
    poll_receiver(std::shared_ptr<http::http_receiver_interface> receiver, std::weak_ptr<stomp_status_observer> token,
                  kerrow::logger_ptr logger)
        : receiver_(std::move(receiver)), token_(std::move(token)), logger_(std::move(logger)) {}

    // Delivers the version to the receiver before looking into it, so a body that is not valid
    // Atom still arrives and only the move to STOMP is skipped. A version without a monitor link
    // leaves the poll running, and the next one is examined again.
    void on_response(http::response const& response) override {
        receiver_->on_response(response);
        try {
            atom_document_parser parser(response.body);
            std::string link = parser.get_monitor_link();
            if (link.empty()) return;
            if (logger_->should_log(50))
                logger_->stream(50) << "Received response from http request with " << "stomp uri " << '"' << link
                                    << '"' << ". Switch to stomp monitoring." << "\n";
            // Reading the id can raise, so it is done before the token is touched; on failure the
            // current poll simply goes on.
            std::string atom_id = parser.get_atom_id();
            // The token is held weakly, so an outstanding poll does not keep an ended watch alive.
            // Switching disposes the poll that is delivering this response, which is why it comes
            // last.
            if (auto token = token_.lock()) token->switch_to_stomp(kerrow::net::uri::parse(link), atom_id);
        } catch (invalid_atom_document const& e) {
            if (logger_->should_log(30))
                logger_->stream(30) << "An error occurred while parsing atom document. " << "Reason: " << e.what()
                                    << "." << "\n"
                                    << "Atom document: " << response.body << "\n";
        } catch (kerrow::net::invalid_port_number_exception const& e) {
            // The version was delivered; the watch stays on polling.
            if (logger_->should_log(30))
                logger_->stream(30) << "Ignored the monitor link of a polled atom document: " << e.what() << "\n";
        }
    }

    void on_error(std::string const& text) override { receiver_->on_error(text); }

private:
    std::shared_ptr<http::http_receiver_interface> receiver_;
    std::weak_ptr<stomp_status_observer> token_;
    kerrow::logger_ptr logger_;
};

// The state of one watch. It may be only polling, only registered on STOMP, or both: a
// registration that has lost its connection is kept while a poll fills the gap. It must be owned
// by a shared_ptr, because it hands itself out as observer and as weak target of its polls.
class atom_subscription_token : public stomp_status_observer,
                                public std::enable_shared_from_this<atom_subscription_token> {
public:
    atom_subscription_token(std::shared_ptr<http::poller_interface> poller,
                            std::shared_ptr<stomp_subscription_manager> stomp, kerrow::logger_ptr logger)
        : poller_(std::move(poller)), stomp_subscriptions_(std::move(stomp)), logger_(std::move(logger)) {}

    ~atom_subscription_token() override {
        drop(polling_);
        drop(stomp_registration_);
    }

    void start_from_request(kerrow::net::uri const& document, std::shared_ptr<http::http_receiver_interface> r) {
        document_uri_ = document;
        receiver_ = std::move(r);
        start_polling();
    }

    // invalid_atom_document when the parser rejects the text.
    void start_from_text(std::string const& text, std::shared_ptr<http::http_receiver_interface> r) {
        // The receiver is stored before parsing, which may throw. The id and self link are read
        // before the choice below, so one that the parser rejects stops the start even when a
        // monitor link is present; the self link is needed for a later fallback.
        receiver_ = std::move(r);
        atom_document_parser parser(text);
        monitor_uri_ = kerrow::net::uri::parse(parser.get_monitor_link());
        atom_id_ = parser.get_atom_id();
        document_uri_ = kerrow::net::uri::parse(parser.get_self_link());
        if (!monitor_uri_.string().empty())
            register_on_stomp();
        else
            start_polling();
    }

    void start_direct(kerrow::net::uri const& monitor, std::string const& atom_id, kerrow::net::uri const& document,
                      std::shared_ptr<http::http_receiver_interface> r) {
        document_uri_ = document;
        monitor_uri_ = monitor;
        atom_id_ = atom_id;
        receiver_ = std::move(r);
        // Registration comes after all fields are set, because it reads the receiver and may fall
        // back to polling the document URI before it returns.
        register_on_stomp();
    }

    // Notifications now cover the document, so the fallback poll, if there is one, ends here.
    void stomp_connected() override {
        connected_ = true;
        drop(polling_);
    }
    // The registration is kept, so that a later stomp_connected can end the poll started here. A
    // failed connection attempt is treated the same way.
    void stomp_disconnected() override {
        connected_ = false;
        fall_back_to_polling("stomp disconnected");
    }
    void stomp_connection_failed(std::string const& reason) override {
        connected_ = false;
        fall_back_to_polling(reason);
    }
    // Leaves the old subscription before joining the new one. A fallback poll that is running goes
    // on until stomp_connected arrives.
    void monitor_uri_changed(kerrow::net::uri const& monitor_uri) override {
        drop(stomp_registration_);
        monitor_uri_ = monitor_uri;
        register_on_stomp();
    }
    // Gives up STOMP and goes back to polling. The way back is through poll_receiver: a polled
    // version that names a monitor link calls switch_to_stomp.
    void refresh(kerrow::net::uri const& document_uri) override {
        drop(stomp_registration_);
        document_uri_ = document_uri;
        start_polling();
    }
    // Both handles are dropped first. If the poll were still set, a fallback during registration
    // would find it and start nothing, and the old registration would be overwritten without being
    // disposed.
    void switch_to_stomp(kerrow::net::uri const& monitor_uri, std::string const& atom_id) override {
        drop(polling_);
        drop(stomp_registration_);
        monitor_uri_ = monitor_uri;
        atom_id_ = atom_id;
        register_on_stomp();
    }
    // Ignored while connected. Otherwise the registration is given up, unlike on a disconnect, so
    // no later connection event ends the poll; only a polled version with a monitor link leads
    // back to STOMP.
    void stomp_error(std::string const& message) override {
        if (connected_) return;
        drop(stomp_registration_);
        fall_back_to_polling(message);
    }

private:
    void start_polling() {
        // Keeps the watch at one poll: a failed connection followed by a disconnect falls back
        // twice, but the second call returns here.
        if (polling_) return;
        auto r = std::make_shared<poll_receiver>(receiver_, weak_from_this(), logger_);
        polling_ = poller_->schedule_for_polling(http::request::GET(document_uri_), r);
    }

    // A monitor link that names no STOMP endpoint leaves the watch polling.
    void register_on_stomp() {
        try {
            // Callers make sure the registration is empty before this point. If subscribe throws,
            // it stays empty and the watch has only its poll.
            stomp_registration_ =
                stomp_subscriptions_->subscribe(monitor_uri_, atom_id_, receiver_, shared_from_this());
        } catch (std::invalid_argument const& e) {
            fall_back_to_polling(e.what());
        }
    }

    void fall_back_to_polling(std::string const& message) {
        if (logger_->should_log(30))
            logger_->stream(30) << "The stomp connection " << monitor_uri_.string() << " failed "
                                << "with the following error message: " << message << "\n"
                                << "Falling back to polling of: " << document_uri_.string() << "\n";
        start_polling();
    }

    std::shared_ptr<http::poller_interface> poller_;
    std::shared_ptr<stomp_subscription_manager> stomp_subscriptions_;
    kerrow::net::uri document_uri_;
    kerrow::net::uri monitor_uri_;
    std::string atom_id_;
    std::shared_ptr<http::http_receiver_interface> receiver_;
    kerrow::logger_ptr logger_;
    kerrow::disposable_ptr polling_;
    kerrow::disposable_ptr stomp_registration_;
    // Changed only by the connected, disconnected and failed notifications; it decides whether
    // stomp_error is acted on.
    bool connected_ = false;
};

} // namespace

// Owns the tokens of all running watches. The handle given to a subscriber refers to its token's
// place in the list, and disposing it removes that token.
class atom_subscription_manager : public std::enable_shared_from_this<atom_subscription_manager> {
public:
    atom_subscription_manager(std::shared_ptr<http::poller_interface> poller,
                              std::shared_ptr<stomp_subscription_manager> stomp, kerrow::logger_ptr logger)
        : poller_(std::move(poller)), stomp_subscriptions_(std::move(stomp)), logger_(std::move(logger)) {}

    ~atom_subscription_manager() {
        // Newest first is not asked for; destroy in the order made.
        while (!tokens_.empty()) tokens_.pop_front();
    }

    std::shared_ptr<atom_subscription_token> new_token() {
        return std::make_shared<atom_subscription_token>(poller_, stomp_subscriptions_, logger_);
    }

    // A list is needed here: its iterators stay valid while other tokens come and go, so the
    // handle can keep one until it is disposed. It is good for a single removal. The handle also
    // owns this manager, so a watch can outlive the monitor that made it.
    kerrow::disposable_ptr add_token(std::shared_ptr<atom_subscription_token> token) {
        auto it = tokens_.insert(tokens_.end(), std::move(token));
        std::shared_ptr<atom_subscription_manager> self = shared_from_this();
        return std::make_shared<kerrow::generic_disposable>([self, it] { self->remove_token(it); });
    }

    kerrow::logger_ptr const& logger() const { return logger_; }

private:
    using token_list = std::list<std::shared_ptr<atom_subscription_token>>;

    // The token is taken out before its node is erased, so that if this was its last owner, its
    // destructor ends the poll and the registration after the list is consistent again.
    void remove_token(token_list::iterator it) {
        auto last = std::move(*it);
        tokens_.erase(it);
    }

    std::shared_ptr<http::poller_interface> poller_;
    std::shared_ptr<stomp_subscription_manager> stomp_subscriptions_;
    kerrow::logger_ptr logger_;
    token_list tokens_;
};

atom_document_monitor_stomp::atom_document_monitor_stomp(std::shared_ptr<stomp::endpoint_manager> endpoints,
                                                         std::shared_ptr<http::poller_interface> poller,
                                                         kerrow::weak_task_serializer serializer,
                                                         kerrow::logger_ptr logger) {
    // The resolver shares the poller with the tokens, so document polls and fetches of announced
    // content go through the same one. Poller and logger are copied here and moved only in the
    // last step, which needs them too.
    auto resolver = std::make_shared<atom_document_content_resolver>(poller, logger);
    auto stomp_side =
        std::make_shared<stomp_subscription_manager>(std::move(endpoints), std::move(resolver), serializer, logger);
    manager_ = std::make_shared<atom_subscription_manager>(std::move(poller), std::move(stomp_side), std::move(logger));
}

atom_document_monitor_stomp::~atom_document_monitor_stomp() = default;

kerrow::disposable_ptr atom_document_monitor_stomp::subscribe_for_document(
    http::request request, std::shared_ptr<http::http_receiver_interface> receiver) {
    auto token = manager_->new_token();
    // The token is listed only after it has started; until then the local pointer keeps it alive,
    // and an exception from the start leaves nothing in the list.
    token->start_from_request(request.uri, std::move(receiver));
    return manager_->add_token(std::move(token));
}

kerrow::disposable_ptr atom_document_monitor_stomp::subscribe_for_document(
    std::string const& atom_document, std::shared_ptr<http::http_receiver_interface> receiver) {
    auto token = manager_->new_token();
    try {
        // The receiver is copied, not moved, because the handler below still has to report to it.
        // A rejected text still gets a listed token, one that neither polls nor is registered, so
        // the returned handle can be disposed like any other.
        token->start_from_text(atom_document, receiver);
    } catch (invalid_atom_document const& e) {
        auto const& logger = manager_->logger();
        if (logger->should_log(30))
            logger->stream(30) << "Error occurred while trying to monitor atom document. " << "Reason: " << e.what()
                               << "." << "\n"
                               << "Atom document: " << "\n"
                               << atom_document << "\n";
        receiver->on_error(e.what());
    }
    return manager_->add_token(std::move(token));
}

kerrow::disposable_ptr atom_document_monitor_stomp::subscribe_for_document(
    kerrow::net::uri const& monitor_uri, std::string const& atom_id, kerrow::net::uri const& document_uri,
    std::shared_ptr<http::http_receiver_interface> receiver) {
    // The atom id is not passed on in this case; if a polled version later names a monitor link,
    // the id is read from that version.
    if (monitor_uri.string().empty())
        return subscribe_for_document(http::request::GET(document_uri), std::move(receiver));
    auto token = manager_->new_token();
    token->start_direct(monitor_uri, atom_id, document_uri, std::move(receiver));
    return manager_->add_token(std::move(token));
}

} // namespace kerrow::atom
