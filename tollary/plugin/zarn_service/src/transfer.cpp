#include "zarn_service/transfer.hpp"

#include "kerrow/curl_core.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/dispatch.hpp>

#include <mutex>
#include <optional>
#include <utility>

namespace tollary::plugin::quenby {

namespace {

class curl_error_category : public boost::system::error_category {
public:
    char const* name() const noexcept override { return "curl"; }
    std::string message(int value) const override { return curl_easy_strerror(static_cast<CURLcode>(value)); }
};

std::mutex limits_mutex;
transfer_limits limits;

} // namespace

boost::system::error_category const& curl_category() noexcept {
    static curl_error_category const instance;
    return instance;
}

boost::system::error_code make_error_code(CURLcode code) noexcept {
    return boost::system::error_code(static_cast<int>(code), curl_category());
}

transfer_limits current_transfer_limits() {
    std::lock_guard<std::mutex> lock(limits_mutex);
    return limits;
}

void set_transfer_limits(transfer_limits const& l) {
    std::lock_guard<std::mutex> lock(limits_mutex);
    limits = l;
}

curl_transfer make_request(std::string const& url, bool insecure) {
    transfer_limits const bounds = current_transfer_limits();
    auto handle = std::make_shared<curl::easy>();
    handle->setopt(CURLOPT_URL, url);
    handle->setopt(CURLOPT_USERAGENT, std::string("qtol/zarn_handler"));
    handle->setopt(CURLOPT_FOLLOWLOCATION, 1L);
    handle->setopt(CURLOPT_MAXREDIRS, bounds.max_redirects);
    handle->setopt(CURLOPT_PROTOCOLS_STR, std::string("http,https"));
    handle->setopt(CURLOPT_REDIR_PROTOCOLS_STR, std::string("http,https"));
    handle->setopt(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(bounds.connect_timeout.count()));
    handle->setopt(CURLOPT_LOW_SPEED_LIMIT, bounds.low_speed_bytes_per_second);
    handle->setopt(CURLOPT_LOW_SPEED_TIME, static_cast<long>(bounds.low_speed_time.count()));
    if (insecure) {
        handle->setopt(CURLOPT_SSL_VERIFYHOST, 0L);
        handle->setopt(CURLOPT_SSL_VERIFYPEER, 0L);
    }
    auto body = std::make_shared<std::string>();
    std::size_t const max_body = bounds.max_body_bytes;
    // Taking fewer bytes than offered makes libcurl end the transfer
    // (CURLE_WRITE_ERROR).
    handle->set_write_function([body, max_body](char* data, std::size_t size, std::size_t count) -> std::size_t {
        std::size_t const n = size * count;
        if (n > max_body - std::min(max_body, body->size())) return 0;
        body->append(data, n);
        return n;
    });
    return {std::move(body), std::move(handle)};
}

void perform_request(std::shared_ptr<kerrow::curl_core> const& core, std::shared_ptr<curl::easy> const& handle,
                     coro::yield_context const& yield) {
    coro::detail::suspend_with_error(yield, [&](auto completion) {
        using completion_type = decltype(completion);
        // The core may copy its completion: the coroutine's completion is
        // taken out once, by the first call.
        auto pending = std::make_shared<std::optional<completion_type>>(std::move(completion));
        std::weak_ptr<kerrow::curl_core> weak_core = core;
        core->add_handle(handle, [pending, weak_core, handle](curl::easy&, CURLcode code) {
            if (!*pending) return;
            completion_type resume = std::move(**pending);
            pending->reset();
            auto executor = boost::asio::get_associated_executor(resume);
            boost::asio::dispatch(executor, [resume = std::move(resume), weak_core, handle, code]() mutable {
                if (auto owner = weak_core.lock()) owner->remove_handle(handle);
                std::move(resume)(make_error_code(code));
            });
        });
    });
}

} // namespace tollary::plugin::quenby
