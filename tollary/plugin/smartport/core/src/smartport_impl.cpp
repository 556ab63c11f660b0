/*
 * Sets a handler up from its settings, opens its serial port and hands the port to a serial_link
 * that works with the processor. Initialization can run repeatedly: link_ marks the connected
 * state, and Boost system errors are retried through the engine's I/O serializer. The engine is
 * held weakly, so a step that needs it locks it first and does nothing once it is gone. Text
 * passed in directly goes through the same link.
 */
#include "smartport_core/smartport_impl.hpp"

#include <sys/ioctl.h>

#include <boost/asio/serial_port.hpp>
#include <boost/system/system_error.hpp>

#include "device_transport/serial_line.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/text_access.hpp"
#include "smartport_core/messages.hpp"

namespace tollary::plugin::smartport {

namespace asio = boost::asio;

namespace {

// The device at the path as given, 8N1 with XON/XOFF both ways (termios
// IXON and IXOFF, no CRTSCTS), DTR and RTS raised.
asio::serial_port open_device(asio::io_context& io, std::string const& path, std::int32_t baud) {
    device_transport::line_settings settings;
    settings.baud_rate = baud;
    settings.flow = device_transport::line_flow::software;
    asio::serial_port port = device_transport::open_serial_port(io, path, settings);
    // A pty has no modem lines and refuses this; a real line keeps going
    // without it, as the lines are raised on open anyway.
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)::ioctl(port.native_handle(), TIOCMBIS, &lines);
    return port;
}

} // namespace

smartport_impl::smartport_impl(schedule::sequencer const& engine, trevo::node const& settings)
    : context_(engine.create_context(settings)),
      processor_(context_, engine.get_timer()),
      logger_(engine.get_logger(settings)),
      engine_(engine.get_weak_reference()) {
    if (trevo::node const n = context_.element()) n->set_attribute("status", "uninitialized");
}

smartport_impl::~smartport_impl() = default;

void smartport_impl::log(int level, std::string const& text) const {
    if (logger_) logger_->log(level, text);
}

void smartport_impl::initialize_with_retry() {
    schedule::sequencer const engine = engine_.lock();
    if (!engine) return;
    try {
        initialize();
    } catch (boost::system::system_error const& e) {
        // Boost's system_error derives from std::runtime_error, so this handler has to stand
        // before the one below. Counts 1 to 3 schedule another try, and a fourth failure ends
        // them.
        ++failed_attempts_;
        if (failed_attempts_ <= 3) {
            log(30, std::string(e.what()) + ", will retry in " + std::to_string(retry_delay_ms) + "ms.\n");
            schedule_initialize();
        } else {
            log(20, std::string(e.what()) + ", giving up.\n");
            schedule::fail_actor(engine, context_.element(), e.what(), true);
        }
    } catch (std::runtime_error const& e) {
        log(20, std::string(e.what()) + "\n");
        schedule::fail_actor(engine, context_.element(), e.what(), false);
    }
}

void smartport_impl::initialize() {
    schedule::sequencer const engine = engine_.lock();
    if (!engine) return;
    read_setting(context_, "path", "");
    read_setting(context_, "baudrate", "9600");
    read_setting(context_, "base", "/storage/shows");
    read_setting(context_, "encoding", "ISO-8859-1");
    // The settings above are read on a repeated call too, but an existing link is kept, so a new
    // port or baud rate does not reopen the device.
    if (link_) return;
    std::string const port = read_setting(context_, "port", "");
    if (port.empty()) {
        processor_.set_status("uninitialized (no port)");
        return;
    }
    log(50, "II: Connecting to '" + port + "'.\n");
    std::int32_t const baud = read_int_setting(context_, "baudrate");
    read_setting(context_, "verbose", "no");
    // The test port name yields a serial_port that is left unopened here, so no device is needed.
    asio::serial_port device =
        port == test_port_name ? asio::serial_port(engine.asio()) : open_device(engine.asio(), port, baud);
    // Set only after the open succeeded; if that throws, link_ stays null and the next try gets
    // past the check above.
    link_ = std::make_unique<serial_link>(processor_, std::move(device), port);
    log(50, "II: Connected to '" + port + "'.\n");
    std::string const directory = schedule::acquire_string(context_, "directory", "");
    if (!directory.empty()) (void)processor_.set_directory_command(directory);
    // A directory command that failed has suppressed replies and set an error status, which "good"
    // must not overwrite.
    if (!processor_.reply_suppressed()) processor_.set_status("good");
}

void smartport_impl::schedule_initialize() {
    schedule::sequencer const engine = engine_.lock();
    if (!engine) return;
    // The delayed task holds a weak pointer, so a pending retry does not keep this object alive.
    // shared_from_this needs a shared_ptr owner, so this cannot be called from the constructor.
    std::weak_ptr<smartport_impl> const weak = shared_from_this();
    kerrow::add_delayed_task(
        engine.get_io_task_serializer(),
        [weak] {
            if (auto const self = weak.lock()) self->initialize_with_retry();
        },
        "initialize smartport", kerrow::timedelta::milliseconds(retry_delay_ms));
}

void smartport_impl::process_text(std::string const& text) {
    if (!link_) {
        log(20, "The Intelligent Interface handler is not configured.\nAborting processing of input.\n");
        return;
    }
    link_->process_line(text.data(), text.data() + text.size());
}

} // namespace tollary::plugin::smartport
