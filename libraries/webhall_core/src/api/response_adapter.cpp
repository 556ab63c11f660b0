#include "api/response_adapter.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <stdexcept>

namespace tollary::plugin::webhall::api {

namespace asio = boost::asio;

namespace detail {

chunk_writer::chunk_writer(beast::tcp_stream& stream, std::shared_ptr<response_header> header,
                           kerrow::logger_ptr logger)
    : stream_(stream), header_(std::move(header)), logger_(std::move(logger)) {}

void chunk_writer::post(kerrow::http::reply::write_completion completion, bool failed) {
    if (completion)
        asio::post(stream_.get_executor(), [completion = std::move(completion), failed] { completion(failed); });
}

void chunk_writer::write(std::string_view part, kerrow::http::reply::write_completion completion) {
    if (error_ || permission_ == permission::refused) {
        post(std::move(completion), true);
        return;
    }
    if (part.empty()) {
        post(std::move(completion), false);
        return;
    }
    if (permission_ == permission::undecided) {
        held_ = true;
        held_part_ = part;
        held_completion_ = std::move(completion);
        return;
    }
    if (!header_written_)
        write_header_then(part, std::move(completion));
    else
        write_chunk(part, std::move(completion));
}

void chunk_writer::allow(bool granted) {
    permission_ = granted ? permission::granted : permission::refused;
    if (!held_)
        return;
    held_ = false;
    auto completion = std::move(held_completion_);
    held_completion_ = nullptr;
    if (granted)
        write(held_part_, std::move(completion));
}

void chunk_writer::write_header_then(std::string_view part, kerrow::http::reply::write_completion completion) {
    header_written_ = true;
    writing_ = true;
    header_->chunked(true);
    name_status(*header_);
    if (logger_->should_log(70))
        logger_->write(70, response_trace(*header_));
    serializer_ = std::make_shared<bhttp::response_serializer<bhttp::empty_body>>(*header_);
    bhttp::async_write_header(stream_, *serializer_,
                              [self = shared_from_this(), part, completion = std::move(completion)](
                                  boost::system::error_code ec, std::size_t) mutable {
                                  if (ec) {
                                      self->after_write(ec, std::move(completion));
                                      return;
                                  }
                                  self->writing_ = false;
                                  self->write_chunk(part, std::move(completion));
                              });
}

void chunk_writer::write_chunk(std::string_view part, kerrow::http::reply::write_completion completion) {
    writing_ = true;
    if (logger_->should_log(70))
        logger_->write(70, std::string(part) + "\n");
    asio::async_write(stream_, bhttp::make_chunk(asio::const_buffer(part.data(), part.size())),
                      [self = shared_from_this(), completion = std::move(completion)](boost::system::error_code ec,
                                                                                       std::size_t) mutable {
                          self->after_write(ec, std::move(completion));
                      });
}

void chunk_writer::after_write(boost::system::error_code ec, kerrow::http::reply::write_completion completion) {
    writing_ = false;
    if (ec && !error_)
        error_ = ec;
    if (completion)
        completion(bool(ec));
    if (finish_) {
        auto f = std::move(finish_);
        finish_ = nullptr;
        finish(std::move(f));
    }
}

void chunk_writer::finish(write_handler completion) {
    if (writing_) {
        finish_ = std::move(completion);
        return;
    }
    if (error_) {
        completion(error_, 0);
        return;
    }
    if (logger_->should_log(70))
        logger_->write(70, "\n(last chunked)\n\n");
    asio::async_write(stream_, bhttp::make_chunk_last(),
                      [self = shared_from_this(), completion = std::move(completion)](boost::system::error_code ec,
                                                                                       std::size_t n) {
                          completion(ec, n);
                      });
}

} // namespace detail

response_holder::response_holder(request_message const& request, std::string const& server_text,
                                 beast::tcp_stream& stream, kerrow::logger_ptr logger)
    : request_(request), header_(std::make_shared<response_header>()), stream_(stream), logger_(std::move(logger)) {
    header_->result(bhttp::status::ok);
    header_->version(request.version());
    std::string server = server_text;
    while (!server.empty() && server.back() == ' ')
        server.pop_back();
    header_->set(bhttp::field::server, server);
    header_->keep_alive(request.keep_alive());
    chunks_ = std::make_shared<detail::chunk_writer>(stream_, header_, logger_);
}

std::optional<std::string> response_holder::content_type_field() const {
    auto const it = header_->find(bhttp::field::content_type);
    if (it == header_->end())
        return std::nullopt;
    return std::string(it->value());
}

void response_holder::send(write_handler completion) {
    if (omit_body_flag) {
        name_status(*header_);
        if (logger_->should_log(70))
            logger_->write(70, response_trace(*header_));
        auto res = header_;
        auto sr = std::make_shared<bhttp::response_serializer<bhttp::empty_body>>(*res);
        bhttp::async_write_header(stream_, *sr,
                                  [res, sr, completion = std::move(completion)](boost::system::error_code ec,
                                                                                std::size_t n) { completion(ec, n); });
        return;
    }
    if (chunks_->header_written()) {
        chunks_->finish(std::move(completion));
        return;
    }
    auto res = std::make_shared<bhttp::response<bhttp::string_body>>(std::move(header_->base()));
    res->body() = body_buffer.str();
    unsigned const code = res->result_int();
    if ((code >= 100 && code < 200) || code == 204 || code == 304) {
        // These statuses have no body: a body written anyway is dropped.
        if (!res->body().empty())
            logger_->log(20, "Dropping the body of a response with status " + std::to_string(code) + "\n");
        res->body().clear();
    }
    res->prepare_payload();
    name_status(*res);
    if (logger_->should_log(70))
        logger_->write(70, response_trace(res->base()) + res->body() + "\n");
    bhttp::async_write(stream_, *res, [res, completion = std::move(completion)](boost::system::error_code ec,
                                                                                std::size_t n) { completion(ec, n); });
}

http_response_adapter::http_response_adapter(request_message const& request, response_holder& holder)
    : request_(request), holder_(holder) {}

http_response_adapter::~http_response_adapter() {
    if (release_action)
        release_action();
}

void http_response_adapter::status(int code) {
    if (code < 0 || code > 999)
        throw std::invalid_argument("invalid status-code");
    holder_.header().result(static_cast<unsigned>(code));
}

void http_response_adapter::location(kerrow::net::URI const& uri) {
    holder_.header().set(bhttp::field::location, uri.string());
}

void http_response_adapter::content_type(kerrow::http::mime_type const& type) {
    holder_.header().set(bhttp::field::content_type, kerrow::http::to_string(type));
}

void http_response_adapter::header(std::string const& name, std::string const& value) {
    // Known names go out in their usual spelling ("etag" as "ETag").
    bhttp::field const known = bhttp::string_to_field(name);
    if (known != bhttp::field::unknown)
        holder_.header().set(known, value);
    else
        holder_.header().set(name, value);
}

std::ostream& http_response_adapter::body() {
    if (request_.method() == bhttp::verb::head)
        omit_body();
    if (holder_.omit_body_flag)
        return holder_.discard;
    return holder_.body_buffer;
}

void http_response_adapter::async_write(std::string_view part, write_completion completion) {
    if (holder_.omit_body_flag) {
        asio::post(holder_.stream().get_executor(), [completion = std::move(completion)] { completion(false); });
        return;
    }
    holder_.chunks()->write(part, std::move(completion));
}

} // namespace tollary::plugin::webhall::api
