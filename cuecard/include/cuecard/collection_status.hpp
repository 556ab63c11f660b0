#pragma once

// The readiness of a playlist or group: the sum of its entries' "loaded"
// and "available" progresses, mirrored as the collection node's attributes
// "loaded", "is_loading", "available", "has_loaded_error" and
// "has_available_error" through a deferred attribute setter. Kept on the
// collection node as the body "playlist_collection_status".

#include <cstddef>
#include <functional>
#include <memory>

#include <boost/asio/io_context.hpp>

#include "cuecard/attribute_setter.hpp"
#include "cuecard/progress.hpp"
#include "kerrow/async/run_in_pieces.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/core/body.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::cuecard {

class playlist_collection_status : public kerrow::body, public progress_observer {
public:
    ~playlist_collection_status() override;

    void add_observable_loaded_progress(progress_ptr const& p) { loaded_set_->add_observable_progress(p); }
    void remove_observable_loaded_progress(progress_ptr const& p) { loaded_set_->remove_observable_progress(p); }
    void add_observable_available_progress(progress_ptr const& p) { available_set_->add_observable_progress(p); }
    void remove_observable_available_progress(progress_ptr const& p) { available_set_->remove_observable_progress(p); }

    std::shared_ptr<observable_progress_set> get_aggregated_loaded_progress_set() const { return loaded_set_; }
    std::shared_ptr<observable_progress_set> get_aggregated_available_progress_set() const { return available_set_; }
    // The null node once the collection node is gone.
    trevo::node node_collection() const { return collection_.try_lock(); }

    void state_changed(observable_progress const& progress, status const& previous) override;
    void errors_changed(observable_progress const& progress, error_set const& previous) override;

private:
    friend playlist_collection_status* acquire_playlist_collection_status(schedule::sequencer engine,
                                                                          trevo::node collection);
    friend int erase_playlist_collection_status(trevo::node collection);
    friend std::function<bool(std::size_t)> take_playlist_collection_status(trevo::node collection);

    playlist_collection_status(kerrow::weak_task_serializer serializer, trevo::node const& collection);

    void update_node_attribute(std::string const& name, std::string const& value);
    void update_status_on_node(observable_progress const& progress);
    void disconnect();

    trevo::weak_node collection_;
    std::shared_ptr<observable_progress_set> loaded_set_;
    std::shared_ptr<observable_progress_set> available_set_;
    std::shared_ptr<range_adapter> loaded_adapter_;
    std::shared_ptr<range_adapter> available_adapter_;
    kerrow::disposable_ptr loaded_subscription_;
    kerrow::disposable_ptr available_subscription_;
    std::unique_ptr<attribute_setter> setter_;
};

// The status on the collection node, made (writing its attributes through
// the engine's low-priority task serializer) when the node has none.
playlist_collection_status* acquire_playlist_collection_status(schedule::sequencer engine, trevo::node collection);
// The status on the node, or null.
playlist_collection_status* get_playlist_collection_status(trevo::node collection);
// 1 when the node had a status (its attributes are reset), else 0.
int erase_playlist_collection_status(trevo::node collection);
// Work let go of a step at a time: each call lets go of up to `count`
// steps, true once nothing is left; under the document lock, and held by
// a chain of kerrow's piece runner with that lock as its hold (which lets
// go of what is left under it).
using release_steps = std::function<bool(std::size_t count)>;
// The status off the node at once, as erase_playlist_collection_status
// does; the sums it kept, which hold and observe every entry's progress,
// handed back as steps (a member's each) when they hold more than
// `collection_status_release.at_once` (a playlist of many entries), else
// let go of here (empty steps).
release_steps take_playlist_collection_status(trevo::node collection);
// The same, those steps done in pieces on `io` (the engine's loop), each
// under the document lock.
int release_playlist_collection_status(trevo::node collection, boost::asio::io_context& io);

// The sizes of those pieces (a step is a member's); tests make them small.
struct collection_status_release_sizes : kerrow::piece_sizes {
    collection_status_release_sizes() : piece_sizes{.at_once = 1024} {}
};
inline collection_status_release_sizes collection_status_release;

} // namespace tollary::cuecard
