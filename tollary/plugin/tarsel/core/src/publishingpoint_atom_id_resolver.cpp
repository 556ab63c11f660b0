/*
 * Finds the atom id behind the publishing point URIs of an availability entry by fetching their
 * documents, and caches what it learns. resolve() fills in the ids it knows, queues a GET for a
 * new URI and parks the entry with its response in pending_ until its ids are there or one of its
 * URIs fails. A publishing_point_receiver turns the HTTP outcome into a resolved or failed call,
 * which updates the parked entries and sends the next queued request. Nothing here takes a lock,
 * so calls and HTTP answers must not overlap.
 */
#include "tarsel_core/publishingpoint_atom_id_resolver.hpp"

#include "xml_reading.hpp"

#include "kerrow_atom/namespace_resolver.hpp"
#include "kerrow_atom/namespaces.hpp"
#include "kerrow/protocols/http/receiver.hpp"
#include "kerrow/protocols/http/request.hpp"

#include <algorithm>
#include <deque>
#include <list>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tollary::plugin::dramsey3 {

namespace {

namespace http = kerrow::protocols::http;

class resolver_disposable : public kerrow::disposable_interface {
public:
    resolver_disposable() = default;
    explicit resolver_disposable(std::function<void()> action) : action_(std::move(action)) {}
    // Every call runs the function; removing a pair twice removes nothing.
    void dispose() override {
        if (action_) action_();
    }

private:
    std::function<void()> action_;
};

bool all_resolved(availability_entry const& entry) {
    return std::all_of(entry.published_derivatives.begin(), entry.published_derivatives.end(),
                       [](published_derivative_ptr const& d) { return !d->publishing_point_id.empty(); });
}

bool needs(availability_entry const& entry, std::string const& uri) {
    return std::any_of(entry.published_derivatives.begin(), entry.published_derivatives.end(),
                       [&](published_derivative_ptr const& d) { return d->publishing_point_uri == uri; });
}

// The text of the document's first atom:id, when it is plain text.
bool read_publishing_point_id(std::string const& body, std::string& id) {
    pugi::xml_document document;
    if (!detail::load(document, body)) return false;
    pugi::xml_node found = kerrow::xml::find_node(document, [](kerrow::xml::expanded_name const& name,
                                                               pugi::xml_node const& node) {
        return node.type() == pugi::node_element &&
               detail::is_named(name, kerrow::atom::syndication::ATOM_NAMESPACE, "id");
    });
    if (!found) return false;
    // An id element holding urn:x gives urn:x. An empty one, or one that starts with a CDATA
    // section, returns false and leaves id untouched.
    pugi::xml_node text = found.first_child();
    if (!text || text.type() != pugi::node_pcdata) return false;
    id = text.value();
    return true;
}

class publishing_point_receiver : public http::http_receiver_interface {
public:
    // The listener is held weakly so that a request still out does not keep the resolver alive; a
    // later answer is dropped at lock().
    publishing_point_receiver(std::string uri, std::weak_ptr<atom_id_resolver_listener> listener)
        : uri_(std::move(uri)), listener_(std::move(listener)) {}

    void on_response(http::response const& r) override {
        // The status is compared as text and any value but 200 fails: 404 with reason Not Found is
        // passed on as "the response is 404 Not Found".
        if (r.status_code != "200") {
            on_error("the response is " + r.status_code + " " + r.reason);
            return;
        }
        std::string id;
        if (!read_publishing_point_id(r.body, id)) {
            on_error("Parsing publishing point failed.");
            return;
        }
        if (auto listener = listener_.lock()) listener->publishing_point_resolved(uri_, id);
    }

    void on_error(std::string const& message) override {
        if (auto listener = listener_.lock())
            listener->publishing_point_failed(uri_, "Failed to GET publishing point uri " + uri_ + ". " + message);
    }

    // Overridden to do nothing, because the interface's default would hand a cancellation on as a
    // failure.
    void on_cancelled(std::string const&) override {}

private:
    std::string uri_;
    std::weak_ptr<atom_id_resolver_listener> listener_;
};

} // namespace

atom_id_resolver_listener::~atom_id_resolver_listener() = default;

class dramsey3_publishingpoint_atom_id_resolver::impl : public atom_id_resolver_listener,
                                                        public std::enable_shared_from_this<impl> {
public:
    explicit impl(std::shared_ptr<http::client_interface> client) : client_(std::move(client)) {}

    // The receivers' weak pointers have already expired here, so a cancellation that calls back
    // finds no listener.
    ~impl() override {
        for (auto& [uri, handle] : outstanding_)
            if (handle) handle->dispose();
    }

    kerrow::disposable_ptr resolve(availability_entry_ptr const& entry, atom_id_resolver_response_ptr const& response) {
        for (auto const& derivative : entry->published_derivatives) {
            std::string const& uri = derivative->publishing_point_uri;
            auto cached = cache_.find(uri);
            if (cached != cache_.end()) {
                derivative->publishing_point_id = cached->second;
                continue;
            }
            // A URI on its way needs no second request: with derivatives A, A, B the second A
            // stops here, and the one answer for A fills both.
            if (outstanding_.count(uri) || queued_.count(uri)) continue;
            if (!derivative->publishing_point_id.empty()) {
                cache_[uri] = derivative->publishing_point_id;
                continue;
            }
            try {
                // The URI is parsed before it enters queued_, so a bad port leaves nothing behind
                // for it. Requests queued earlier in the loop stay, and their answers still fill
                // the cache, though this entry is not parked.
                queue_.emplace_back(uri, http::request::GET(kerrow::net::uri::parse(uri)));
            } catch (kerrow::net::invalid_port_number_exception const& e) {
                response->resolve_failed("Resolving publishing point failed for URLs " + uri + ". " + "Reason: " +
                                         e.what());
                return std::make_shared<resolver_disposable>();
            }
            queued_.insert(uri);
            // Only an idle resolver is started here. For new URIs A, B and C, A goes out at once;
            // B and C wait until an answer or failure calls send_next().
            if (outstanding_.empty()) send_next();
        }
        // Also true for an entry without derivatives. The response is called before resolve()
        // returns, and the handle given back has no action.
        if (all_resolved(*entry)) {
            response->resolved(entry);
            return std::make_shared<resolver_disposable>();
        }
        pending_.emplace_back(entry, response);
        // The handle keeps this object alive but holds the pair weakly. Disposing it withdraws the
        // pair only: the GET goes on, and its id still reaches the cache.
        return std::make_shared<resolver_disposable>(
            [self = shared_from_this(), e = std::weak_ptr(entry), r = std::weak_ptr(response)] {
                self->withdraw(e.lock(), r.lock());
            });
    }

    void publishing_point_resolved(std::string const& uri, std::string const& id) override {
        // The URI leaves outstanding_ and enters the cache before any response is called, so a
        // response that calls resolve() again finds the id there.
        finish(uri);
        cache_[uri] = id;
        for (auto it = pending_.begin(); it != pending_.end();) {
            auto& [entry, response] = *it;
            for (auto const& derivative : entry->published_derivatives)
                if (derivative->publishing_point_uri == uri) derivative->publishing_point_id = id;
            if (all_resolved(*entry)) {
                // The copy keeps entry and response alive through the call. The pair is off the
                // list by then, so it cannot be withdrawn while its response is being told.
                auto done = *it;
                it = pending_.erase(it);
                done.second->resolved(done.first);
            } else {
                ++it;
            }
        }
        send_next();
    }

    // A failure is not cached, so a later resolve() for this URI sends a new request. A parked
    // entry that uses the URI fails as a whole, even if its other URIs are still queued.
    void publishing_point_failed(std::string const& uri, std::string const& message) override {
        finish(uri);
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (needs(*it->first, uri)) {
                auto done = *it;
                it = pending_.erase(it);
                done.second->resolve_failed(message);
            } else {
                ++it;
            }
        }
        send_next();
    }

private:
    void send_next() {
        if (queue_.empty()) return;
        auto& [uri, req] = queue_.front();
        std::shared_ptr<impl> self = shared_from_this(); // not shared-owned: std::bad_weak_ptr, nothing sent
        auto receiver = std::make_shared<publishing_point_receiver>(uri, self);
        // The request is made before the map entry is created, so one that throws leaves no URI
        // marked as outstanding.
        outstanding_[uri] = client_->request(req, receiver);
        // uri refers into the front element of the queue and must be used before pop_front()
        // destroys it.
        queued_.erase(uri);
        queue_.pop_front();
    }

    void finish(std::string const& uri) {
        auto it = outstanding_.find(uri);
        if (it == outstanding_.end()) return;
        // The handle is moved out and its entry erased first, so that a dispose() that calls back
        // finds the URI no longer outstanding.
        auto handle = std::move(it->second);
        outstanding_.erase(it);
        if (handle) handle->dispose();
    }

    // A pair still pending keeps both objects alive: an expired one is not
    // pending any more.
    void withdraw(availability_entry_ptr const& entry, atom_id_resolver_response_ptr const& response) {
        if (!entry || !response) return;
        auto it = std::find_if(pending_.begin(), pending_.end(),
                               [&](auto const& p) { return p.first == entry && p.second == response; });
        if (it != pending_.end()) pending_.erase(it);
    }

    std::shared_ptr<http::client_interface> client_;
    std::unordered_map<std::string, std::string> cache_;
    std::unordered_map<std::string, kerrow::disposable_ptr> outstanding_;
    std::list<std::pair<availability_entry_ptr, atom_id_resolver_response_ptr>> pending_;
    std::deque<std::pair<std::string, http::request>> queue_;
    std::unordered_set<std::string> queued_;
};

dramsey3_publishingpoint_atom_id_resolver::dramsey3_publishingpoint_atom_id_resolver(
    std::shared_ptr<http::client_interface> client)
    : impl_(std::make_shared<impl>(std::move(client))) {}

kerrow::disposable_ptr dramsey3_publishingpoint_atom_id_resolver::resolve(availability_entry_ptr entry,
                                                                          atom_id_resolver_response_ptr response) {
    return impl_->resolve(entry, response);
}

} // namespace tollary::plugin::dramsey3
