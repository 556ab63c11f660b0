#pragma once

// What a resource sets and writes to answer one request. The reply is
// complete when its last shared reference goes: a resource that answers
// later keeps a reference until it is done.

#include "kerrow/net/mime_type.hpp"
#include "kerrow/net/uri_reference.hpp"

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace kerrow::http {

class reply {
public:
    // failed: the part did not reach the peer (and no later part will).
    using write_completion = std::function<void(bool failed)>;

    virtual ~reply();
    // std::invalid_argument "invalid status-code" above 999.
    virtual void status(int code) = 0;
    virtual void location(net::URI const& uri) = 0;
    virtual void content_type(mime_type const& type) = 0;
    // Replaces every field of that name (any case).
    virtual void header(std::string const& name, std::string const& value) = 0;
    // The stream of a buffered body, sent whole with Content-Length.
    virtual std::ostream& body() = 0;
    // The whole buffered body at once, taken over without a copy where the
    // reply can (a feed of megabytes); here written to body().
    virtual void body_text(std::string text);
    // Sends one part of a streamed body (chunked). The bytes must stay
    // valid until the completion runs; write the next part only then.
    virtual void async_write(std::string_view part, write_completion completion) = 0;
    // A hint that buffered output may go out; replies here do nothing.
    virtual void flush() = 0;
    // The reply goes out as header only.
    virtual void omit_body() = 0;
    // The answer this reply was to give cannot be given whole (the work
    // making it failed or ended early). Before any of its body went out it
    // becomes `status` with `text` (text/html) in place of the fields and
    // the body set for it so far; once a streamed body began, the
    // connection is closed without the body's last chunk, which HTTP/1.1
    // clients read as an incomplete message, never as a whole one. Here:
    // the status, the type and the text written after what was written.
    virtual void fail(int status, std::string const& text);
};

using reply_ptr = std::shared_ptr<reply>;

} // namespace kerrow::http
