// The plug-in "pbus": a P-Bus controller on a serial line or a TCP
// connection learns and recalls registers and triggers tree logic. The
// handler does its work when it is made: it checks `port` and `device`,
// makes the command session and the line layer over the byte transport
// the settings ask for, and retries a serial port that does not open.
// Items scheduled on the handler do nothing.

#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include <boost/system/system_error.hpp>

#include "device_transport/make_transport.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"
#include "pbus/pbus_session.hpp"
#include "pbus/pbus_transport.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/freed_under_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace tu = trevo::treeutil;
namespace dt = device_transport;

namespace {

// An optional sign and decimal digits, the whole text, within 32 bits.
bool parse_int32(std::string const& text, std::int32_t& value) {
    char const* first = text.data();
    char const* const last = text.data() + text.size();
    if (first != last && *first == '+') {
        ++first;
        if (first == last || *first < '0' || *first > '9') return false;
    }
    auto const [end, error] = std::from_chars(first, last, value);
    return error == std::errc() && end == last;
}

constexpr int max_retries = 3;

} // namespace

class pbus : public schedule::actor_impl {
public:
    struct impl : std::enable_shared_from_this<impl> {
        schedule::weak_sequencer engine;
        trevo::node settings;
        std::shared_ptr<pbus_session> session;
        std::unique_ptr<pbus_transport> transport;
        std::int32_t failed_attempts = 0;
        kerrow::logger_ptr logger;
        bool simulated = false;

        ~impl() {
            transport.reset();
            // The simulated side the factory hung on the entry writes into
            // the line layer that just went: taken off under the lock (by
            // the next thread that takes it, where this one cannot have it).
            if (simulated && settings)
                trevo::do_under_lock(settings->get_document(), "taking the simulated P-Bus side off",
                                     [settings = settings] { settings->remove_component("transport"); });
        }

        void log(int level, std::string const& text) const {
            if (logger && logger->should_log(level)) logger->write(level, text);
        }

        void create_session(schedule::sequencer const& e, std::string const& port, std::int32_t device_id) {
            session = std::make_shared<pbus_session>(settings, e, device_id, logger);
            setup_transport(port);
        }

        // On the engine thread during construction; as a retry on the I/O
        // task serializer, under the document lock taken here.
        void setup_transport(std::string const& port) {
            schedule::sequencer const e(engine);
            if (!e) return;
            trevo::document_lock lock(settings->get_document());
            auto layer = std::make_unique<pbus_transport>(
                logger, session, kerrow::weak_task_serializer(e.get_task_serializer()), e.asio());
            dt::serial_port_settings defaults;  // 9600 baud, no parity, 1 stop bit, 8 bits, no flow control
            dt::transport_ptr device;
            try {
                device = dt::make_transport(*layer, settings, port, e.asio(), logger, defaults);
            } catch (dt::bad_serial_settings_exception const& x) {
                std::string const message = std::string(x.what()) + ", using default configuration.";
                log(20, message + "\n");
                settings->set_attribute("status", "error: " + message);
                // Not retried: a port that does not open here ends the
                // set-up with that error.
                device = dt::make_default_serial_transport(*layer, port, e.asio(), logger);
            } catch (boost::system::system_error const& x) {
                return failed(e, port, x.what());
            } catch (std::system_error const& x) {
                return failed(e, port, x.what());
            }
            simulated = simulated || tu::simple_flatten(tu::find_child_element(settings, "transport_deviation")) ==
                                         "dummy_connection";
            layer->set_device_transport(std::move(device));
            transport = std::move(layer);
        }

        void failed(schedule::sequencer const& e, std::string const& port, std::string const& text) {
            ++failed_attempts;
            if (failed_attempts <= max_retries) {
                log(30, "PBus tried to set up serial transport but got error: '" + text +
                            "'. Will retry after 100 ms.\n");
                std::shared_ptr<impl> self = shared_from_this();
                kerrow::add_delayed_task(
                    e.get_io_task_serializer(),
                    [self, port] {
                        try {
                            self->setup_transport(port);
                        } catch (std::exception const& x) {
                            // The fall-back port did not open either.
                            self->log(20, std::string("PBus: ") + x.what() + "\n");
                        }
                    },
                    "setup serial transport for pbus", kerrow::timedelta::milliseconds(100));
                return;
            }
            std::string const message = "PBus failed to set up serial transport after " + std::to_string(max_retries) +
                                        " attempts with error: '" + text + "'.\n" +
                                        "Verify that 'port' handler setting contain a valid" +
                                        " and available port name (e.g. 'COM1').\n";
            log(20, message);
            settings->set_attribute("status", "error: " + message);
            settings->set_attribute("mode", "disabled");
        }
    };

    pbus(schedule::sequencer const& engine, trevo::node const& settings)
        : actor_impl(trevo::node()), impl_(std::make_shared<impl>()), logger_(engine.get_logger(settings)) {
        impl_->engine = engine.get_weak_reference();
        impl_->settings = settings;
        impl_->logger = engine.get_logger(settings);
        std::string const port = tu::acquire_child_element_text(settings, "port", "");
        if (port.empty()) {
            log(95, "Port not set. This is required.\n");
            return;
        }
        std::int32_t device_id = -1;
        if (!parse_int32(tu::acquire_child_element_text(settings, "device", "0"), device_id) || device_id < 0 ||
            device_id > 23) {
            log(95, "Device id not set. This is required. Legal values are integers from 0 to 23.\n");
            return;
        }
        impl_->create_session(engine, port, device_id);
    }

    void pre(schedule::item) override {}
    void run(schedule::item) override {}
    void post(schedule::item) override {}

private:
    void log(int level, std::string const& text) const {
        if (logger_ && logger_->should_log(level)) logger_->write(level, text);
    }

    std::shared_ptr<impl> impl_;
    kerrow::logger_ptr logger_;
};

namespace {

plugin_definition const definition =
    plugin_definition().actor("pbus", make_actor_handler<pbus>("tollary::plugin::pbus"));

} // namespace

} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
