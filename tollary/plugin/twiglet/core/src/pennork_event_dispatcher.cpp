/*
 * Passes the changes of a document on to the senders, registering as its listener when a first
 * sender joins. A change normally runs through forward, which calls each sender still in the list
 * in turn while the list keeps its places. An attribute change may skip that pass when the senders
 * all have the same run open, and is then added to this run once. The paths kept in change_lines_
 * serve both ways, so they are forgotten before a change of shape or of a name is handed on.
 */
#include "twiglet/pennork_event_dispatcher.hpp"

#include <algorithm>

#include "twiglet/protocol_sender.hpp"

namespace tollary::plugin::parlex {

pennork_event_dispatcher::pennork_event_dispatcher(trevo::document doc) : document_(std::move(doc)) {}

pennork_event_dispatcher::~pennork_event_dispatcher() {
    if (registered_ && document_) document_->remove_document_listener(this);
}

void pennork_event_dispatcher::add_sender(protocol_sender* s) {
    // A sender that joins during a pass waits in pending_, so it first hears of a change after
    // that pass.
    if (pass_depth_ == 0)
        senders_.push_back(s);
    else
        pending_.push_back(s);
    if (!registered_ && senders_.size() == 1 && document_) {
        // Unheard meanwhile: the tree may have changed shape.
        change_lines_->paths().forget();
        document_->add_document_listener(this);
        registered_ = true;
    }
}

void pennork_event_dispatcher::remove_sender(protocol_sender* s) {
    s->events_detached();
    if (pass_depth_ > 0) {
        // The slot is emptied, not erased, to keep the indexes of a running pass. With senders a,
        // b, c and b being served at index 1, erasing a would move c to index 1, and the loop
        // would go on at 2 without it.
        std::replace(senders_.begin(), senders_.end(), s, static_cast<protocol_sender*>(nullptr));
        std::erase(pending_, s);
    } else {
        std::erase(senders_, s);
    }
    unregister_if_idle();
}

void pennork_event_dispatcher::unregister_if_idle() {
    // Emptied slots still count as entries, so the listener is never taken out in the middle of a
    // pass.
    if (registered_ && senders_.empty() && pending_.empty()) {
        document_->remove_document_listener(this);
        registered_ = false;
    }
}

template <class Call>
void pennork_event_dispatcher::forward(Call const& c) {
    if (senders_.empty()) return;
    ++pass_depth_;
    struct end_of_pass {
        pennork_event_dispatcher& self;
        ~end_of_pass() {
            // A sender's handling may cause another change and so a pass within this one. Only the
            // outermost, with the depth back at 0, may shrink or extend the list, as the outer
            // loops still index into it. Being a destructor, this also runs when a call throws.
            if (--self.pass_depth_ != 0) return;
            self.shared_lines_->clear();
            std::erase(self.senders_, nullptr);
            self.senders_.insert(self.senders_.end(), self.pending_.begin(), self.pending_.end());
            self.pending_.clear();
        }
    } guard{*this};
    // Declared after the guard and so destroyed before it: the change is left first, then the
    // shared lines are cleared.
    struct end_of_change {
        pennork_change_lines& lines;
        std::uint64_t outer;
        ~end_of_change() { lines.leave(outer); }
    } change{*change_lines_, change_lines_->enter()};
    // By index: slots may be emptied, and the list only grows outside passes.
    for (std::size_t i = 0; i < senders_.size(); ++i) {
        protocol_sender* s = senders_[i];
        if (!s) continue;
        // A connection whose open run took the change's line (placed by
        // one before it) has it already: in a burst most have nothing to do.
        if (deferred_run const* placed = change_lines_->placed_run(); placed && s->open_shared_run() == placed)
            continue;
        c(*s);
    }
}

void pennork_event_dispatcher::child_inserted(trevo::node const& parent, trevo::node const& child) {
    change_lines_->paths().forget();
    forward([&](protocol_sender& s) { s.child_inserted(parent, child); });
}

void pennork_event_dispatcher::child_removed(trevo::node const& parent, trevo::node const& child,
                                             trevo::node const& sibling) {
    change_lines_->paths().forget();
    forward([&](protocol_sender& s) { s.child_removed(parent, child, sibling); });
}

void pennork_event_dispatcher::child_replaced(trevo::node const& parent, trevo::node const& old_child,
                                              trevo::node const& new_child, trevo::node const& next_sibling) {
    change_lines_->paths().forget();
    forward([&](protocol_sender& s) {
        s.child_replaced(parent, old_child, new_child, next_sibling);
    });
}

void pennork_event_dispatcher::child_moved(trevo::node const& new_parent, trevo::node const& child,
                                           trevo::node const& old_parent, std::string const& old_entry_name,
                                           trevo::node const& old_previous_sibling) {
    change_lines_->paths().forget();
    forward([&](protocol_sender& s) {
        s.child_moved(new_parent, child, old_parent, old_entry_name, old_previous_sibling);
    });
}

void pennork_event_dispatcher::child_moved_away(trevo::node const& new_parent, trevo::node const& child,
                                                trevo::node const& old_parent, std::string const& old_entry_name,
                                                trevo::node const& old_previous_sibling) {
    change_lines_->paths().forget();
    forward([&](protocol_sender& s) {
        s.child_moved_away(new_parent, child, old_parent, old_entry_name, old_previous_sibling);
    });
}

void pennork_event_dispatcher::attribute_changed(trevo::node const& n, std::string const& name,
                                                 std::string const& old_value, std::string const& new_value) {
    // An entry name can come from this attribute, and the memo answers for an unchanged parent
    // without checking its path again. After renaming an element, changes to its children would
    // otherwise go out under its old path.
    if (name == "name")
        change_lines_->paths().forget();
    else if (to_common_run(n, name, new_value))
        return;
    forward([&](protocol_sender& s) { s.attribute_changed(n, name, old_value, new_value); });
}

// True means the change is in the run and no pass follows: with 50 senders sharing it, one
// addition replaces 50 calls. False leaves the change to forward.
bool pennork_event_dispatcher::to_common_run(trevo::node const& n, std::string const& name,
                                             std::string const& new_value) {
    std::shared_ptr<deferred_run> const& common = change_lines_->common_run();
    // Outside a pass only (a sender joining at its end must not miss it).
    if (!common || pass_depth_ != 0 || senders_.empty() || !pending_.empty()) return false;
    // One sender with another run, or none open, would miss a line added only here.
    for (protocol_sender* s : senders_)
        if (!s || s->open_shared_run() != common.get()) return false;
    if (!n) return false;
    // An element below an element, named by its parent's path and its
    // entry name, as pennork_events::attribute_changed names it; the others
    // (and a long value) take the connections' way.
    std::shared_ptr<std::string const> const& head = change_lines_->paths().parent_path(*n);
    return head && deferred_->add_attribute_to_open(common, head, n->get_entry_name(), name, new_value);
}

void pennork_event_dispatcher::text_changed(trevo::node const& text, std::string const& old_text,
                                            std::string const& new_text) {
    // A text's value is no part of an element's path, so the kept paths stay valid here.
    forward([&](protocol_sender& s) { s.text_changed(text, old_text, new_text); });
}

} // namespace tollary::plugin::parlex
