/*
 * Runs HTTP requests through a shared curl core, under limits on how many transfers are active in
 * total and per host. A request takes a slot, from the pool or new, and either starts at once or
 * waits in its host's queue; whenever a running slot finishes or is cancelled, the queues are
 * tried again. The core's completion goes through transfer_done, which enters the client only
 * while the alive token says it still exists, and the outcome is then handed to the receiver. One
 * lock guards slots, queues and settings, and it is released before a receiver is called, so a
 * receiver may issue or dispose requests from inside its callbacks.
 */
#include "kerrow/protocols/http/client.hpp"

#include <algorithm>
#include <limits>
#include <queue>
#include <vector>

#include "http/client_impl.hpp"
#include "kerrow/curl/errors.hpp"
#include "kerrow/protocols/http/http_error.hpp"
#include "kerrow/protocols/http/message_parsing.hpp"

namespace kerrow::protocols::http {

client_interface::~client_interface() = default;

namespace {

constexpr char const* queued_cancel_text = "Queued HTTP request cancelled by dispose().";
constexpr char const* running_cancel_text = "Initiated HTTP request cancelled by dispose().";

template <class... Parts> void log_error(logger_base& logger, Parts const&... parts) {
    // Checked first, so nothing is formatted for a message the logger would drop.
    if (!logger.should_log(20)) return;
    auto line = logger.stream(20);
    (line << ... << parts);
}

// Runs one receiver operation; what it throws is logged, never passed on
// into the event loop or to the disposing caller.
template <class F> void guarded(logger_base& logger, F const& f) {
    try {
        f();
    } catch (std::exception const& e) {
        log_error(logger, "Exception in HTTP receiver: ", e.what(), "\n");
    } catch (...) {
        log_error(logger, "Unknown exception in HTTP receiver.\n");
    }
}

// The response from the gathered header block: the status line, then the
// fields up to the first empty line (trailers after it are not fields).
response make_response(curl_data_handler& data) {
    response r;
    // The buffers are cleared after the move because a moved-from string has no guaranteed
    // content, and the slot's data is used again for the next request.
    r.body = std::move(data.body);
    data.body.clear();
    std::string header = std::move(data.header);
    data.header.clear();
    data.header_complete = false;

    std::string_view rest = header;
    bool first = true;
    while (!rest.empty()) {
        // With no newline left, end is npos: the line is then the whole rest, and the loop ends
        // after it. For "HTTP/1.1 200 OK\r\nA: b\r\n\r\n" the passes see the status line, "A: b"
        // and an empty line, which stops the loop.
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == rest.npos ? rest.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (first) {
            buffer_range version, code, reason;
            kerrow::http::parse_start_line(line, version, code, reason);
            r.version = version.str();
            r.status_code = code.str();
            r.reason = reason.str();
            first = false;
            continue;
        }
        if (line.empty()) break;
        kerrow::http::process_the_header_line(line, r.headers);
    }
    // Still true only when the header block was empty. The throw reaches on_transfer_done, which
    // turns it into an on_error call.
    if (first) throw kerrow::http::http_error("Empty HTTP response header.");
    return r;
}

// The completion the client gives to the core. It holds the client only
// through the alive token; when the client is gone it still takes the
// finished handle out of the core, which would otherwise keep it.
struct transfer_done {
    // A plain pointer, valid only while the token's mutex is held and its alive flag is true.
    client_impl* client;
    std::shared_ptr<alive_token> token;
    // Weak, because the core stores this completion in its callback map: a strong reference would
    // make the core keep itself alive.
    std::weak_ptr<curl_core> core;
    std::weak_ptr<curl::easy> easy;

    void operator()(curl::easy& view, CURLcode code) const {
        {
            // Held for the whole delivery, which is what makes the client's destructor on another
            // thread wait until the delivery is over.
            std::lock_guard lock(token->mutex);
            if (token->alive) {
                client->on_transfer_done(token, view, code);
                return;
            }
        }
        auto c = core.lock();
        auto e = easy.lock();
        if (c && e) c->remove_handle(e);
    }
};

} // namespace

namespace {

static_assert(CURL_MAX_HTTP_HEADER == 102400, "response_header_too_large_text names libcurl's bound");

// A negative or overlong span would make libcurl refuse every request.
std::int32_t clamp_ms(std::int64_t ms) {
    // For example, -5 becomes 0, which means no limit, and 3000000000 becomes 2147483647.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(ms, 0, std::numeric_limits<std::int32_t>::max()));
}

// The request's own limit and the client's (0: none): the shorter one that
// is set. A request limit below one millisecond still limits.
std::int32_t effective_timeout_ms(kerrow::timedelta own, std::int32_t client_ms) {
    if (own <= kerrow::timedelta::zero()) return client_ms;
    // Rounds up from nanoseconds: 1500000 gives 2 ms, and 1 gives 1 ms instead of 0, which would
    // mean no limit. With 2000 ms here and a client limit of 5000, the result is 2000; with a
    // client limit of 0 it is also 2000.
    std::int32_t const ms = std::max<std::int32_t>(1, clamp_ms((own.count() + 999999) / 1000000));
    return client_ms == 0 ? ms : std::min(ms, client_ms);
}

} // namespace

// --- client_impl ------------------------------------------------------------

client_impl::client_impl(std::shared_ptr<curl_core> core) : core_(std::move(core)), token_(std::make_shared<alive_token>()) {}

client_impl::~client_impl() {
    // Waits for a delivery in progress on another thread; on the delivering
    // thread itself (the last client released by a receiver) the recursive
    // mutex lets it through, and the delivery sees `alive` false afterwards.
    std::lock_guard lock(token_->mutex);
    token_->alive = false;
}

// Needs lock_ held. The handle returned to the pool last is taken first.
slot_ptr client_impl::take_handle() {
    if (!pool_.empty()) {
        auto slot = pool_.back();
        pool_.pop_back();
        return slot;
    }
    return std::make_shared<scoped_curl_http_client>();
}

disposable_ptr client_impl::request(http::request req, http_receiver_ptr receiver) {
    // Runs before the lock and before a slot is taken, so a request refused here by an exception
    // leaves the client unchanged.
    check_request(req);
    std::lock_guard lock(lock_);
    slot_ptr slot = take_handle();
    // A pooled slot may carry settings from an earlier request, so timeout, verbosity and redirect
    // rules are applied afresh each time.
    slot->apply_timeout(effective_timeout_ms(req.timeout, timeout_));
    slot->set_request(req, std::move(receiver));
    slot->apply_verbose(verbose_);
    slot->apply_follow_redirect(follow_redirect_);
    slot->apply_max_redirects(max_redirects_);
    // The disposable refers to the client weakly, so keeping one does not keep the client alive.
    // weak_from_this works because client creates this object with make_shared.
    auto disposable = std::make_shared<curl_disposable>(slot->easy, weak_from_this(),
                                                        get_logger_context()->create_sublogger("http_curl", -1));
    slot->disposable = disposable;
    submit(slot);
    return disposable;
}

// Needs lock_ held. A limit of 0 means unlimited; with a limit of 2, a third transfer is refused
// while two run. The lookup creates a zero count for a host not seen before.
bool client_impl::can_start(std::string const& host) {
    auto& count = per_host_[host];
    if (active_connections_limit_ != 0 && running_.size() >= active_connections_limit_) return false;
    if (active_connections_per_host_limit_ != 0 && count >= active_connections_per_host_limit_) return false;
    return true;
}

void client_impl::submit(slot_ptr const& slot) {
    if (can_start(slot->host)) {
        start_transfer(slot);
        return;
    }
    // The order number runs across all hosts, which lets admit_queued compare the fronts of
    // different queues by age.
    waiting_[slot->host].push_back(waiting_slot{next_order_++, slot});
    ++waiting_count_;
}

void client_impl::start_transfer(slot_ptr const& slot) {
    // Registered before the core sees the handle, since the completion may arrive on another
    // thread and looks the slot up here. The core posts completions instead of calling them
    // directly, so none runs inside add_handle while lock_ is held.
    running_[slot->easy->handle()] = slot;
    ++per_host_[slot->host];
    try {
        core_->add_handle(slot->easy, transfer_done{this, token_, core_, slot->easy});
    } catch (...) {
        // Undoes both entries, or the failed start would occupy a place under the limits for good.
        running_.erase(slot->easy->handle());
        --per_host_[slot->host];
        throw;
    }
}

void client_impl::remove_running(CURL* handle) {
    auto it = running_.find(handle);
    if (it == running_.end()) return;
    // This copy keeps the slot alive after the erase, as its host and easy handle are still needed
    // below.
    slot_ptr slot = it->second;
    running_.erase(it);
    auto& count = per_host_[slot->host];
    if (count) --count;
    core_->remove_handle(slot->easy);
}

// Tries the waiting requests oldest first; each whose host fits the limits
// starts, the others keep their order. Starting a request never lets
// another one start, so once a host is refused, its later requests are too,
// and once the total limit is reached, all are.
void client_impl::admit_queued() {
    if (waiting_count_ == 0) return;
    using host_queue = decltype(waiting_)::iterator;
    // priority_queue puts the greatest element on top, so the comparison is reversed to bring up
    // the lowest order number.
    auto later = [](host_queue const& a, host_queue const& b) {
        return a->second.front().order > b->second.front().order;
    };
    // Holds one entry per host, its oldest request. Example: total limit 3 with 2 running, host a
    // waiting with orders 1 and 4, host b with order 2. If a is at its own limit, it is popped and
    // not pushed back; b's request then starts, and the total limit ends the loop.
    std::priority_queue<host_queue, std::vector<host_queue>, decltype(later)> heads(later);
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it)
        if (!it->second.empty()) heads.push(it);
    while (!heads.empty()) {
        if (active_connections_limit_ != 0 && running_.size() >= active_connections_limit_) break;
        host_queue q = heads.top();
        heads.pop();
        if (!can_start(q->first)) continue;
        slot_ptr slot = std::move(q->second.front().slot);
        q->second.pop_front();
        --waiting_count_;
        start_transfer(slot);
        if (!q->second.empty()) heads.push(q);
    }
    // Empty queues are erased only now, because the heap holds iterators into this map during the
    // loop above.
    for (auto it = waiting_.begin(); it != waiting_.end();)
        it = it->second.empty() ? waiting_.erase(it) : std::next(it);
}

void client_impl::on_transfer_done(std::shared_ptr<alive_token> const& token, curl::easy& easy, CURLcode code) {
    // Called with the alive mutex held (see transfer_done).
    slot_ptr slot;
    {
        std::lock_guard lock(lock_);
        // Whoever removes the running entry first, this method or cancel(), decides the outcome.
        // The receiver therefore does not get both a cancellation and a result.
        auto it = running_.find(easy.handle());
        if (it == running_.end()) return; // cancelled meanwhile
        slot = it->second;
        remove_running(easy.handle());
    }
    // Logged through the slot's logger: the client may be gone after a
    // receiver call.
    logger_base& log = *slot->logger;
    auto receiver = slot->receiver;

    bool succeeded = false;
    std::string error;
    try {
        // A write error alone can have other causes, so it counts as an oversized response only
        // when the slot's data says so.
        if (code == CURLE_FILESIZE_EXCEEDED || (code == CURLE_WRITE_ERROR && slot->data->too_large)) {
            error = response_too_large_text;
            log_error(log, error, " (", slot->host, ")\n");
        } else if (code == CURLE_OUT_OF_MEMORY && !slot->data->header_complete) {
            // libcurl ends a header line over its bound with this code.
            error = response_header_too_large_text;
            log_error(log, error, " (", slot->host, ")\n");
        } else if (code != CURLE_OK) {
            error = curl_easy_strerror(code);
        } else {
            response r = make_response(*slot->data);
            if (receiver) receiver->on_response(r);
            // From here on dispose() returns at once. It is set only after on_response has
            // returned normally.
            if (auto d = slot->disposable.lock()) d->pending = false;
            succeeded = true;
        }
    } catch (kerrow::http::http_error const& e) {
        error = e.what();
    } catch (std::exception const& e) {
        // The error text stays empty here, so an exception from the receiver is logged but not
        // followed by on_error.
        log_error(log, "Exception in HTTP receiver: ", e.what(), "\n");
    } catch (...) {
        log_error(log, "Unknown exception in HTTP receiver.\n");
    }
    if (!succeeded && !error.empty() && receiver) guarded(log, [&] { receiver->on_error(error); });
    // The token belongs to the completion and outlives the client. Once alive is false, no member
    // of this object may be touched.
    if (!token->alive) return; // released by the receiver

    if (succeeded) {
        // The client may be destroyed on another thread while the handle is being reset, so alive
        // is checked again after relocking. The caller's guard unlocks the mutex on return, hence
        // it must be held again before leaving.
        token->mutex.unlock();
        bool reusable = true;
        try {
            slot->reset_for_reuse();
        } catch (curl::easy_exception const& e) {
            log_error(log, "Cannot reuse an HTTP handle: ", e.message, "\n");
            reusable = false;
        }
        token->mutex.lock();
        if (!token->alive) return;
        std::lock_guard lock(lock_);
        if (reusable) pool_.push_back(std::move(slot));
        admit_queued();
    } else {
        std::lock_guard lock(lock_);
        slot.reset(); // a failed handle is not reused
        admit_queued();
    }
}

// Finds the slot among the running transfers, then in the waiting queues, and takes it out under
// the lock. If it is in neither, the request has already ended and nothing is reported.
void client_impl::cancel(std::shared_ptr<curl::easy> const& easy) {
    slot_ptr slot;
    char const* text = nullptr;
    {
        std::lock_guard lock(lock_);
        if (running_.count(easy->handle())) {
            slot = running_[easy->handle()];
            remove_running(easy->handle());
            // The cancelled transfer freed a place, which a waiting request may take. Removing a
            // queued request frees none, so the other branch does not do this.
            admit_queued();
            text = running_cancel_text;
        } else {
            for (auto q = waiting_.begin(); q != waiting_.end() && !slot; ++q) {
                auto it = std::find_if(q->second.begin(), q->second.end(),
                                       [&](waiting_slot const& w) { return w.slot->easy == easy; });
                if (it == q->second.end()) continue;
                slot = it->slot;
                q->second.erase(it);
                --waiting_count_;
                // Erasing the queue invalidates q; the loop must be left before q is advanced.
                if (q->second.empty()) waiting_.erase(q);
                text = queued_cancel_text;
                break;
            }
        }
    }
    if (!slot) return;
    // Receiver and logger are taken out before the slot is let go, and the call is made after
    // lock_ is released.
    auto receiver = std::move(slot->receiver);
    logger_ptr log = slot->logger;
    slot.reset();
    if (receiver) guarded(*log, [&] { receiver->on_cancelled(text); });
}

// Needs lock_ held. Pooled slots are left out, since request() applies the current settings when
// it takes one.
template <class F> void client_impl::for_each_open_slot(F const& f) {
    for (auto& [handle, slot] : running_) f(*slot);
    for (auto& [host, queue] : waiting_)
        for (auto& w : queue) f(*w.slot);
}

// A changed value also reaches running and queued requests, not just later ones; the two setters
// below work the same way.
void client_impl::set_follow_redirect(bool value) {
    std::lock_guard lock(lock_);
    if (value != follow_redirect_) for_each_open_slot([&](scoped_curl_http_client& s) { s.apply_follow_redirect(value); });
    follow_redirect_ = value;
}

void client_impl::set_max_redirects(std::int32_t value) {
    std::lock_guard lock(lock_);
    if (value != max_redirects_) for_each_open_slot([&](scoped_curl_http_client& s) { s.apply_max_redirects(value); });
    max_redirects_ = value;
}

void client_impl::set_verbose(bool value) {
    std::lock_guard lock(lock_);
    if (value != verbose_) for_each_open_slot([&](scoped_curl_http_client& s) { s.apply_verbose(value); });
    verbose_ = value;
}

// Looked at when a request is submitted or the queues are tried. Lowering it does not stop
// transfers that are already running.
void client_impl::set_active_connections_limit(std::uint64_t value) {
    std::lock_guard lock(lock_);
    active_connections_limit_ = value;
}

void client_impl::set_active_connections_per_host_limit(std::uint64_t value) {
    std::lock_guard lock(lock_);
    active_connections_per_host_limit_ = value;
}

// Affects later requests only: each slot gets its timeout when request() sets it up.
void client_impl::set_timeout_ms(std::int32_t value) {
    std::lock_guard lock(lock_);
    timeout_ = value;
}

// --- curl_disposable --------------------------------------------------------

curl_disposable::curl_disposable(std::shared_ptr<curl::easy> e, std::weak_ptr<client_impl> c, logger_ptr l)
    : easy(std::move(e)), client(std::move(c)), logger(std::move(l)) {}

curl_disposable::~curl_disposable() = default;

void curl_disposable::dispose() {
    if (!pending) return;
    // The locked pointer keeps the client alive until cancel() has returned, even if the receiver
    // releases the last other reference.
    auto impl = client.lock();
    if (!impl) return;
    impl->cancel(easy);
    if (logger->should_log(30)) logger->stream(30) << "Cancelling http request.";
}

// --- client -----------------------------------------------------------------

client::client(std::shared_ptr<curl_core> core) : impl_(std::make_shared<client_impl>(std::move(core))) {}
// Copies share one client_impl, so a setting or limit changed through one copy applies to all of
// them.
client::client(client const& other) = default;
client& client::operator=(client const& other) = default;
// A moved-from client has no implementation left and must be assigned to before it is used again.
client::client(client&& other) noexcept = default;
client& client::operator=(client&& other) noexcept = default;
client::~client() = default;

disposable_ptr client::request(http::request req, http_receiver_ptr receiver) {
    return impl_->request(std::move(req), std::move(receiver));
}

void client::follow_redirect(bool follow) { impl_->set_follow_redirect(follow); }
void client::max_redirects(int count) { impl_->set_max_redirects(count); }
void client::verbose(bool quiet) { impl_->set_verbose(quiet); }
void client::active_connections_limit(std::uint64_t limit) { impl_->set_active_connections_limit(limit); }
void client::active_connections_per_host_limit(std::uint64_t limit) {
    impl_->set_active_connections_per_host_limit(limit);
}

// Negative spans become 0, which removes the client's limit; a request's own timeout still
// applies.
void client::set_timeout(kerrow::time span) { impl_->set_timeout_ms(clamp_ms(kerrow::as_milliseconds(span))); }
void client::set_timeout(kerrow::timedelta span) { impl_->set_timeout_ms(clamp_ms(kerrow::as_milliseconds(span))); }

} // namespace kerrow::protocols::http
