// The plug-in "vdcp_link": the system as a video disk towards an
// automation system. The actor does its work when it is made: it activates
// the configured playlists, brings obsolete settings up to date, creates
// the VDCP session and the framing layer over the byte transport the
// settings ask for, and reports the outcome in the handler's `status`.
// Items scheduled on the handler do nothing.

#include <memory>
#include <string>
#include <system_error>

#include <boost/system/system_error.hpp>

#include "device_transport/make_transport.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"
#include "playlist_activation.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "vdcp_core/vdcp_session.hpp"
#include "vdcp_core/vdcp_transport.hpp"

namespace tollary::plugin {

namespace tu = trevo::treeutil;
namespace dt = device_transport;

// The working state sits in a shared impl, not in the actor, because tasks queued on the engine's
// serializer refer to it later: a retry holds it strongly, a failure report weakly.
class vdcp_link : public schedule::actor_impl {
public:
    struct impl : std::enable_shared_from_this<impl> {
        // Weak, so this state does not keep the engine alive. Each use turns it into a sequencer
        // first and gives up quietly if the engine has gone.
        schedule::weak_sequencer engine;
        trevo::node settings;
        std::shared_ptr<vdcp::vdcp_session> session;
        std::unique_ptr<vdcp::vdcp_transport> transport;
        // Failed set-up attempts since the actor was made. Nothing resets it, so the limit in
        // failed() holds for the actor's whole life.
        int retries = 0;
        kerrow::logger_ptr logger;

        ~impl() {
            // The framing layer before the session it serves.
            transport.reset();
        }

        void log(int level, std::string const& text) const {
            if (logger && logger->should_log(level)) logger->write(level, text);
        }

        // Has to run before the session is given these settings. An existing `directory` wins:
        // `show` is then left in the tree untouched, and is removed only after its text has been
        // carried over.
        void migrate_obsolete_settings() {
            if (!tu::find_child_element(settings, "directory")) {
                if (trevo::node const show = tu::find_child_element(settings, "show")) {
                    tu::acquire_child_element_text(settings, "directory", tu::simple_flatten(show));
                    settings->remove_child(show);
                }
            }
            if (trevo::node const old = tu::get_entry(settings, "use_description_as_id")) {
                log(30, "Detected obsoleted setting 'use_description_as_id'\n");
                // The comparison is exact: only "yes" selects the description, while "no", "Yes"
                // or an empty entry selects the name.
                std::string const value = tu::simple_flatten(old) == "yes" ? "description" : "name";
                tu::set_simple_text(tu::acquire_entry(settings, "element_id_attribute/id"), value);
            }
        }

        void set_error(std::string const& text) { settings->set_attribute("status", "error: " + text); }

        // A serial line that stopped reading or writing: the device hears
        // nothing more, so the status says so (a tree write: queued on the
        // engine's I/O task serializer, which holds the document lock).
        dt::failure_callback failure_reporter(kerrow::weak_task_serializer serializer) {
            // weak_from_this needs the impl to be owned by a shared_ptr already, which holds
            // because set-up starts only after make_shared. A strong pointer here could let the
            // impl keep itself alive through the transport it owns.
            std::weak_ptr<impl> weak = weak_from_this();
            return [weak, serializer](dt::io_direction, std::string const& text) {
                kerrow::add_task(
                    serializer,
                    [weak, text] {
                        if (auto self = weak.lock()) self->set_error(text);
                    },
                    "vdcp transport failure");
            };
        }

        // One attempt at opening the byte transport, called by the constructor and again by each
        // retry. Every attempt builds a new framing layer and stores it only at the end, so an
        // attempt that ends in failed() leaves `transport` as it was.
        void setup_transport(std::string const& port) {
            schedule::sequencer const e(engine);
            if (!e) return;
            auto framing =
                std::make_unique<vdcp::vdcp_transport>(logger, session, e.get_timer(), e.asio());
            // Line parameters handed to make_transport along with the settings, which can carry
            // their own, such as `parity`.
            dt::serial_port_settings defaults;
            defaults.baudrate = 38400;
            defaults.parity = 1;
            defaults.stopbits = "1";
            defaults.bytesize = 8;
            defaults.flow_control = "none";
            auto const on_failure = failure_reporter(e.get_io_task_serializer());
            dt::transport_ptr bytes;
            try {
                bytes = dt::make_transport(*framing, settings, port, framing->io_context(), logger, defaults,
                                           on_failure);
                if (bytes) {
                    settings->set_attribute("status", "good: ");
                } else {
                    // Only a TCP port text that is no port gives nothing.
                    std::string reason;
                    // The port is parsed a second time only to get the reason as text for the
                    // status.
                    dt::parse_tcp_port(port, &reason);
                    set_error("Invalid tcp port specified. " + reason);
                }
            } catch (dt::bad_serial_settings_exception const& x) {
                // The line is still opened, with the default parameters, but the status stays an
                // error so that the rejected setting remains visible.
                std::string const message = std::string(x.what()) + ", using default configuration.";
                log(20, message + "\n");
                set_error(message);
                bytes = dt::make_default_serial_transport(*framing, port, framing->io_context(), logger, on_failure);
            } catch (boost::system::system_error const& x) {
                failed(port, x.what());
                return;
            } catch (std::system_error const& x) {
                failed(port, x.what());
                return;
            }
            // With an invalid TCP port there are no bytes to attach: the framing layer is kept,
            // but without a byte transport.
            if (bytes) framing->set_byte_transport(bytes);
            transport = std::move(framing);
        }

        // Failures 1 to 3 each queue another attempt, and the 4th gives up, so a device is tried
        // four times with 100 ms between tries. The status is written only on giving up; until
        // then the log alone shows the trouble.
        void failed(std::string const& port, std::string const& text) {
            ++retries;
            if (retries <= 3) {
                log(30, text + ", will retry after 100ms\n");
                schedule::sequencer const e(engine);
                if (!e) return;
                // The task owns the impl, so the state lasts until the retry has run, even if the
                // actor is destroyed within the 100 ms.
                std::shared_ptr<impl> self = shared_from_this();
                kerrow::add_delayed_task(
                    e.get_io_task_serializer(), [self, port] { self->setup_transport(port); },
                    "setup serial transport", kerrow::timedelta::milliseconds(100));
                return;
            }
            log(20, text + "\n");
            set_error(text);
            settings->set_attribute("mode", "disabled");
        }
    };

    // The order matters: playlists are activated even when no port is set, the settings are
    // migrated before the session receives them, and the session must exist before set-up passes
    // it to the framing layer.
    vdcp_link(schedule::sequencer const& engine, trevo::node const& settings)
        : impl_(std::make_shared<impl>()), logger_(engine.get_logger(settings)) {
        impl_->engine = engine.get_weak_reference();
        impl_->settings = settings;
        impl_->logger = engine.get_logger(settings);
        vdcp::activate_playlists(engine, settings, impl_->logger);
        std::string const port = tu::simple_flatten(tu::find_child_element(settings, "port"));
        if (port.empty()) {
            if (logger_ && logger_->should_log(95)) logger_->write(95, "Port not set. This is required.\n");
            // Without a port the actor exists but has no session or transport, and its status is
            // never written.
            return;
        }
        impl_->migrate_obsolete_settings();
        impl_->session = std::make_shared<vdcp::vdcp_session>(engine, settings, impl_->logger);
        impl_->setup_transport(port);
    }

    void pre(schedule::item) override {}
    void run(schedule::item) override {}
    void post(schedule::item) override {}

private:
    std::shared_ptr<impl> impl_;
    kerrow::logger_ptr logger_;
};

namespace {

plugin_definition const definition =
    plugin_definition()
        .actor("vdcp_link", make_actor_handler<vdcp_link>("tollary::plugin::vdcp_link"))
        .handler("vdcp_link", "vdcp_link")
        .initialize_actor("vdcp_link", "vdcp_link");

} // namespace

} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
