#pragma once

// Free numeric names for new elements below a node. The listener is kept
// on the node as its component "element_name_listener" and follows every
// change of the node's children, and of the children of groups below it,
// so the set of numbers in use stays current without a rescan.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/icl/interval_set.hpp>

#include "kerrow/core/body.hpp"
#include "trevo/listener.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

class element_name_listener : public trevo::read_only_listener, public kerrow::body {
public:
    // A free name for a new child of the node: the proposed one when it is
    // free or no number, else the number after the run it falls in. The
    // listener is installed on first use; the name is not reserved.
    static void attach(std::string& name, trevo::node const& n, std::string const& proposed);

    // Fills the set from the node's children (and groups below); the
    // caller registers the listener on the node itself.
    explicit element_name_listener(trevo::node const& n);
    ~element_name_listener() override;

    std::string unique_name(std::string const& proposed) const;
    void add_name(std::string const& name);
    void remove_name(std::string const& name);

    void child_inserted(trevo::node const& parent, trevo::node const& child) override;
    void child_removed(trevo::node const& parent, trevo::node const& child, trevo::node const& sibling) override;
    void child_moved(trevo::node const& new_parent, trevo::node const& child, trevo::node const& old_parent,
                     std::string const& old_entry_name, trevo::node const& old_previous_sibling) override;
    void child_moved_away(trevo::node const& new_parent, trevo::node const& child, trevo::node const& old_parent,
                          std::string const& old_entry_name, trevo::node const& old_previous_sibling) override;
    void attribute_changed(trevo::node const& n, std::string const& name, std::string const& old_value,
                           std::string const& new_value) override;

private:
    void watch(trevo::node const& n);
    void unwatch(trevo::node const& n);

    boost::icl::interval_set<std::uint32_t> numbers_;
    // Every node this listener is registered on, so that it leaves them
    // all when it goes (also when only the components are dropped).
    std::vector<trevo::weak_node> watched_;
};

} // namespace tollary::plugin
