// The plug-in "plexoio_client": each item sends one route command
// "# routers matrixSetup sendRoute router1 { IN OUT } " to a router I/O
// service, framed as "$" + length, a zero byte, the command and a zero
// byte. Commands queue while the connection is down (at most about 1000
// bytes are kept); the next item's pre reconnects after a failure or loss,
// and every failure notification runs the `io_failure_path` logic once.
//
// Threads: pre and run on the engine thread, connection notifications on
// the engine's event loop; the factory's state is under its own mutex, and
// the failure logic reaches the tree as a task of the engine.

#include <charconv>
#include <memory>
#include <mutex>
#include <string>

#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/protocols/connector.hpp"
#include "kerrow/protocols/protocol.hpp"
#include "kerrow/protocols/protocol_factory.hpp"
#include "sequencer/item.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace {

// 1 to 65535 written in decimal digits only, else 0.
int port_number(std::string const& text) {
    int port = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || text.front() == '-' || error != std::errc() || end != text.data() + text.size()) return 0;
    return port >= 1 && port <= 65535 ? port : 0;
}

void log(kerrow::logger_ptr const& logger, int level, std::string const& text) {
    if (logger) logger->log(level, text);
}

// One route command with its frame.
std::string frame(std::string const& command) {
    std::string f = "$" + std::to_string(command.size() + 1);
    f += '\0';
    f += command;
    f += '\0';
    return f;
}

// The pending bytes beyond which the queue is dropped before a new frame.
constexpr std::size_t pending_limit = 1000;

} // namespace

class single_protocol_factory;

// One established connection; reads are dropped by the base protocol.
class plexoio_client_protocol : public kerrow::protocol {
public:
    explicit plexoio_client_protocol(std::weak_ptr<single_protocol_factory> factory) : factory_(std::move(factory)) {}
    void connection_made() override;
    void connection_lost() override;

private:
    // Weak: the transport may keep the protocol after the actor is gone.
    std::weak_ptr<single_protocol_factory> factory_;
};

class single_protocol_factory : public kerrow::client_factory_base,
                                public kerrow::protocol_factory_with_logger,
                                public std::enable_shared_from_this<single_protocol_factory> {
public:
    enum : int { down = -1, connecting = 0, connected = 1 };

    single_protocol_factory(schedule::sequencer const& engine, kerrow::logger_ptr logger, trevo::node failure)
        : protocol_factory_with_logger(logger), engine_(engine.get_weak_reference()), logger_(std::move(logger)),
          failure_(failure) {}

    kerrow::protocol_ptr build_protocol() override {
        auto p = std::make_shared<plexoio_client_protocol>(weak_from_this());
        std::lock_guard lock(mutex_);
        protocol_ = p;
        return p;
    }

    void client_connection_failed(kerrow::connector_ptr const&, std::string const& reason) override {
        failed("connecting failed: " + reason);
    }
    void client_connection_lost(kerrow::connector_ptr const&, std::string const& reason) override {
        failed("connection lost: " + reason);
    }

    void made(plexoio_client_protocol* p) {
        std::lock_guard lock(mutex_);
        if (protocol_.get() != p) return;
        state_ = connected;
        flush();
    }
    void lost(plexoio_client_protocol* p) {
        std::lock_guard lock(mutex_);
        if (protocol_.get() == p) state_ = down;
    }

    int state() {
        std::lock_guard lock(mutex_);
        return state_;
    }
    void set_connecting() {
        std::lock_guard lock(mutex_);
        state_ = connecting;
    }

    void queue(std::string const& bytes) {
        std::lock_guard lock(mutex_);
        if (pending_.size() > pending_limit) pending_.clear();
        pending_ += bytes;
        if (state_ == connected) flush();
    }

    // The actor is going: nothing more is sent.
    void detach() {
        std::lock_guard lock(mutex_);
        protocol_.reset();
        state_ = down;
    }

private:
    void flush() {
        if (!protocol_ || pending_.empty()) return;
        protocol_->write(pending_);
        pending_.clear();
    }

    void failed(std::string const& reason) {
        {
            std::lock_guard lock(mutex_);
            state_ = down;
            protocol_.reset();
        }
        log(logger_, 50, "plexo|io " + reason + "\n");
        schedule::sequencer const engine(engine_);
        if (!engine) return;
        trevo::weak_node const failure = failure_;
        kerrow::logger_ptr const logger = logger_;
        schedule::weak_sequencer const weak = engine_;
        engine.get_task_serializer()->add_task(
            [failure, logger, weak] {
                schedule::sequencer const e(weak);
                if (!e) return;
                trevo::node const n = failure.try_lock();
                if (!n) {
                    log(logger, 30, "plexo|io failure node undefined.\n");
                    return;
                }
                e.create_context(n).schedule();
            },
            "plexo|io failure logic");
        engine.notify();
    }

    schedule::weak_sequencer engine_;
    kerrow::logger_ptr logger_;
    trevo::weak_node failure_;
    std::mutex mutex_;
    std::shared_ptr<plexoio_client_protocol> protocol_;
    std::string pending_;
    int state_ = down;
};

void plexoio_client_protocol::connection_made() {
    if (auto f = factory_.lock()) f->made(this);
}
void plexoio_client_protocol::connection_lost() {
    if (auto f = factory_.lock()) f->lost(this);
    kerrow::protocol::connection_lost();
}

class plexoio_client : public schedule::actor_impl {
public:
    plexoio_client(schedule::sequencer const& engine, trevo::node const& settings)
        : actor_impl(settings), logger_(engine.get_logger(settings)), loop_(engine.shared_asyncore()) {
        host_ = trevo::treeutil::acquire_child_element_text(settings, "host", "");
        port_text_ = trevo::treeutil::acquire_child_element_text(settings, "port", "6200");
        std::string const failure_path = trevo::treeutil::acquire_child_element_text(settings, "io_failure_path", "");
        trevo::node failure;
        if (!failure_path.empty()) {
            failure = trevo::treeutil::get_entry(settings, failure_path);
            if (!failure) log(logger_, 30, "plexo|io invalid failure node path.\n");
        }
        port_ = port_number(port_text_);
        if (!host_.empty() && port_ == 0)
            log(logger_, 30, "plexo|io invalid port '" + port_text_ + "': never connecting.\n");
        factory_ = std::make_shared<single_protocol_factory>(engine, logger_, failure);
        std::lock_guard lock(reconnect_mutex());
        connect();
    }

    ~plexoio_client() override {
        if (connector_) connector_->close();
        factory_->detach();
    }

    void pre(schedule::item i) override {
        {
            std::lock_guard lock(reconnect_mutex());
            if (factory_->state() == single_protocol_factory::down) connect();
        }
        i.move_to_run_queue();
    }

    void run(schedule::item i) override {
        try {
            factory_->queue(frame(route_command(i)));
        } catch (std::runtime_error const& e) {
            log(logger_, 20, std::string("Runtime exception: ") + e.what() + "\n");
        }
    }

private:
    // One mutex for every instance of the process, as the reconnect
    // decision has always been made.
    static std::mutex& reconnect_mutex() {
        static std::mutex m;
        return m;
    }

    std::string route_command(schedule::item const& i) const {
        trevo::node const element = i.element();
        trevo::node const input = element ? trevo::treeutil::find_child_element(element, "input") : trevo::node();
        trevo::node const output = element ? trevo::treeutil::find_child_element(element, "output") : trevo::node();
        if (!input || !output) {
            log(logger_, 20, "Invalid input/output \n");
            return {};
        }
        return "# routers matrixSetup sendRoute router1 { " + i.flatten_children(input) + " " +
               i.flatten_children(output) + " } ";
    }

    void connect() {
        if (host_.empty() || port_ == 0) return;
        auto const loop = loop_.lock();
        if (!loop) return;
        factory_->set_connecting();
        connector_ = kerrow::connect_tcp(*loop, factory_, host_, port_);
    }

    kerrow::logger_ptr logger_;
    std::weak_ptr<kerrow::asyncore> loop_;
    std::string host_, port_text_;
    int port_ = 0;
    std::shared_ptr<single_protocol_factory> factory_;
    kerrow::connector_ptr connector_;
};

namespace {
plugin_definition const definition =
    plugin_definition()
        .actor("plexoio_client", make_actor_handler<plexoio_client>("plexoio_client"))
        .handler("plexoio_client", "plexoio_client")
        .initialize_actor("plexoio_client", "plexoio_client");
} // namespace

} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
