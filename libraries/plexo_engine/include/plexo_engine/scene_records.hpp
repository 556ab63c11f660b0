#pragma once

// The records of the two scene tables of a renderer connection: scene copies
// in flight and prepared scenes by element node (a prepared scene lives
// until its node leaves the tree), and the marks of prepared scenes as
// resources on an engine node.

#include "coro/promise.hpp"
#include "cuecard/resources.hpp"
#include "kerrow/core/disposable.hpp"
#include "trevo/node.hpp"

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

    // A new record for the node, replacing one it had; `cleanup` runs once
    // with the node's identity and copied scene when the node goes.
    void add(trevo::node const& element, std::function<void(std::uint64_t, std::string)> cleanup);
    // The node's record (which must exist) takes the new callback.
    void replace_callback(trevo::node const& element, std::function<void(std::uint64_t, std::string)> cleanup);
    // Records the copy's name and fulfils the record's ready promise; nothing
    // for a node without a record.
    void set_copied_scene(trevo::node const& element, std::string const& name);
    std::size_t erase(trevo::node const& element);
    // The node went: its cleanup runs, then the record goes.
    void on_node_removed(std::uint64_t id);

private:
    std::string listener_key_;
    states_map states_;
};

// The decimal identity of the node: the resource name of its prepared scene.
std::string node_identity_text(trevo::node const& element);
// The prepared scene's resource of (engine node, element), created when
// missing, loading, errors cleared.
void mark_prepared_scene_loading(trevo::node const& element, trevo::node const& engine);
// Never creates one; null without.
std::shared_ptr<cuecard::resource_on_engine> prepared_scene_resource(trevo::node const& element,
                                                                     trevo::node const& engine);

} // namespace tollary::plugin::plexo_util
