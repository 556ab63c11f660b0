// The actor "framepulse": registers the timecode of the AV-PCL card at its
// `avpcl_port` as an engine timecode clock named after its handler entry,
// and removes it when the actor goes. The clock function is called by
// whoever reads the engine clock, on any thread: it only takes the card's
// timecode lock.

#include <memory>
#include <stdexcept>
#include <string>

#include "avpcl_boards/clock_location.hpp"
#include "avpcl_boards/timecode_reader.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "timecode/location.hpp"
#include "timecode_reader/timecode_reader.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace {

void log_line(kerrow::logger_ptr const& logger, std::string const& text) {
    if (logger && logger->should_log(20)) logger->write(20, text);
}

} // namespace

class framepulse : public schedule::actor_impl {
public:
    framepulse(schedule::sequencer const& engine, trevo::node const& settings)
        : actor_impl(settings), engine_(engine) {
        kerrow::logger_ptr const logger = engine.get_logger(settings);
        std::string const port =
            settings ? trevo::treeutil::acquire_child_element_text(settings, "avpcl_port", "") : std::string();
        std::function<timecode::location()> clock;
        if (!port.empty()) {
            std::int32_t number = 0;
            if (!parse_int32(port, number)) {
                log_line(logger, "Bad format for avpcl_port. Expecting an integer");
            } else {
                try {
                    std::shared_ptr<avpcl::timecode_reader> const reader =
                        avpcl::timecode_reader::create(static_cast<std::int32_t>(static_cast<std::uint32_t>(number) + 0x1000u));
                    clock = [reader, logger] { return avpcl::read_clock_location(*reader, logger); };
                } catch (avpcl::driver_error const& e) {
                    log_line(logger, std::string("Error opening avpcl card: ") + e.what() + "\n");
                }
            }
        }
        std::string const entry_name = settings ? settings->get_entry_name() : std::string();
        if (!clock) {
            log_line(logger, "Cannot register clock: " + entry_name + "\n");
            return;
        }
        name_ = entry_name;
        engine_.register_framepulse(name_, std::move(clock));
    }
    ~framepulse() override {
        if (!name_.empty()) engine_.unregister_framepulse(name_);
    }

private:
    schedule::sequencer engine_;
    std::string name_;
};

} // namespace tollary::plugin

namespace {

tollary::plugin::plugin_definition const definition = tollary::plugin::plugin_definition().actor(
    "framepulse", tollary::plugin::make_actor_handler<tollary::plugin::framepulse>("framepulse"));

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
