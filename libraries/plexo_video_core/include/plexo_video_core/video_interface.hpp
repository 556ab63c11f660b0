#pragma once

// What a clip actor needs of its clip player, and the item's phases it
// hands the player.

#include <memory>

#include "coro/promise.hpp"
#include "plexo_engine/item_coroutines.hpp"
#include "plexo_video_core/settings.hpp"
#include "plexo_video_core/video_task.hpp"

namespace tollary::plugin::plexo_video_util {

class plexo_video_interface {
public:
    // Returns at once; the player's work goes on in a coroutine that waits
    // on the phases where the task's kind asks for it.
    virtual void run_task(plexo_video_task_ptr task, coro::future<void> run_phase, coro::future<void> post_phase) = 0;
    virtual std::shared_ptr<plexo_video_settings> settings() = 0;
    virtual ~plexo_video_interface() = default;
};

// The actor data of each clip item: its run and post phases, fulfilled by
// the actor's run and post (the renderer items' form of the same thing).
using phase_promises = coroutine_data;

} // namespace tollary::plugin::plexo_video_util
