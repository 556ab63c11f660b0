/*
 * Turns operations on a playback unit into MVCP requests and keeps a local idea of the unit's
 * state. Each operation passes through start(), which wraps the caller's two callbacks into one
 * reply handler and returns a handle that cancels them. The state changes on two paths: from the
 * reply to an operation, and from status fields given to update_from_status(). Separately, unit
 * status words are mapped to clip states, and a cache passes values on to a clip observer only
 * when they differ from the last ones passed on.
 */
#include "mvcp/logical_unit.hpp"

#include <atomic>
#include <charconv>
#include <map>

#include "kerrow/core/error_text.hpp"

namespace tollary::plugin::mvcp {

namespace {

// A missing field reads as empty, so a status line that is too short matches no command below and
// changes nothing.
std::string field(std::vector<std::string> const& fields, std::size_t i) {
    return i < fields.size() ? fields[i] : std::string();
}

void log85(kerrow::logger_ptr const& logger, std::string const& text) {
    if (logger && logger->should_log(85)) logger->write(85, text);
}

} // namespace

// A null logger stays null instead of getting a sublogger; the code that logs tests for that
// before each write.
mvcp_logical_unit::mvcp_logical_unit(std::shared_ptr<mvcp_connection> connection, std::string name, bool keep_unit,
                                     kerrow::logger_ptr const& logger)
    : connection_(std::move(connection)), name_(std::move(name)), keep_unit_(keep_unit),
      logger_(logger ? logger->create_sublogger("mvcp_logical_unit(" + name_ + ")", -1) : logger) {}

mvcp_logical_unit::~mvcp_logical_unit() {
    // With keep_unit_ set the unit is left alone on the server. Otherwise its closing is requested
    // and the reply ignored, since no object is left to act on it.
    if (keep_unit_ || !connection_) return;
    // The reply handler keeps the connection until the server answered.
    connection_->request_ucls([connection = connection_](std::string const&, std::vector<std::string> const&) {},
                              name_);
}

// Common path of the operations. It builds a reply handler around the callbacks, passes it to
// send, which makes the actual request, and returns the cancel handle. A good reply sets the
// target state and calls on_success; a refused one leads to on_failure, directly or after a second
// request for the error text.
template <class Send>
operation_handle mvcp_logical_unit::start(char const* name, std::string failure_text, success_function on_success,
                                          failure_function on_failure, std::optional<unit_state> target, Send send) {
    // The handler holds the unit weakly, so a waiting reply does not keep it alive; once the unit
    // is gone neither callback runs. shared_from_this() requires that the unit is already owned by
    // a shared_ptr, so no operation can be started from its constructor.
    std::weak_ptr<mvcp_logical_unit> const weak = shared_from_this();
    // Shared by the reply handler and the returned handle, which may outlive each other. It is
    // atomic because canceling and the reply can come from different threads.
    auto const canceled = std::make_shared<std::atomic<bool>>(false);
    reply_function handler = [weak, failure_text = std::move(failure_text), on_success = std::move(on_success),
                              on_failure = std::move(on_failure), canceled, target, logger = logger_,
                              op = std::string(name)](std::string const& status,
                                                      std::vector<std::string> const& lines) {
        auto const unit = weak.lock();
        if (!unit) return;
        // Tested before the reply is looked at, so a canceled operation changes no state even when
        // the server carried it out.
        if (*canceled) {
            log85(logger, "The operation was canceled. Doing nothing.\n");
            return;
        }
        if (unit->connection_->check_reply(status, lines)) {
            // Set before on_success runs, so a callback that reads the state or starts the next
            // operation sees the new one. Without a target, as for loop(), the state stays as it
            // was.
            if (target) unit->state_ = *target;
            try {
                on_success();
            } catch (...) {
                // What comes after a good reply threw: the operation fails
                // as a refused reply would fail it, so the chain waiting on
                // it hears of its end.
                std::string const reason = kerrow::error_text(std::current_exception());
                if (logger && logger->should_log(20))
                    logger->write(20,
                                  "The success handler of the unit operation '" + op + "' failed: " + reason + "\n");
                // Takes back the target state set above, since the operation is now reported as
                // failed.
                unit->state_ = unit_state::unknown;
                on_failure(failure_text + ": " + reason);
            }
        } else if (status.find("UERR") != std::string::npos) {
            // The server has more to say about a unit error, so on_failure waits for the reply to
            // that second request. The state becomes unknown only then.
            unit->request_unit_error(failure_text, on_failure);
        } else {
            unit->state_ = unit_state::unknown;
            on_failure(failure_text);
        }
    };
    // send runs to its end before start() returns. The callers rely on this: their lambdas capture
    // arguments such as clip or speed by reference, which would dangle if send were stored and run
    // later.
    send(std::move(handler));
    // The handle only sets the flag. A request that was already sent is not withdrawn, and the
    // server may still carry it out.
    return std::make_shared<kerrow::generic_disposable>([canceled, logger = logger_, op = std::string(name)] {
        log85(logger, "Canceling logical unit operation '" + op + "'.\n");
        *canceled = true;
    });
}

// Asks for the unit's error text and adds its first data line to the failure text, as in "Unable
// to play the unit UERR: " followed by that line. The status line of this reply is not looked at;
// on_failure is called either way, provided the unit still exists.
void mvcp_logical_unit::request_unit_error(std::string failure_text, failure_function on_failure) {
    std::weak_ptr<mvcp_logical_unit> const weak = shared_from_this();
    connection_->request_uerr(
        [weak, failure_text = std::move(failure_text), on_failure = std::move(on_failure)](
            std::string const&, std::vector<std::string> const& lines) {
            auto const unit = weak.lock();
            if (!unit) return;
            unit->state_ = unit_state::unknown;
            // Without a data line the text ends with " UERR: ".
            on_failure(failure_text + " UERR: " + (lines.empty() ? std::string() : lines.front()));
        },
        name_);
}

operation_handle mvcp_logical_unit::load(success_function s, failure_function f, std::string const& clip,
                                         std::string const& third, bool create) {
    // Remembered at once, not when the reply comes, because update_from_status() compares it with
    // the clip named in status lines, and those may arrive before the reply.
    current_clip_ = clip;
    return start("load", "Unable to load the clip '" + clip + "'", std::move(s), std::move(f), unit_state::loaded,
                 [&](reply_function h) { connection_->request_load(std::move(h), name_, clip, third, create); });
}

operation_handle mvcp_logical_unit::unload(success_function s, failure_function f) {
    return start("unload", "Unable to unload the unit", std::move(s), std::move(f), unit_state::unloaded,
                 [&](reply_function h) { connection_->request_unld(std::move(h), name_); });
}

operation_handle mvcp_logical_unit::play(success_function s, failure_function f) {
    return start("play", "Unable to play the unit", std::move(s), std::move(f), unit_state::playing,
                 [&](reply_function h) { connection_->request_play(std::move(h), name_); });
}

operation_handle mvcp_logical_unit::pause(success_function s, failure_function f) {
    return start("pause", "Unable to pause the unit", std::move(s), std::move(f), unit_state::paused,
                 [&](reply_function h) { connection_->request_paus(std::move(h), name_); });
}

operation_handle mvcp_logical_unit::stop(success_function s, failure_function f) {
    return start("stop", "Unable to stop the unit", std::move(s), std::move(f), unit_state::stopped,
                 [&](reply_function h) { connection_->request_stop(std::move(h), name_); });
}

operation_handle mvcp_logical_unit::cue(success_function s, failure_function f, std::string const& a,
                                        std::string const& b, std::string const& c, std::string const& d) {
    return start("cue", "Unable to cue clip on the unit", std::move(s), std::move(f), unit_state::cued,
                 [&](reply_function h) { connection_->request_cue(std::move(h), name_, a, b, c, d); });
}

operation_handle mvcp_logical_unit::cuer(success_function s, failure_function f, std::string const& a,
                                         std::string const& b) {
    return start("cuer", "Unable to cuer clip on the unit", std::move(s), std::move(f), unit_state::cuedr,
                 [&](reply_function h) { connection_->request_cuer(std::move(h), name_, a, b); });
}

operation_handle mvcp_logical_unit::rec(success_function s, failure_function f) {
    return start("rec", "Unable to rec the unit", std::move(s), std::move(f), unit_state::recording,
                 [&](reply_function h) { connection_->request_rec(std::move(h), name_); });
}

operation_handle mvcp_logical_unit::loop(success_function s, failure_function f, bool on) {
    // Passes no target state: looping is a property of the clip, and changing it neither starts
    // nor stops the unit.
    return start("loop", "Unable to set looping on the unit.", std::move(s), std::move(f), std::nullopt,
                 [&](reply_function h) {
                     connection_->request_set(std::move(h), name_, "MED", {{"vtr.media.clip.loop", on ? "yes" : "no"}});
                 });
}

operation_handle mvcp_logical_unit::shuttle(success_function s, failure_function f, std::string const& speed) {
    return start("shuttle", "Unable to shuttle the unit. Speed: " + speed, std::move(s), std::move(f),
                 unit_state::shuttling, [&](reply_function h) { connection_->request_shtl(std::move(h), name_, speed); });
}

operation_handle mvcp_logical_unit::jog(success_function s, failure_function f, std::string const& frames) {
    // A step leaves the unit standing on a frame, so success counts as paused, the same as for
    // go_to().
    return start("jog", "Unable to jog the unit. Frames: " + frames, std::move(s), std::move(f), unit_state::paused,
                 [&](reply_function h) { connection_->request_step(std::move(h), name_, frames); });
}

operation_handle mvcp_logical_unit::go_to(success_function s, failure_function f, std::string const& timecode) {
    return start("goto", "Unable to goto the unit. Timecode: " + timecode, std::move(s), std::move(f),
                 unit_state::paused, [&](reply_function h) { connection_->request_goto(std::move(h), name_, timecode); });
}

// Reads the clip from field 2, the phase from field 3 and the command from field 4. Fields ending
// in "RUN", "PLAY" give playing, for example. Pairs that are not listed, such as CUE with RUN,
// leave the state untouched.
void mvcp_logical_unit::update_from_status(std::vector<std::string> const& fields) {
    std::string const command = field(fields, 4);
    std::string const phase = field(fields, 3);
    if (command == "CUE" && phase == "DONE")
        state_ = unit_state::cued;
    else if (command == "CUER" && phase == "DONE")
        state_ = unit_state::cuedr;
    else if (command == "PLAY" && phase == "RUN")
        state_ = unit_state::playing;
    else if (command == "REC" && phase == "RUN")
        state_ = unit_state::recording;
    else if ((command == "PLAY" || command == "STOP" || command == "REC") && phase == "DONE") {
        // The end of a clip counts only for the clip loaded last. If B was loaded while A was
        // playing, the late PLAY DONE of A does not match current_clip_ and must not change the
        // state that belongs to B.
        if (field(fields, 2) == current_clip_) state_ = unit_state::loaded;
    } else if (command == "PAUS" && phase == "DONE")
        state_ = unit_state::paused;
    else if (command == "UNLD" && phase == "DONE")
        state_ = unit_state::unloaded;
}

video::clip_state clip_status_from_unit_status(std::string const& command, std::string const& phase) {
    using video::clip_state;
    // An error phase wins over whatever command it came with, so the table needs no ERR entries.
    if (phase == "ERR") return clip_state::error;
    static std::map<std::string, clip_state> const table{
        {"LOAD_DONE", clip_state::cueing},  {"CUE_DONE", clip_state::cued},     {"CUER_DONE", clip_state::cuedr},
        {"PLAY_RUN", clip_state::playing},  {"REC_RUN", clip_state::recording}, {"PAUS_DONE", clip_state::paused},
        {"STOP_DONE", clip_state::stopped}, {"UNLD_DONE", clip_state::stopped}, {"PLAY_DONE", clip_state::ended},
        {"REC_DONE", clip_state::ended},
    };
    // PLAY with RUN gives the key "PLAY_RUN" and so playing, while PLAY with DONE gives ended. A
    // pair without an entry, such as CUE with RUN, gives unknown.
    auto const it = table.find(command + "_" + phase);
    return it == table.end() ? clip_state::unknown : it->second;
}

clip_status_cache::clip_status_cache(std::shared_ptr<video::clip_status_observer> observer)
    : observer_(std::move(observer)) {}

void clip_status_cache::set_status(video::clip_state state) {
    if (state == state_) return;
    // The setters tell the observer first and store the value afterwards. If the observer throws,
    // the value is not remembered, and the same value is passed on again next time. The observer
    // must not be null.
    observer_->set_status(state);
    state_ = state;
}

void clip_status_cache::set_description(std::string const& text) {
    if (text == description_) return;
    observer_->set_description(text);
    description_ = text;
}

void clip_status_cache::set_clipname(std::string const& text) {
    if (text == clipname_) return;
    observer_->set_clipname(text);
    clipname_ = text;
}

void clip_status_cache::set_framerate(std::string const& text) {
    if (text == framerate_) return;
    float rate = 0;
    auto const [end, ec] = std::from_chars(text.data(), text.data() + text.size(), rate);
    // The whole text has to be a number. "29.97" is passed on as a float, but "25 fps" stops at
    // the blank and is dropped; the last good rate then stays stored. The comparison above is on
    // text, so "25" followed by "25.0" reaches the observer twice.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return;
    observer_->set_framerate(rate);
    framerate_ = text;
}

void clip_status_cache::set_end(std::string const& text) {
    if (text == end_) return;
    observer_->set_end(text);
    end_ = text;
}

void clip_status_cache::set_location(std::string const& text) {
    if (text == location_) return;
    observer_->set_location(text);
    location_ = text;
}

} // namespace tollary::plugin::mvcp
