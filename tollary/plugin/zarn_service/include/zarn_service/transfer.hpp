#pragma once

// One HTTP GET of the client-product service, run from a stackful coroutine
// on the service's curl core: make_request builds it, perform_request runs
// it and resumes the coroutine through the coroutine's own executor with
// libcurl's result as an error code in curl_category. An HTTP error status
// is no failure here: the caller reads curl::easy::response_code.
//
// Every transfer connects within 30 s, ends when less than 1 byte/s flows
// for 60 s (CURLE_OPERATION_TIMEDOUT), follows at most 30 redirects
// (CURLE_TOO_MANY_REDIRECTS), speaks only http and https (also across
// redirects) and stops past 256 MiB of body (CURLE_WRITE_ERROR), so that a
// silent, endless or looping server never holds a transfer for ever.

#include "coro/yield.hpp"

#include "kerrow/curl/easy.hpp"

#include <curl/curl.h>

#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace kerrow {
class curl_core;
}

namespace tollary::plugin::quenby {

// libcurl result codes as error codes: name "curl", libcurl's texts.
boost::system::error_category const& curl_category() noexcept;
boost::system::error_code make_error_code(CURLcode code) noexcept;

// The two halves of one transfer; the write function holds the body too.
struct curl_transfer {
    std::shared_ptr<std::string> body;
    std::shared_ptr<curl::easy> handle;
};

// The bounds put on every transfer (see above). Tests shorten them.
struct transfer_limits {
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    long low_speed_bytes_per_second = 1;
    std::chrono::seconds low_speed_time{60};
    long max_redirects = 30;
    std::size_t max_body_bytes = std::size_t(256) << 20;
};
transfer_limits current_transfer_limits();
// For tests; applies to transfers made afterwards.
void set_transfer_limits(transfer_limits const& limits);

// A GET of `url` with the user agent "qtol/zarn_handler", redirects
// followed; `insecure` switches TLS peer and host verification off. Throws
// curl::easy_exception when libcurl refuses the handle or an option.
curl_transfer make_request(std::string const& url, bool insecure);

// Runs the transfer to its end; pass yield[ec] to get the result in ec
// (0 when the transfer completed at the HTTP level). Every step of the
// coroutine must go through a serializer handler or another executor of
// its own: the completion posts the coroutine's resumption to it, where the
// handle is taken out of the core. When that resumption is dropped (the
// handler shut down, the serializer gone) nothing is resumed or logged and
// the handle stays with the core until the core goes. A coroutine still
// waiting when the core is destroyed is destroyed with it.
void perform_request(std::shared_ptr<kerrow::curl_core> const& core, std::shared_ptr<curl::easy> const& handle,
                     coro::yield_context const& yield);

} // namespace tollary::plugin::quenby
