#include "plexogateway/connectionmgr.hpp"
#include "trevo/document.hpp"
#include "trevo/treeutil/paths.hpp"

namespace plexogateway {

namespace trevo = tollary::trevo;

namespace {

// The list below the handler, made when missing; null when the handler is gone.
trevo::node acquire_list(trevo::weak_node const& handler) {
    trevo::node h = handler.try_lock();
    if (!h) return {};
    trevo::node list = trevo::treeutil::acquire_entry(h, "active_connections");
    if (list) list->set_attribute("backing", "transient");
    return list;
}

} // namespace

active_connection_list::active_connection_list(trevo::node const& handler,
                                               std::shared_ptr<kerrow::task_serializer> const& s)
    : handler_(handler), serializer_(s) {
    clear();
}

active_connection_list::~active_connection_list() { clear(); }

void active_connection_list::clear() {
    kerrow::add_task(
        serializer_,
        [handler = handler_] {
            trevo::node list = acquire_list(handler);
            if (!list) return;
            while (list->first_child()) list->remove_child(trevo::node(list->first_child()));
        },
        "connectionmgr: cleaning active connection.");
}

void active_connection_list::add(std::string const& name, std::string const& actor_type, std::string const& remote_ip,
                                 std::string const& remote_name) {
    kerrow::add_task(
        serializer_,
        [handler = handler_, name, actor_type, remote_ip, remote_name] {
            trevo::node list = acquire_list(handler);
            if (!list) return;
            trevo::node e = list->get_document()->create_element("entry");
            e->set_attribute("name", name);
            e->set_attribute("actor_type", actor_type);
            e->set_attribute("remote_ip", remote_ip);
            e->set_attribute("remote_name", remote_name);
            list->insert_before(e, trevo::node::null);
        },
        "connectionmgr: adding active connection.");
}

void active_connection_list::remove(std::string const& name) {
    kerrow::add_task(
        serializer_,
        [handler = handler_, name] {
            trevo::node list = acquire_list(handler);
            if (!list) return;
            trevo::node e = trevo::treeutil::get_entry(list, name);
            if (e) list->remove_child(e);
        },
        "connectionmgr: removing active connection.");
}

} // namespace plexogateway
