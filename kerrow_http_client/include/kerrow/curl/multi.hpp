#pragma once

#include <curl/curl.h>

#include <boost/function.hpp>

#include <list>
#include <memory>
#include <utility>

#include "kerrow/curl/easy.hpp"
#include "kerrow/curl/errors.hpp"
#include "kerrow/curl/global.hpp"

namespace curl {

// Owner of a libcurl multi handle, or a view of one.
class multi {
public:
    using socket_function = boost::function<int(easy&, curl_socket_t, int, void*)>;
    using timer_function = boost::function<int(multi&, long)>;

    // A new handle (curl_multi_init); multi_exception "curl_multi_init failed".
    multi();
    explicit multi(CURLM* handle);
    ~multi();
    multi(multi const&) = delete;
    multi& operator=(multi const&) = delete;

    CURLM* handle() const noexcept { return handle_; }
    bool owned() const noexcept { return owned_; }

    // multi_exception with libcurl's text on failure.
    void setopt(CURLMoption option, long value);
    void add_handle(easy& e);
    void remove_handle(easy& e);
    int socket_action(curl_socket_t socket, int event_mask);
    // The next finished-transfer message: its result code and a view of its
    // easy handle; code 0 and an empty pointer when there is none.
    std::pair<CURLcode, std::shared_ptr<easy>> info_read();

    void set_socket_function(socket_function const& f);
    void set_timer_function(timer_function const& f);

private:
    std::shared_ptr<detail::curl_global_impl> global_;
    CURLM* handle_ = nullptr;
    bool owned_ = false;
    std::list<std::shared_ptr<void>> kept_;
};

} // namespace curl
