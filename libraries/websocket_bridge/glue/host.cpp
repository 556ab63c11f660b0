// The base-library side of src/host.hpp, compiled in the system's own
// language mode.

#include "host.hpp"

#include "kerrow/async/asyncore_thread.hpp"
#include "kerrow/log/logger.hpp"

#include <optional>

namespace tollary::plugin::pennork_websocket::detail {

namespace {

class kerrow_log_sink : public log_sink {
public:
    explicit kerrow_log_sink(kerrow::logger_ptr logger) : logger_(std::move(logger)) {}
    bool should_log(int level) const override { return logger_->should_log(level); }
    void write(int level, std::string text) override { logger_->write(level, std::move(text)); }
private:
    kerrow::logger_ptr logger_;
};

} // namespace

std::shared_ptr<log_sink> make_log_sink(std::shared_ptr<kerrow::logger_base> logger) {
    return std::make_shared<kerrow_log_sink>(logger ? std::move(logger) : kerrow::get_logger_context());
}

struct loop_thread::impl {
    // Keeps the loop after the thread has gone.
    std::shared_ptr<kerrow::asyncore> core;
    std::optional<kerrow::asyncore_thread> thread;
};

loop_thread::loop_thread(std::string const& name, std::shared_ptr<kerrow::logger_base> logger)
    : impl_(std::make_unique<impl>()) {
    impl_->thread.emplace(name, logger ? std::move(logger) : kerrow::get_logger_context());
    impl_->core = impl_->thread->shared_core();
}

loop_thread::~loop_thread() { stop(); }

boost::asio::io_context& loop_thread::io() { return impl_->core->get_io_service(); }

void loop_thread::stop() { impl_->thread.reset(); }

} // namespace tollary::plugin::pennork_websocket::detail
