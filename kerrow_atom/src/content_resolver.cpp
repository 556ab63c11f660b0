/*
 * Fetches Atom content over HTTP when a notification did not carry it, and keeps track of the
 * fetches still pending. resolve() schedules a request with the poller and files the returned
 * handle under the atom id. The response goes through is_unknown_content first, and only an Atom
 * entry reaches the listener. The listener then asks is_resolving whether the result is still
 * wanted, so cancelling both disposes the handle and makes a late response count as unwanted.
 */
#include "kerrow_atom/content_resolver.hpp"

#include "kerrow/net/uri.hpp"

namespace kerrow::atom {

namespace http = kerrow::protocols::http;

content_resolver_listener::~content_resolver_listener() = default;

// True means the body cannot be used as an Atom entry. The check is a case-sensitive text search:
// "application/atom+xml;type=entry" with a body is known, while "application/atom+xml;type=feed",
// "application/atom+xml" without the semicolon, or an empty body is unknown. The second search
// starts at index 21, the length of the media type with its semicolon.
bool is_unknown_content(std::string const& content_type, std::string const& body) {
    static std::string const atom = "application/atom+xml;";
    if (body.empty()) return true;
    if (content_type.find(atom) == std::string::npos) return true;
    if (content_type.find("type=entry", atom.size()) == std::string::npos) return true;
    return false;
}

namespace {

class poll_resolve_receiver : public http::http_receiver_interface {
public:
    poll_resolve_receiver(std::weak_ptr<content_resolver_listener> listener, kerrow::logger_ptr logger,
                          std::string location, std::string content_type)
        : listener_(std::move(listener)), logger_(std::move(logger)), location_(std::move(location)),
          content_type_(std::move(content_type)) {}

    void on_response(http::response const& response) override {
        std::string const& type = response.headers["content-type"];
        // A response that is no Atom entry is logged and goes no further, so the listener can
        // parse what it gets without repeating this check.
        if (is_unknown_content(type, response.body)) {
            if (logger_->should_log(30))
                logger_->stream(30) << "Received unknown http content from resolving "
                                    << "unknown stomp message content. " << "request location: " << location_ << "\n"
                                    << "content-type: " << type << "\n"
                                    << "stomp-content-type: " << content_type_ << "\n"
                                    << "http response: " << response.status_code << "\n"
                                    << "Atom document: " << "\n"
                                    << response.body << "\n";
            return;
        }
        if (auto listener = listener_.lock()) listener->content_resolved(response, location_);
    }

    void on_error(std::string const& text) override {
        if (logger_->should_log(30))
            logger_->stream(30) << "HTTP operation failed from unknown content resolving. " << "Reason: " << text
                                << "\n";
    }

private:
    // Weak, so a pending request does not keep the listener alive; a response that comes after the
    // listener is gone is dropped.
    std::weak_ptr<content_resolver_listener> listener_;
    kerrow::logger_ptr logger_;
    std::string location_;
    // Content type of the STOMP frame that led to the fetch, not of the HTTP response; it is used
    // only in the log text.
    std::string content_type_;
};

} // namespace

atom_document_content_resolver::atom_document_content_resolver(std::shared_ptr<http::poller_interface> poller,
                                                               kerrow::logger_ptr logger)
    : poller_(std::move(poller)), logger_(std::move(logger)) {}

void atom_document_content_resolver::resolve(std::shared_ptr<content_resolver_listener> const& listener,
                                             std::string const& atom_id, std::string const& etag,
                                             std::string const& location, std::string const& content_type) {
    kerrow::protocols::rfc822_headers headers;
    // Ties the request to the announced version: under HTTP rules a server whose current tag
    // differs refuses with 412 instead of sending another version.
    if (!etag.empty()) headers.append_value("If-Match", etag);
    // A location that cannot be parsed throws here, before anything is scheduled or filed, so
    // there is nothing to undo. The STOMP listener catches the invalid port case.
    auto request = http::request::GET(kerrow::net::uri::parse(location), std::move(headers));
    auto receiver = std::make_shared<poll_resolve_receiver>(listener, logger_, location, content_type);
    add_resolving_item(poller_->schedule_for_polling(std::move(request), receiver), atom_id, etag, location);
}

void atom_document_content_resolver::add_resolving_item(kerrow::disposable_ptr handle, std::string const& atom_id,
                                                        std::string const& etag, std::string const& location) {
    // Fetches with an etag queue up in arrival order, several per atom id. Without an etag there
    // is one slot per atom id, and a newer handle takes the place of the older one.
    if (!etag.empty())
        tagged_resolutions_[atom_id].push_back(resolving_item{etag, location, std::move(handle)});
    else
        plain_resolutions_[atom_id] = std::move(handle);
}

bool atom_document_content_resolver::is_resolving(std::string const& atom_id, std::string const& etag,
                                                  std::string const& location) const {
    // Without an etag the location is not compared: one pending untagged fetch for the atom id
    // counts for every location. With an etag, both etag and location must match the same item.
    if (etag.empty()) return plain_resolutions_.count(atom_id) != 0;
    auto it = tagged_resolutions_.find(atom_id);
    if (it == tagged_resolutions_.end()) return false;
    for (auto const& item : it->second)
        if (item.etag == etag && item.location == location) return true;
    return false;
}

void atom_document_content_resolver::cancel_resolving_item(std::string const& atom_id, std::string const& etag,
                                                           std::string const& location) {
    if (etag.empty()) {
        auto it = plain_resolutions_.find(atom_id);
        if (it == plain_resolutions_.end()) return;
        // The handle leaves the map before dispose() runs, so code reached from dispose() finds
        // the entry gone and may change the map without invalidating an iterator in use here.
        auto handle = std::move(it->second);
        plain_resolutions_.erase(it);
        if (handle) handle->dispose();
        return;
    }
    auto it = tagged_resolutions_.find(atom_id);
    if (it == tagged_resolutions_.end()) return;
    auto& queue = it->second;
    std::string last_etag, last_location;
    while (last_etag != etag && last_location != location && !queue.empty()) {
        resolving_item item = std::move(queue.front());
        queue.pop_front();
        if (item.handle) item.handle->dispose();
        last_etag = item.etag;
        last_location = item.location;
    }
}

// Drops every pending fetch of the atom id, tagged and untagged, and does nothing when there is
// none.
void atom_document_content_resolver::try_cancelling_content_resolving(std::string const& atom_id) {
    auto plain = plain_resolutions_.find(atom_id);
    if (plain != plain_resolutions_.end()) {
        auto handle = std::move(plain->second);
        plain_resolutions_.erase(plain);
        if (handle) handle->dispose();
    }
    auto tagged = tagged_resolutions_.find(atom_id);
    if (tagged != tagged_resolutions_.end()) {
        // The whole queue is moved out and its entry erased first, so the loop walks a local
        // container that nothing called from dispose() can alter.
        auto queue = std::move(tagged->second);
        tagged_resolutions_.erase(tagged);
        for (auto& item : queue)
            if (item.handle) item.handle->dispose();
    }
}

} // namespace kerrow::atom
