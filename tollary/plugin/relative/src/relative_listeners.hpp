#pragma once

#include <functional>
#include <memory>
#include <string>

#include "kerrow/core/body.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/listener.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// Listeners that make a running composite group follow edits of its
// element. They only read and queue tasks on the engine's main task
// serializer; each task checks again that the engine and the group's item
// are still there. A listener lives as the handler data of a context
// item above the group's item, so it ends with the group's item, and
// leaves its element when it ends.

// On the group's element: a change of `duration` re-plans the group's end.
class relative_parent_listener : public trevo::read_only_listener,
                                 public kerrow::body,
                                 public std::enable_shared_from_this<relative_parent_listener> {
public:
    relative_parent_listener(schedule::sequencer const& engine, schedule::item const& group,
                             std::function<void()> callback);
    ~relative_parent_listener() override;

    void attribute_changed(trevo::node const& n, std::string const& name, std::string const& old_value,
                           std::string const& new_value) override;

private:
    schedule::weak_sequencer engine_;
    schedule::weak_item group_;
    trevo::node element_;
    std::function<void()> callback_;
};

// On the group's children: an inserted child is planned, a removed one
// withdrawn, one with a new `timecode` withdrawn and planned again.
class relative_child_listener : public trevo::read_only_listener,
                                public kerrow::body,
                                public std::enable_shared_from_this<relative_child_listener> {
public:
    using callback = std::function<void(schedule::item const&, trevo::node const&)>;

    relative_child_listener(schedule::sequencer const& engine, schedule::item const& group, callback plan);
    ~relative_child_listener() override;

    void child_inserted(trevo::node const& parent, trevo::node const& child) override;
    void child_removed(trevo::node const& parent, trevo::node const& child, trevo::node const& sibling) override;
    void attribute_changed(trevo::node const& n, std::string const& name, std::string const& old_value,
                           std::string const& new_value) override;

private:
    schedule::weak_sequencer engine_;
    schedule::weak_item group_;
    trevo::node element_;
    callback callback_;
};

} // namespace tollary::plugin
