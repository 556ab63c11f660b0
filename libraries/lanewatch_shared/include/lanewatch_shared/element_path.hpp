#pragma once
// One element of the tree remembered with its content at the time: whether
// it has changed since, and a one-shot notification when it does.

#include "trevo/node.hpp"
#include "trevo/node_data.hpp"
#include "routebells/notifier.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tollary::plugin::lanewatch {

class element_path {
public:
    // Refers to no node: always changed.
    element_path();
    explicit element_path(trevo::node const& element);
    element_path(element_path const& other);
    element_path(element_path&& other) noexcept = default;
    element_path& operator=(element_path&& other) noexcept = default;
    element_path& operator=(element_path const&) = delete;
    ~element_path();

    std::string const& get_path() const { return path_; }

    // The element is gone, another node stands at its path, or one of the
    // children it had (or something below) was changed, removed or
    // reordered. Its own attributes and children appended later do not count.
    bool is_changed() const;

    // Calls `f` once: at once when the element is gone or changed, else on
    // its disconnection or the first change below one of its present
    // children. Dropping the handle unregisters.
    trevo::routebells::notifier when_changed(std::function<void()> f) const;

private:
    std::unique_ptr<trevo::weak_node> node_;
    std::string path_;
    std::vector<std::weak_ptr<trevo::node_data const>> children_;
};

} // namespace tollary::plugin::lanewatch
