#include "kerrow/core/disposable.hpp"

#include <exception>
#include <iostream>
#include <utility>

namespace kerrow {

void generic_disposable::dispose() {
    // Taken out first: the action may end the last reference to this object.
    std::function<void()> action = std::move(action_);
    action_ = nullptr;
    if (action) action();
}

scoped_dispose::~scoped_dispose() {
    try {
        dispose();
    } catch (std::exception const& e) {
        std::cerr << "Error while disposing: " << e.what() << "\n";
    }
}

void scoped_dispose::dispose() {
    disposable_ptr d = std::move(d_);
    d_.reset();
    if (d) d->dispose();
}

} // namespace kerrow
