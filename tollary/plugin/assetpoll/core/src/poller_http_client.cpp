/*
 * Wraps another HTTP client and adds a Basic Authorization header to requests bound for listed
 * endpoints. The encoded pair is built once, at construction, and stays empty unless both user
 * name and password are given.
 */
#include "assetpoll/poller_http_client.hpp"

#include <utility>

#include "assetpoll/poll_manager.hpp"
#include "kerrow/core/base64.hpp"

namespace tollary::plugin::assetpoll_detail {

poller_http_client::poller_http_client(std::shared_ptr<kerrow::protocols::http::client_interface> client,
                                       std::string const& username, std::string const& password,
                                       std::set<std::string> endpoints)
    : client_(std::move(client)), endpoints_(std::move(endpoints)) {
    if (!username.empty() && !password.empty()) authorization_ = kerrow::b64encode(username + ":" + password);
}

kerrow::disposable_ptr poller_http_client::request(kerrow::protocols::http::request req,
                                                   kerrow::protocols::http::http_receiver_ptr receiver) {
    // A header set by the caller wins. Endpoints include the port: listing a host with 8080 does
    // not cover it without one.
    if (!authorization_.empty() && req.headers.find("Authorization") == req.headers.end() &&
        endpoints_.count(endpoint_key(req.uri)) != 0)
        req.headers.insert("Authorization", "Basic " + authorization_);
    return client_->request(std::move(req), std::move(receiver));
}

} // namespace tollary::plugin::assetpoll_detail
