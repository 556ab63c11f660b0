#pragma once

#include <map>
#include <memory>
#include <string>

#include "kerrow/async/task_serializer.hpp"
#include "trevo/listener.hpp"
#include "trevo/node.hpp"

namespace tollary::cuecard {

// Owns a few attributes of one node: writes them, writes its own value
// back when anybody else changes one, and clears them when destroyed.
// Immediate mode writes at once (also from inside tree notifications, as
// a read-write listener); deferred mode posts every write as a task to its
// serializer ("Setting cuecard attribute", "Restoring cuecard attribute",
// "Resetting cuecard attributes") and never writes during a notification.
// Writes aimed at a node that is gone, or through a serializer that is
// gone, are dropped.
class attribute_setter : public trevo::listener_default_impl {
public:
    explicit attribute_setter(trevo::node const& target);
    attribute_setter(trevo::node const& target, kerrow::weak_task_serializer serializer);
    // Copies are not registered as listeners.
    attribute_setter(attribute_setter const& other);
    attribute_setter& operator=(attribute_setter const& other);
    ~attribute_setter() override;

    void set_attribute(std::string const& name, std::string const& value);

    bool is_read_only() const override { return deferred_; }
    void attribute_changed(trevo::node const& n, std::string const& name, std::string const& old_value,
                           std::string const& new_value) override;

private:
    trevo::weak_node target_;
    bool deferred_ = false;
    kerrow::weak_task_serializer serializer_;
    std::map<std::string, std::string> managed_;
};

} // namespace tollary::cuecard
