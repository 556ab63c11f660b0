/*
 * Finds the timecode at which an item's commands shall run, wraps the commands in TC commands for
 * the engine and checks afterwards whether the time was met. The tc_from functions look at one
 * kind of source each and return no value when it does not apply. The frame offset source computes
 * its target from a running clock, moves the item's moment with it, and is the only one whose
 * result carries a tc_clock_check. send_tc_to_renderer formats the commands from such a result and
 * passes the check on to send_commands.
 */
#include "plexo/timecode.hpp"

#include <cstdio>
#include <sstream>

#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/split.hpp>

#include "plexo/actor.hpp"
#include "prepare/frame_accurate_timecode.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace {

void log_line(kerrow::logger_ptr const& logger, int level, std::string const& text) {
    if (logger && logger->should_log(level))
        logger->stream(level) << text;
}

// A null node gives a null child, so a missing handler reads like a missing setting here.
trevo::node child_of(trevo::node const& n, std::string const& name) {
    return n ? trevo::node(n->child(name)) : trevo::node();
}

std::string plain(trevo::node const& handler, std::string const& name) {
    return trevo::treeutil::simple_flatten(child_of(handler, name));
}

// Reads the setting through the item, which plain never sees. A missing child gives empty text.
std::string flattened(schedule::item const& i, trevo::node const& handler, std::string const& name) {
    trevo::node const c = child_of(handler, name);
    return c ? i.flatten_children(c) : std::string();
}

bool scene_ab_mode(trevo::node const& handler) {
    return handler && handler->get_attribute("method") == "scene_AB_mode";
}

// The parts of `text` between `separator`s, empty ones dropped, joined by `glue`.
std::string rejoin(std::string const& text, char separator, std::string const& glue) {
    // With a blank as separator and ":" as glue, "10 00  00 00" becomes 10:00:00:00, the empty
    // part between the two blanks being dropped. Text without the separator comes back unchanged.
    std::vector<std::string> parts;
    boost::split(parts, text, [separator](char c) { return c == separator; });
    std::vector<std::string> kept;
    for (auto& p : parts)
        if (!p.empty()) kept.push_back(std::move(p));
    return boost::algorithm::join(kept, glue);
}

std::string const constant_delay_failure = "Failed to generate TC command for vdcp constant delay.";

} // namespace

// Takes a fresh reading and compares it with the target and with the reading the target was
// computed from. It only logs; nothing is undone when the target was missed.
void tc_clock_check::run() const {
    auto const now = clock ? clock() : std::nullopt;
    if (!now) {
        log_line(logger, 40, "Clock disappeared!\n");
        return;
    }
    // Locations of two different clocks say nothing about each other, so a changed id ends the
    // check.
    if (!(now->first == clock_id)) {
        log_line(logger, 40, "Clock changed ID!\n");
        return;
    }
    timecode::location const& c = now->second;
    // Computed at 10:00:00 for 10:00:02, a reading of 10:00:03 is late, and so is 00:00:05, which
    // lies past midnight. Computed at 23:59:59 for 00:00:01, the reading 00:00:02 is late but
    // 23:59:59 is not, as the clock has yet to wrap.
    bool late = false;
    if (target < computed_at)
        late = target < c && c < computed_at; // the target lies after midnight
    else
        late = c < computed_at || target < c;
    if (late)
        log_line(logger, 20,
                 "Plexo response was given after timecode was passed. Execution may not have completed and might "
                 "be scheduled now for the next day. Please restart the Plexo engine within 24 hours since there is "
                 "no way to cancel execution.\n");
}

// The result is the configured time negated, so it points to before the item's moment: two seconds
// give minus two seconds. A text that cannot be parsed is logged and then treated like a missing
// one.
std::optional<kerrow::timedelta> frame_accurate_prepare_offset(tc_context const& c, schedule::item const& i) {
    trevo::node const element = i.element();
    if (!element || element->get_attribute("frame_accurate_prepare") != "yes" || !scene_ab_mode(c.handler))
        return std::nullopt;
    if (!prepare::frame_accurate_timecode(c.engine, i))
        return std::nullopt;
    std::string const text = plain(c.handler, "frame_accurate_prepare_time");
    if (text.empty())
        return std::nullopt;
    try {
        return kerrow::time::zero - kerrow::time::from_string(text);
    } catch (kerrow::bad_time_value const&) {
        log_line(c.logger, 30, "Invalid frame_accurate_prepare_time: " + text + "\n");
        return std::nullopt;
    }
}

// Needs both with_tc on the element and the A/B method on the handler. The code comes from the
// item and the index from the handler; there is no clock reading to check against later, so the
// check stays empty.
std::optional<tc_source_result> tc_from_with_tc(tc_context const& c, schedule::item const& i) {
    trevo::node const element = i.element();
    if (!element || element->get_attribute("with_tc") != "yes" || !scene_ab_mode(c.handler))
        return std::nullopt;
    std::string const index = plain(c.handler, "timecode_index");
    if (index.empty())
        return std::nullopt;
    auto const code = prepare::frame_accurate_timecode(c.engine, i);
    if (!code)
        return std::nullopt;
    std::string text = code->ndf_timecode();
    if (text.empty())
        return std::nullopt;
    return tc_source_result{std::move(text), index, std::nullopt};
}

std::string preschedule_timecode_text(kerrow::time t) {
    std::int64_t const ns = t.count();
    std::int64_t seconds = ns / 1000000000;
    std::int64_t rest = ns % 1000000000;
    // Division truncates toward zero, so a time before the epoch leaves a negative rest. Borrowing
    // one second repairs that: -1 ns becomes second -1 with a rest of 999999999.
    if (rest < 0) {
        rest += 1000000000;
        --seconds;
    }
    std::tm const local = kerrow::localtime(kerrow::time::from_seconds(seconds));
    char buffer[32];
    // The dot matters: send_tc_to_renderer recognises this form by it and picks SET_SECOND.
    // Hundredths are cut, not rounded, so they stay within 0 to 99 and never carry into the
    // seconds.
    std::snprintf(buffer, sizeof buffer, "%02d %02d %02d.%02d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(rest / 10000000));
    return buffer;
}

// The order is the precedence: the item's own time when prescheduling is on and at least two
// seconds remain, then plexo_timecode with the handler's index, then the pair of variables
// timecode and timecode_index. A source lacking its index is passed over.
std::optional<tc_source_result> tc_from_variables(tc_context const& c, schedule::item const& i) {
    std::string const index = plain(c.handler, "timecode_index");
    kerrow::time const at = i.when().system();
    if (!index.empty() && plain(c.handler, "preschedule") == "yes" &&
        at - c.engine.get_timer()->now().system() >= kerrow::timedelta::seconds(2))
        return tc_source_result{preschedule_timecode_text(at), index, std::nullopt};
    std::string const given = i.variable("plexo_timecode");
    if (!given.empty() && !index.empty())
        return tc_source_result{given, index, std::nullopt};
    std::string const code = i.variable("timecode");
    std::string const code_index = i.variable("timecode_index");
    if (!code.empty() && !code_index.empty())
        return tc_source_result{code, code_index, std::nullopt};
    return std::nullopt;
}

std::optional<tc_source_result> tc_from_frame_offset(tc_context const& c, schedule::item const& i) {
    // The two modes fail differently. With a constant delay, an element that asked for a timecode
    // must get one, so a problem throws and the item does not go out untimed; with add_frames a
    // problem is logged and the caller gets no value.
    bool const constant_delay = i.variable("vdcp_constant_delay") == "yes";
    std::string setting;
    if (constant_delay) {
        trevo::node const element = i.element();
        // An element without with_tc is no failure even in constant delay mode, so this stands
        // before the configuration checks that throw.
        if (!element || element->get_attribute("with_tc") != "yes")
            return std::nullopt;
        std::string problem;
        if (flattened(i, c.handler, "constant_delay_frames").empty())
            problem = "Missing \"constant_delay_frames\" configuration.";
        else if (!scene_ab_mode(c.handler))
            problem = "The \"method\" attribute must be \"scene_AB_mode\".";
        else if (plain(c.handler, "timecode_source").empty())
            problem = "Missing 'timecode_source'.";
        else if (plain(c.handler, "timecode_index").empty())
            problem = "Missing 'timecode_index'.";
        if (!problem.empty())
            throw not_meet_requirement_exception(constant_delay_failure + " Reason: " + " " + problem + "\n");
        setting = "constant_delay_frames";
    } else {
        setting = "add_frames";
        if (flattened(i, c.handler, setting).empty()) {
            log_line(c.logger, 95, "'" + trevo::treeutil::path(c.handler) + "/add_frames' configuration is missing. " +
                                       "Not using timecodes.\n");
            return std::nullopt;
        }
    }
    auto outcome = compute_tc_target(c, i, setting, flattened(i, c.handler, setting));
    // The variant holds either the result or the reason there is none; the reason is worded here
    // as an exception or a log line.
    if (auto* result = std::get_if<tc_source_result>(&outcome))
        return std::move(*result);
    std::string const& message = std::get<std::string>(outcome);
    if (constant_delay)
        throw process_command_exception(constant_delay_failure + " Reason: " + " " + message + ".\n");
    log_line(c.logger, 30, "Not using timecodes. Reason:  " + message + ".\n");
    return std::nullopt;
}

// Accepts an optional sign and decimal digits only: "+12" is 12 and "-3" is -3, while empty text,
// a lone sign, "12a" and " 12" give no value.
std::optional<std::int64_t> read_frame_count(std::string const& text) {
    std::size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    if (pos == text.size())
        return std::nullopt;
    std::int64_t value = 0;
    for (; pos < text.size(); ++pos) {
        if (text[pos] < '0' || text[pos] > '9')
            return std::nullopt;
        value = value * 10 + (text[pos] - '0');
        // Checked after every digit, so the value is stopped long before it could overflow 64
        // bits, however long the text is.
        if (value > 4294967295)
            return std::nullopt;
    }
    return negative ? -value : value;
}

std::variant<tc_source_result, std::string> compute_tc_target(tc_context const& c, schedule::item const& i,
                                                              std::string const& setting, std::string const& frames) {
    std::string const clock_name = plain(c.handler, "timecode_source");
    if (clock_name.empty())
        return std::string("Not using timecode since 'timecode_source' is not given.");
    auto const clock = c.engine.get_framepulse(clock_name);
    // One reading serves for the whole computation, so the clock id, the lead and the later check
    // all refer to the same instant. A missing clock and one without a reading are reported alike.
    auto const reading = clock ? clock() : std::nullopt;
    if (!reading)
        return "Timecode source '" + clock_name + "' did not give any timecode.";
    schedule::moment const present = i.when();
    // The item's timecode must come from the same clock as the reading, or their difference would
    // mean nothing.
    auto const code = present.timecode(reading->first);
    if (!code)
        return "No timecode for this execution matching the configured clock '" + clock_name + "'.";
    bool const drop_frame = plain(c.handler, "timecode_drop_frame") == "yes";
    auto const count = read_frame_count(frames);
    if (!count)
        return "Bad configuration in '" + trevo::treeutil::path(c.handler) + "/" + setting +
               "'. An integral number was expected.\n";

    // A count written with "-" moves the target and the moment back alike.
    timecode::location target = *code;
    target.add_frames(static_cast<std::uint32_t>(*count));
    double const rate = target.get_frequency();
    timecode::location const zero(0, rate);
    // The separator before the frames selects the counting, ";" for drop frame, so the length of
    // the day follows the configured kind.
    timecode::location const day_end(drop_frame ? "24:00:00;00" : "24:00:00:00", rate);
    std::int64_t const day = (day_end - zero).as_nanoseconds();
    std::int64_t lead = (target - reading->second).as_nanoseconds();
    // A target more than half a day behind is taken to lie after midnight. With the clock at
    // 23:59:59 and the target at 00:00:01 the lead is -86398 s, below -43200 s, and adding the day
    // makes it 2 s. A smaller negative lead stays and is reported as passed.
    if (lead < day / -2)
        lead += day;
    if (lead <= 0)
        return "Timecode already passed. Use a bigger value for '" + setting + "'\n";
    // A lead under half a second is only warned about; the timecode is still used.
    if (lead < 500000000 && c.logger && c.logger->should_log(30)) {
        std::ostringstream line;
        line << "Only " << static_cast<double>(lead) / 1000000 << "ms before timecode expires.\n"
             << "Consider using a bigger value for '" << setting << "'\n";
        c.logger->write(30, line.str());
    }
    // Adding frames can run past the end of the day: 24:00:01 is brought back to 00:00:01, a
    // position the clock really shows. The lead was taken before this, on the unfolded target.
    if ((target - day_end).as_nanoseconds() > 0)
        target = zero + (target - day_end);

    // Frames to nanoseconds: 50 frames at 25 per second are 2000000000 ns, so the moment moves by
    // two seconds, matching the move of the target.
    double const shift = static_cast<double>(*count) * 1000000000.0 / rate;
    // The item is given its new moment before use_tc is looked at, so the move also applies when
    // timecodes are then turned off.
    i.when(schedule::moment(present.system() + kerrow::timedelta::nanoseconds(static_cast<std::int64_t>(shift)),
                            schedule::timecode_locations::from_pairs({{reading->first, target}})));

    if (trevo::node const use_tc = child_of(c.handler, "use_tc"); use_tc && i.flatten_children(use_tc) != "yes")
        return "Use of timecode was disabled explicitly through" + trevo::treeutil::path(use_tc) + "'\n";

    tc_source_result result;
    result.check = tc_clock_check{c.logger, clock, target, reading->first, reading->second};
    if (drop_frame) {
        result.timecode = target.df_timecode();
        // Index 8 is the separator before the frames. 10:00:02;05 becomes 10:00:02:05, so that
        // format_tc_command can split all four parts at the colons.
        if (result.timecode.size() > 8) result.timecode[8] = ':';
    } else {
        result.timecode = target.ndf_timecode();
    }
    result.index = plain(c.handler, "timecode_index");
    return result;
}

// SET and SET_SECOND take the time in blanks and the command in quotes; SET_TC takes colons and no
// quotes. For index 1, 10:00:02:05 and command X, SET gives: TC*TC_COMMAND SET 1 10 00 02 05 "-1
// X" 1. Seconds mode is tested first, so it wins even where SET_TC is supported.
std::string format_tc_command(bool set_tc_supported, bool seconds_mode, std::string const& index,
                              std::string const& timecode_text, std::string const& command) {
    if (seconds_mode)
        return "TC*TC_COMMAND SET_SECOND " + index + " " + rejoin(timecode_text, ':', " ") + " \"-1 " + command +
               "\" 1";
    if (set_tc_supported)
        return "TC*TC_COMMAND SET_TC " + index + " " + rejoin(timecode_text, ' ', ":") + " -1 " + command;
    return "TC*TC_COMMAND SET " + index + " " + rejoin(timecode_text, ':', " ") + " \"-1 " + command + "\" 1";
}

} // namespace tollary::plugin

namespace tollary::plugin {

void plexo::send_tc_to_renderer(plexo_util::plexo_renderer& r, command_list const& list, plexo_directives const& d,
                                schedule::item const& item, coro::yield_context yield, tc_source_result const& tc) {
    bool const seconds_mode = tc.timecode.find('.') != std::string::npos;
    std::optional<std::string> index;
    // The lambda refers to locals of this function, so it must not be kept beyond the call. An
    // empty result tells that the command is to be skipped.
    auto text_of = [&](plexo_command const& c, coro::yield_context y) -> std::optional<std::string> {
        // Asked once, after the connection is there.
        if (!index) {
            index = tc.index;
            plexo_util::tc_info_table table;
            // Failing to get the table is tolerated: it stays empty, and the configured index is
            // then used as it stands, with a log line.
            try {
                table = r.tc_info().get(y);
            } catch (coro::no_result_exception const&) {
            } catch (std::exception const&) {
            }
            if (table && table->count(tc.index))
                index = table->at(tc.index);
            else
                log_line(logger(), 20, "TC source missing: " + tc.index + "\n");
        }
        std::string const text = c.text();
        bool supported = false;
        try {
            // Without this answer the right form is unknown, so the command is dropped rather than
            // sent in a form the engine may not take.
            supported = r.set_tc_supported().get(y);
        } catch (coro::no_result_exception const&) {
            log_line(logger(), 20,
                     "Checking support of SET_TC is not yet responded\nSkipping the command: " + text + "\n");
            return std::nullopt;
        }
        return format_tc_command(supported, seconds_mode, *index, tc.timecode, text);
    };
    std::function<void()> after;
    // The check is copied into the closure, so it does not depend on tc staying alive.
    if (tc.check)
        after = [check = *tc.check] { check.run(); };
    send_commands(r, list, d, item, yield, text_of, after);
}

} // namespace tollary::plugin
