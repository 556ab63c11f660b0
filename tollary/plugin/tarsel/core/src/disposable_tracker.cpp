#include "tarsel_core/disposable_tracker.hpp"

namespace tollary::plugin::dramsey3 {

disposable_tracker::~disposable_tracker() { dispose_all(); }

void disposable_tracker::track(std::string const& key, kerrow::disposable_ptr disposable) {
    tracked_[key] = std::move(disposable);
}

void disposable_tracker::dispose(std::string const& key) {
    auto it = tracked_.find(key);
    if (it == tracked_.end()) return;
    kerrow::disposable_ptr handle = std::move(it->second);
    tracked_.erase(it);
    if (handle) handle->dispose();
}

void disposable_tracker::dispose_all() {
    // Taken out first: a disposal may call back into the tracker.
    auto handles = std::move(tracked_);
    tracked_.clear();
    for (auto& [key, handle] : handles)
        if (handle) handle->dispose();
}

} // namespace tollary::plugin::dramsey3
