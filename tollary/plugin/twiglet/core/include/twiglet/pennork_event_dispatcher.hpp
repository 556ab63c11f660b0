#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "trevo/document.hpp"
#include "trevo/listener.hpp"
#include "twiglet/deferred_lines.hpp"
#include "twiglet/pennork_event_lines.hpp"
#include "twiglet/shared_line.hpp"

namespace tollary::plugin::parlex {

class protocol_sender;

// One document-wide listener per control server that hands every tree
// change, unchanged and in attachment order, to each attached sender of a
// Pennork connection. Registered with the document only while some sender
// is attached, so tree changes cost nothing when no client wants events.
//
// No lock of its own: it is used under the document lock. Senders may be
// attached or detached from inside a notification: a detached one gets no
// further call in that pass, an attached one joins when the outermost
// pass ends. The XML lines of one pass are shared (shared_lines) by every
// sender of the same form, so an event is written once for them all; the
// lines of each change are made once (change_lines), the finished ones
// queued once in the run the senders share and framed once, after the
// work that made them (deferred).
class pennork_event_dispatcher : public trevo::read_only_listener {
public:
    explicit pennork_event_dispatcher(trevo::document doc);
    ~pennork_event_dispatcher() override;
    pennork_event_dispatcher(pennork_event_dispatcher const&) = delete;
    pennork_event_dispatcher& operator=(pennork_event_dispatcher const&) = delete;

    void add_sender(protocol_sender* s);
    void remove_sender(protocol_sender* s);

    // Emptied when the outermost pass ends.
    std::shared_ptr<shared_line_table> const& shared_lines() const noexcept { return shared_lines_; }
    // The lines of the change being forwarded, made once for every sender;
    // each forwarded notification is a change of its own.
    std::shared_ptr<pennork_change_lines> const& change_lines() const noexcept { return change_lines_; }
    // Where the finished event lines of every sender are framed after the
    // work that made them.
    std::shared_ptr<deferred_lines> const& deferred() const noexcept { return deferred_; }

    bool registered() const noexcept { return registered_; }
    // Slots (emptied ones included) and senders waiting for a pass to end.
    std::size_t slot_count() const noexcept { return senders_.size(); }
    std::size_t pending_count() const noexcept { return pending_.size(); }

    void child_inserted(trevo::node const& parent, trevo::node const& child) override;
    void child_removed(trevo::node const& parent, trevo::node const& child, trevo::node const& sibling) override;
    void child_replaced(trevo::node const& parent, trevo::node const& old_child, trevo::node const& new_child,
                        trevo::node const& next_sibling) override;
    void child_moved(trevo::node const& new_parent, trevo::node const& child, trevo::node const& old_parent,
                     std::string const& old_entry_name, trevo::node const& old_previous_sibling) override;
    void child_moved_away(trevo::node const& new_parent, trevo::node const& child, trevo::node const& old_parent,
                          std::string const& old_entry_name, trevo::node const& old_previous_sibling) override;
    void attribute_changed(trevo::node const& n, std::string const& name, std::string const& old_value,
                           std::string const& new_value) override;
    void text_changed(trevo::node const& text, std::string const& old_text, std::string const& new_text) override;

private:
    // Calls `c` with each attached sender; the arguments it captures are
    // the notification's own, alive for the whole pass.
    template <class Call>
    void forward(Call const& c);
    // An attribute change whose line every attached sender would take
    // through the shared run that is its open one: the line goes there
    // once, into the run's attribute batch, without a call to any of them
    // (a burst of write-backs is mostly such). False, nothing done, when
    // that does not hold.
    bool to_common_run(trevo::node const& n, std::string const& name, std::string const& new_value);
    void unregister_if_idle();

    trevo::document document_;
    std::vector<protocol_sender*> senders_; // null: detached during a pass
    std::vector<protocol_sender*> pending_;
    std::shared_ptr<shared_line_table> shared_lines_ = std::make_shared<shared_line_table>();
    std::shared_ptr<pennork_change_lines> change_lines_ = std::make_shared<pennork_change_lines>();
    std::shared_ptr<deferred_lines> deferred_ = std::make_shared<deferred_lines>();
    int pass_depth_ = 0;
    bool registered_ = false;
};

} // namespace tollary::plugin::parlex
