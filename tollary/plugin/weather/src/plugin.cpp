// The plug-in "weather": a client of a weather graphics service. Each item
// becomes one command, a copy of its element with each child flattened for
// the item and a last child `status_path` holding the element's path,
// written as raw XML on a TCP connection (settings `host` and `port`). The
// service answers by setting the element's `status` in the tree; the
// outcome goes to the item variables `weather_result` and
// `weather_message`, and the element's `response_logic` runs after it.

#include <charconv>
#include <memory>
#include <mutex>
#include <string>

#include "kerrow/async/asyncore.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/protocols/connector.hpp"
#include "sequencer/feedback.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "sequencer/text_access.hpp"
#include "weather_factory.hpp"

namespace {

// The decision to start a connection attempt is one at a time in the process.
std::mutex connect_decision;

// A TCP port: 1 to 65535 in decimal digits, nothing else; 0 otherwise.
int port_number(std::string const& text) {
    int port = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || text.front() == '-') return 0;
    return port >= 1 && port <= 65535 ? port : 0;
}

} // namespace

class weather : public tollary::schedule::actor_impl {
public:
    weather(tollary::schedule::sequencer const& engine, tollary::trevo::node const& entry)
        : actor_impl(entry), engine_(engine.get_weak_reference()), loop_(engine.shared_asyncore()),
          logger_(std::dynamic_pointer_cast<kerrow::line_logger>(engine.get_logger(entry))) {
        if (!logger_) logger_ = kerrow::get_default_logger();
    }

    ~weather() override {
        if (connector_) connector_->close();
    }

    void pre(tollary::schedule::item i) override { i.move_to_run_queue(); }

    void run(tollary::schedule::item i) override {
        tollary::trevo::node const entry = configuration();
        if (!factory_) {
            tollary::schedule::sequencer const engine(engine_);
            if (!engine) return;
            factory_ = std::make_shared<weather_factory>(engine, entry, logger_);
        }
        std::string const host = tollary::schedule::acquire_string(tollary::schedule::item(), entry, "host", "127.0.0.1");
        std::string const port = tollary::schedule::acquire_string(tollary::schedule::item(), entry, "port", "6112");
        std::string const address = host + ":" + port;

        if (connector_ && address != factory_->address()) {
            factory_->set_address(address);
            connector_->close();
            connector_.reset();
            factory_->connection_dropped();
        }

        i.set_variable("weather_result", "");
        i.set_variable("weather_message", "");
        factory_->queue_command(i);

        if (connector_) {
            connector_->retry();
            return;
        }
        std::lock_guard lock(connect_decision);
        if (factory_->connecting()) return;
        scoped_item_logger const feedback(*logger_, i);
        factory_->set_address(address);
        factory_->set_connecting(true);
        log(45, "connecting to weather: " + address + "\n");
        auto loop = loop_.lock();
        int const number = port_number(port);
        if (!loop || number == 0) {
            // As a connection that cannot even be tried: no connector, and
            // the next run tries again.
            log(20, "failed connecting to weather: " + address + ": " +
                        (loop ? "invalid port '" + port + "'" : std::string("the event loop is gone")) + "\n");
            factory_->set_connecting(false);
            return;
        }
        connector_ = kerrow::connect_tcp(*loop, factory_, host, number);
    }

private:
    void log(int level, std::string const& text) const {
        if (logger_->should_log(level)) logger_->write(level, text);
    }

    tollary::schedule::weak_sequencer engine_;
    std::weak_ptr<kerrow::asyncore> loop_;
    std::shared_ptr<kerrow::line_logger> logger_;
    std::shared_ptr<weather_factory> factory_;
    kerrow::connector_ptr connector_;
};

namespace {

tollary::plugin::plugin_definition const definition =
    tollary::plugin::plugin_definition()
        .actor("weather", tollary::plugin::make_actor_handler<weather>("weather"))
        .handler("weather", "weather")
        .initialize_actor("weather", "weather");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
