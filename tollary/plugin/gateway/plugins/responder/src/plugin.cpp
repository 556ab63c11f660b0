// bin/gw-plugin/responder.pgw: tree-defined actions answer gateway traffic.
// An action named after the message type below response_actions_path is
// scheduled as a child item of the gateway's host item, by a task on the
// engine thread.

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "plexogateway/actor.hpp"
#include "plexogateway/configurationmgr.hpp"
#include "plexogateway/logger.hpp"
#include "plexogateway/trace_error.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/copy.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/release_in_pieces.hpp"

namespace tollary::gateway::plugin {

using plexogateway::message_ptr;

class responder;

class responder_worker_loop : public plexogateway::worker_loop_delegate {
public:
    responder_worker_loop(plexogateway::worker_loop& loop, std::string const& path)
        : worker_loop_delegate(loop), path_(path) {}

    void run() override {
        serve_messages([this](message_ptr const& m) { handle(m); });
        info("responder_worker_loop exited!\n");
    }
    void on_exit() override {}

private:
    static void info(std::string const& text) {
        if (auto l = plexogateway::log::logger::get()) l->log(text);
    }

    // The action of the message type, null when there is none. Document
    // lock held.
    static trevo::node find_action(trevo::document const& doc, std::string const& path, std::string const& type) {
        trevo::node actions = trevo::treeutil::acquire_entry(doc.as_node(), path);
        return actions ? trevo::node(actions->child(type)) : trevo::node();
    }

    void handle(message_ptr const& m) {
        auto config = plexogateway::configurationmgr::get();
        if (!config) return;
        trevo::document doc = config->get_document();
        std::string const type = m->message_type();
        {
            trevo::document_lock lock(doc);
            if (type.empty()) {
                plexogateway::trace_error("responder: no message_type found for message: " + m->str(true) + "\n");
                return;
            }
            if (!find_action(doc, path_, type)) return;
        }
        // A parser may build the message in a document of its own; the
        // action's handlers get a node of the shared tree. It is copied here,
        // under that document's lock alone (a list of thousands of objects
        // takes a fifth of a second), and adopted by the shared document, so
        // the engine thread only stores it.
        trevo::node data = m->get_data();
        bool const apart = data && !(data->get_document() == doc);
        if (apart) {
            trevo::document const own = data->get_document();
            trevo::document_lock own_lock(own);
            data = doc->adopt_node(trevo::treeutil::copy(trevo::const_node(data), own));
        }
        // Items belong to the engine thread: the child is made and scheduled
        // by a task there, from what the message says now, with the action
        // found again as a message arriving then would find it.
        std::vector<std::pair<char const*, std::string>> variables{
            {"actor_type", m->actor_type()}, {"message_type", type},        {"mos_id", m->mosid()},
            {"ncs_id", m->ncsid()},          {"ro_channel", m->ro_channel()}, {"ro_id", m->ro_id()}};
        config->add_task(
            [parent = config->get_item(), path = path_, type, data = std::move(data), apart,
             variables = std::move(variables), doc]() mutable {
                try {
                    trevo::document_lock held(doc);
                    trevo::node const action = find_action(doc, path, type);
                    if (!action) {
                        // The copy goes as an item lets go of it: in pieces
                        // of the engine's loop when it is large.
                        if (schedule::sequencer const engine = parent.get_sequencer(); apart && engine)
                            trevo::treeutil::release_in_pieces(std::move(data), doc, engine.asio());
                        return;
                    }
                    schedule::item child(parent, action);
                    for (auto const& [name, value] : variables) child.set_variable(name, value);
                    if (apart)
                        child.adopt_env_node("data", data);
                    else
                        child.set_env_node("data", data);
                    // The item alone holds the copy, and lets go of it when
                    // it ends.
                    data.reset();
                    child.schedule();
                } catch (std::runtime_error const& e) {
                    plexogateway::trace_error(std::string("responder_worker_loop failed: ") + e.what() + "\n");
                }
            },
            "responder: schedule action");
    }

    std::string const& path_;
};

class responder : public plexogateway::actor_impl {
public:
    responder(std::string type, std::shared_ptr<plexogateway::properties_interface> props,
              plexogateway::services* registry)
        : actor_impl(std::move(type), props, registry),
          path_(props ? props->get("response_actions_path") : std::string()),
          worker_(get_worker_loop(), path_) {
        set_worker_delegate(&worker_);
    }
    ~responder() override { get_consumer().stop_and_join_thread(); }

private:
    std::string const path_;
    responder_worker_loop worker_;
};

} // namespace tollary::gateway::plugin

extern "C" __attribute__((visibility("default"))) plexogateway::actor* create_actor(
    tollary::schedule::sequencer*, std::string type, std::shared_ptr<plexogateway::properties_interface> props,
    plexogateway::services* registry) {
    return new tollary::gateway::plugin::responder(std::move(type), std::move(props), registry);
}
