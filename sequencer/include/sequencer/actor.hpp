#pragma once

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "kerrow/core/body.hpp"
#include "sequencer/item.hpp"
#include "trevo/node.hpp"

namespace boost::asio {
class io_context;
}

namespace tollary::schedule {

class actor_impl;
class sequencer;

// Handle of a handler object; copies share it, the last one deletes it.
class actor {
public:
    actor() noexcept = default;
    // Takes ownership of `handler` (made with new). A non-null handler's
    // configuration node becomes `configuration`.
    actor(actor_impl* handler, trevo::node const& configuration);
    actor(actor const&) = default;
    actor& operator=(actor const&) = default;
    virtual ~actor();

    bool is_null() const noexcept { return !p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // The actor must not be null.
    actor_impl& impl() const noexcept { return *p_; }
    // By the `mode` attribute of the configuration node.
    bool is_disabled() const;
    // False for handlers that are also non_reinitializable.
    bool can_be_reinitialized() const;

private:
    std::shared_ptr<actor_impl> p_;
};

// Base of every handler. The configuration node is the handler's entry in
// the tree; status reports are written there and settings read from it.
// Everything runs on the engine thread under the document lock.
class actor_impl : public kerrow::body {
public:
    using action_item_list = std::list<weak_item>;

    explicit actor_impl(trevo::node configuration = trevo::node());
    // Deactivates the items this handler still serves.
    ~actor_impl() override;

    virtual void pre(item i);
    virtual void run(item i);
    virtual void post(item i);
    virtual void requested_by_profile(trevo::node const& profile);
    virtual void discarded_by_profile(trevo::node const& profile);

    trevo::node configuration() const { return configuration_; }
    void configuration(trevo::node const& n) { configuration_ = n; }

    // Deactivates every item whose action handler this is. Items that are
    // registered but no longer active only lose this handler.
    void deactivate();
    // One round of deactivate: false once nothing is left to end.
    bool deactivate_one();

    // Set by the reset that lets go of this handler: from then on none of
    // its items runs (item::is_active), while their deactivation goes on
    // in pieces.
    bool let_go() const noexcept { return let_go_; }

    void good();
    void warn(std::string const& text);
    void error(std::string const& text);
    void set_status_message(std::string const& text);
    void fail(sequencer engine, std::string const& text);
    void give_up(sequencer engine, std::string const& text);

    // Called when an item is given this handler; the item keeps the
    // position to unlink itself.
    action_item_list::iterator register_action_item(item& i);
    // Shifts the item's moment by the `time_adjust` setting.
    void apply_time_adjust(item& i);

    // Set by the run loop after it warned once that this handler was slow.
    bool slow_warning_reported() const noexcept { return slow_warning_; }
    void set_slow_warning_reported(bool v) noexcept { slow_warning_ = v; }

protected:
    // A handler serving one profile at a time records its user in the
    // entry `acquired_by_profile` of its configuration.
    void make_single_user_resource();
    void set_single_user_resource_pending(bool pending);
    void set_single_user_resource_owner(std::string const& owner);
    std::string get_single_user_resource_owner() const;

private:
    friend struct item_access;
    void unregister_action_item(action_item_list::iterator position) noexcept { action_items_.erase(position); }

    trevo::node configuration_;
    friend struct handlers_let_go;
    action_item_list action_items_;
    bool slow_warning_ = false;
    bool let_go_ = false;
};

// Handlers a reset lets go of: from the call on none of their items runs;
// the items are deactivated on `io` in pieces (ending_pieces) under `hold`,
// then the handlers are released, in order. finish_letting_go ends what is
// left at once.
struct handlers_let_go;
std::weak_ptr<handlers_let_go> let_go_in_pieces(std::vector<actor> handlers, boost::asio::io_context& io,
                                                std::function<std::shared_ptr<void>()> hold);
void finish_letting_go(std::weak_ptr<handlers_let_go> const& work);

// Base of handlers that own a connection to a device or server.
class actor_with_connection : public actor_impl {
public:
    explicit actor_with_connection(trevo::node configuration = trevo::node());
    ~actor_with_connection() override;
    // Checks (and if need be re-establishes) the connection and reports
    // the outcome through the status operations.
    virtual void verify_connection() = 0;
};

// Marker of handlers that survive a reinitialisation of the engine.
struct non_reinitializable {};

// Marks a node as failed: `status` "fail: <text>", the mode set to
// "disabled" where the mode says so, and the node's `on_fail` logic
// scheduled with the variable named by `type` set to `instance`.
void fail_actor(sequencer engine, trevo::node n, std::string const& text, bool giving_up);

} // namespace tollary::schedule
