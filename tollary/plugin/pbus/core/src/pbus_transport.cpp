#include "pbus/pbus_transport.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

#include "trevo/document_lock.hpp"

namespace tollary::plugin {

std::optional<std::string> next_line(std::string& buffer) {
    if (!buffer.empty() && buffer.front() == '\n') buffer.erase(0, 1);
    std::size_t const cr = buffer.find('\r');
    if (cr == std::string::npos) return std::nullopt;
    std::string line = buffer.substr(0, cr);
    buffer.erase(0, cr + 1);
    return line;
}

struct pbus_transport::state {
    kerrow::logger_ptr logger;
    std::shared_ptr<pbus_session> session;
    kerrow::weak_task_serializer serializer;
    boost::asio::io_context& io;
    device_transport::transport_ptr device;

    mutable std::mutex buffer_mutex;
    // The bytes after the last CR, and the whole lines before it, in order.
    std::string buffer;
    std::deque<std::string> lines;
    std::size_t waiting = 0; // the lines' bytes, their CRs counted
    bool overflowing = false;
    bool lines_overflowing = false;
    bool under_way = false; // a processing chain has lines to take

    state(kerrow::logger_ptr l, std::shared_ptr<pbus_session> s, kerrow::weak_task_serializer t,
          boost::asio::io_context& i)
        : logger(std::move(l)), session(std::move(s)), serializer(std::move(t)), io(i) {}

    void log(int level, std::string const& text) const {
        if (logger && logger->should_log(level)) logger->write(level, text);
    }

    // Under buffer_mutex: the bytes cut into lines; what said the warnings
    // of this write.
    struct overflow {
        bool bytes = false;
        bool lines = false;
    };
    overflow add(std::string const& bytes) {
        overflow said;
        buffer += bytes;
        while (std::optional<std::string> line = plugin::next_line(buffer)) {
            // A line is capped as its bytes were while they waited for the
            // CR: the newest go on, the CR among them.
            if (line->size() >= max_buffered) {
                line->erase(0, line->size() - (max_buffered - 1));
                said.bytes = said.bytes || !overflowing;
            }
            overflowing = false;
            waiting += line->size() + 1;
            lines.push_back(std::move(*line));
        }
        while (waiting > max_waiting) {
            waiting -= lines.front().size() + 1;
            lines.pop_front();
            said.lines = said.lines || !lines_overflowing;
            lines_overflowing = true;
        }
        if (buffer.size() > max_buffered) {
            buffer.erase(0, buffer.size() - max_buffered);
            said.bytes = said.bytes || !overflowing;
            overflowing = true;
        }
        return said;
    }

    // Whether a whole line waits; when none does, the chain that asked is
    // over (a line that comes later starts the next).
    bool lines_left() {
        std::lock_guard lock(buffer_mutex);
        if (!lines.empty()) return true;
        under_way = false;
        lines_overflowing = false;
        return false;
    }

    // The next whole line (the chain's, which found one left).
    std::string take_line() {
        std::lock_guard lock(buffer_mutex);
        std::string line = std::move(lines.front());
        lines.pop_front();
        waiting -= line.size() + 1;
        return line;
    }

    // Starts a chain for the lines waiting unless one is under way.
    static void start(std::shared_ptr<state> const& self, std::shared_ptr<std::atomic<bool>> const& alive) {
        kerrow::weak_task_serializer const tasks = self->serializer;
        if (!tasks.lock()) return;
        {
            std::lock_guard lock(self->buffer_mutex);
            if (self->under_way || self->lines.empty()) return;
            self->under_way = true;
        }
        kerrow::pieces_of how{
            .what = "pbus - processing input",
            .sizes = &pbus_pieces,
            .owner = [alive]() -> std::shared_ptr<void const> { return alive->load() ? alive : nullptr; },
            .tasks = tasks,
            .logger = self->logger};
        if (self->session && self->session->settings())
            how.hold = trevo::piece_lock(self->session->settings()->get_document());
        kerrow::post_in_pieces(
            self->io, std::move(how), [self, alive](kerrow::piece& p) { return self->piece(p, self, alive); },
            [self, alive](std::exception_ptr error) {
                if (!error) return;
                // The line that failed is gone; the ones after it go on.
                {
                    std::lock_guard lock(self->buffer_mutex);
                    self->under_way = false;
                }
                if (alive->load()) start(self, alive);
            });
    }

    // Lines in order until none is left or the piece's time is up (the
    // clock read every steps_per_look lines); true once none is left.
    bool piece(kerrow::piece& p, std::shared_ptr<state> const& self, std::shared_ptr<std::atomic<bool>> const& alive) {
        std::size_t const look = std::max<std::size_t>(1, p.sizes().steps_per_look);
        for (std::size_t taken = 0;; ++taken) {
            if (!lines_left()) return true;
            if (taken == look) {
                if (p.time_up()) return false;
                taken = 0;
            }
            std::string const line = take_line();
            // An empty line (a lone CR) is no command.
            if (line.empty()) continue;
            std::string response = session ? session->process(line) : std::string();
            kerrow::add_task(
                serializer,
                [self, alive, response = std::move(response)] {
                    if (!alive->load() || !self->device) return;
                    // The session's answers are empty: nothing to send then.
                    if (!response.empty()) self->device->write(response);
                },
                "pbus - sending response");
        }
    }
};

pbus_transport::pbus_transport(kerrow::logger_ptr logger, std::shared_ptr<pbus_session> session,
                               kerrow::weak_task_serializer serializer, boost::asio::io_context& io)
    : transport(logger),
      state_(std::make_shared<state>(std::move(logger), std::move(session), std::move(serializer), io)),
      alive_(std::make_shared<std::atomic<bool>>(true)) {}

pbus_transport::~pbus_transport() {
    alive_->store(false);
    if (state_->device) state_->device->close();
    state_->device.reset();
}

void pbus_transport::write(std::string const& bytes) {
    state::overflow said;
    {
        std::lock_guard lock(state_->buffer_mutex);
        said = state_->add(bytes);
    }
    if (said.bytes)
        state_->log(30, "pbus: more than " + std::to_string(max_buffered) +
                            " bytes arrived without a CR; the oldest bytes are dropped.\n");
    if (said.lines)
        state_->log(30, "pbus: more than " + std::to_string(max_waiting) +
                            " bytes of lines wait to be processed; the oldest lines are dropped.\n");
    state::start(state_, alive_);
}

void pbus_transport::close() {
    if (state_->device) state_->device->close();
}

void pbus_transport::set_device_transport(device_transport::transport_ptr device) { state_->device = std::move(device); }

bool pbus_transport::has_device_transport() const { return static_cast<bool>(state_->device); }

void pbus_transport::process_input() { state::start(state_, alive_); }

std::size_t pbus_transport::buffered() const {
    std::lock_guard lock(state_->buffer_mutex);
    return state_->waiting + state_->buffer.size();
}

} // namespace tollary::plugin
