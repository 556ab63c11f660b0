#include "storyport/storyport_com_driver.hpp"

#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <system_error>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "kerrow/async/asyncore.hpp"
#include "kerrow/log/repeat_limiter.hpp"
#include "sequencer/sequencer.hpp"
#include "storyport/omnibus.hpp"
#include "storyport/story_message.hpp"
#include "trevo/document_lock.hpp"

namespace tollary::plugin {

void carry_out_story_message(std::string const& body, schedule::item const& context,
                             kerrow::logger_ptr const& logger) {
    kerrow::scoped_logger_context as_handler(logger);
    omnibus::parse(body, context)->execute();
}

struct storyport_com_driver::impl : std::enable_shared_from_this<impl> {
    using clock = std::chrono::steady_clock;

    schedule::item context;
    trevo::node settings;
    kerrow::logger_ptr logger;
    boost::asio::io_context& io;
    boost::asio::posix::stream_descriptor line;
    boost::asio::steady_timer gap;
    boost::asio::steady_timer pause;
    std::vector<char> buffer = std::vector<char>(initial_buffer_size);
    std::size_t fill = 0;      // kept from earlier reads
    std::size_t received = 0;  // by the read in progress, after `fill`
    bool stopped = false;
    kerrow::repeat_limiter trouble{kerrow::timedelta::seconds(60)};

    impl(schedule::item const& c, int fd, kerrow::logger_ptr l, boost::asio::io_context& context_io)
        : context(c), settings(c.element()), logger(std::move(l)), io(context_io), line(context_io, fd),
          gap(context_io), pause(context_io) {}

    void log(int level, std::string const& text) const {
        if (logger && logger->should_log(level)) logger->write(level, text);
    }

    void stop() {
        stopped = true;
        boost::system::error_code ignored;
        gap.cancel();
        pause.cancel();
        line.close(ignored);
    }

    void start_read() {
        if (buffer.size() - fill < 1024) {
            buffer.resize(buffer.size() * 2);
            log(95, "storyport: resizing input buffer to " + std::to_string(buffer.size()) + ".\n");
        }
        received = 0;
    }

    void wait_for_bytes() {
        std::weak_ptr<impl> weak = weak_from_this();
        line.async_wait(boost::asio::posix::stream_descriptor::wait_read, [weak](boost::system::error_code ec) {
            if (auto self = weak.lock(); self && !self->stopped && ec != boost::asio::error::operation_aborted)
                self->readable(ec);
        });
    }

    void arm_gap() {
        std::weak_ptr<impl> weak = weak_from_this();
        gap.expires_after(read_interval);
        gap.async_wait([weak](boost::system::error_code ec) {
            if (auto self = weak.lock(); self && !self->stopped && !ec) self->gap_passed();
        });
    }

    enum class outcome { more, full, end_of_data, failed };

    // Takes what the line holds now into the read in progress.
    outcome take_bytes(int& error) {
        for (;;) {
            std::size_t const room = buffer.size() - fill - received;
            if (room == 0) return outcome::full;
            ssize_t const n = ::read(line.native_handle(), buffer.data() + fill + received, room);
            if (n > 0) {
                received += static_cast<std::size_t>(n);
                continue;
            }
            if (n == 0) return outcome::end_of_data;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return outcome::more;
            error = errno;
            return outcome::failed;
        }
    }

    void readable(boost::system::error_code ec) {
        if (ec) return trouble_reading("storyport: async. read: " + ec.message() + "\n");
        int error = 0;
        switch (take_bytes(error)) {
        case outcome::more:
            if (received > 0) arm_gap();
            wait_for_bytes();
            return;
        case outcome::full:
            complete();
            wait_for_bytes();
            return;
        case outcome::end_of_data:
            if (received > 0) complete();
            return trouble_reading("storyport: Got End Of Data indicator.\n");
        case outcome::failed:
            if (received > 0) complete();
            return trouble_reading("storyport: async. read: " + std::system_category().message(error) + "\n");
        }
    }

    // No byte for the read interval: what came is one read, unless bytes
    // that the loop has not looked at yet are waiting (a busy engine
    // thread is no gap on the line).
    void gap_passed() {
        std::size_t const before = received;
        int error = 0;
        outcome const o = take_bytes(error);
        if (o == outcome::more && received > before) return arm_gap();
        if (received > 0) complete();
        // A full buffer, an end or a failure shows again to the waiting read.
    }

    void trouble_reading(std::string const& text) {
        std::uint64_t held_back = 0;
        auto const now = kerrow::timedelta::nanoseconds(
            std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now().time_since_epoch()).count());
        if (trouble.admit(text, now, held_back)) {
            if (held_back > 0)
                log(20, "storyport: the line failed " + std::to_string(held_back) + " more times meanwhile.\n");
            log(20, text);
        }
        // A hung-up line is readable at once and forever: read again later.
        std::weak_ptr<impl> weak = weak_from_this();
        pause.expires_after(std::chrono::seconds(1));
        pause.async_wait([weak](boost::system::error_code e) {
            if (auto self = weak.lock(); self && !self->stopped && !e) self->wait_for_bytes();
        });
    }

    void complete() {
        gap.cancel();
        log(60, "storyport: received: " + omnibus::printable(std::string_view(buffer.data() + fill, received)) + "\n");
        fill += received;
        received = 0;
        std::weak_ptr<impl> weak = weak_from_this();
        fill = omnibus::extract_messages(buffer.data(), fill, [&](std::string_view body) {
            boost::asio::post(io, [weak, message = std::string(body)] {
                if (auto self = weak.lock(); self && !self->stopped) self->handle(message);
            });
        });
        start_read();
    }

    void handle(std::string const& body) {
        trevo::document_lock lock(settings->get_document());
        log(95, "STORYPORT: aquiring document tree lock, preparing for edits.\n");
        try {
            carry_out_story_message(body, context, logger);
        } catch (omnibus::BadCommand const& e) {
            log(20, std::string(e.what()) + "\n");
        } catch (std::exception const& e) {
            log(20, std::string("storyport: the message failed: ") + e.what() + "\n");
        }
        log(95, "STORYPORT: releasing document tree lock, no more edits.\n");
    }
};

storyport_com_driver::storyport_com_driver(schedule::item const& context, int fd, kerrow::logger_ptr logger) {
    try {
        impl_ = std::make_shared<impl>(context, fd, std::move(logger),
                                       context.get_sequencer().main_asyncore().get_io_service());
    } catch (...) {
        ::close(fd);
        throw;
    }
    impl_->settings->set_attribute("status", "good: initialized");
    impl_->start_read();
    impl_->wait_for_bytes();
}

storyport_com_driver::~storyport_com_driver() { impl_->stop(); }

std::size_t storyport_com_driver::buffer_size() const { return impl_->buffer.size(); }
std::size_t storyport_com_driver::fill() const { return impl_->fill; }

storyport_blocking_com_driver::storyport_blocking_com_driver(schedule::item const& context, kerrow::logger_ptr logger)
    : context_(context), logger_(std::move(logger)) {}

void storyport_blocking_com_driver::message(std::string const& body) const {
    try {
        carry_out_story_message(body, context_, logger_);
    } catch (std::exception const& e) {
        std::cerr << e.what() << "\n";
    }
}

} // namespace tollary::plugin
