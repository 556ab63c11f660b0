// gateway.qpx: the engine plug-in that hosts the MOS gateway. Its actor
// "gateway" starts, stops and restarts the gateway from the tree and
// injects messages built from elements. Creating, starting, feeding and
// deleting the gateway object happen on the engine's event loop, never
// inside the engine pass; only the engine's end deletes it at once.

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "kerrow/core/body.hpp"
#include "kerrow/log/quote_for_log.hpp"
#include "plexogateway/gateway.hpp"
#include "plexogateway/plugin_registry.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/copy.hpp"
#include "trevo/treeutil/element_to_xml.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace {

using namespace tollary;

struct gateway_message : kerrow::body {
    std::string action;
    std::string from_actor_type;
    std::string message_context; // never filled; printed in the dispatch line
    std::string msg;
    std::string message_type;
    std::string source_ip;
    trevo::node node;
    std::string parser_type;
};

std::string read_message_field(schedule::item& i, std::string const& name) {
    std::string v = i.element()->get_attribute(name);
    return v.empty() ? i.variable(name) : v;
}

// Replaces `var` elements below `n` (not inside one) by the item variable
// their text names, appended at the end of the parent.
void flatten_vars(schedule::item& i, trevo::node const& n, std::vector<trevo::node>& found) {
    for (trevo::node_impl* c : n->children()) {
        if (c->type() != trevo::node_types::element_node) continue;
        trevo::node child(c);
        if (child->name() == "var")
            found.push_back(child);
        else
            flatten_vars(i, child, found);
    }
}

void build_gateway_message(schedule::item& i, gateway_message& m) {
    trevo::node const e = i.element();
    m.from_actor_type = read_message_field(i, "from_actor_type");
    m.message_type = read_message_field(i, "message_type");
    m.parser_type = read_message_field(i, "parser_type");
    m.source_ip = read_message_field(i, "source_ip");
    if (m.parser_type.empty() && trevo::treeutil::find_child_element(e, "mos")) m.parser_type = "mos";
    bool const flatten = read_message_field(i, "flatten_vars") == "yes";
    std::string const build_text = read_message_field(i, "build_trevo_data");
    bool const build = build_text.empty() || build_text == "yes";
    trevo::node n(e->children().front());
    if (flatten || build) n = trevo::treeutil::copy(n);
    if (flatten) {
        trevo::document doc = e->get_document();
        if (n->type() == trevo::node_types::element_node && n->name() == "var") {
            n = doc->create_text_node(i.variable(trevo::treeutil::simple_flatten(n)));
        } else if (n->type() == trevo::node_types::element_node) {
            std::vector<trevo::node> vars;
            flatten_vars(i, n, vars);
            for (trevo::node const& v : vars) {
                std::string const value = i.variable(trevo::treeutil::simple_flatten(v));
                trevo::node parent(v->parent());
                parent->remove_child(v);
                parent->insert_before(doc->create_text_node(value), trevo::node::null);
            }
        }
    }
    m.msg = trevo::treeutil::element_to_xml(n);
    if (read_message_field(i, "null_terminate") == "yes") m.msg.push_back('\0');
    if (build) m.node = n;
}

// The engine sets a handler's logger at the level of its entry when the
// logger is made: the default goes in first, so that the first start runs
// at the level every later one reads.
kerrow::logger_ptr gateway_logger(schedule::sequencer const& engine, trevo::node const& settings) {
    trevo::treeutil::acquire_child_element_text(settings, "log_level", "95");
    return engine.get_logger(settings);
}

class gateway_actor : public schedule::actor_impl {
public:
    gateway_actor(schedule::sequencer const& engine, trevo::node const& settings)
        : actor_impl(trevo::node()), handler_(settings), engine_(engine), logger_(gateway_logger(engine, settings)),
          registry_(plexogateway::get_plugin_registry(settings)) {}

    ~gateway_actor() override {
        // At engine shut-down the event loop may never run what waits on it,
        // and the gateway's threads must not outlive the document: the
        // actor holds the only shares, so this deletes every gateway made.
        gateway_.reset();
        stopped_->clear();
    }

    void pre(schedule::item i) override {
        trevo::treeutil::acquire_child_element_text(handler_, "log_level", "95");
        auto m = std::make_shared<gateway_message>();
        m->action = i.element()->get_attribute("action");
        if (m->action.empty()) m->action = "dispatch";
        if (m->action == "dispatch") {
            if (i.element()->children().empty()) return;
            build_gateway_message(i, *m);
        }
        i.set_actor_data(m);
        i.move_to_post_queue();
    }

    void run(schedule::item) override {}

    void post(schedule::item i) override {
        auto m = i.get_actor_data<gateway_message>();
        if (!m) return;
        if (m->action == "start") {
            start_gateway(i);
        } else if (m->action == "stop") {
            stop_gateway();
        } else if (m->action == "restart") {
            stop_gateway();
            start_gateway(i);
        } else if (m->action == "dispatch") {
            dispatch(m);
        }
    }

private:
    void report_failure(std::string const& text) {
        engine_.report_error(text, text);
        handler_->set_attribute("status", "error: " + text);
    }

    std::shared_ptr<plexogateway::gateway> make_shared_gateway(plexogateway::gateway* g) {
        auto logger = logger_;
        return std::shared_ptr<plexogateway::gateway>(g, [logger](plexogateway::gateway* p) {
            try {
                delete p;
            } catch (std::exception const& e) {
                if (logger)
                    logger->log(20, std::string("Failed to stop gateway. The PlexoGateway DLL couldn't be deleted "
                                                "(exception thrown) : ") +
                                        e.what() + "\n");
            }
            if (logger) logger->log(40, "Gateway stopped.\n");
        });
    }

    void start_gateway(schedule::item const& i) {
        if (gateway_) return;
        std::string const config = trevo::treeutil::acquire_child_element_text(handler_, "config_path", "");
        std::string const system = trevo::treeutil::acquire_child_element_text(handler_, "system_path", "");
        if (config.empty() || system.empty()) {
            report_failure("Gateway failed to start. The config_path and the system_path must be set in the "
                           "handler settings.");
            return;
        }
        plexogateway::gateway* made = create_gateway(logger_, registry_);
        if (!made) {
            report_failure("Failed to start gateway. Couldn't initialize because creation of the PlexoGateway "
                           "object failed.");
            return;
        }
        gateway_ = make_shared_gateway(made);
        boost::asio::post(engine_.asio(), [item = i, weak_gateway = std::weak_ptr(gateway_), handler = handler_,
                                           logger = logger_, weak = engine_.get_weak_reference(),
                                           doc = i.element()->get_document()]() mutable {
            trevo::document_lock lock(doc);
            schedule::sequencer engine = weak.lock();
            auto g = weak_gateway.lock();
            if (!engine || !g) return;
            if (g->start(&engine, item, handler)) {
                handler->set_attribute("status", "running");
                if (logger) logger->log(40, "Gateway started.\n");
            } else {
                std::string const text = "Failed to start gateway. The PlexoGateway failed during initialization. "
                                         "Check the log file: 'plexogateway.log' for more information";
                engine.report_error(text, text);
                handler->set_attribute("status", "error: " + text);
            }
        });
    }

    void stop_gateway() {
        if (gateway_) {
            stopped_->push_back(std::move(gateway_));
            boost::asio::post(engine_.asio(), [weak = std::weak_ptr(stopped_)] {
                auto stopped = weak.lock();
                if (!stopped) return;
                // Deleted here, outside the engine pass; the list is empty
                // again before the first goes.
                auto const gone = std::move(*stopped);
                stopped->clear();
            });
        }
        gateway_.reset();
        handler_->set_attribute("status", "stopped");
    }

    void dispatch(std::shared_ptr<gateway_message> const& m) {
        if (!gateway_) {
            engine_.report_note("Failed to dispatch message in gateway. The plexogateway is not running.");
            return;
        }
        plexogateway::raw_message raw{m->from_actor_type, m->message_type, m->msg, m->parser_type, m->source_ip,
                                      m->node};
        boost::asio::post(engine_.asio(), [weak = std::weak_ptr(gateway_), raw, logger = logger_, m]() mutable {
            auto g = weak.lock();
            if (!g) return;
            g->dispatch_raw(raw);
            if (logger && logger->should_log(40)) {
                auto const escaped = [](std::string const& text) {
                    return kerrow::escaped_for_log(text, kerrow::log_escape::text);
                };
                logger->write(40,
                              "Dispatching message: {id='0', from_actor_type='" + escaped(m->from_actor_type) +
                                  "', message_type='" + escaped(m->message_type) + "', message_context='" +
                                  escaped(m->message_context) + "', msg='" + escaped(m->msg) + "'}",
                              true);
            }
        });
    }

    trevo::node handler_;
    schedule::sequencer engine_;
    kerrow::logger_ptr logger_;
    std::shared_ptr<plexogateway::plugin_registry> registry_;
    // The only shares of the gateways: what waits on the event loop holds
    // them weakly, so that the actor's end (the engine's) ends them all.
    std::shared_ptr<plexogateway::gateway> gateway_;
    // Stopped gateways the loop has not deleted yet.
    std::shared_ptr<std::vector<std::shared_ptr<plexogateway::gateway>>> stopped_ =
        std::make_shared<std::vector<std::shared_ptr<plexogateway::gateway>>>();
};

plugin::plugin_definition const definition =
    plugin::plugin_definition()
        .actor("gateway", plugin::make_actor_handler<gateway_actor>("gateway"))
        .handler("gateway", "gateway")
        .initialize_actor("gateway", "gateway");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
