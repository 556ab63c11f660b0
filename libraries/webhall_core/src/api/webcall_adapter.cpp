#include "api/webcall_adapter.hpp"

#include "kerrow/http/accept.hpp"
#include "webhall_core/forwarded.hpp"

namespace tollary::plugin::webhall::api {

webcall_adapter::webcall_adapter(request_message const& message, std::string remote_address,
                                 kerrow::net::URI server_uri, std::optional<kerrow::net::URI> rewrite_uri,
                                 kerrow::logger_ptr logger, std::string_view query)
    : message_(&message), remote_address_(std::move(remote_address)), server_uri_(std::move(server_uri)),
      rewrite_uri_(std::move(rewrite_uri)), logger_(std::move(logger)), query_text_(query) {}

void webcall_adapter::rebind(request_message const& message, std::string_view query) {
    message_ = &message;
    // What the last request read goes; what it never read is empty still.
    if (!content_type_.empty())
        content_type_ = kerrow::http::mime_type();
    query_text_.assign(query);
    if (query_read_) {
        query_.clear();
        query_read_ = false;
    }
    if (accept_read_) {
        accept_.clear();
        accept_read_ = false;
    }
    base_uri_.reset();
}

kerrow::http::method webcall_adapter::method() {
    auto const m = message_->method_string();
    return kerrow::http::method_from_text(std::string_view(m.data(), m.size()));
}

kerrow::net::URI webcall_adapter::base_uri() {
    if (base_uri_)
        return *base_uri_;
    base_uri_fields fields;
    fields.target = std::string(message_->target());
    for (auto const& f : *message_) {
        std::string value(f.value());
        auto const name = f.name_string();
        if (beast::iequals(name, "host")) {
            if (!fields.host)
                fields.host = value;
        } else if (beast::iequals(name, "x-forwarded-proto")) {
            if (!fields.x_forwarded_proto)
                fields.x_forwarded_proto = value;
        } else if (beast::iequals(name, "x-forwarded-host")) {
            if (!fields.x_forwarded_host)
                fields.x_forwarded_host = value;
        } else if (beast::iequals(name, "x-forwarded-prefix")) {
            fields.x_forwarded_prefix.push_back(value);
        } else if (beast::iequals(name, "forwarded")) {
            fields.forwarded.push_back(value);
        }
    }
    base_uri_ = compute_base_uri(fields, server_uri_, rewrite_uri_, logger_);
    return *base_uri_;
}

kerrow::net::URI webcall_adapter::uri() { return compute_request_uri(std::string(message_->target()), base_uri()); }

kerrow::http::request::query_map const& webcall_adapter::query() {
    if (!query_read_) {
        query_read_ = true;
        query_ = kerrow::net::get_query_map(query_text_);
    }
    return query_;
}

kerrow::http::mime_type webcall_adapter::content_type() {
    if (content_type_.empty()) {
        auto const it = message_->find(bhttp::field::content_type);
        if (it != message_->end())
            kerrow::http::parse_mime_type(std::string_view(it->value().data(), it->value().size()), content_type_);
    }
    return content_type_;
}

std::string webcall_adapter::header(std::string const& name) {
    auto const it = message_->find(name);
    return it == message_->end() ? std::string() : std::string(it->value());
}

std::string webcall_adapter::remote_address() { return remote_address_; }

std::vector<kerrow::http::media_range> const& webcall_adapter::accept() {
    if (!accept_read_) {
        accept_read_ = true;
        auto const it = message_->find(bhttp::field::accept);
        if (it != message_->end())
            accept_ = kerrow::http::parse_accept_string(std::string_view(it->value().data(), it->value().size()));
    }
    return accept_;
}

} // namespace tollary::plugin::webhall::api
