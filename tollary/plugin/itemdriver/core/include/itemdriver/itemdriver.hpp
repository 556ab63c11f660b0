#pragma once

// The actor of the handler "itemdriver". An item whose element's first
// child is anything but a command creates the itemdriver state once (that
// child is the top node of what the itemdriver plays); items whose element
// carries the children `stop`, `set_as_next` and `start` drive it, in that
// order whatever their order in the tree. Engine thread only.

#include "kerrow/log/logger.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

class itemdriver_state;

class itemdriver : public schedule::actor_impl {
public:
    itemdriver(schedule::sequencer const& engine, trevo::node const& handler);
    // Drops the state's player and beancounter, then the state.
    ~itemdriver() override;

    void pre(schedule::item i) override;
    void run(schedule::item i) override;
    void post(schedule::item i) override;

private:
    // The component "itemdriver_state" of the handler entry, or null.
    itemdriver_state* state() const;

    trevo::node handler_;
    kerrow::logger_ptr logger_;
    schedule::sequencer engine_;
    bool running_ = false;
};

} // namespace tollary::plugin
