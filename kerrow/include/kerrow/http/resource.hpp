#pragma once

// Resources answer requests; a request body reaches the body handler that
// the resource returned, piece by piece.

#include "kerrow/http/method.hpp"
#include "kerrow/http/reply.hpp"
#include "kerrow/http/request.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

namespace kerrow::http {

class body_handler {
public:
    virtual ~body_handler();
    // One received piece of the body.
    virtual void data(std::string_view piece) = 0;
    // The body is complete.
    virtual void end(request_ptr const& req, reply_ptr const& rep) = 0;
};

using body_handler_ptr = std::unique_ptr<body_handler>;

class resource {
public:
    virtual ~resource();
    // The entity-tag text of the representation the request would get;
    // "" when it has none.
    virtual std::string etag(request_ptr const& req);
    // The same tag made when it is ready: `done` gets the text, or the
    // exception making it threw, at once or later and on any thread. By
    // default `etag` at once; a tag that is much work is made in pieces.
    using etag_done = std::function<void(std::string text, std::exception_ptr error)>;
    virtual void async_etag(request_ptr const& req, etag_done done);
    // Answers (or starts answering); a handler when the body is wanted.
    virtual body_handler_ptr reply(request_ptr const& req, reply_ptr const& rep) = 0;
};

using resource_ptr = std::shared_ptr<resource>;

// Routes by method; a method outside the allowed set, or one the derived
// class does not answer, gets 405 with the Allow field.
class terminal_resource : public resource {
public:
    explicit terminal_resource(method_set allowed) : allowed_(allowed) {}
    method_set allowed() const noexcept { return allowed_; }

    body_handler_ptr reply(request_ptr const& req, reply_ptr const& rep) override;

    virtual void get(request_ptr const& req, reply_ptr const& rep);
    virtual void http_delete(request_ptr const& req, reply_ptr const& rep);
    virtual void trace(request_ptr const& req, reply_ptr const& rep);
    virtual void options(request_ptr const& req, reply_ptr const& rep);
    virtual void connect(request_ptr const& req, reply_ptr const& rep);
    virtual body_handler_ptr post(request_ptr const& req, reply_ptr const& rep);
    virtual body_handler_ptr put(request_ptr const& req, reply_ptr const& rep);
    virtual body_handler_ptr patch(request_ptr const& req, reply_ptr const& rep);
    // By default the GET answer without its body.
    virtual void head(request_ptr const& req, reply_ptr const& rep);

protected:
    void refuse(reply_ptr const& rep) const;

private:
    method_set allowed_;
};

// POST, PUT and PATCH get the whole body text (the server bounds its size).
class buffered_resource : public terminal_resource {
public:
    using terminal_resource::terminal_resource;

    body_handler_ptr post(request_ptr const& req, reply_ptr const& rep) final;
    body_handler_ptr put(request_ptr const& req, reply_ptr const& rep) final;
    body_handler_ptr patch(request_ptr const& req, reply_ptr const& rep) final;

    virtual void post(request_ptr const& req, reply_ptr const& rep, std::string const& body);
    virtual void put(request_ptr const& req, reply_ptr const& rep, std::string const& body);
    virtual void patch(request_ptr const& req, reply_ptr const& rep, std::string const& body);

private:
    body_handler_ptr collect(method m);
};

// GET and HEAD serve the text written into it with its media type.
class inline_resource : public terminal_resource {
public:
    explicit inline_resource(mime_type type);
    std::ostream& stream() { return text_; }
    void get(request_ptr const& req, reply_ptr const& rep) override;

private:
    mime_type type_;
    std::ostringstream text_;
};

} // namespace kerrow::http
