#pragma once

// What other writers change in a document while a handler's work waits or
// goes in pieces, for the work to leave alone what another writer changed
// after the work read it (a client's acknowledged write stands, as behind
// the work done in one piece). Where changes_below asks whether a reading
// is still of one instant, this tells who changed what: each change but
// the work's own. Engine thread, document lock: made, asked and freed
// under it.

#include <functional>
#include <string>

#include "trevo/document.hpp"
#include "trevo/listener.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

class writes_meanwhile final : private trevo::read_only_listener {
public:
    // Told of each change heard: `n` is the element whose attribute
    // `*attribute` changed, or (`attribute` null) whose children changed:
    // a text child's text, a child come, gone, replaced or moved (told to
    // the parents on both sides).
    using heard = std::function<void(trevo::node const& n, std::string const* attribute)>;

    // From now on, every change of `doc` but the work's own.
    writes_meanwhile(trevo::document doc, heard on_change);
    ~writes_meanwhile() override;
    writes_meanwhile(writes_meanwhile const&) = delete;
    writes_meanwhile& operator=(writes_meanwhile const&) = delete;

    // While it lives, the changes are the work's own and are not told.
    class own_write {
    public:
        explicit own_write(writes_meanwhile& w) noexcept : w_(w) { ++w_.own_; }
        ~own_write() { --w_.own_; }
        own_write(own_write const&) = delete;
        own_write& operator=(own_write const&) = delete;

    private:
        writes_meanwhile& w_;
    };

private:
    void tell(trevo::node const& n, std::string const* attribute = nullptr) const;

    void child_inserted(trevo::node const& parent, trevo::node const& child) override;
    void child_removed(trevo::node const& parent, trevo::node const& child, trevo::node const& sibling) override;
    void child_replaced(trevo::node const& parent, trevo::node const& old_child, trevo::node const& new_child,
                        trevo::node const& next_sibling) override;
    void child_moved(trevo::node const& new_parent, trevo::node const& child, trevo::node const& old_parent,
                     std::string const& old_entry_name, trevo::node const& old_previous_sibling) override;
    void child_moved_away(trevo::node const& new_parent, trevo::node const& child, trevo::node const& old_parent,
                          std::string const& old_entry_name, trevo::node const& old_previous_sibling) override;
    void child_moved_out(trevo::node const& old_parent, trevo::node const& child, std::string const& old_entry_name,
                         trevo::node const& old_previous_sibling) override;
    void attribute_changed(trevo::node const& n, std::string const& name, std::string const& old_value,
                           std::string const& new_value) override;
    void text_changed(trevo::node const& text, std::string const& old_text, std::string const& new_text) override;

    trevo::document doc_;
    heard on_change_;
    int own_ = 0;
};

} // namespace tollary::plugin
