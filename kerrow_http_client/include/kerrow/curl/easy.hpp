#pragma once

#include <curl/curl.h>

#include <boost/function.hpp>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "kerrow/curl/errors.hpp"
#include "kerrow/curl/global.hpp"

namespace curl {

// Owner of a libcurl easy handle (or a non-owning view of one that libcurl
// handed to a callback). Function objects installed as callbacks live as
// long as the wrapper: libcurl keeps raw pointers to them, and a cached
// connection may call the close-socket function long after its transfer.
class easy {
public:
    using data_function = boost::function<std::size_t(char*, std::size_t, std::size_t)>;
    using debug_function = boost::function<int(easy&, curl_infotype, std::string const&)>;
    using sockopt_function = boost::function<int(curl_socket_t, curlsocktype)>;
    using opensocket_function = boost::function<curl_socket_t(curlsocktype, curl_sockaddr*)>;
    using closesocket_function = boost::function<int(curl_socket_t)>;

    // A new handle (curl_easy_init); easy_exception "curl_easy_init failed".
    easy();
    // A view of a handle owned elsewhere; never cleans it up.
    explicit easy(CURL* handle);
    ~easy();
    easy(easy const&) = delete;
    easy& operator=(easy const&) = delete;

    CURL* handle() const noexcept { return handle_; }
    bool owned() const noexcept { return owned_; }

    // easy_exception with libcurl's text on failure. The text is passed as
    // a copy that lives only for the call: use it for options that libcurl
    // copies (CURLOPT_COPYPOSTFIELDS, never CURLOPT_POSTFIELDS).
    void setopt(CURLoption option, long value);
    void setopt(CURLoption option, std::string const& value);

    // The HTTP status of the last response received (CURLINFO_RESPONSE_CODE;
    // 0 when none arrived); easy_exception with libcurl's text when libcurl
    // refuses the query.
    long response_code() const;

    void set_write_function(data_function const& f);
    void set_header_function(data_function const& f);
    void set_debug_function(debug_function const& f);
    void set_sockopt_function(sockopt_function const& f);
    void set_opensocket_function(opensocket_function const& f);
    void set_closesocket_function(closesocket_function const& f);

    // CURLOPT_HTTPHEADER from these lines (null when there are none). The
    // list set before is released: libcurl reads it only during a transfer.
    void set_header_list(std::vector<std::string> const& lines);

    // Number of objects kept for libcurl (function holders, header list).
    std::size_t kept_count() const noexcept { return kept_.size() + (header_list_ ? 1 : 0); }

    // Which socket driver has installed its socket callbacks on this handle
    // (0: none), so that a driver installs them once per handle.
    std::uint64_t socket_driver() const noexcept { return socket_driver_; }
    void set_socket_driver(std::uint64_t id) noexcept { socket_driver_ = id; }

private:
    template <class F> void* keep(F const& f);

    std::shared_ptr<detail::curl_global_impl> global_;
    CURL* handle_ = nullptr;
    bool owned_ = false;
    std::list<std::shared_ptr<void>> kept_;
    std::shared_ptr<curl_slist> header_list_;
    std::uint64_t socket_driver_ = 0;
};

} // namespace curl
