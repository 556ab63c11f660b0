#pragma once

// The records of the two scene tables of a renderer connection: scene copies
// in flight and prepared scenes by element node. Their operations come with
// scene preparation; here the tables can be kept and emptied.

#include "coro/promise.hpp"
#include "kerrow/core/disposable.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace tollary::plugin::plexo_util {

struct copied_scene_state {
    // The copied scene's name, once the "SCENE NEW" answer is handled.
    coro::promise<std::string> name;
};

struct preparescene_state {
    coro::promise<bool> ready;
    coro::future<bool> ready_future = ready.get_future();
    std::string copied_scene;
    // Cancels the node-removed registration when the record ends.
    std::shared_ptr<kerrow::scoped_dispose> removal_registration;
    std::function<void(std::uint64_t, std::string)> cleanup;
};

class preparescene_collection {
public:
    using states_map = std::map<std::uint64_t, std::shared_ptr<preparescene_state>>;

    explicit preparescene_collection(std::string listener_key) : listener_key_(std::move(listener_key)) {}

    std::string const& listener_key() const noexcept { return listener_key_; }
    states_map& states() noexcept { return states_; }
    states_map const& states() const noexcept { return states_; }
    void clear() { states_map().swap(states_); }

private:
    std::string listener_key_;
    states_map states_;
};

} // namespace tollary::plugin::plexo_util
