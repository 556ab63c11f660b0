#pragma once

// Timecode-triggered sending: instead of waiting for the run phase, an
// item's commands go out in the pre phase wrapped as
//
//   TC*TC_COMMAND SET_TC <index> hh:mm:ss:ff -1 <command>       (SET_TC engines)
//   TC*TC_COMMAND SET <index> hh mm ss ff "-1 <command>" 1      (older ones)
//   TC*TC_COMMAND SET_SECOND <index> hh mm ss.cc "-1 <command>" 1
//
// and the engine runs them when its timecode input reaches the target. The
// target comes from the first of three sources that answers: the item's
// frame-accurate timecode (`with_tc`), given texts (preschedule and item
// variables), or the item's timecode on an engine clock plus a frame count
// (`add_frames`, `constant_delay_frames` in vdcp constant-delay mode). A
// frame-accurate prepare time instead moves the item's run phase earlier.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "kerrow/log/logger.hpp"
#include "kerrow/time/time.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "timecode/location.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// Warns when an engine's answers came after the target had passed.
struct tc_clock_check {
    kerrow::logger_ptr logger;
    schedule::sequencer::framepulse_reader clock;
    timecode::location target{0, 25};
    schedule::timecode_clock_id clock_id{0};
    timecode::location computed_at{0, 25};

    void run() const;
};

struct tc_source_result {
    std::string timecode;
    std::string index;
    std::optional<tc_clock_check> check;
};

// What a handler setting says, for the sources and the prepare offset.
struct tc_context {
    schedule::sequencer engine;
    trevo::node handler;
    kerrow::logger_ptr logger;
};

// The run-phase shift of a frame-accurate prepare time (negative: earlier).
std::optional<kerrow::timedelta> frame_accurate_prepare_offset(tc_context const& c, schedule::item const& i);

std::optional<tc_source_result> tc_from_with_tc(tc_context const& c, schedule::item const& i);
std::optional<tc_source_result> tc_from_variables(tc_context const& c, schedule::item const& i);
// May throw not_meet_requirement_exception or process_command_exception in
// vdcp constant-delay mode.
std::optional<tc_source_result> tc_from_frame_offset(tc_context const& c, schedule::item const& i);

// The target of the item's timecode plus the frames of `frames` (the text
// of the setting `setting`): the result, or the message why not. Sets the
// item's moment to the target (also when use_tc refuses).
std::variant<tc_source_result, std::string> compute_tc_target(tc_context const& c, schedule::item const& i,
                                                              std::string const& setting, std::string const& frames);

// A frame count: one optional sign, decimal digits, at most 4294967295; a
// "-" makes it negative. Nothing for other texts.
std::optional<std::int64_t> read_frame_count(std::string const& text);

std::string format_tc_command(bool set_tc_supported, bool seconds_mode, std::string const& index,
                              std::string const& timecode_text, std::string const& command);

// "hh mm ss.cc" of the moment's local time of day.
std::string preschedule_timecode_text(kerrow::time t);

} // namespace tollary::plugin
