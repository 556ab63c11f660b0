/*
 * Wraps a libcurl multi handle in the same way as the easy wrapper: function objects live in heap
 * holders that trampolines call, and failed multi calls become multi_exception. Callbacks receive
 * temporary non-owning views, valid only until the callback returns.
 */
#include "kerrow/curl/multi.hpp"

namespace curl {

namespace {

[[noreturn]] void fail(CURLMcode code) { throw multi_exception{curl_multi_strerror(code), code}; }

int socket_trampoline(CURL* handle, curl_socket_t socket, int what, void* holder, void* socketp) {
    easy view(handle);
    return (*static_cast<multi::socket_function*>(holder))(view, socket, what, socketp);
}

int timer_trampoline(CURLM* handle, long timeout_ms, void* holder) {
    multi view(handle);
    return (*static_cast<multi::timer_function*>(holder))(view, timeout_ms);
}

} // namespace

multi::multi() : global_(detail::curl_global_impl::get()), handle_(curl_multi_init()), owned_(true) {
    if (!handle_) throw multi_exception{"curl_multi_init failed", CURLM_OK};
}

multi::multi(CURLM* handle) : global_(detail::curl_global_impl::get()), handle_(handle), owned_(false) {}

// The holders outlive the cleanup because libcurl may still call the socket and timer functions
// during it.
multi::~multi() {
    if (handle_ && owned_) curl_multi_cleanup(handle_);
    kept_.clear();
    global_.reset();
}

void multi::setopt(CURLMoption option, long value) {
    CURLMcode rc = curl_multi_setopt(handle_, option, value);
    if (rc != CURLM_OK) fail(rc);
}

// Only the raw handle is registered and no share of e is taken, so the caller must keep e alive
// until remove_handle.
void multi::add_handle(easy& e) {
    CURLMcode rc = curl_multi_add_handle(handle_, e.handle());
    if (rc != CURLM_OK) fail(rc);
}

void multi::remove_handle(easy& e) {
    CURLMcode rc = curl_multi_remove_handle(handle_, e.handle());
    if (rc != CURLM_OK) fail(rc);
}

// Returns how many transfers are still running; a drop in that number means info_read has results
// to fetch.
int multi::socket_action(curl_socket_t socket, int event_mask) {
    int running = 0;
    CURLMcode rc = curl_multi_socket_action(handle_, socket, event_mask, &running);
    if (rc != CURLM_OK) fail(rc);
    return running;
}

std::pair<CURLcode, std::shared_ptr<easy>> multi::info_read() {
    int left = 0;
    CURLMsg* msg = curl_multi_info_read(handle_, &left);
    // CURLE_OK also marks a successful transfer, so callers must test the pointer, not the code,
    // to know that the queue is empty.
    if (!msg) return {CURLE_OK, nullptr};
    return {msg->data.result, std::make_shared<easy>(msg->easy_handle)};
}

void multi::set_socket_function(socket_function const& f) {
    auto holder = std::make_shared<socket_function>(f);
    kept_.push_back(holder);
    curl_multi_setopt(handle_, CURLMOPT_SOCKETDATA, holder.get());
    curl_multi_setopt(handle_, CURLMOPT_SOCKETFUNCTION, &socket_trampoline);
}

void multi::set_timer_function(timer_function const& f) {
    auto holder = std::make_shared<timer_function>(f);
    kept_.push_back(holder);
    curl_multi_setopt(handle_, CURLMOPT_TIMERDATA, holder.get());
    curl_multi_setopt(handle_, CURLMOPT_TIMERFUNCTION, &timer_trampoline);
}

} // namespace curl
