// The handler "avpcl": a timecode reader fed by the timecode interrupts of
// the AV-PCL card at its `port`. Each interrupt is brought from the
// driver's thread to the engine thread as the task "avpcl timecode"; there
// the highest register code seen so far is the preferred one, and only its
// words reach the sample stream.

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

#include "avpcl_boards/preferred_register.hpp"
#include "avpcl_boards/timecode_reader.hpp"
#include "sequencer/moment_timer.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "timecode_reader/timecode_reader.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace {

// What the callback and each of its tasks carry.
struct callback_state {
    schedule::weak_sequencer engine;
    std::weak_ptr<active_timelines> stream;
    // Shared by all copies; only the engine thread touches it.
    std::shared_ptr<avpcl::preferred_register> preferred;
    std::shared_ptr<schedule::moment_timer const> clock;
};

void take_sample(callback_state const& state, avpcl::timecode_tuple const& tuple, int register_code) {
    if (!state.preferred->offer(register_code, std::clog)) return;
    // The card's rate and drop-frame flag are not used: the stream counts
    // frames at the handler's fps.
    if (std::shared_ptr<active_timelines> const stream = state.stream.lock())
        stream->add_bcd_sample(std::get<0>(tuple), state.clock->now());
}

// The card's port id of a `port` number: 0 to 10 are the cards of the
// first bus (0x1000 up), any other number is passed as it is.
std::int32_t avpcl_port_id(std::int32_t port) {
    return static_cast<std::uint32_t>(port) <= 10u ? port + 0x1000 : port;
}

} // namespace

class avpcl_handler : public timecode_reader {
public:
    avpcl_handler(schedule::sequencer const& engine, trevo::node const& settings)
        : timecode_reader(engine, settings), engine_ref_(engine.get_weak_reference()) {
        std::string const port = settings ? trevo::treeutil::acquire_child_element_text(settings, "port", "") : "";
        if (port.empty()) return;
        std::int32_t number = 0;
        if (!parse_int32(port, number)) {
            std::cerr << "\nERR:  avpcl: Bad port identifier '" << port << "'\n";
            return;
        }
        try {
            card_ = avpcl::timecode_reader::create(avpcl_port_id(number));
        } catch (std::runtime_error const& e) {
            std::cerr << "\n" << e.what() << "\n";
            return;
        }
        callback_state state{engine_ref_, stream(), std::make_shared<avpcl::preferred_register>(), engine.get_timer()};
        callback_ = card_->add_callback([state](avpcl::timecode_tuple const& tuple, int register_code) {
            schedule::sequencer const engine = state.engine.lock();
            if (!engine) return;
            engine.get_task_serializer()->add_task([state, tuple, register_code] { take_sample(state, tuple, register_code); },
                                                   "avpcl timecode");
            engine.notify();
        });
    }

private:
    // Released in the reverse order: the engine reference, the callback,
    // then the card.
    std::shared_ptr<avpcl::timecode_reader> card_;
    std::shared_ptr<void> callback_;
    schedule::weak_sequencer engine_ref_;
};

} // namespace tollary::plugin

namespace {

tollary::plugin::plugin_definition const definition =
    tollary::plugin::plugin_definition()
        .actor("avpcl", tollary::plugin::make_actor_handler<tollary::plugin::avpcl_handler>(
                            "tollary::plugin::avpcl_handler"))
        .handler("avpcl", "avpcl")
        .initialize_actor("avpcl", "avpcl");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
