#pragma once
// The subscriptions and resolutions a distribution plan opened, by the
// edit URI of the availability entry they follow, so that the entry's
// deletion (or the plan's) ends them. Shared by the plan entry and its
// asset receivers; engine thread only.

#include "kerrow/core/disposable.hpp"

#include <map>
#include <memory>
#include <string>

namespace tollary::plugin::dramsey3 {

class disposable_tracker {
public:
    disposable_tracker() = default;
    disposable_tracker(disposable_tracker const&) = delete;
    disposable_tracker& operator=(disposable_tracker const&) = delete;
    // Disposes what is still tracked, in key order.
    ~disposable_tracker();

    // A handle already under the key is replaced and released undisposed.
    void track(std::string const& key, kerrow::disposable_ptr disposable);
    // Disposes and forgets the key's handle; nothing for an unknown key.
    void dispose(std::string const& key);
    // Disposes every handle in key order, then forgets them.
    void dispose_all();

    bool tracks(std::string const& key) const { return tracked_.count(key) != 0; }
    std::size_t size() const noexcept { return tracked_.size(); }

private:
    std::map<std::string, kerrow::disposable_ptr> tracked_;
};

using disposable_tracker_ptr = std::shared_ptr<disposable_tracker>;

} // namespace tollary::plugin::dramsey3
