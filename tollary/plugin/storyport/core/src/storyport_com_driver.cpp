#include "storyport/storyport_com_driver.hpp"

#include <unistd.h>

#include <cerrno>
#include <deque>
#include <iostream>
#include <system_error>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/run_in_pieces.hpp"
#include "kerrow/log/repeat_limiter.hpp"
#include "kerrow/time/clock.hpp"
#include "sequencer/moment_timer.hpp"
#include "sequencer/sequencer.hpp"
#include "storyport/omnibus.hpp"
#include "storyport/story_message.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/piecewise_release.hpp"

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
    std::vector<char> buffer = std::vector<char>(read_buffer_size);
    std::size_t received = 0;  // by the read in progress
    omnibus::message_framer framer;
    bool stopped = false;
    kerrow::repeat_limiter trouble{kerrow::timedelta::seconds(60)};
    // Failed messages and dropped ones: a peer that sends nothing else
    // gets a line a second, with the count of those held back.
    kerrow::repeat_limiter failures{kerrow::timedelta::seconds(1)};
    std::shared_ptr<kerrow::clock> monotonic;
    // The message under way, carried out a part at a time, and the ones
    // after it in the order they came.
    std::unique_ptr<omnibus::Command> current;
    std::deque<std::string> waiting;
    // Stories the messages took out of the tree, let go of a step at a
    // time in the turns, after each turn's message work: the messages after
    // a removal do not wait for its nodes to be freed.
    std::deque<trevo::treeutil::piecewise_release> releasing;
    bool under_way = false; // a chain of turns

    impl(schedule::item const& c, int fd, kerrow::logger_ptr l, boost::asio::io_context& context_io)
        : context(c), settings(c.element()), logger(std::move(l)), io(context_io), line(context_io, fd),
          gap(context_io), pause(context_io), monotonic(engine_clock(c)) {}

    // The engine's monotonic reading (a manual clock in tests).
    static std::shared_ptr<kerrow::clock> engine_clock(schedule::item const& c) {
        schedule::sequencer const engine = c.get_sequencer();
        auto clock = engine ? std::dynamic_pointer_cast<kerrow::clock>(engine.get_timer()->base_timer()) : nullptr;
        return clock ? clock : kerrow::get_system_clock();
    }

    void log(int level, std::string const& text) const {
        if (logger && logger->should_log(level)) logger->write(level, text);
    }

    void stop() {
        stopped = true;
        boost::system::error_code ignored;
        gap.cancel();
        pause.cancel();
        line.close(ignored);
        // A message under way holds nodes of the document: let go of them
        // under its lock.
        trevo::document_lock lock(settings->get_document());
        current.reset();
        waiting.clear();
        releasing.clear();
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

    // Takes bytes the line holds now into the read in progress: one read,
    // so that a line that keeps delivering (a tty's read waits for the
    // kernel to hand over each chunk) does not hold the loop; the rest
    // shows again to the waiting read.
    outcome take_bytes(int& error) {
        for (;;) {
            std::size_t const room = buffer.size() - received;
            if (room == 0) return outcome::full;
            ssize_t const n = ::read(line.native_handle(), buffer.data() + received, room);
            if (n > 0) {
                received += static_cast<std::size_t>(n);
                return received == buffer.size() ? outcome::full : outcome::more;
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
        std::string_view const bytes(buffer.data(), received);
        received = 0;
        if (logger && logger->should_log(60)) log(60, "storyport: received: " + omnibus::printable(bytes) + "\n");
        std::weak_ptr<impl> weak = weak_from_this();
        framer.take(
            bytes,
            [&](std::string_view body) {
                waiting.emplace_back(body);
                start_turns();
            },
            [&](std::size_t size) {
                report_failure("storyport: dropped a message of " + std::to_string(size) + " bytes (the limit is " +
                               std::to_string(omnibus::message_framer::max_body_size) + ").");
            });
    }

    // A level-20 line, unless one went out less than a second ago: then
    // it is counted, and the next line that goes out says how many.
    void report_failure(std::string text) {
        std::uint64_t held_back = 0;
        if (!failures.admit("failure", monotonic->monotonic(), held_back)) return;
        if (held_back > 0) text += " (" + std::to_string(held_back) + " more failed messages since the last report)";
        log(20, text + "\n");
    }

    // Each message, and each part of a long one, in a piece of its own, so
    // that the run loop and the other clients get their turns between two.
    // `this` lives while a piece runs: its owner is held then. The end may
    // come after it went or stopped (the chain dropped): then it does
    // nothing.
    void start_turns() {
        if (under_way || (!current && waiting.empty() && releasing.empty())) return;
        under_way = true;
        std::weak_ptr<impl> const weak = weak_from_this();
        kerrow::post_in_pieces(
            io,
            {.what = "the story messages",
             .sizes = &story_turns,
             .hold = trevo::piece_lock(settings->get_document()),
             .owner = [weak]() -> std::shared_ptr<void const> {
                 auto self = weak.lock();
                 return self && !self->stopped ? self : nullptr;
             },
             .logger = logger},
            [this](kerrow::piece& p) { return take_turn(p); },
            [this, weak](std::exception_ptr error) {
                if (auto const self = weak.lock(); !self || self->stopped) return;
                under_way = false;
                if (error && current) {
                    // The message under way ends with the failure, which the
                    // runner logged; the next one is read.
                    trevo::document_lock lock(settings->get_document());
                    finish();
                }
                start_turns();
            });
    }

    // One turn under the document lock: the message under way, then the
    // removed stories let go of; true once none is left.
    bool take_turn(kerrow::piece const& p) {
        kerrow::scoped_logger_context as_handler(logger);
        if (current || !waiting.empty()) carry_on(p.until());
        let_go(p.until());
        return !current && waiting.empty() && releasing.empty();
    }

    // The message under way, or the next one, until it is done or the
    // deadline has passed (at least one step).
    void carry_on(clock::time_point deadline) {
        try {
            if (!current) {
                log(95, "STORYPORT: aquiring document tree lock, preparing for edits.\n");
                std::string const body = std::move(waiting.front());
                waiting.pop_front();
                current = omnibus::parse(body, context);
            }
            bool done = false;
            while (!(done = current->step(deadline)) && clock::now() < deadline) {}
            if (done) {
                for (trevo::node& removed : current->take_removed()) releasing.emplace_back(std::move(removed));
                finish();
            }
        } catch (omnibus::BadCommand const& e) {
            report_failure(e.what());
            finish();
        } catch (std::exception const& e) {
            report_failure(std::string("storyport: the message failed: ") + e.what());
            finish();
        }
    }

    // Removed stories let go of: a step even when the turn's time is up
    // (so that a burst of messages cannot hold them for good), then more
    // until the deadline.
    void let_go(clock::time_point deadline) {
        while (!releasing.empty()) {
            if (releasing.front().step(story_turns.steps_per_look)) releasing.pop_front();
            if (clock::now() >= deadline) return;
        }
    }

    void finish() {
        current.reset();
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
    impl_->wait_for_bytes();
}

storyport_com_driver::~storyport_com_driver() { impl_->stop(); }

std::size_t storyport_com_driver::buffer_size() const { return impl_->buffer.size(); }
std::size_t storyport_com_driver::held() const { return impl_->framer.held(); }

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
