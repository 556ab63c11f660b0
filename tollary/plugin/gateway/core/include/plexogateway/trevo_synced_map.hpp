#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "trevo/listener.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::gateway {

// A name-to-value copy of one configuration map entry (key = a child's
// `name`, value = its `value`) that follows the tree through child
// notifications, so that gateway threads read it without the document
// lock. Children inserted and removed, and changes of a child's `value`,
// are followed; renames are not. Built, moved and destroyed under the
// document lock; `find` and `entries` take only the map's own mutex.
class trevo_synced_map : public trevo::read_only_listener {
public:
    explicit trevo_synced_map(trevo::node const& watched);
    trevo_synced_map(trevo_synced_map&& other);
    trevo_synced_map(trevo_synced_map const&) = delete;
    trevo_synced_map& operator=(trevo_synced_map const&) = delete;
    trevo_synced_map& operator=(trevo_synced_map&&) = delete;
    ~trevo_synced_map() override;

    std::optional<std::string> find(std::string const& key) const;
    std::vector<std::pair<std::string, std::string>> entries() const;

    void child_inserted(trevo::node const& parent, trevo::node const& child) override;
    void child_removed(trevo::node const& parent, trevo::node const& child, trevo::node const& sibling) override;
    void attribute_changed(trevo::node const& n, std::string const& name, std::string const& old_value,
                           std::string const& new_value) override;

private:
    void store(trevo::node const& child);

    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::string> values_;
    trevo::weak_node watched_;
};

} // namespace tollary::plugin::gateway
