#include "pbus/pbus_transport.hpp"

#include <mutex>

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
    device_transport::transport_ptr device;

    mutable std::mutex buffer_mutex;
    std::string buffer;
    bool overflowing = false;

    void log(int level, std::string const& text) const {
        if (logger && logger->should_log(level)) logger->write(level, text);
    }

    void process(std::shared_ptr<state> const& self, std::shared_ptr<std::atomic<bool>> const& alive) {
        if (!serializer.lock()) return;
        for (std::optional<std::string> line = take_line(); line; line = take_line()) {
            // An empty line (a lone CR) is no command.
            if (line->empty()) continue;
            std::string response = session ? session->process(*line) : std::string();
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

    std::optional<std::string> take_line() {
        std::lock_guard lock(buffer_mutex);
        std::optional<std::string> line = plugin::next_line(buffer);
        if (line) overflowing = false;
        return line;
    }
};

pbus_transport::pbus_transport(kerrow::logger_ptr logger, std::shared_ptr<pbus_session> session,
                               kerrow::weak_task_serializer serializer)
    : transport(logger), state_(std::make_shared<state>()), alive_(std::make_shared<std::atomic<bool>>(true)) {
    state_->logger = std::move(logger);
    state_->session = std::move(session);
    state_->serializer = std::move(serializer);
}

pbus_transport::~pbus_transport() {
    alive_->store(false);
    if (state_->device) state_->device->close();
    state_->device.reset();
}

void pbus_transport::write(std::string const& bytes) {
    bool overflowed = false;
    {
        std::lock_guard lock(state_->buffer_mutex);
        state_->buffer += bytes;
        if (state_->buffer.size() > max_buffered) {
            state_->buffer.erase(0, state_->buffer.size() - max_buffered);
            overflowed = !state_->overflowing;
            state_->overflowing = true;
        }
    }
    if (overflowed)
        state_->log(30, "pbus: more than " + std::to_string(max_buffered) +
                            " bytes arrived without a CR; the oldest bytes are dropped.\n");
    kerrow::add_task(
        state_->serializer,
        [self = state_, alive = alive_] {
            if (alive->load()) self->process(self, alive);
        },
        "pbus - processing input");
}

void pbus_transport::close() {
    if (state_->device) state_->device->close();
}

void pbus_transport::set_device_transport(device_transport::transport_ptr device) { state_->device = std::move(device); }

bool pbus_transport::has_device_transport() const { return static_cast<bool>(state_->device); }

void pbus_transport::process_input() { state_->process(state_, alive_); }

std::optional<std::string> pbus_transport::next_line() { return state_->take_line(); }

std::size_t pbus_transport::buffered() const {
    std::lock_guard lock(state_->buffer_mutex);
    return state_->buffer.size();
}

} // namespace tollary::plugin
