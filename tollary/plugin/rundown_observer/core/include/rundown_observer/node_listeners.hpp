#pragma once

// The listeners through which a playlist monitor hears its playlist
// change. Proxies sit on tree nodes and queue each change as a named task
// on the engine's task serializer, so the monitor handles it after the
// tree notification, free to change the tree.

#include <memory>
#include <string>

#include <boost/noncopyable.hpp>

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/core/body.hpp"
#include "sequencer/active_item.hpp"
#include "sequencer/item.hpp"
#include "trevo/element_changed_multicaster.hpp"
#include "trevo/listener.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::rundown_observer {

class pl_mon;

// Turns element changes into monitor operations for one relative path.
class node_listener : public kerrow::body, public schedule::active_item, boost::noncopyable {
public:
    node_listener(pl_mon* monitor, std::string relative_path, schedule::item i);
    ~node_listener() override;

    void attribute_changed(schedule::item i, trevo::node element, std::string const& name,
                           std::string const& old_value, std::string const& new_value) override;
    void child_attribute_changed(schedule::item i, trevo::node child, std::string const& name,
                                 std::string const& old_value, std::string const& new_value) override;
    void child_inserted(schedule::item i, trevo::node child) override;
    void child_removed(schedule::item i, trevo::node child) override;
    void child_moved(schedule::item i, trevo::node new_parent, trevo::node child, trevo::node old_parent,
                     std::string const& old_entry_name) override;
    void child_moved_away(schedule::item i, trevo::node new_parent, trevo::node child, trevo::node old_parent,
                          std::string const& old_entry_name) override;

protected:
    schedule::item item_;
    pl_mon* monitor_;
    std::string relative_path_;
};

// The listener of the playlist's `meta` node or of one element below it,
// as the actor data of its own item (which it holds: the pair lives until
// the engine releases the data when the item is deactivated).
class meta_node_listener : public node_listener {
public:
    using node_listener::node_listener;
    void child_inserted(schedule::item i, trevo::node child) override;
    void child_removed(schedule::item i, trevo::node child) override;
    void child_text_changed(schedule::item i, trevo::node child, std::string const& old_text,
                            std::string const& new_text) override;
};

// As meta_node_listener, for the `environment` node and every element below it.
class environment_node_listener : public node_listener {
public:
    using node_listener::node_listener;
    void child_inserted(schedule::item i, trevo::node child) override;
    void child_removed(schedule::item i, trevo::node child) override;
    void child_text_changed(schedule::item i, trevo::node child, std::string const& old_text,
                            std::string const& new_text) override;
};

class ai_read_only_child_listener_proxy : public trevo::read_only_listener,
                                          public std::enable_shared_from_this<ai_read_only_child_listener_proxy> {
public:
    ai_read_only_child_listener_proxy(std::shared_ptr<schedule::active_item> target,
                                      std::shared_ptr<kerrow::task_serializer> serializer);
    void attribute_changed(trevo::node const& n, std::string const& name, std::string const& old_value,
                           std::string const& new_value) override;
    void text_changed(trevo::node const& text, std::string const& old_text, std::string const& new_text) override;

private:
    std::shared_ptr<schedule::active_item> target_;
    std::shared_ptr<kerrow::task_serializer> serializer_;
};

// Must be made by std::make_shared: queued tasks hold it weakly, so a task
// that runs after the proxy went does nothing.
class ai_read_only_listener_proxy : public trevo::read_only_listener,
                                    public std::enable_shared_from_this<ai_read_only_listener_proxy> {
public:
    ai_read_only_listener_proxy(trevo::node n, std::shared_ptr<schedule::active_item> target,
                                std::shared_ptr<kerrow::task_serializer> serializer);
    ~ai_read_only_listener_proxy() override;

    void child_inserted(trevo::node const& parent, trevo::node const& child) override;
    void child_removed(trevo::node const& parent, trevo::node const& child, trevo::node const& sibling) override;
    void child_moved(trevo::node const& new_parent, trevo::node const& child, trevo::node const& old_parent,
                     std::string const& old_entry_name, trevo::node const& old_previous_sibling) override;
    void child_moved_away(trevo::node const& new_parent, trevo::node const& child, trevo::node const& old_parent,
                          std::string const& old_entry_name, trevo::node const& old_previous_sibling) override;
    void attribute_changed(trevo::node const& n, std::string const& name, std::string const& old_value,
                           std::string const& new_value) override;

private:
    template <class Call>
    void post(char const* name, Call call);

    trevo::node node_;
    std::shared_ptr<schedule::active_item> target_;
    std::shared_ptr<kerrow::task_serializer> serializer_;
    std::shared_ptr<ai_read_only_child_listener_proxy> child_proxy_;
};

// Element modifications of the document, passed to the monitor.
class element_changed_listener : public trevo::element_listener {
public:
    explicit element_changed_listener(pl_mon* monitor) : monitor_(monitor) {}
    void element_created(std::string const&) override {}
    void element_modified(std::string const& path) override;
    void element_deleted(std::string const&) override {}

private:
    pl_mon* monitor_;
};

} // namespace tollary::plugin::rundown_observer
