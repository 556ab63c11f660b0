#pragma once

// The engine's HTTP client as the pollers see it: with credentials, each
// request to one of the authorized endpoints carries Basic authorization
// (unless it has an Authorization header already). Credentials never go
// to an endpoint that is not listed: image URIs come from entry data that
// newsroom items and HTTP clients write.

#include <memory>
#include <set>
#include <string>

#include "kerrow/protocols/http/client_interface.hpp"

namespace tollary::plugin::assetpoll_detail {

class poller_http_client : public kerrow::protocols::http::client_interface {
public:
    // `endpoints`: endpoint keys ("host" or "host:port") the credentials
    // may go to. Both credentials must be non-empty to be used.
    poller_http_client(std::shared_ptr<kerrow::protocols::http::client_interface> client, std::string const& username,
                       std::string const& password, std::set<std::string> endpoints);

    kerrow::disposable_ptr request(kerrow::protocols::http::request req,
                                   kerrow::protocols::http::http_receiver_ptr receiver) override;

    bool has_credentials() const { return !authorization_.empty(); }

private:
    std::shared_ptr<kerrow::protocols::http::client_interface> client_;
    std::string authorization_; // Base64 of "user:password", or empty
    std::set<std::string> endpoints_;
};

} // namespace tollary::plugin::assetpoll_detail
