#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "kerrow/protocols/http/client_interface.hpp"
#include "kerrow/time/time.hpp"

namespace kerrow {
class curl_core;
}

namespace kerrow::protocols::http {

class client_impl;

// The most a response may hold, its header block and body together: a
// server that sends more (or announces more in Content-Length) ends its
// transfer with response_too_large_text, so an endless reply cannot eat
// the process's memory.
inline constexpr std::size_t max_response_bytes = std::size_t(256) << 20;
inline constexpr char const* response_too_large_text =
    "HTTP response too large: more than 268435456 bytes (256 MiB); the transfer was ended.";
// A header line of the response longer than libcurl takes (100 KiB): the
// transfer ends, and libcurl itself would only say "Out of memory".
inline constexpr char const* response_header_too_large_text =
    "HTTP response header too large: a header line of more than 102400 bytes (100 KiB); the transfer was ended.";

// The asynchronous HTTP client over libcurl: requests run on a shared
// curl_core, start at once or wait (oldest first) while the connection
// limits are reached, and reuse the libcurl handles of successful
// requests. Copies share one set of settings, queue and limits.
//
// Outcomes: on_response (any HTTP status) and on_error run on a thread of
// the core's io_context; on_cancelled runs on the thread that disposes.
// No receiver call is made while a lock of the client is held, so a
// receiver may call request or dispose, and may release the last copy of
// the client. After the last copy is released, no receiver call follows.
//
// Only http and https are spoken, also across redirects; TLS peers are
// verified. A response over max_response_bytes is a failure (on_error). Header fields with CR, LF or NUL in name or value, and methods
// that are no HTTP token, are refused: request() throws http_error.
class client : public client_interface {
public:
    explicit client(std::shared_ptr<curl_core> core);
    client(client const& other);
    client& operator=(client const& other);
    client(client&& other) noexcept;
    client& operator=(client&& other) noexcept;
    ~client() override;

    disposable_ptr request(http::request req, http_receiver_ptr receiver) override;

    // These apply at once to running and waiting requests (default: follow,
    // at most 5 redirections, libcurl's debug text logged at level 95;
    // verbose(true) silences it).
    void follow_redirect(bool follow);
    void max_redirects(int count);
    void verbose(bool quiet);
    // 0: no limit. Tested when a request asks to start.
    void active_connections_limit(std::uint64_t limit);
    void active_connections_per_host_limit(std::uint64_t limit);
    // Connect and whole-transfer time-out of requests made later (0: none).
    void set_timeout(kerrow::time span);
    void set_timeout(kerrow::timedelta span);

private:
    std::shared_ptr<client_impl> impl_;
};

} // namespace kerrow::protocols::http
