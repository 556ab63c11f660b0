#pragma once

#include <memory>

namespace curl::detail {

// While one of these lives, libcurl's global state (and OpenSSL's, through
// it) is initialised. Every handle wrapper holds one; the last one to go
// cleans libcurl up again.
class curl_global_impl {
public:
    // The current one, or a new one after initialising libcurl.
    static std::shared_ptr<curl_global_impl> get();

    curl_global_impl(curl_global_impl const&) = delete;
    curl_global_impl& operator=(curl_global_impl const&) = delete;

private:
    curl_global_impl() = default;
};

} // namespace curl::detail
