// The handler "phantomclock": a timecode reader whose samples come from
// `test` children or, with `realtime_test` "yes", from a clock thread that
// turns the local time of day into BCD words at 25 frames a second and
// hands each to the engine thread as the task "avpcl timecode".

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "kerrow/async/thread_name.hpp"
#include "sequencer/moment_timer.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "timecode_reader/bcd_word.hpp"
#include "timecode_reader/timecode_reader.hpp"
#include "timecode_reader/virtual_clock_source.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace {

void clock_loop(schedule::sequencer engine, std::weak_ptr<active_timelines> stream,
                std::shared_ptr<std::atomic<bool>> stop) {
    kerrow::thread::set_current_thread_name("phantomclock");
    while (!stop->load()) {
        std::uint32_t const word = local_time_bcd_word(virtual_clock_microseconds());
        // The clock manager works on a snapshot: reading the engine clock
        // here is safe while the engine thread registers clocks.
        schedule::moment const when = engine.get_timer()->now();
        engine.get_task_serializer()->add_task(
            [stream, word, when] {
                if (std::shared_ptr<active_timelines> const s = stream.lock()) s->add_bcd_sample(word, when);
            },
            "avpcl timecode");
        engine.notify();
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
}

} // namespace

class phantomclock : public timecode_reader {
public:
    phantomclock(schedule::sequencer const& engine, trevo::node const& settings)
        : timecode_reader(engine, settings), stop_(std::make_shared<std::atomic<bool>>(false)) {
        if (settings && trevo::treeutil::acquire_child_element_text(settings, "realtime_test", "no") == "yes")
            thread_ = std::thread(clock_loop, engine, stream(), stop_);
    }
    ~phantomclock() override {
        stop_->store(true);
        if (thread_.joinable()) thread_.join();
    }

private:
    std::shared_ptr<std::atomic<bool>> stop_;
    std::thread thread_;
};

} // namespace tollary::plugin

namespace {

tollary::plugin::plugin_definition const definition =
    tollary::plugin::plugin_definition()
        .actor("phantomclock", tollary::plugin::make_actor_handler<tollary::plugin::phantomclock>(
                                   "tollary::plugin::phantomclock"))
        .handler("phantomclock", "phantomclock")
        .initialize_actor("phantomclock", "phantomclock");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
