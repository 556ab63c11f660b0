#include "api/http_session.hpp"
#include "api/http_date.hpp"

#include "kerrow/http/accept.hpp"
#include "kerrow/http/etag.hpp"
#include "kerrow/log/quote_for_log.hpp"
#include "kerrow/os/debugger.hpp"
#include "webhall_core/forwarded.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>

namespace tollary::plugin::webhall::api {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr std::size_t header_limit = 8192;
constexpr std::uint64_t body_limit = 1048576;
// What the read buffer holds at most. The parser needs a chunked body's
// trailer whole in it and bounds it by nothing else; without this bound a
// trailer field of 64 KiB throws out of the parser (the fields store a
// field in at most 65535 bytes) instead of failing the read.
constexpr std::size_t read_buffer_limit = header_limit;

std::string endpoint_text(loop_socket const& socket) {
    error_code ec;
    auto const ep = socket.remote_endpoint(ec);
    if (ec)
        return {};
    std::string const address = ep.address().to_string();
    return (ep.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(ep.port());
}

bool is_syntax_error(error_code ec) {
    if (ec.category() != bhttp::make_error_code(bhttp::error::bad_method).category())
        return false;
    switch (static_cast<bhttp::error>(ec.value())) {
    case bhttp::error::bad_line_ending:
    case bhttp::error::bad_method:
    case bhttp::error::bad_target:
    case bhttp::error::bad_version:
    case bhttp::error::bad_status:
    case bhttp::error::bad_reason:
    case bhttp::error::bad_field:
    case bhttp::error::bad_value:
    case bhttp::error::bad_content_length:
    case bhttp::error::bad_transfer_encoding:
    case bhttp::error::bad_chunk:
    case bhttp::error::bad_chunk_extension:
    case bhttp::error::bad_obs_fold: return true;
    default: return false;
    }
}

// The answer to a request the parser refused: 400 for its syntax (a
// trailer or chunk line past the read buffer's bound included), 431 for a
// header past its limit, 413 for a body past its bound; nothing for what
// no answer can reach (the peer gone, a time-out).
std::optional<unsigned> refusal_status(error_code ec, bool in_body) {
    if (is_syntax_error(ec))
        return 400;
    if (ec == bhttp::error::header_limit)
        return 431;
    if (ec == bhttp::error::body_limit)
        return 413;
    if (ec == bhttp::error::buffer_overflow)
        return in_body ? 400u : 431u;
    return std::nullopt;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool bad_trailer(std::string_view value) {
    std::string const text = lower_ascii(value);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view name(text.data() + start, end - start);
        while (!name.empty() && std::string_view(" \t\r\n").find(name.front()) != std::string_view::npos)
            name.remove_prefix(1);
        while (!name.empty() && std::string_view(" \t\r\n").find(name.back()) != std::string_view::npos)
            name.remove_suffix(1);
        if (name == "content-length" || name == "trailer" || name == "transfer-encoding")
            return true;
        start = end + 1;
    }
    return false;
}

// Within a handler: the text of the exception being handled (not a client
// error), as a 500 answer gives it; anything that is no std::exception too.
std::string caught_text() {
    try {
        throw;
    } catch (std::exception const& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

} // namespace

void request_fields::read(request_message const& m) {
    *this = request_fields();
    for (auto const& f : m) {
        std::optional<std::string_view>* slot = nullptr;
        switch (f.name()) {
        case bhttp::field::expect: slot = &expect; break;
        case bhttp::field::host: slot = &host; break;
        case bhttp::field::trailer: slot = &trailer; break;
        case bhttp::field::transfer_encoding: slot = &transfer_encoding; break;
        case bhttp::field::origin: slot = &origin; break;
        case bhttp::field::if_match: slot = &if_match; break;
        case bhttp::field::if_none_match: slot = &if_none_match; break;
        case bhttp::field::accept: slot = &accept; break;
        default: continue;
        }
        if (!*slot)
            *slot = std::string_view(f.value().data(), f.value().size());
    }
}

http_session::http_session(loop_socket socket, std::weak_ptr<kerrow::http::lookup_base> root,
                           server_settings const& settings)
    : stream_(std::move(socket)), deadline_timer_(stream_.get_executor()), root_(std::move(root)),
      settings_(settings) {
    settings_.root_lookup.reset();
    peer_ = endpoint_text(stream_);
    logger_ = settings_.logger->create_sublogger(peer_, -1);
    no_timeouts_ = kerrow::is_debugger_present();
    buffer_.max_size(read_buffer_limit);
    // Writes that the socket cannot take at once return rather than wait
    // (send_reply); asynchronous operations are the same either way.
    error_code ignored;
    stream_.non_blocking(true, ignored);
    holder_ = std::make_unique<response_holder>(settings_.server_text, stream_, logger_);
}

http_session::~http_session() {
    logger_->log(80, "Destructing http_session object.\n");
    close();
}

void http_session::close() {
    if (closed_)
        return;
    closed_ = true;
    logger_->log(50, "Closing connection.\n");
    error_code ec;
    stream_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
}

template <class F>
void http_session::reenter(F&& f) {
    asio::dispatch(stream_.get_executor(), std::forward<F>(f));
}

void http_session::start() { read_header(false); }

void http_session::note(std::string_view text) {
    if (logs(80))
        logger_->write(80, std::string(text));
}

void http_session::reset() {
    // Read once a request: the steps below would ask it a dozen times.
    log_level_ = logger_->get_accepted_level();
    own_response_ = false;
    parser_.reset();
    drop_request();
    handler_.reset();
    reply_.reset();
    reply_watch_.reset();
    resource_.reset();
    if (!no_timeouts_)
        expire_after(std::chrono::seconds(settings_.socket_timeout_seconds));
}

void http_session::end() {
    // Whatever the last step holds goes with it; the stream keeps no timer.
    own_response_ = false;
    handler_.reset();
    reply_.reset();
    drop_request();
    resource_.reset();
    deadline_ = clock::time_point::max();
}

void http_session::expire_after(clock::duration timeout) {
    deadline_ = clock::now() + timeout;
    if (!deadline_waiting_)
        wait_for_deadline();
}

void http_session::wait_for_deadline() {
    // One wait at a time, moved on when it ends early: a new deadline per
    // request costs no timer operation.
    deadline_waiting_ = true;
    deadline_timer_.expires_at(deadline_);
    deadline_timer_.async_wait([weak = weak_from_this()](error_code ec) {
        auto const self = weak.lock();
        if (!self)
            return;
        self->deadline_waiting_ = false;
        if (ec || self->deadline_ == clock::time_point::max())
            return;
        if (clock::now() < self->deadline_) {
            self->wait_for_deadline();
            return;
        }
        // What is under way ends, and what follows fails: as a timeout.
        self->timed_out_ = true;
        error_code ignored;
        self->stream_.close(ignored);
    });
}

error_code http_session::outcome(error_code ec) const {
    if (ec && timed_out_)
        return beast::error::timeout;
    return ec;
}

void http_session::fail(std::string const& text, error_code ec) {
    logger_->log(20, text + ": " + ec.message() + "\n");
    end();
}

http_session::done_handler http_session::step(std::string text, void (http_session::*next)()) {
    return [self = shared_from_this(), text = std::move(text), next](error_code ec) {
        if (ec) {
            self->fail(text, ec);
            return;
        }
        ((*self).*next)();
    };
}

void http_session::read_header(bool after_answer) {
    reset();
    note("Waiting for request.\n");
    parser_.emplace(std::piecewise_construct, std::make_tuple(),
                    std::make_tuple(arena_allocator<char>(&request_arena_)));
    parser_->header_limit(header_limit);
    parser_->body_limit(body_limit);
    if (buffer_.size() == 0 && !after_answer) {
        read_header_bytes();
        return;
    }
    if (buffer_.size() == 0) {
        // The peer has yet to read the answer just sent: a read now finds
        // nothing and costs a call for it. Behind the loop's other ready
        // work (the other connections' requests) the next request has
        // often come.
        asio::post(stream_.get_executor(), [self = shared_from_this()] { self->read_header_bytes(); });
        return;
    }
    // Bytes of a pipelined next request stay in the buffer; they are read
    // from the loop, as bytes from the socket are.
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->parse_header(); });
}

// The header's reads, as the library's header read does them but without
// its layers of composed operations: read, parse, and read again while the
// parser needs more.
void http_session::read_header_bytes() {
    std::size_t const size = beast::read_size(buffer_, 65536);
    if (size == 0) {
        asio::post(stream_.get_executor(),
                   [self = shared_from_this()] { self->on_header(bhttp::error::buffer_overflow); });
        return;
    }
    stream_.async_read_some(buffer_.prepare(size), [self = shared_from_this()](error_code ec, std::size_t n) {
        self->buffer_.commit(n);
        ec = self->outcome(ec);
        if (ec == asio::error::eof) {
            if (!self->parser_->got_some()) {
                self->on_header(bhttp::error::end_of_stream);
                return;
            }
            ec = {};
            self->parser_->put_eof(ec);
            self->on_header(ec);
            return;
        }
        if (ec) {
            self->on_header(ec);
            return;
        }
        self->parse_header();
    });
}

void http_session::parse_header() {
    error_code ec;
    buffer_.consume(parser_->put(buffer_.data(), ec));
    if (ec == bhttp::error::need_more || (!ec && !parser_->is_header_done())) {
        read_header_bytes();
        return;
    }
    on_header(ec);
}

void http_session::trace_request() {
    if (!logs(60))
        return;
    auto const& m = parser_->get();
    std::string out(m.method_string());
    out += " ";
    out += std::string(m.target());
    out += " HTTP/" + std::to_string(m.version() / 10) + "." + std::to_string(m.version() % 10) + "\n";
    trace_fields(out, m.base());
    logger_->write(60, out);
}

void http_session::on_header(error_code ec) {
    if (ec == bhttp::error::end_of_stream) {
        note("End of stream.\n");
        end();
        return;
    }
    if (auto const status = refusal_status(ec, false)) {
        logger_->log(20, "Read headers: " + ec.message() + "\n");
        write_status_only(*status, [self = shared_from_this()](error_code wec) {
            if (wec)
                self->fail("Write parser error response", wec);
            else
                self->end();
        });
        return;
    }
    if (ec == beast::error::timeout) {
        note("Idle connection: " + ec.message() + "\n");
        end();
        return;
    }
    if (ec) {
        fail("Read headers", ec);
        return;
    }
    trace_request();
    if (check_header())
        process();
}

bool http_session::check_header() {
    auto const& m = parser_->get();
    fields_.read(m);
    auto const& expect = fields_.expect;
    auto const& host = fields_.host;
    target_ = parse_target(std::string_view(m.target().data(), m.target().size()));
    kerrow::net::URI const& target = target_;
    std::optional<std::pair<unsigned, std::string>> refused;
    auto const& trailer = fields_.trailer;
    auto const& te = fields_.transfer_encoding;
    if (m.version() != 11 && m.version() != 10)
        refused = {400, "Unrecognized protocol version"};
    else if (m.version() == 10 && expect && *expect == "100-continue")
        refused = {400, "Header 'Expect' set to '100-continue' not valid in this HTTP protocol version"};
    else if (expect && !expect->empty() && *expect != "100-continue")
        refused = {417, "Unrecognized header 'Expect'"};
    else if (target.has_scheme() && target.get_scheme() != "http")
        refused = {400, "Unrecognized URL scheme"};
    else if (target.get_path() != "*" && (target.get_path().empty() || target.get_path().front() != '/') &&
             !(target.has_authority() && target.get_path().empty()))
        refused = {400, "The request path must be absolute"};
    else if (m.method() == bhttp::verb::unknown)
        refused = {400, "Received unknown method: " + std::string(m.method_string())};
    else if (m.version() == 11 && !host)
        refused = {400, "Missing \"Host\" header"};
    else if (host && host->empty() && !target.has_authority())
        refused = {400, "Missing \"Host\" header"};
    else if (trailer && bad_trailer(*trailer))
        refused = {400, "Invalid \"Trailer\" header"};
    else if (te && !te->empty() && *te != "chunked")
        refused = {501, "Unsupported transfer encoding."};
    if (!refused)
        return true;
    logger_->log(20, refused->second + "\n");
    write_status_only(refused->first, [self = shared_from_this()](error_code ec) {
        if (ec)
            self->fail("Write response for invalid request", ec);
        else
            self->end();
    });
    return false;
}

void http_session::process() {
    note("Processing headers.\n");
    auto const& m = parser_->get();
    if (spare_request_) {
        request_ = std::move(spare_request_);
        request_->rebind(m, target_.get_query());
    } else {
        request_ = std::make_shared<webcall_adapter>(m, peer_, settings_.base_uri, settings_.rewrite_uri, logger_,
                                                     target_.get_query());
    }
    holder_->begin(m, log_level_);
    if (spare_reply_)
        reply_ = std::move(spare_reply_);
    else
        reply_ = std::make_shared<http_response_adapter>(m, *holder_);
    reply_watch_ = reply_;
    auto root = root_.lock();
    if (!root) {
        note("Closing connection. (webhall was destroyed).\n");
        end();
        return;
    }
    std::string const path = target_.get_path().empty() ? "/" : target_.get_path();
    note("Waiting for async lookup operation.\n");
    try {
        root->async_lookup(path, request_->query(),
                           [self = shared_from_this()](kerrow::http::resource_ptr found,
                                                      std::optional<kerrow::http::client_error> error) {
                               // The lookup may answer on another thread.
                               self->reenter([self, found = std::move(found), error = std::move(error)]() mutable {
                                   self->on_lookup(std::move(found), std::move(error));
                               });
                           });
    } catch (kerrow::http::client_error const& e) {
        write_client_error(e, step("Process async lookup", &http_session::expect_continue));
    } catch (...) {
        write_text(500, "Exception caught: " + caught_text(),
                   step("Process async lookup", &http_session::expect_continue));
    }
}

void http_session::on_lookup(kerrow::http::resource_ptr found, std::optional<kerrow::http::client_error> error) {
    note("Completed async lookup operation.\n");
    resource_ = std::move(found);
    if (error) {
        write_client_error(*error, step("Process async lookup", &http_session::expect_continue));
        return;
    }
    if (!resource_) {
        note("Failed looking up resource.\n");
        write_text(404, "Resource not found: '" + request_->uri().get_path() + "'.",
                   step("Process async lookup", &http_session::expect_continue));
        return;
    }
    check_etag();
}

void http_session::check_etag() {
    note("Checking precondition with etag.\n");
    // A tag that is much work (a feed's checksum) is made in pieces on the
    // loop; the request goes on when it is ready.
    auto const called = std::make_shared<bool>(false);
    try {
        resource_->async_etag(request_, [self = shared_from_this(), called](std::string text, std::exception_ptr error) {
            *called = true;
            self->reenter([self, text = std::move(text), error]() mutable { self->on_etag(std::move(text), error); });
        });
    } catch (...) {
        // What the request's later steps threw is not the tag's failure.
        if (*called)
            throw;
        on_etag({}, std::current_exception());
    }
}

void http_session::on_etag(std::string text, std::exception_ptr error) {
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (kerrow::http::client_error const& e) {
            note("Failed creating etag.\n");
            write_client_error(e, step("Process check etag", &http_session::expect_continue));
        } catch (...) {
            write_text(500, "Exception caught: " + caught_text(),
                       step("Process check etag", &http_session::expect_continue));
        }
        return;
    }
    auto const& m = parser_->get();
    if (!text.empty()) {
        text += '_';
        text += fields_.origin.value_or("");
    }
    kerrow::http::etag const tag(text);
    bool const read = m.method() == bhttp::verb::get || m.method() == bhttp::verb::head;
    bool const show = tag.valid() && read;
    if (show)
        reply_->header("etag", tag.str());
    std::optional<unsigned> status;
    if (!tag.if_match_ok(fields_.if_match.value_or("")))
        status = 412;
    else if (!tag.if_none_match_ok(fields_.if_none_match.value_or("")))
        status = read ? 304 : 412;
    if (!status) {
        answer();
        return;
    }
    auto res = std::make_shared<bhttp::response<bhttp::string_body>>(static_cast<bhttp::status>(*status), m.version());
    res->set(bhttp::field::server, holder_->header()[bhttp::field::server]);
    res->set(bhttp::field::date, http_date_now());
    if (*status != 304) {
        res->set(bhttp::field::content_type, "text/html");
        res->body() = "412 Precondition failed";
    }
    if (show)
        res->set(bhttp::field::etag, tag.str());
    res->keep_alive(m.keep_alive());
    res->prepare_payload();
    own_response_ = true;
    write_message(res, step("Process check etag", &http_session::expect_continue));
}

void http_session::answer() {
    try {
        handler_ = resource_->reply(request_, reply_);
    } catch (kerrow::http::client_error const& e) {
        write_client_error(e, step("Process resource", &http_session::expect_continue));
        return;
    } catch (...) {
        write_text(500, "Exception caught: " + caught_text(), step("Process resource", &http_session::expect_continue));
        return;
    }
    check_accept();
}

void http_session::check_accept() {
    note("Checking content-type agaist accept header.\n");
    auto const& accept = fields_.accept;
    unsigned const code = holder_->result_code();
    auto const type = holder_->content_type_field();
    if (code >= 200 && code <= 299 && accept && !accept->empty() && type) {
        kerrow::http::mime_type parsed;
        kerrow::http::parse_mime_type(*type, parsed);
        if (kerrow::http::choose(request_->accept(), {parsed}) == 1) {
            write_text(406, "Request accept: " + std::string(*accept) + ", Reply content-type: " + std::string(*type),
                       step("Chcck accept header", &http_session::expect_continue));
            return;
        }
    }
    expect_continue();
}

void http_session::expect_continue() {
    auto const& expect = fields_.expect;
    if (expect && *expect == "100-continue") {
        if (own_response_) {
            // The body was not asked for and is not read (unless empty, the
            // connection then closes). A resource that kept the reply is
            // waited for, as after a body: until then it may still write.
            refuse_resource_writes();
            await_reply();
            return;
        }
        write_status_only(100, step("Write 100-continue", &http_session::read_body), false);
        return;
    }
    read_body();
}

void http_session::refuse_resource_writes() {
    handler_.reset();
    if (holder_)
        holder_->allow_body_writes(false);
}

void http_session::read_body() {
    if (own_response_) {
        refuse_resource_writes();
    } else {
        holder_->allow_body_writes(true);
    }
    note("Reading and processing body.\n");
    on_body({});
}

void http_session::on_body(error_code ec) {
    if (ec == bhttp::error::need_buffer)
        ec = {};
    if (ec) {
        auto const status = refusal_status(ec, true);
        if (status && reply_begun()) {
            abandon("Bad request body: " + ec.message());
            return;
        }
        if (status) {
            write_status_only(*status, [self = shared_from_this(), ec](error_code wec) {
                if (wec)
                    self->logger_->log(20, "Write parse error.: " + wec.message() + "\n");
                self->body_done(ec);
            });
            return;
        }
        body_done(ec);
        return;
    }
    if (parser_->is_done()) {
        note("Received completed body.\n");
        if (handler_) {
            try {
                handler_->end(request_, reply_);
            } catch (kerrow::http::client_error const& e) {
                if (reply_begun()) {
                    abandon("Processing the body failed: " + e.message());
                    return;
                }
                write_client_error(e, [self = shared_from_this()](error_code wec) { self->body_done(wec); });
                return;
            } catch (...) {
                std::string const what = caught_text();
                if (reply_begun()) {
                    abandon("Processing the body failed: " + what);
                    return;
                }
                write_text(500, "Exception caught: " + what,
                           [self = shared_from_this()](error_code wec) { self->body_done(wec); });
                return;
            }
        }
        note("Processed body.\n");
        body_done({});
        return;
    }
    auto& body = parser_->get().body();
    body.data = body_buffer_.data();
    body.size = body_buffer_.size();
    bhttp::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](error_code rec, std::size_t) {
        rec = self->outcome(rec);
        if (!rec || rec == bhttp::error::need_buffer) {
            std::size_t const n = self->body_buffer_.size() - self->parser_->get().body().size;
            std::string_view const piece(self->body_buffer_.data(), n);
            if (self->logger_->should_log(60))
                self->logger_->write(60, std::string(piece) + "\n");
            if (n > 0 && self->handler_ && !self->own_response_) {
                try {
                    self->handler_->data(piece);
                } catch (kerrow::http::client_error const& e) {
                    self->handler_.reset();
                    if (self->reply_begun()) {
                        self->abandon("Processing the body failed: " + e.message());
                        return;
                    }
                    self->write_client_error(e, [self](error_code wec) { self->body_done(wec); });
                    return;
                } catch (...) {
                    std::string const what = caught_text();
                    self->handler_.reset();
                    if (self->reply_begun()) {
                        self->abandon("Processing the body failed: " + what);
                        return;
                    }
                    self->write_text(500, "Exception caught: " + what,
                                     [self](error_code wec) { self->body_done(wec); });
                    return;
                }
            }
        }
        self->on_body(rec);
    });
}

bool http_session::reply_begun() const { return holder_ && holder_->streaming_begun(); }

void http_session::abandon(std::string const& text) {
    // A streamed reply is under way: an error reply now would land inside
    // its body. Ending the connection is the only answer the client can read.
    logger_->log(20, text + "; the reply had begun, closing the connection.\n");
    close();
    end();
}

void http_session::body_done(error_code ec) {
    if (ec) {
        fail("Read and process body", ec);
        return;
    }
    await_reply();
}

void http_session::drop_request() {
    // Kept for the next request when the resource kept none of it.
    if (request_.use_count() == 1)
        spare_request_ = std::move(request_);
    request_.reset();
}

void http_session::await_reply() {
    drop_request();
    if (reply_.use_count() == 1) {
        // Nothing kept the reply: it is complete, and this is the loop. The
        // object serves the next request.
        spare_reply_ = std::move(reply_);
        reply_watch_.reset();
        note("Completed async resource operation.\n");
        send_reply();
        return;
    }
    // The resource may keep the reply; its last holder, on any thread,
    // lets the session go on through the executor.
    reply_->release_action = [self = shared_from_this()] {
        asio::post(self->stream_.get_executor(), [self] {
            if (!self->reply_watch_.expired())
                return;
            self->note("Completed async resource operation.\n");
            self->send_reply();
        });
    };
    std::shared_ptr<http_response_adapter> last = std::move(reply_);
    reply_watch_ = last;
    bool const kept = last.use_count() > 1;
    if (kept)
        note("Waiting for async resource operation.\n");
    last.reset();
}

void http_session::send_reply() {
    if (own_response_) {
        keep_alive();
        return;
    }
    if (holder_->stream_abandoned()) {
        // Its work failed after its body began: without the last chunk the
        // client reads the answer as incomplete.
        abandon("The streamed answer ended early");
        return;
    }
    if (holder_->result_code() == 500)
        log_server_error(holder_->body_text_so_far());
    // Made only for a write that completes later: an answer the socket
    // takes at once holds no reference to the session.
    auto done = [this] {
        return [self = shared_from_this()](error_code ec, std::size_t) {
            ec = self->outcome(ec);
            if (ec) {
                self->fail("Write response", ec);
                return;
            }
            self->keep_alive();
        };
    };
    if (auto buffers = holder_->serialise()) {
        // The socket takes a small answer at once: the next request is
        // read without a completion going through the loop first. What it
        // does not take goes out as any write does. At most a block is
        // offered at once: a send of a body of megabytes is milliseconds
        // of copying with every other client of the loop waiting.
        constexpr std::size_t at_once = 65536;
        std::array<asio::const_buffer, 2> first = *buffers;
        std::size_t room = at_once;
        for (auto& b : first) {
            b = asio::buffer(b, room);
            room -= b.size();
        }
        error_code ec;
        // One buffer (a body joined to its header) goes out by a plain
        // send rather than a gathered one.
        std::size_t written = first[1].size() == 0 ? stream_.write_some(first[0], ec) : stream_.write_some(first, ec);
        if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
            done()(ec, 0);
            return;
        }
        if (ec)
            written = 0;
        for (auto& b : *buffers) {
            std::size_t const n = std::min(written, b.size());
            b += n;
            written -= n;
        }
        if (asio::buffer_size(*buffers) == 0) {
            keep_alive();
            return;
        }
        // The rest in sends of a quarter megabyte (Asio's own is 64 KiB):
        // a few more milliseconds of a large body each turn of the loop,
        // each well under one.
        asio::async_write(
            stream_, *buffers,
            [](error_code const& ec, std::size_t) -> std::size_t { return ec ? 0 : 256 * 1024; }, done());
        return;
    }
    holder_->send(done());
}

void http_session::keep_alive() {
    // A body that was never read would be taken for the next request.
    if (parser_->keep_alive() && parser_->is_done()) {
        read_header(true);
        return;
    }
    note("Closing connection. (not keep_alive).\n");
    end();
}

template <class Message>
void http_session::write_message(std::shared_ptr<Message> message, done_handler then) {
    name_status(*message);
    if (logger_->should_log(70)) {
        std::string trace = response_trace(message->base());
        if constexpr (std::is_same_v<typename Message::body_type, bhttp::string_body>)
            trace += message->body() + "\n";
        logger_->write(70, trace);
    }
    bhttp::async_write(stream_, *message,
                       [this, message, then = std::move(then)](error_code ec, std::size_t) { then(outcome(ec)); });
}

void http_session::write_status_only(unsigned status, done_handler then, bool own) {
    if (own)
        own_response_ = true;
    unsigned const version = parser_ && parser_->is_header_done() ? parser_->get().version() : 11;
    auto res = std::make_shared<bhttp::response<bhttp::empty_body>>(static_cast<bhttp::status>(status), version);
    std::string server = settings_.server_text;
    while (!server.empty() && server.back() == ' ')
        server.pop_back();
    res->set(bhttp::field::server, server);
    if (status >= 200)
        res->set(bhttp::field::date, http_date_now());
    // A final answer of its own is a refusal, after which the connection
    // closes (the rest of the request is never read): it says so.
    res->keep_alive(status == 100 && parser_ && parser_->is_header_done() && parser_->get().keep_alive());
    if (status == 100) {
        // Interim: header only, nothing about the connection.
        auto sr = std::make_shared<bhttp::response_serializer<bhttp::empty_body>>(*res);
        if (logger_->should_log(70))
            logger_->write(70, response_trace(res->base()));
        bhttp::async_write_header(stream_, *sr,
                                  [this, res, sr, then = std::move(then)](error_code ec, std::size_t) {
                                      then(outcome(ec));
                                  });
        return;
    }
    write_message(res, std::move(then));
}

void http_session::log_server_error(std::string_view text) {
    if (!logger_->should_log(20))
        return;
    auto const& m = parser_->get();
    std::string_view const target(m.target().data(), m.target().size());
    // The first line of the text, as much as a log line takes.
    text = text.substr(0, std::min(text.find('\n'), std::size_t(1000)));
    logger_->write(20, std::string(m.method_string()) + " " +
                           kerrow::escaped_for_log(target, kerrow::log_escape::text) + " answered 500: " +
                           kerrow::escaped_for_log(text, kerrow::log_escape::text) + "\n");
}

void http_session::write_text(unsigned status, std::string body, done_handler then) {
    own_response_ = true;
    if (status == 500)
        log_server_error(body);
    auto const& m = parser_->get();
    auto res = std::make_shared<bhttp::response<bhttp::string_body>>(static_cast<bhttp::status>(status), m.version());
    std::string server = settings_.server_text;
    while (!server.empty() && server.back() == ' ')
        server.pop_back();
    res->set(bhttp::field::server, server);
    res->set(bhttp::field::date, http_date_now());
    res->set(bhttp::field::content_type, "text/html");
    res->keep_alive(m.keep_alive());
    res->body() = std::move(body);
    res->prepare_payload();
    write_message(res, std::move(then));
}

void http_session::write_client_error(kerrow::http::client_error const& e, done_handler then) {
    unsigned status = 500;
    std::string_view const code = e.code();
    unsigned parsed = 0;
    auto const [end, err] = std::from_chars(code.data(), code.data() + code.size(), parsed);
    if (err == std::errc() && end == code.data() + code.size() && parsed >= 100 && parsed <= 999)
        status = parsed;
    write_text(status, e.message(), std::move(then));
}

} // namespace tollary::plugin::webhall::api
