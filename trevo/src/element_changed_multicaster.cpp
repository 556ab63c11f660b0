/*
 * Passes events about created, modified and deleted elements on to a list of listeners, and
 * refuses new listeners while a delivery runs. The three event methods go through deliver, which
 * marks the object as handling and walks the list in the order of joining. The free functions at
 * the end reach the multicaster through a document.
 */
#include "trevo/element_changed_multicaster.hpp"

#include "trevo/errors.hpp"

namespace tollary::trevo {

element_listener::~element_listener() = default;

// The base for shared ownership starts out fresh instead of being copied, so the copy isn't tied
// to the shared owners of the source.
element_changed_multicaster::element_changed_multicaster(element_changed_multicaster const& other)
    : element_listener(other), std::enable_shared_from_this<element_changed_multicaster>(),
      listeners_(other.listeners_), handling_(other.handling_) {}

element_changed_multicaster::element_changed_multicaster(element_changed_multicaster&& other) noexcept
    : element_listener(other), std::enable_shared_from_this<element_changed_multicaster>(),
      listeners_(std::move(other.listeners_)), handling_(other.handling_) {}

element_changed_multicaster& element_changed_multicaster::operator=(element_changed_multicaster const& other) {
    listeners_ = other.listeners_;
    handling_ = other.handling_;
    return *this;
}

element_changed_multicaster& element_changed_multicaster::operator=(element_changed_multicaster&& other) noexcept {
    listeners_ = std::move(other.listeners_);
    handling_ = other.handling_;
    return *this;
}

element_changed_multicaster::~element_changed_multicaster() = default;

std::shared_ptr<kerrow::disposable_interface>
element_changed_multicaster::add_listener(std::shared_ptr<element_listener> const& l) {
    // Thrown before the list is touched: a listener that adds another from inside its callback
    // gets this error, and the walk in deliver goes on over an unchanged list.
    if (handling_) throw trevo_error("Adding of listeners while handling events is not allowed.");
    listeners_.push_back(l);
    // The handle gets the position of the new entry, not the listener. A listener added twice
    // therefore has two entries, two handles and two calls per event. It refers to the multicaster
    // weakly and doesn't keep it alive.
    return std::make_shared<disposable_listener<element_changed_multicaster>>(weak_from_this(),
                                                                              std::prev(listeners_.end()));
}

template <class Call>
void element_changed_multicaster::deliver(Call call) {
    // Nested deliveries restore the outer state, so the refusals hold until
    // the outermost delivery ends; an exception resets it as well.
    struct handling_scope {
        // Saves the value found on entry. An outer delivery saves false; one started from a
        // listener saves true and puts true back, so only the end of the outer one clears the
        // flag.
        bool& flag;
        bool outer;
        ~handling_scope() { flag = outer; }
    } scope{handling_, handling_};
    handling_ = true;
    std::shared_ptr<element_changed_multicaster> keep = weak_from_this().lock();
    // An exception from one listener ends the walk: those after it miss the event, and the caller
    // gets the exception.
    for (auto const& l : listeners_) call(*l);
}

void element_changed_multicaster::element_created(std::string const& path) {
    deliver([&](element_listener& l) { l.element_created(path); });
}

void element_changed_multicaster::element_modified(std::string const& path) {
    deliver([&](element_listener& l) { l.element_modified(path); });
}

void element_changed_multicaster::element_deleted(std::string const& path) {
    deliver([&](element_listener& l) { l.element_deleted(path); });
}

std::shared_ptr<element_changed_multicaster> acquire_element_changed_multicaster(document const& doc) {
    return doc->element_changed_multicaster();
}

std::shared_ptr<kerrow::disposable_interface> add_element_listener(document const& doc,
                                                                   std::shared_ptr<element_listener> l) {
    return acquire_element_changed_multicaster(doc)->add_listener(l);
}

} // namespace tollary::trevo
