#pragma once

#include <memory>
#include <string>

#include "sequencer/item.hpp"
#include "trevo/node.hpp"

namespace tollary::schedule {

// Receiver of the changes of one item's element; the engine calls it on
// the changing thread, which holds the document lock.
class item_listener_interface {
public:
    virtual ~item_listener_interface();

    virtual void child_inserted(trevo::node const& child) = 0;
    virtual void child_removed(trevo::node const& child) = 0;
    virtual void child_moved(trevo::node const& new_parent, trevo::node const& child, trevo::node const& old_parent,
                             std::string const& old_entry_name) = 0;
    virtual void child_moved_away(trevo::node const& new_parent, trevo::node const& child,
                                  trevo::node const& old_parent, std::string const& old_entry_name) = 0;
    // The element itself left the tree.
    virtual void element_removed() = 0;
    virtual void attribute_changed(std::string const& name, std::string const& old_value,
                                   std::string const& new_value) = 0;
    virtual void child_attribute_changed(trevo::node const& child, std::string const& name,
                                         std::string const& old_value, std::string const& new_value) = 0;
    virtual void child_text_changed(trevo::node const& child, std::string const& old_text,
                                    std::string const& new_text) = 0;
};

// Passes the changes to the item's data when that is an active_item and
// to its actor when that is an active_actor; a removed element
// deactivates the item unless it was made atomic.
class item_state_manipulator : public item_listener_interface {
public:
    explicit item_state_manipulator(item i) : item_(std::move(i)) {}

    void child_inserted(trevo::node const& child) override;
    void child_removed(trevo::node const& child) override;
    void child_moved(trevo::node const& new_parent, trevo::node const& child, trevo::node const& old_parent,
                     std::string const& old_entry_name) override;
    void child_moved_away(trevo::node const& new_parent, trevo::node const& child, trevo::node const& old_parent,
                          std::string const& old_entry_name) override;
    void element_removed() override;
    void attribute_changed(std::string const& name, std::string const& old_value,
                           std::string const& new_value) override;
    void child_attribute_changed(trevo::node const& child, std::string const& name, std::string const& old_value,
                                 std::string const& new_value) override;
    void child_text_changed(trevo::node const& child, std::string const& old_text,
                            std::string const& new_text) override;

    item const& get_item() const noexcept { return item_; }

private:
    item item_;
};

// A new listener for the item on every call.
std::shared_ptr<item_listener_interface> get_item_listener(item const& i);

// Added beside actor_impl by handlers that want to hear about their
// items' elements.
class active_actor {
public:
    virtual ~active_actor();
    virtual void element_child_inserted(item i, trevo::node child) = 0;
    virtual void child_element_removed(item parent, item child, trevo::node child_element) = 0;
    virtual void element_attribute_changed(item i, std::string const& name, std::string const& old_value,
                                           std::string const& new_value) = 0;
};

} // namespace tollary::schedule
