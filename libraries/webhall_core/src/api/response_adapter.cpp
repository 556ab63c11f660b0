#include "api/response_adapter.hpp"

#include "api/http_date.hpp"
#include "kerrow/http/accept.hpp"
#include "kerrow/http/reply_helpers.hpp"
#include "kerrow/os/memory_give_back.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

namespace tollary::plugin::webhall::api {

namespace asio = boost::asio;

namespace detail {

chunk_writer::chunk_writer(connection_stream& stream, std::shared_ptr<response_header> header,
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
    serializer_ = std::make_shared<bhttp::response_serializer<bhttp::empty_body, arena_fields>>(*header_);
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

namespace {

// A body kept for the next answer up to this size; a larger one is let go.
constexpr std::size_t kept_body_capacity = 64 * 1024;

} // namespace

std::shared_ptr<response_header> response_holder::make_header() {
    struct stored {
        field_arena arena; // first: it goes after the header
        response_header header{std::piecewise_construct, std::make_tuple(),
                               std::make_tuple(arena_allocator<char>(&arena))};
    };
    auto const store = std::make_shared<stored>();
    return std::shared_ptr<response_header>(store, &store->header);
}

response_holder::response_holder(std::string const& server_text, connection_stream& stream, kerrow::logger_ptr logger)
    : server_(server_text), header_(make_header()), stream_(stream), logger_(std::move(logger)) {
    while (!server_.empty() && server_.back() == ' ')
        server_.pop_back();
}

response_holder::~response_holder() { release_body(); }

// Giving back the pages of a feed of 72 MB held the loop for milliseconds.
void response_holder::release_body() {
    std::string text = body_.take();
    body_.release();
    kerrow::give_back(text);
}

void response_holder::begin(request_message const& request, int log_level) {
    omit_body_flag = false;
    permission_.reset();
    log_level_ = log_level;
    restart(request);
}

void response_holder::restart(request_message const& request) {
    abandoned_ = false;
    if (chunks_) {
        // A part held for leave to write goes with the writer.
        chunks_->allow(false);
        // The streamed answer's writer may still hold its header.
        chunks_.reset();
        header_ = make_header();
    } else {
        // The last answer's fields go all together: their arena is free
        // again from its start.
        header_->clear();
    }
    header_->result(bhttp::status::ok);
    header_->version(request.version());
    header_->set(bhttp::field::server, server_);
    header_->set(bhttp::field::date, http_date_now());
    // No Connection field is left: one is needed only where the request's
    // wish differs from its version's default.
    bool const keep = request.keep_alive();
    if (keep != (request.version() >= 11))
        header_->keep_alive(keep);
    if (body_.text().size() > kept_body_capacity)
        release_body();
    body_.clear();
    // The stream is the connection's: what a resource set on it goes.
    std::ostream& out = body_.stream();
    out.flags(std::ios_base::dec | std::ios_base::skipws);
    out.precision(6);
    out.width(0);
    out.fill(' ');
    head_.clear();
}

std::ostream& response_holder::discard_stream() {
    if (!discard_)
        discard_.emplace(boost::iostreams::null_sink());
    return *discard_;
}

detail::chunk_writer& response_holder::chunks() {
    if (!chunks_) {
        chunks_ = std::make_shared<detail::chunk_writer>(stream_, header_, logger_);
        if (permission_)
            chunks_->allow(*permission_);
    }
    return *chunks_;
}

void response_holder::allow_body_writes(bool granted) {
    permission_ = granted;
    if (chunks_)
        chunks_->allow(granted);
}

std::optional<std::string_view> response_holder::content_type_field() const {
    // An answer has a few fields: a walk beats the named look-up.
    for (auto const& f : *header_)
        if (f.name() == bhttp::field::content_type)
            return std::string_view(f.value().data(), f.value().size());
    return std::nullopt;
}

std::optional<std::array<asio::const_buffer, 2>> response_holder::serialise() {
    if (omit_body_flag) {
        if (70 <= log_level_)
            logger_->write(70, response_trace(*header_));
        append_header(head_, *header_);
        return std::array<asio::const_buffer, 2>{asio::buffer(head_), asio::const_buffer()};
    }
    if (streaming_begun())
        return std::nullopt;
    std::string_view body = body_.text();
    unsigned const code = header_->result_int();
    if ((code >= 100 && code < 200) || code == 204 || code == 304) {
        // These statuses have no body: a body written anyway is dropped.
        if (!body.empty())
            logger_->log(20, "Dropping the body of a response with status " + std::to_string(code) + "\n");
        body = {};
    }
    // Without a length or coding field of the resource's to replace, the
    // length goes out after the fields without being stored among them.
    bool stored = false;
    for (auto const& f : *header_)
        if (f.name() == bhttp::field::content_length || f.name() == bhttp::field::transfer_encoding)
            stored = true;
    length_field const length(body.size());
    if (stored)
        header_->content_length(body.size());
    length_field const* const appended = stored ? nullptr : &length;
    if (70 <= log_level_)
        logger_->write(70, response_trace(*header_, appended) + std::string(body) + "\n");
    append_header(head_, *header_, appended);
    // A small body joins the header; a large one goes beside it uncopied.
    if (body.size() <= 4096) {
        head_.append(body);
        body = {};
    }
    return std::array<asio::const_buffer, 2>{asio::buffer(head_), asio::buffer(body.data(), body.size())};
}

void response_holder::send(write_handler completion) {
    if (auto const buffers = serialise()) {
        asio::async_write(stream_, *buffers, std::move(completion));
        return;
    }
    chunks_->finish(std::move(completion));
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
        return holder_.discard_stream();
    return holder_.body_stream();
}

void http_response_adapter::body_text(std::string text) {
    if (request_.method() == bhttp::verb::head)
        omit_body();
    if (holder_.omit_body_flag)
        return;
    // What was written to the body already stays in front.
    std::string_view const written = holder_.body_text_so_far();
    if (!written.empty())
        text.insert(0, written);
    holder_.take_body(std::move(text));
}

void http_response_adapter::fail(int status, std::string const& text) {
    if (holder_.streaming_begun()) {
        holder_.abandon_stream();
        return;
    }
    // Nothing went out yet: the error answer in place of the one begun.
    holder_.restart(request_);
    kerrow::http::reply_start(*this, status, kerrow::http::mime::text_html) << text;
}

void http_response_adapter::async_write(std::string_view part, write_completion completion) {
    if (holder_.omit_body_flag) {
        asio::post(holder_.stream().get_executor(), [completion = std::move(completion)] { completion(false); });
        return;
    }
    holder_.chunks().write(part, std::move(completion));
}

} // namespace tollary::plugin::webhall::api
