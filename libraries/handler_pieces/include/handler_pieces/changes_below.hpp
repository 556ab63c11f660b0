#pragma once

#include <string>
#include <unordered_set>

#include "trevo/document.hpp"
#include "trevo/listener.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// Hears, from its making on, whether the document changed below one of
// some nodes (the node itself included) or at one of some others (its
// attributes and children): what a handler read in pieces may then no
// longer be what one reading at once would see, and it reads again; after
// `restarts_in_pieces` such restarts it reads to its end in one piece, so
// that a tree that changes all the time does not keep it from ending. What
// it keeps grows with the nodes it is given, never with the changes. Made
// and destroyed under the document lock.
class changes_below final : private trevo::read_only_listener {
public:
    explicit changes_below(trevo::document doc);
    ~changes_below() override;
    changes_below(changes_below const&) = delete;
    changes_below& operator=(changes_below const&) = delete;

    // Changes anywhere below `n` count.
    void watch_below(trevo::node const& n) { below_.insert(n.get()); }
    // Changes of `n`'s attributes and children count.
    void watch_at(trevo::node const& n) { at_.insert(n.get()); }
    // What following a reference read: its `target` and every entry above
    // it, at each (so that the target replaced, renamed or taken away
    // counts); for a missing target, the nearest entry in memory on the
    // `path` it was looked for by from `base`, and every entry above that
    // (so that one made there counts).
    void watch_reference(trevo::node const& target, trevo::node const& base, std::string const& path);
    bool changed() const noexcept { return changed_; }
    // Hears nothing more (a writing of its own at the end: its changes are
    // not worth hearing); for good.
    void stop();
    // Forgets what was heard and what was watched at.
    void restart() {
        changed_ = false;
        at_.clear();
    }
    // The reading starts again (after a change heard, or its start found
    // moved): counted.
    void count_restart() noexcept { ++restarts_; }
    // Restarted often enough that it now reads to its end in one piece.
    bool reads_at_once() const noexcept { return restarts_ >= restarts_in_pieces; }
    static constexpr int restarts_in_pieces = 3;

private:
    void heard(trevo::node const& n);
    void child_inserted(trevo::node const& parent, trevo::node const&) override { heard(parent); }
    void child_removed(trevo::node const& parent, trevo::node const&, trevo::node const&) override { heard(parent); }
    void child_replaced(trevo::node const& parent, trevo::node const&, trevo::node const&,
                        trevo::node const&) override {
        heard(parent);
    }
    void child_moved(trevo::node const& new_parent, trevo::node const&, trevo::node const& old_parent,
                     std::string const&, trevo::node const&) override {
        heard(new_parent);
        heard(old_parent);
    }
    void child_moved_away(trevo::node const& new_parent, trevo::node const&, trevo::node const& old_parent,
                          std::string const&, trevo::node const&) override {
        heard(new_parent);
        heard(old_parent);
    }
    void attribute_changed(trevo::node const& n, std::string const&, std::string const&, std::string const&) override {
        heard(n);
    }
    void text_changed(trevo::node const& text, std::string const&, std::string const&) override { heard(text); }

    trevo::document doc_;
    std::unordered_set<trevo::node_impl const*> below_, at_;
    bool changed_ = false;
    bool listening_ = true;
    int restarts_ = 0;
};

} // namespace tollary::plugin
