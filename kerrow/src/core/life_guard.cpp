#include "kerrow/core/life_guard.hpp"

namespace kerrow {

life_guard::~life_guard() {
    {
        std::lock_guard lock(state_->mutex);
        state_->alive = false;
    }
    state_->ended.notify_all();
}

} // namespace kerrow
