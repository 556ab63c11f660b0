/*
 * Holds the default behaviour of HTTP resources, from method dispatch to collecting a request
 * body. terminal_resource::reply checks the method against allowed_ and calls the matching
 * handler; most handlers here refuse with 405 until a subclass overrides them. A null result means
 * that no request body is wanted, while a body_handler receives the body through data() and then
 * end(). buffered_resource uses this to gather the whole body before it calls its three-argument
 * post, put or patch.
 */
#include "kerrow/http/resource.hpp"

#include "kerrow/http/accept.hpp"
#include "kerrow/http/reply_helpers.hpp"

namespace kerrow::http {

request::~request() = default;
reply::~reply() = default;

void reply::body_text(std::string text) { body().write(text.data(), static_cast<std::streamsize>(text.size())); }

void reply::fail(int status_code, std::string const& text) { reply_start(*this, status_code, mime::text_html) << text; }
body_handler::~body_handler() = default;
resource::~resource() = default;

std::string resource::etag(request_ptr const&) { return {}; }

// Runs the synchronous etag() and passes its text or its exception to done before returning.
void resource::async_etag(request_ptr const& req, etag_done done) {
    std::string text;
    try {
        text = etag(req);
    } catch (...) {
        done({}, std::current_exception());
        return;
    }
    // Called outside the try block: if done itself throws, the catch above must not call it a
    // second time.
    done(std::move(text), nullptr);
}

body_handler_ptr terminal_resource::reply(request_ptr const& req, reply_ptr const& rep) {
    http::method const m = req->method();
    // HEAD is the GET answer without its body: allowed with GET.
    method_set const allowed = (allowed_ & GET) ? (allowed_ | HEAD) : allowed_;
    // Methods are bits, so one AND tests membership: with allowed_ equal to GET, a HEAD request
    // passes and a POST is refused.
    if (!(allowed & m)) {
        refuse(rep);
        return nullptr;
    }
    switch (m) {
    case GET: get(req, rep); return nullptr;
    case HEAD: head(req, rep); return nullptr;
    case DELETE: http_delete(req, rep); return nullptr;
    case TRACE: trace(req, rep); return nullptr;
    case OPTIONS: options(req, rep); return nullptr;
    case CONNECT: connect(req, rep); return nullptr;
    case POST: return post(req, rep);
    case PUT: return put(req, rep);
    case PATCH: return patch(req, rep);
    // A method without a handler, such as OTHER, ends here even if allowed_ contains it.
    default: refuse(rep); return nullptr;
    }
}

void terminal_resource::refuse(reply_ptr const& rep) const { not_allowed(*rep, allowed_); }

// These defaults refuse as well, so a method that is in allowed_ but not overridden still gets a
// 405 instead of an empty answer.
void terminal_resource::get(request_ptr const&, reply_ptr const& rep) { refuse(rep); }
void terminal_resource::http_delete(request_ptr const&, reply_ptr const& rep) { refuse(rep); }
void terminal_resource::trace(request_ptr const&, reply_ptr const& rep) { refuse(rep); }
void terminal_resource::options(request_ptr const&, reply_ptr const& rep) { refuse(rep); }
void terminal_resource::connect(request_ptr const&, reply_ptr const& rep) { refuse(rep); }
body_handler_ptr terminal_resource::post(request_ptr const&, reply_ptr const& rep) {
    refuse(rep);
    return nullptr;
}
body_handler_ptr terminal_resource::put(request_ptr const&, reply_ptr const& rep) {
    refuse(rep);
    return nullptr;
}
body_handler_ptr terminal_resource::patch(request_ptr const&, reply_ptr const& rep) {
    refuse(rep);
    return nullptr;
}
void terminal_resource::head(request_ptr const& req, reply_ptr const& rep) {
    // Must come before get(), which may write its body at once.
    rep->omit_body();
    get(req, rep);
}

namespace {

// Appends the body pieces to one string and passes it to the owner at end(). It keeps a plain
// reference, so the resource must outlive the handler.
class collecting_handler : public body_handler {
public:
    collecting_handler(buffered_resource& owner, method m) : owner_(owner), method_(m) {}
    void data(std::string_view piece) override { text_.append(piece); }
    void end(request_ptr const& req, reply_ptr const& rep) override {
        switch (method_) {
        case POST: owner_.post(req, rep, text_); break;
        case PUT: owner_.put(req, rep, text_); break;
        default: owner_.patch(req, rep, text_); break;
        }
    }

private:
    buffered_resource& owner_;
    method method_;
    std::string text_;
};

} // namespace

body_handler_ptr buffered_resource::collect(method m) { return std::make_unique<collecting_handler>(*this, m); }
body_handler_ptr buffered_resource::post(request_ptr const&, reply_ptr const&) { return collect(POST); }
body_handler_ptr buffered_resource::put(request_ptr const&, reply_ptr const&) { return collect(PUT); }
body_handler_ptr buffered_resource::patch(request_ptr const&, reply_ptr const&) { return collect(PATCH); }
// These overloads run after the body has arrived. An allowed method that a subclass leaves alone
// is therefore refused only then.
void buffered_resource::post(request_ptr const&, reply_ptr const& rep, std::string const&) { refuse(rep); }
void buffered_resource::put(request_ptr const&, reply_ptr const& rep, std::string const&) { refuse(rep); }
void buffered_resource::patch(request_ptr const&, reply_ptr const& rep, std::string const&) { refuse(rep); }

inline_resource::inline_resource(mime_type type) : terminal_resource(GET | HEAD), type_(std::move(type)) {}

// text_ is read per request, so text added earlier is part of the answer. HEAD also comes through
// here, by way of head().
void inline_resource::get(request_ptr const&, reply_ptr const& rep) { reply_start(*rep, 200, type_) << text_.str(); }

} // namespace kerrow::http
