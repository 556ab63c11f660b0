#pragma once

#include <string>

#include "sequencer/item.hpp"
#include "trevo/node.hpp"

namespace tollary::schedule {

// Handler data that hears about changes of its item's element: a class
// deriving from kerrow::body and active_item, attached with
// item::set_actor_data. Calls arrive while the item is active, on the
// engine thread with the document lock held.
class active_item {
public:
    active_item() = default;
    active_item(active_item const&) = default;
    active_item& operator=(active_item const&) = default;
    virtual ~active_item();

    virtual void attribute_changed(item i, trevo::node element, std::string const& name,
                                   std::string const& old_value, std::string const& new_value);
    virtual void child_attribute_changed(item i, trevo::node child, std::string const& name,
                                         std::string const& old_value, std::string const& new_value);
    virtual void child_inserted(item i, trevo::node child);
    virtual void child_removed(item i, trevo::node child);
    // Default: child_inserted with the moved child.
    virtual void child_moved(item i, trevo::node new_parent, trevo::node child, trevo::node old_parent,
                             std::string const& old_entry_name);
    // Default: child_removed with a new sub-item of `i` for the old parent
    // and the moved child.
    virtual void child_moved_away(item i, trevo::node new_parent, trevo::node child, trevo::node old_parent,
                                  std::string const& old_entry_name);
    virtual void child_text_changed(item i, trevo::node child, std::string const& old_text,
                                    std::string const& new_text);
};

} // namespace tollary::schedule
