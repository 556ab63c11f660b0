#include "sequencer/actor.hpp"

#include <iostream>
#include <typeinfo>

#include "item_access.hpp"
#include "sequencer/ending_in_pieces.hpp"
#include "sequencer/handler_mode.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::schedule {

namespace {

char const resource_entry[] = "acquired_by_profile";

// The handler as users know it: its entry's path (/scheduler/NAME); the
// class only for an actor without an entry.
std::string handler_name(trevo::node const& configuration, std::type_info const& type) {
    return configuration ? trevo::treeutil::path(configuration) : class_name_of(type);
}

} // namespace

// -- actor -------------------------------------------------------------------

actor::actor(actor_impl* handler, trevo::node const& configuration) : p_(handler) {
    if (p_) p_->configuration(configuration);
}

actor::~actor() = default;

bool actor::is_disabled() const {
    trevo::node config = p_->configuration();
    return config && is_handler_settings_mode_disabled(config->get_attribute("mode"));
}

bool actor::can_be_reinitialized() const { return dynamic_cast<non_reinitializable const*>(p_.get()) == nullptr; }

// -- actor_impl --------------------------------------------------------------

actor_impl::actor_impl(trevo::node configuration) : configuration_(std::move(configuration)) {}

actor_impl::~actor_impl() { deactivate(); }

void actor_impl::pre(item) {}
void actor_impl::run(item) {}
void actor_impl::post(item) {}
void actor_impl::requested_by_profile(trevo::node const&) {}
void actor_impl::discarded_by_profile(trevo::node const&) {}

void actor_impl::deactivate() {
    while (deactivate_one()) {}
}

bool actor_impl::deactivate_one() {
    // Entries of items that are being destroyed are left to those items,
    // which unlink themselves. Each round takes one living item off the
    // list: deactivating it releases its handler, and an item that is no
    // longer active only loses its handler, so the rounds end. The active
    // flag, not is_active: the items of a handler let go of are no longer
    // active but still to be ended.
    item next;
    for (weak_item const& entry : action_items_)
        if ((next = entry.lock())) break;
    if (!next) return false;
    auto& f = item_access::of(next);
    actor const keep_alive = f.item_actor;
    if (f.active_flag) next.deactivate();
    if (f.item_actor && &f.item_actor.impl() == this) item_access::release_handler(*next.impl());
    return true;
}

// -- handlers let go of --------------------------------------------------------

struct handlers_let_go {
    std::vector<actor> handlers;
    std::size_t next = 0;

    // Ends one item; a handler is released once its items are. True once
    // none is left.
    bool step() {
        for (; next < handlers.size(); ++next) {
            if (handlers[next].impl().deactivate_one()) return false;
            handlers[next] = actor();
        }
        return true;
    }

    static std::weak_ptr<handlers_let_go> start(std::vector<actor> handlers, boost::asio::io_context& io,
                                                std::function<std::shared_ptr<void>()> hold) {
        for (actor const& a : handlers) a.impl().let_go_ = true;
        // A handler of a few items, and one that owns a connection to a
        // device or server, is ended and released at once, before the new
        // ones are made, so that it gives up its port or device first; only
        // large ones wait for their pieces.
        std::size_t const at_once = ending_pieces.steps_per_look;
        auto work = std::make_shared<handlers_let_go>();
        for (actor& a : handlers) {
            if (a.impl().action_items_.size() <= at_once || dynamic_cast<actor_with_connection*>(&a.impl()))
                a.impl().deactivate();
            else
                work->handlers.push_back(std::move(a));
        }
        handlers.clear();
        if (work->handlers.empty()) return {};
        // The clock is read after each item: ending one may end a large tree's
        // first piece.
        kerrow::post_in_pieces(io,
                               {.what = "the release of a reset's handlers",
                                .sizes = &ending_pieces,
                                .hold = std::move(hold),
                                .owner = kerrow::owned_by(std::weak_ptr<handlers_let_go>(work))},
                               [work](kerrow::piece& p) {
                                   do {
                                       if (work->step()) return true;
                                   } while (!p.time_up());
                                   return false;
                               });
        return work;
    }
};

std::weak_ptr<handlers_let_go> let_go_in_pieces(std::vector<actor> handlers, boost::asio::io_context& io,
                                                std::function<std::shared_ptr<void>()> hold) {
    return handlers_let_go::start(std::move(handlers), io, std::move(hold));
}

void finish_letting_go(std::weak_ptr<handlers_let_go> const& work) {
    if (std::shared_ptr<handlers_let_go> const w = work.lock())
        while (!w->step()) {}
}

actor_impl::action_item_list::iterator actor_impl::register_action_item(item& i) {
    if (configuration_) i.debug_checkpoint(configuration_->get_attribute("debug"));
    action_items_.push_back(weak_item(i));
    return std::prev(action_items_.end());
}

void actor_impl::good() {
    if (configuration_) configuration_->set_attribute("status", "good");
}

void actor_impl::warn(std::string const& text) {
    std::cerr << "warning: " << handler_name(configuration_, typeid(*this)) << " handler warning: " << text
              << std::endl;
    if (configuration_) configuration_->set_attribute("status", "warn: " + text);
}

void actor_impl::error(std::string const& text) {
    std::cerr << "ERR  " << trevo::treeutil::path(configuration_) << " " << text << std::endl;
    if (configuration_) configuration_->set_attribute("status", "error: " + text);
}

void actor_impl::set_status_message(std::string const& text) {
    if (configuration_) configuration_->set_attribute("status", text);
}

void actor_impl::fail(sequencer engine, std::string const& text) {
    std::cerr << "error: " << handler_name(configuration_, typeid(*this)) << " handler failure: " << text << std::endl;
    fail_actor(std::move(engine), configuration_, text, false);
}

void actor_impl::give_up(sequencer engine, std::string const& text) {
    std::cerr << "error: " << handler_name(configuration_, typeid(*this)) << " handler failure (giving up): " << text
              << std::endl;
    fail_actor(std::move(engine), configuration_, text, true);
}

void actor_impl::apply_time_adjust(item& i) {
    trevo::node adjust = trevo::treeutil::get_entry(configuration_, "time_adjust");
    if (!adjust) return;
    try {
        kerrow::timedelta span = kerrow::timedelta::from_string(trevo::treeutil::simple_flatten(adjust));
        moment m = i.when();
        m += span;
        i.when(m);
    } catch (kerrow::bad_time_value const&) {
        trevo::node e = i.element();
        std::cerr << "Time adjust failed for " << (e ? e->get_attribute("name") : std::string()) << " node. "
                  << "\n";
    }
}

void actor_impl::make_single_user_resource() {
    trevo::node entry = trevo::treeutil::acquire_entry(configuration_, resource_entry);
    if (entry) entry->set_attribute("backing", "transient");
}

void actor_impl::set_single_user_resource_pending(bool pending) {
    if (trevo::node entry = trevo::treeutil::get_entry(configuration_, resource_entry))
        entry->set_attribute("status", pending ? "pending" : "");
}

void actor_impl::set_single_user_resource_owner(std::string const& owner) {
    trevo::node entry = trevo::treeutil::get_entry(configuration_, resource_entry);
    if (!entry) return;
    // A granted request is no longer pending; a release leaves the mark.
    if (!owner.empty()) entry->set_attribute("status", "");
    trevo::treeutil::set_simple_text(entry, owner);
}

std::string actor_impl::get_single_user_resource_owner() const {
    return trevo::treeutil::simple_flatten(trevo::treeutil::get_entry(configuration_, resource_entry));
}

actor_with_connection::actor_with_connection(trevo::node configuration) : actor_impl(std::move(configuration)) {}

actor_with_connection::~actor_with_connection() = default;

// -- fail_actor --------------------------------------------------------------

void fail_actor(sequencer engine, trevo::node n, std::string const& text, bool giving_up) {
    if (!n) return;
    n->set_attribute("status", "fail: " + text);
    std::string mode = n->get_attribute("mode");
    if (mode == "good" || mode == "enabled" || (mode.empty() && giving_up)) {
        n->set_attribute("mode", "disabled");
        std::cerr << "Handler mode set to disabled: " << trevo::treeutil::path(n) << "\n";
    }
    trevo::node on_fail = trevo::treeutil::get_entry(n, "on_fail");
    // Without an engine there is nothing to schedule the logic on.
    if (!on_fail || !engine) return;
    item context = engine.create_context(on_fail);
    context.set_variable(n->get_attribute("type"), n->get_attribute("instance"));
    context.schedule();
}

} // namespace tollary::schedule
