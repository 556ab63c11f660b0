#pragma once

#include <memory>
#include <string>

#include <boost/function.hpp>

#include "trevo/node.hpp"

namespace tollary::trevo::routebells {

// Handle of a registration: it owns the registration's watcher (or any
// other object, so that one handle can stand for a bundle). Copies share the
// object; the registration ends with the last share.
//
// Releasing the last share of a live registration touches the document's
// event service and so needs the document's lock.
class notifier {
public:
    notifier() noexcept = default;
    notifier(std::shared_ptr<void> const& owned) noexcept; // NOLINT(google-explicit-constructor)
    notifier(notifier const& other) noexcept;
    notifier(notifier&& other) noexcept;
    notifier& operator=(notifier const& other) noexcept;
    notifier& operator=(notifier&& other) noexcept;
    ~notifier();

    void reset() noexcept;

private:
    std::shared_ptr<void> owned_;
};

// Every registration below takes an element or the document node (a text
// node: trevo_error from get_document; a null node: wrong_node_type).
// Callbacks run inside the tree change that fires them, after it is
// applied, on the changing thread; they may change the tree, and those
// changes are delivered after the current event. An empty callback raises
// boost::bad_function_call when it fires.

// Once: the node or one of its ancestors at registration is removed,
// replaced, moved or renamed.
notifier on_disconnect(node const& n, boost::function<void()> const& callback);

// Once: a child arrives under the node (inserted, moved in, replacing
// another) or a child gets a new entry name; the callback gets that child.
notifier on_new_child(node const& n, boost::function<void(node const&)> const& callback);

// Once: the "/"-separated entry names of `path` resolve from `base` (from
// the root element when `base` is the document). When they already do, the
// callback runs before this returns.
notifier on_path_created(std::string const& path, node const& base,
                         boost::function<void(node const&)> const& callback);

// Every real change of the attribute (exact name) of the node; the callback
// gets the new value.
notifier on_attribute_changed(node const& n, std::string const& attribute_name,
                              boost::function<void(std::string const&)> const& callback);

// Once: the first attribute, text or child change inside the subtree as it
// was at registration.
notifier on_subtree_changed(node const& n, boost::function<void()> const& callback);

} // namespace tollary::trevo::routebells
