#pragma once

#include <memory>
#include <string>

#include "kerrow/core/body.hpp"
#include "trevo/node.hpp"
#include "trevo/path_prefix_mapper.hpp"

namespace tollary::trevo {

// Keeps the attribute "exists" of a "ref" element: the empty string while
// the referenced path exists, "no" while it does not.
class ref_path_listener : public path_listener_base {
public:
    // Sets "exists" at once from the tree as it is. A target that is
    // already gone throws kerrow::bad_weak_intrusive_ptr.
    ref_path_listener(weak_node target, std::string const& path);

    void path_inserted() override;
    void path_removed() override;

    // The "ref" element, or the null node once it is gone.
    node get_target() const noexcept { return target_.try_lock(); }

private:
    weak_node target_;
};

// Holds a reference path listener as the named component "ref" of its
// element: destroying the component destroys (and so disconnects) the
// listener.
class path_listener_ptr : public kerrow::body {
public:
    explicit path_listener_ptr(std::shared_ptr<path_listener_base> l) : listener_(std::move(l)) {}

    std::shared_ptr<path_listener_base> const& get() const noexcept { return listener_; }

private:
    std::shared_ptr<path_listener_base> listener_;
};

} // namespace tollary::trevo
