#pragma once

#include <list>
#include <memory>
#include <string>

#include "kerrow/core/disposable.hpp"
#include "trevo/document.hpp"

namespace tollary::trevo {

// Receiver of element events, each naming an element by its path.
class element_listener {
public:
    element_listener() = default;
    element_listener(element_listener const&) = default;
    element_listener& operator=(element_listener const&) = default;
    virtual ~element_listener();

    virtual void element_created(std::string const& path) = 0;
    virtual void element_modified(std::string const& path) = 0;
    virtual void element_deleted(std::string const& path) = 0;
};

template <class Multicaster>
class disposable_listener;

// Fans element events out to its listeners in registration order. Raised
// by plug-ins, not by the tree. Listeners cannot be added or disposed while
// an event is being delivered. Must be owned by a std::shared_ptr.
class element_changed_multicaster : public element_listener,
                                    public std::enable_shared_from_this<element_changed_multicaster> {
public:
    using listener_list = std::list<std::shared_ptr<element_listener>>;

    element_changed_multicaster() = default;
    element_changed_multicaster(element_changed_multicaster const& other);
    element_changed_multicaster(element_changed_multicaster&& other) noexcept;
    element_changed_multicaster& operator=(element_changed_multicaster const& other);
    element_changed_multicaster& operator=(element_changed_multicaster&& other) noexcept;
    ~element_changed_multicaster() override;

    // trevo_error "Adding of listeners while handling events is not allowed."
    // from inside a delivery. Dispose the result to unregister; merely
    // dropping it keeps the registration.
    std::shared_ptr<kerrow::disposable_interface> add_listener(std::shared_ptr<element_listener> const& l);

    void element_created(std::string const& path) override;
    void element_modified(std::string const& path) override;
    void element_deleted(std::string const& path) override;

    bool is_handling() const noexcept { return handling_; }

private:
    template <class M>
    friend class disposable_listener;

    template <class Call>
    void deliver(Call call);

    listener_list listeners_;
    bool handling_ = false;
};

// Handle of one registration with a multicaster.
template <class Multicaster>
class disposable_listener : public kerrow::disposable_interface {
public:
    disposable_listener(std::weak_ptr<Multicaster> owner, typename Multicaster::listener_list::iterator position)
        : owner_(std::move(owner)), position_(position) {}

    // Does nothing once the multicaster is gone or after the first success;
    // trevo_error "Disposal of listeners while handling events is not
    // allowed." from inside a delivery.
    void dispose() override {
        std::shared_ptr<Multicaster> owner = owner_.lock();
        if (!owner) return;
        if (owner->handling_) throw trevo_error("Disposal of listeners while handling events is not allowed.");
        if (disposed_) return;
        owner->listeners_.erase(position_);
        disposed_ = true;
    }

private:
    std::weak_ptr<Multicaster> owner_;
    typename Multicaster::listener_list::iterator position_;
    bool disposed_ = false;
};

// The document's multicaster (never empty for a memory document).
std::shared_ptr<element_changed_multicaster> acquire_element_changed_multicaster(document const& doc);
std::shared_ptr<kerrow::disposable_interface> add_element_listener(document const& doc,
                                                                   std::shared_ptr<element_listener> l);

} // namespace tollary::trevo
