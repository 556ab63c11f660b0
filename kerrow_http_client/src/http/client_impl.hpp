#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "kerrow/core/disposable.hpp"
#include "kerrow/curl/easy.hpp"
#include "kerrow/curl_core.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/protocols/http/receiver.hpp"
#include "kerrow/protocols/http/request.hpp"

namespace kerrow::protocols::http {

class client_impl;
class curl_disposable;

// Gathers the header block and body of the last response of a transfer,
// together at most max_response_bytes: past that it takes nothing more,
// which makes libcurl end the transfer, and `too_large` tells why.
class curl_data_handler {
public:
    std::size_t write_header(char* data, std::size_t size, std::size_t count);
    std::size_t write_body(char* data, std::size_t size, std::size_t count);

    std::string body;
    std::string header;
    bool header_complete = false;
    bool too_large = false;

private:
    bool fits(std::size_t more);
};

// One reusable request slot: a libcurl handle with its data handler, and
// the receiver of the request it currently carries.
class scoped_curl_http_client {
public:
    // A fresh libcurl handle set up with the defaults; curl::easy_exception
    // when libcurl refuses.
    scoped_curl_http_client();

    void apply_timeout(std::int32_t ms);
    void apply_verbose(bool quiet);
    void apply_follow_redirect(bool follow);
    void apply_max_redirects(std::int32_t count);
    void set_request(http::request const& req, http_receiver_ptr receiver);
    void reset_for_reuse();

    std::shared_ptr<curl_data_handler> data;
    http_receiver_ptr receiver;
    logger_ptr logger;
    std::shared_ptr<curl::easy> easy;
    std::string host;
    std::weak_ptr<curl_disposable> disposable;

private:
    enum class trace { none, quiet, logged };
    trace trace_ = trace::none;
};

using slot_ptr = std::shared_ptr<scoped_curl_http_client>;

// Lives from construction of the client until its destruction. The mutex
// is recursive: a receiver may release the last client from inside a
// delivery, which runs with this mutex held.
struct alive_token {
    bool alive = true;
    std::recursive_mutex mutex;
};

class client_impl : public std::enable_shared_from_this<client_impl> {
public:
    explicit client_impl(std::shared_ptr<curl_core> core_);
    ~client_impl();

    disposable_ptr request(http::request req, http_receiver_ptr receiver);
    void cancel(std::shared_ptr<curl::easy> const& easy);

    void set_follow_redirect(bool value);
    void set_max_redirects(std::int32_t value);
    void set_verbose(bool value);
    void set_active_connections_limit(std::uint64_t value);
    void set_active_connections_per_host_limit(std::uint64_t value);
    void set_timeout_ms(std::int32_t value);

    // The completion of a transfer started by this client.
    void on_transfer_done(std::shared_ptr<alive_token> const& token, curl::easy& easy, CURLcode code);

private:
    slot_ptr take_handle();
    bool can_start(std::string const& host);
    void submit(slot_ptr const& slot);
    void start_transfer(slot_ptr const& slot);
    void remove_running(CURL* handle);
    void admit_queued();
    template <class F> void for_each_open_slot(F const& f);

    // A waiting request and its place in the order of arrival.
    struct waiting_slot {
        std::uint64_t order;
        slot_ptr slot;
    };

    std::map<CURL*, slot_ptr> running_;
    // Waiting requests by host, oldest first. Admission takes them oldest
    // first across all hosts, as one queue would, without walking past the
    // requests of hosts that are at their limit.
    std::map<std::string, std::deque<waiting_slot>> waiting_;
    std::uint64_t next_order_ = 0;
    std::size_t waiting_count_ = 0;
    std::deque<slot_ptr> pool_; // most recently returned at the back
    std::shared_ptr<curl_core> core_;
    bool follow_redirect_ = true;
    std::int32_t max_redirects_ = 5;
    bool verbose_ = false;
    std::uint64_t active_connections_limit_ = 0;
    std::uint64_t active_connections_per_host_limit_ = 0;
    std::map<std::string, std::uint64_t> per_host_;
    std::int32_t timeout_ = 0;
    std::shared_ptr<alive_token> token_;
    std::mutex lock_;
};

// The handle a request returns; dispose() cancels the request.
class curl_disposable : public disposable_interface {
public:
    curl_disposable(std::shared_ptr<curl::easy> easy, std::weak_ptr<client_impl> client, logger_ptr logger);
    void dispose() override;
    ~curl_disposable() override;

    std::shared_ptr<curl::easy> easy;
    std::weak_ptr<client_impl> client;
    logger_ptr logger;
    std::atomic<bool> pending{true};
};

// Writes libcurl's debug text at level 95 with the prefix of its kind;
// secrets in header lines show as "<redacted>", TLS data is never written.
int log_curl_debug(logger_ptr const& logger, curl::easy& easy, curl_infotype type, std::string const& text);

// Refuses (http_error) what would change the wire form of a request: CR,
// LF or NUL in a header field, a method that is no token.
void check_request(http::request const& req);

} // namespace kerrow::protocols::http
