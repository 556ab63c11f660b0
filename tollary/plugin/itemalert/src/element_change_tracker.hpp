#pragma once

#include <memory>
#include <string>

#include "kerrow/core/disposable.hpp"
#include "trevo/document.hpp"
#include "trevo/element_changed_multicaster.hpp"

namespace tollary::plugin {

// Stamps created and modified elements with the current UTC time in their
// `updated` attribute. Held only by the multicaster.
class updated_attribute_updater : public trevo::element_listener {
public:
    explicit updated_attribute_updater(trevo::document doc) : doc_(std::move(doc)) {}
    void element_created(std::string const& path) override;
    void element_modified(std::string const& path) override;
    void element_deleted(std::string const& path) override;

private:
    void stamp(std::string const& path);
    trevo::document doc_;
};

// The one updater of the process, bound to one document until that
// document is disposed; then the next itemalert binds a new one.
class element_change_tracker {
public:
    element_change_tracker(std::shared_ptr<trevo::dispose_ret> dispose_registration,
                           std::shared_ptr<kerrow::disposable_interface> listener_registration)
        : dispose_registration_(std::move(dispose_registration)),
          listener_registration_(std::move(listener_registration)) {}
    ~element_change_tracker();
    element_change_tracker(element_change_tracker const&) = delete;
    element_change_tracker& operator=(element_change_tracker const&) = delete;

    // Binds a tracker to the document unless one exists (engine thread,
    // under the document lock).
    static void ensure(trevo::document const& doc);
    static bool exists();

private:
    std::shared_ptr<trevo::dispose_ret> dispose_registration_;
    std::shared_ptr<kerrow::disposable_interface> listener_registration_;
};

} // namespace tollary::plugin
