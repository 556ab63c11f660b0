#pragma once

#include <curl/curl.h>

#include <boost/function.hpp>

#include <memory>

namespace boost::asio {
class io_context;
}

namespace curl {
class easy;
class multi;
} // namespace curl

namespace kerrow {

class logger_base;

// Runs libcurl transfers on an asio io_context, without a thread of its
// own and without a blocking call: libcurl's sockets are asio sockets on
// that io_context, libcurl's time-out is one asio timer, and every libcurl
// multi call runs in one strand.
//
// The io_context must outlive the core. Destroy the core only while no
// thread runs one of its handlers (after the io_context has stopped, or
// from a handler of a single-threaded io_context).
class curl_core {
public:
    // Completion of one transfer: a view of the easy handle and libcurl's
    // result code. It runs on a thread that runs the io_context, outside the
    // strand; an exception it throws is caught and logged.
    using completion = boost::function<void(curl::easy&, CURLcode)>;

    // Stores both; creates nothing else until first use.
    curl_core(std::shared_ptr<logger_base> logger, boost::asio::io_context& io);
    ~curl_core();
    curl_core(curl_core const&) = delete;
    curl_core& operator=(curl_core const&) = delete;

    // Starts the transfer; `done` is called once per finished transfer that
    // libcurl reports for the handle while the function is registered. The
    // core never removes the handle itself: call remove_handle (typically
    // from `done`). Any thread.
    void add_handle(std::shared_ptr<curl::easy> const& easy, completion const& done);
    // Unregisters the completion and takes the handle out of libcurl. A
    // completion already on its way still runs. Any thread, also from
    // inside `done`.
    void remove_handle(std::shared_ptr<curl::easy> const& easy);
    // The multi handle the core drives, for further multi options.
    curl::multi& native_handle();

    class impl;

private:
    impl& get_impl();

    std::unique_ptr<impl> impl_;
    std::shared_ptr<logger_base> logger_;
    boost::asio::io_context& io_;
};

} // namespace kerrow
