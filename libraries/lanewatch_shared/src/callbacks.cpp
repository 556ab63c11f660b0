#include "lanewatch_shared/state.hpp"

#include "kerrow/log/logger.hpp"

#include <exception>

namespace tollary::plugin::lanewatch {

void add_change_callback(std::vector<state_callback>& callbacks, state_callback f) {
    callbacks.push_back(std::move(f));
}

void run_and_clear_callbacks(std::vector<state_callback>& callbacks) {
    std::vector<state_callback> pending;
    pending.swap(callbacks);
    // A watcher that throws must not end the watchers after it: they are
    // one-shot, so skipping them would silence them for good.
    for (auto& f : pending) {
        try {
            if (f) f();
        } catch (std::exception const& e) {
            auto logger = kerrow::get_logger_context();
            if (logger && logger->should_log(20))
                logger->stream(20) << "A channel-state change callback failed: " << e.what() << "\n";
        }
    }
}

void layer_state::set(layer_content content) {
    kind = std::move(content);
    run_and_clear_callbacks(callbacks);
}

} // namespace tollary::plugin::lanewatch
