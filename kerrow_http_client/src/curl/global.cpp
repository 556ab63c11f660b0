#include "kerrow/curl/global.hpp"

#include <curl/curl.h>

#include <mutex>

namespace curl::detail {

namespace {

// Never destroyed, so wrappers that die during static destruction still
// find them.
std::mutex& registry_mutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::weak_ptr<curl_global_impl>& current() {
    static auto* w = new std::weak_ptr<curl_global_impl>;
    return *w;
}
// libcurl's global init and cleanup must never overlap. The cleanup runs
// outside the registry lock (on whichever thread drops the last
// reference), so both take this one. libcurl counts inits and cleanups, so
// an old cleanup that runs after a new init leaves libcurl initialised.
std::mutex& init_mutex() {
    static auto* m = new std::mutex;
    return *m;
}

} // namespace

std::shared_ptr<curl_global_impl> curl_global_impl::get() {
    std::lock_guard lock(registry_mutex());
    if (auto live = current().lock()) return live;
    {
        std::lock_guard init(init_mutex());
        // OpenSSL 3 initialises itself and does its own locking; libcurl
        // sets it up when it initialises its TLS backend.
        curl_global_init(CURL_GLOBAL_ALL);
    }
    std::shared_ptr<curl_global_impl> created(new curl_global_impl, [](curl_global_impl* g) {
        {
            std::lock_guard init(init_mutex());
            curl_global_cleanup();
        }
        delete g;
    });
    current() = created;
    return created;
}

} // namespace curl::detail
