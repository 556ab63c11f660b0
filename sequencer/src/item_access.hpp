#pragma once

// Internal access to item and handler state, shared by the sources of the
// item, queue, actor and listener operations.

#include <memory>
#include <ostream>
#include <string>
#include <typeinfo>

#include "sequencer/actor.hpp"
#include "sequencer/engine_core.hpp"
#include "sequencer/item.hpp"
#include "sequencer/item_impl.hpp"

namespace tollary::schedule {

struct item_access {
    using fields = item_impl::fields;
    using queue_key = item_impl::queue_key;

    static fields& of(item const& i) noexcept { return i.p_->f_; }
    static fields& of(item_impl& p) noexcept { return p.f_; }
    static fields const& of(item_impl const& p) noexcept { return p.f_; }
    static item make(std::shared_ptr<item_impl> p) noexcept { return item(std::move(p)); }
    static std::shared_ptr<item_impl> create(trevo::node element);

    static void set_active(item_impl& p, bool active);
    // The step behind every queue move.
    static void enter(item const& i, item_container* target);
    // Drops the handler and its registration.
    static void release_handler(item_impl& p) noexcept;
    static void release_data_and_handler(item_impl& p);
    // Lets go of the environment nodes the item alone holds; a large one
    // (a message's tree adopted for an action) in pieces of the engine's
    // loop.
    static void release_environment(item_impl& p) noexcept;
    static void unregister(actor_impl& a, actor_impl::action_item_list::iterator pos) noexcept {
        a.unregister_action_item(pos);
    }
    static actor_impl::action_item_list const& action_items(actor_impl const& a) noexcept { return a.action_items_; }
};

// Writes the item line of one item.
void write_item_line(std::ostream& out, item_impl const& p);

// The bytes of `value` with the control, quote, backslash and non-ASCII
// bytes written as C escapes (\0 \t \n \r \" \\ \xNN).
void write_escaped_text(std::ostream& out, std::string const& value);

// The run-time name of a class, readable.
std::string class_name_of(std::type_info const& type);

} // namespace tollary::schedule
