#pragma once

#include "api/beast_types.hpp"
#include "kerrow/http/request.hpp"
#include "kerrow/log/logger.hpp"

#include <optional>

namespace tollary::plugin::webhall::api {

// One parsed request as the framework's request. The connection keeps the
// message alive while the adapter is used.
class webcall_adapter : public kerrow::http::request {
public:
    webcall_adapter(request_message const& message, std::string remote_address, kerrow::net::URI server_uri,
                    std::optional<kerrow::net::URI> rewrite_uri, kerrow::logger_ptr logger, std::string_view query);

    // The next request of the connection, for an adapter nobody else holds.
    void rebind(request_message const& message, std::string_view query);

    kerrow::http::method method() override;
    kerrow::net::URI base_uri() override;
    kerrow::net::URI uri() override;
    query_map const& query() override;
    kerrow::http::mime_type content_type() override;
    std::string header(std::string const& name) override;
    std::string remote_address() override;
    std::vector<kerrow::http::media_range> const& accept() override;

private:
    request_message const* message_;
    std::string remote_address_;
    kerrow::net::URI server_uri_;
    std::optional<kerrow::net::URI> rewrite_uri_;
    kerrow::logger_ptr logger_;
    kerrow::http::mime_type content_type_;
    std::string query_text_; // the target's query, still encoded
    query_map query_;
    bool query_read_ = false;
    std::vector<kerrow::http::media_range> accept_;
    bool accept_read_ = false;
    std::optional<kerrow::net::URI> base_uri_;
};

} // namespace tollary::plugin::webhall::api
