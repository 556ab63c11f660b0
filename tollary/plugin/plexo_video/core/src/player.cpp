/*
 * Turns clip tasks into text commands for the render engine and folds the engine's clip feedback
 * into the channel records and the handler's settings. A task starts the set-up queries if needed
 * and then runs as its own coroutine: it finds a channel, loads the clip, waits for the run phase
 * and sends the commands that play, cue or stop it. The set-up results are promises, so an early
 * task waits just for those it needs. Feedback comes the other way, from the datagram listener
 * through the serializer, and moves a task from awaited to pending or active. Both directions meet
 * in the switcher's records, which are replaced when the connection is lost. A shared alive flag
 * lets coroutines and callbacks find out that the player is gone before they touch it.
 */
#include "plexo_video/player.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include <boost/system/system_error.hpp>

#include "coro/spawn.hpp"
#include "plexo_engine/error.hpp"
#include "plexo_engine/plexo_exception.hpp"
#include "plexo_engine/queries.hpp"
#include "plexo_video_core/clip_feedback.hpp"
#include "plexo_video_core/engine_answers.hpp"
#include "plexo_video_core/feedback_client.hpp"
#include "plexo_video_core/frame_frequency.hpp"
#include "plexo_video_core/scenes.hpp"
#include "timecode/conversions.hpp"
#include "timecode/errors.hpp"

namespace tollary::plugin::plexo_video_util {

using plexo_engine::plexo_exception;

namespace {

constexpr char Q = '"';

// A task value that would end a command early on the engine link (NUL) or
// break its line-based answers (CR, LF), or a clip that would end its
// quoted name: refused before anything is sent.
class refused_task : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws at the first field that breaks the rule. run_clip_task calls this before it makes a
// sender, so a refused task has sent nothing and has no answers to collect.
void check_task_values(plexo_video_task const& task) {
    struct field {
        char const* name;
        // A reference into the task; the field objects live no longer than the loop below.
        std::string const& value;
    };
    for (auto const& f : {field{"clip", task.clip}, field{"layer", task.layer}, field{"rotation", task.rotation},
                          field{"effect_duration", task.effect_duration}}) {
        // The length 3 must be given: the literal starts with a NUL, so a view built without it
        // would be empty and the search would find nothing.
        if (f.value.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos)
            throw refused_task(std::string("Clip task refused: its value '") + f.name +
                               "' holds a NUL, CR or LF character");
    }
    if (task.clip.find('"') != std::string::npos)
        throw refused_task("Clip task refused: its value 'clip' holds a double quote");
}

// The commands that go through prepare_phase_commands and run_phase_commands. A command added
// there must be listed here too, or run_clip_task reports it as unsupported. Jog, shuttle, goto
// and the connection check are picked out before this test.
bool is_known_command(std::string const& c) {
    for (char const* k : {"prepare", "take", "read", "cue", "cue_append", "pause", "out", "stop", "continue"})
        if (c == k)
            return true;
    return false;
}

// Compares what was loaded, not the task object, so a "take" finds the clip that an earlier
// "prepare" task loaded. Other marks make it another clip. The loop flag is left out because
// play_clip and cue_clip send the loop mode on each run. Two null tasks are equal, a null and a
// real one are not.
bool same_clip(plexo_video_task_ptr const& a, plexo_video_task_ptr const& b) {
    if (!a && !b)
        return true;
    if (!a || !b)
        return false;
    return a->clip == b->clip && a->mark_in == b->mark_in && a->mark_out == b->mark_out;
}

std::optional<std::int32_t> read_int32(std::string const& text) {
    std::int32_t v = 0;
    // from_chars takes a leading minus but no plus sign and no spaces. The whole text must be used
    // up: "-25" gives -25, while "12a", "+5", an empty text and a number beyond 32 bits give no
    // value.
    auto const [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size())
        return std::nullopt;
    return v;
}

std::int32_t saturated_add(std::int32_t a, std::int32_t b) {
    // The sum is made in 64 bits, since signed 32-bit overflow is undefined. 2147483647 + 1 stays
    // 2147483647.
    std::int64_t const s = static_cast<std::int64_t>(a) + b;
    if (s > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (s < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(s);
}

// Keeps a step back past the start from wrapping round to a huge unsigned position: 5 with a step
// of -10 is -5 and becomes 0.
std::uint32_t saturated_position(std::int64_t v) {
    if (v < 0)
        return 0;
    if (v > std::numeric_limits<std::uint32_t>::max())
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

// Looks at the result without waiting for it. A promise that has no result slot counts as not
// settled.
template <class T>
bool settled(coro::promise<T> const& p) {
    auto const& slot = p.data()->result;
    return slot && slot->ready;
}

// When `from` settles, `to` gets the same outcome.
template <class T>
void forward_result(coro::promise<T> const& from, coro::promise<T> to) {
    auto slot = from.data()->result;
    // The slot is captured, so the callback reads the outcome even if the owner has put another
    // promise in the place of `from`. The void case is chosen at compile time because it has no
    // value to copy.
    from.data()->on_ready([slot, to] {
        if (slot->error)
            to.set_exception(slot->error);
        else if constexpr (std::is_void_v<T>)
            to.set_value();
        else if (slot->value)
            to.set_value(*slot->value);
    });
}

// Stream formatting drops trailing zeros: 1.5 gives "1.5" and 1.0 gives "1".
std::string float_text(float v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

// Pads but never cuts, so 100 hours are written as "100".
std::string two_digits(std::uint64_t v) { return v < 10 ? "0" + std::to_string(v) : std::to_string(v); }

} // namespace

std::string frame_count_timecode(std::uint32_t frames, double f) {
    // Written as a negated test so that a NaN frequency lands here too, before the division.
    if (!(f > 0) || !std::isfinite(f))
        return "00:00:00:00";
    // Whole seconds first, then the frames left over. 100 frames at 29.97 are 3.34 seconds, so s
    // is 3; 100 - 89.91 leaves 10.09, which rounds up to 11 and gives "00:00:03:11". At 25, 1000
    // frames give "00:00:40:00".
    auto const s = static_cast<std::uint64_t>(std::floor(frames / f));
    auto const r = static_cast<std::uint64_t>(std::ceil(frames - static_cast<double>(s) * f));
    return two_digits(s / 3600) + ":" + two_digits(s / 60 % 60) + ":" + two_digits(s % 60) + ":" + two_digits(r);
}

// Goes through the written label, so the label is kept and not the frame count: 00:00:10:00 of a
// 25 Hz task is position 250, and read back at 50 Hz it is position 500. Both failures here leave
// as the one exception type that run_clip_task reports as a timecode error.
timecode::location task_timecode_at(plexo_video_task const& task, double f) {
    if (!task.tc)
        throw timecode::make_location_bad_input("the task has no timecode");
    std::string text;
    try {
        text = task.tc->ndf_timecode();
    } catch (timecode::failed_conversion const&) {
        throw timecode::make_location_bad_input("the task's timecode has no frame frequency");
    }
    return timecode::make_location(text, f);
}

plexo_util::command_transform make_tc_command(std::uint32_t index, timecode::location const& at) {
    std::string t = at.ndf_timecode();
    for (char& c : t)
        if (c == ':')
            c = ' ';
    return [prefix = "TC*TC_COMMAND SET " + std::to_string(index) + " " + t + " "](std::string const& c) {
        std::string stripped;
        // The command becomes one quoted argument, and a quote inside it would end that argument
        // early. For index 2 at 10:00:05:12, X*NAME SET "a" becomes TC*TC_COMMAND SET 2 10 00 05
        // 12 "-1 X*NAME SET a" 1.
        for (char ch : c)
            if (ch != '"')
                stripped.push_back(ch);
        return prefix + Q + "-1 " + stripped + Q + " 1";
    };
}

plexo_util::command_transform make_tc_set_tc_command(std::uint32_t index, timecode::location const& at) {
    // Here the command is the unquoted rest of the line and keeps its own quotes. The prefix is
    // built once and held by value, because the transform is used after `at` may have gone.
    return [prefix = "TC*TC_COMMAND SET_TC " + std::to_string(index) + " " + at.ndf_timecode() + " -1 "](
               std::string const& c) { return prefix + c; };
}

// -- construction and connection life -----------------------------------------

plexo_video::plexo_video(boost::asio::io_context& io, kerrow::weak_task_serializer serializer,
                         plexo_connection_manager::connection_factory factory,
                         std::unique_ptr<plexo_engine::plexo_engine_udp_listener> listener,
                         std::shared_ptr<plexo_video_settings_impl> settings, kerrow::logger_ptr logger,
                         std::unique_ptr<plexo_engine::abstract_timer_factory> timers)
    : udp_listener_(std::move(listener)),
      settings_(std::move(settings)),
      io_(io),
      task_serializer_(std::move(serializer)),
      logger_(std::move(logger)),
      timers_(std::move(timers)) {
    // Built in the body from the members, since the settings, serializer and logger parameters
    // have been moved from by now. The factory is still unused and moves on here.
    connection_manager_ = std::make_shared<plexo_connection_manager>(settings_->hostname(), settings_->port(),
                                                                     std::move(factory), task_serializer_, logger_, io_);
    settings_->set_connected(false);
    settings_->set_status("uninitialized");
    connection_manager_->make_new_connection(connection_manager_->host(), connection_manager_->port());
    // Also creates the switcher, which is null until this call.
    reset_channels();
    // The settings may have no provider. The null object takes its place, so the feedback code
    // calls the provider without testing it.
    feedback_provider_ = settings_->clip_status_provider();
    if (!feedback_provider_)
        feedback_provider_ = std::make_shared<null_feedback_provider>();
}

plexo_video::~plexo_video() {
    // Comes first, so that coroutines and callbacks which outlive the player stop at their next
    // test. They share ownership of the flag and may read it after the player is gone.
    alive_->store(false);
    // The removal needs a connection to go out on, so it is left out when there is none.
    if (connection_manager_->is_connected())
        unregister_udp_client();
}

void plexo_video::log(int level, std::string const& text) const {
    // Having no logger is allowed. The level is tested only here, so callers build their text even
    // when it is then dropped.
    if (logger_ && logger_->should_log(level))
        logger_->log(level, text);
}

void plexo_video::attach_connection_handlers() {
    // The player owns the connection manager, and the manager keeps these handlers. A shared
    // pointer in them would form a cycle and the player would never be destroyed. shared_from_this
    // throws if no shared_ptr holds the player yet, which is why the constructor can't do this.
    std::weak_ptr<plexo_video> weak = shared_from_this();
    connection_manager_->set_connected_handler([weak] {
        if (auto self = weak.lock()) {
            self->settings_->set_connected(true);
            self->on_engine_connected();
        }
    });
    connection_manager_->set_disconnected_handler([weak](boost::system::error_code ec) {
        if (auto self = weak.lock())
            self->on_engine_lost(ec);
    });
}

void plexo_video::on_engine_lost(boost::system::error_code ec) {
    settings_->set_connected(false);
    std::string reason = ec.message();
    // The number is added only for errors from outside the engine's own connection category, where
    // the message alone may not identify the cause.
    if (ec.category() != plexo_engine::error::connection_category())
        reason += " [errno " + std::to_string(ec.value()) + "]";
    settings_->set_status("error: Disconnected from Plexo Engine (" + reason + ").");
    // The next task then runs the set-up queries again, on whatever connection is current by then.
    initialized_ = false;
    reset_channels();
}

// Puts the settings and the records back to "nothing loaded". It reads the channel numbers and the
// full-screen and transition settings anew, so a change to them takes effect in the switcher here.
void plexo_video::reset_channels() {
    std::int32_t const c = settings_->clip_channel();
    auto clear = [&](std::int32_t n) {
        settings_->set_channel_status(n, "stopped");
        settings_->set_description(n, "");
        settings_->set_element_path(n, "");
        settings_->set_clipname(n, "");
    };
    clear(c);
    settings_->set_active_channel(c);
    if (settings_->fullscreen() && settings_->use_transitions()) {
        std::int32_t const a = settings_->alternate_clip_channel();
        clear(a);
        // A new switcher rather than a cleared one. Coroutines hold the old one by shared_ptr
        // across their waits, and the record references they took from it stay valid.
        switcher_ = std::make_shared<channel_switcher>(c, a);
    } else {
        switcher_ = std::make_shared<channel_switcher>(c);
    }
}

void plexo_video::on_engine_connected() {
    auto const connection = connection_manager_->connection();
    std::string address;
    try {
        // The address is declared outside the try block so that the log line can show it. It is
        // still empty there if reading the address itself failed.
        address = connection->remote_address();
        udp_listener_->set_engine_address(address);
    } catch (boost::system::system_error const& e) {
        // An engine reached over IPv6 sends datagrams the listener cannot
        // take; the registration still goes on.
        log(20, "Clip feedback from the engine at \"" + address + "\" cannot be received: " + e.what() + "\n");
    }
    // Registration waits for an answer, so it needs a coroutine. It keeps the connection it was
    // started for, even if the manager has another one by the time it runs.
    coro::spawn(connection_manager_->handler(), [this, alive = alive_, connection](coro::yield_context yield) {
        if (*alive)
            register_feedback_client(yield, connection);
    });
    std::weak_ptr<plexo_video> weak = weak_from_this();
    udp_listener_->set_datagram_handler([weak, alive = alive_, serializer = task_serializer_](std::string text) {
        // Tested when the datagram arrives and again when the posted task runs, because the player
        // can go away in between.
        if (!*alive)
            return;
        kerrow::add_task(
            serializer,
            [weak, alive, text = std::move(text)] {
                if (!*alive)
                    return;
                if (auto self = weak.lock())
                    self->handle_udp_package(text);
            },
            "plexo_video: clip feedback datagram");
    });
}

void plexo_video::register_feedback_client(coro::yield_context yield, connection_ptr connection) {
    sender r(connection, logger_, alive_);
    r << "MAIN*CONFIGURATION*COMMUNICATION*COMMAND_FEEDBACK_VERSION SET VERSION_2.8_EXT";
    // The version command is the only one here whose answer is awaited; the client and its
    // subscriptions are added after it.
    r.send_buffered().get(yield);
    // The wait above is the only point in this method where the player can disappear, so one test
    // before the members are read is enough.
    if (!*alive_)
        return;
    // The client is named by this side's address on the command connection and the listener's
    // port, which is where the datagrams have to arrive.
    std::string const a = connection->local_address();
    std::string const p = std::to_string(udp_listener_->local_port());
    r << "FEEDBACK*CLIENT ADD " << a << " " << p;
    r.send_buffered();
    r << "FEEDBACK*COMMAND ADD " << a << " " << p << " CLIPLOADED";
    r.send_buffered();
    auto status_for = [&](std::int32_t channel) {
        r << "FEEDBACK*COMMAND ADD " << a << " " << p << " CLIPSTATUS " << std::to_string(channel);
        r.send_buffered();
    };
    status_for(settings_->clip_channel());
    // The same condition under which reset_channels gives the switcher an alternate channel.
    if (settings_->fullscreen() && settings_->use_transitions())
        status_for(settings_->alternate_clip_channel());
    // The support known now, or the one the first set-up will learn. A
    // callback on the promise rather than a coroutine's wait: a player that
    // never runs a set-up then leaves no suspended coroutine behind.
    auto const slot = pending_support_.data()->result;
    std::weak_ptr<plexo_video> weak = weak_from_this();
    // The callback hangs on the promise held at this moment. ensure_initialized puts a new promise
    // in its place and forwards the new outcome to an unsettled old one, so the callback still
    // runs after the first set-up.
    pending_support_.data()->on_ready([weak, alive = alive_, slot] {
        auto self = weak.lock();
        if (!self || !*alive)
            return;
        self->decide_forwarding(*slot);
    });
}

void plexo_video::decide_forwarding(coro::_field_container<pending_support_map> const& support) {
    if (support.error || !support.value) {
        log(40, "Pending player support unknown, clip status feedback stays off.\n");
        return;
    }
    bool all = true;
    // One channel without a pending player turns forwarding off for both: support of yes for one
    // and no for the other gives false.
    for (auto const& [channel, has] : *support.value)
        all = all && has;
    clip_status_forwarding_ = all;
    if (!all)
        log(40, "*** Found clip players without pending player. MOS Clip status feedback is now disabled.\n");
}

// Starts the queries and returns without waiting for them. Whoever needs a result waits on its
// promise, and a failed query throws there. It must run before a task's coroutine is spawned, so
// that the task waits on the promises of this set-up.
void plexo_video::ensure_initialized() {
    if (initialized_)
        return;
    auto const& handler = connection_manager_->handler();
    auto const connection = connection_manager_->connection();
    // Each coroutine below captures its own copy of this sender.
    sender const base(connection, logger_, alive_);
    // No promise belongs to this one: tasks do not wait for the clean-up of old scenes.
    coro::spawn(handler, [this, alive = alive_, s = base](coro::yield_context yield) {
        if (*alive)
            release_stale_scenes(yield, s);
    });
    frame_frequency_ = query_scan_mode(*connection_manager_, alive_, logger_);

    auto spawn_query = [&](auto promise, auto body) {
        coro::spawn(handler, [promise, body, alive = alive_, s = base](coro::yield_context yield) mutable {
            try {
                // A dead player still settles the promise. Leaving it open would keep its waiters
                // suspended.
                if (!*alive)
                    throw plexo_exception("Handler not alive.");
                promise.set_value(body(yield, s));
            } catch (coro::forced_unwind const&) {
                // This exception unwinds the stack of a coroutine that is being destroyed. It must
                // pass through and must not end up as a query result.
                throw;
            } catch (...) {
                promise.set_exception(std::current_exception());
            }
        });
        return promise;
    };
    // Has to come before the support query, which takes a future of this promise.
    fullscreen_scene_name_ = spawn_query(coro::promise<std::string>(), [this](coro::yield_context y, sender s) {
        return resolve_fullscreen_scene(y, s);
    });
    // Kept because the registration callback may hang on the old promise, which the next statement
    // replaces.
    coro::promise<pending_support_map> const earlier = pending_support_;
    pending_support_ = spawn_query(coro::promise<pending_support_map>(),
                                   [this, scene = fullscreen_scene_name_.get_future()](coro::yield_context y, sender s) {
                                       return query_pending_support(y, s, scene);
                                   });
    // A registration that waits on a support no set-up answered hears this one.
    if (!settled(earlier))
        forward_result(pending_support_, earlier);
    set_tc_support_ = spawn_query(coro::promise<bool>(), [this](coro::yield_context y, sender s) {
        return query_set_tc_support(y, s);
    });
    // Means started, not finished. If a query fails with a plexo_exception, the task that waits on
    // it clears the flag in run_clip_task, and the next task tries again.
    initialized_ = true;
}

// -- set-up queries -----------------------------------------------------------

void plexo_video::release_stale_scenes(coro::yield_context yield, sender s) {
    std::string const info = s.send("SCENE INFO").get(yield);
    std::map<std::string, coro::future<std::string>> texts;
    // All the info texts are requested before the first one is awaited, so the total wait does not
    // grow by a full round trip for each scene.
    for (auto const& id : parse_scene_info(info))
        texts[id] = s.send("SCENE*" + id + "*INFOTEXT GET");
    std::string const peers = s.send("ONAIR GET_PEER_INFO").get(yield);
    for (auto& [id, text] : texts) {
        auto const marker = parse_owner_marker(text.get(yield));
        // Scenes without an owner marker are left alone, and so are those whose owner is still
        // among the engine's peers. Only a marked scene whose owner has gone loses a reference.
        if (marker && !peer_info_contains(marker->address, marker->port, peers))
            s.send("SCENE DEC_REFERENCE_COUNT SCENE*" + id).get(yield);
    }
}

std::string plexo_video::resolve_fullscreen_scene(coro::yield_context yield, sender s) {
    // A placeholder that settles the promise. It never reaches a command, because the scene name
    // is put into commands only in full-screen mode.
    if (!settings_->fullscreen())
        return "no scene";
    // A scene named in the settings wins over both kinds of built scene. Its LOAD answer is
    // checked before the name is handed to the tasks that wait for it.
    if (!settings_->fullscreen_scene().empty()) {
        std::string const name = "SCENE*" + settings_->fullscreen_scene();
        s << name << " LOAD";
        s.send_buffered();
        s.check_answers(yield);
        return name;
    }
    if (settings_->use_transitions())
        return build_transition_scene(yield, *settings_, s);
    return build_clip_scene(yield, *settings_, s);
}

pending_support_map plexo_video::query_pending_support(coro::yield_context yield, sender s,
                                                       coro::future<std::string> scene) {
    std::string q;
    if (settings_->fullscreen())
        q = scene.get(yield);
    else
        q = s.send("SCENE NEW").get(yield);
    pending_support_map map;
    // Sent now but awaited only after the alternate channel's query, so the two requests overlap.
    auto const own = s.send(q + "*VIDEO*CLIPIN*" + std::to_string(settings_->clip_channel()) + "*PENDING*SUPPORT GET");
    if (settings_->use_transitions()) {
        std::int32_t const b = settings_->alternate_clip_channel();
        map[b] = s.send(q + "*VIDEO*CLIPIN*" + std::to_string(b) + "*PENDING*SUPPORT GET").get(yield) == "1";
    }
    // Only the exact answer "1" counts as support; an error text or an empty answer means no.
    map[settings_->clip_channel()] = own.get(yield) == "1";
    if (!settings_->fullscreen())
        s.send("SCENE CLOSE " + q);
    return map;
}

bool plexo_video::query_set_tc_support(coro::yield_context yield, sender s) {
    std::string const v = s.send(plexo_util::version_command).get(yield);
    // An engine that does not answer the version query gets the older SET wrapper, just like one
    // below the minimum version.
    if (v.compare(0, 5, "ERROR") == 0)
        return false;
    return !plexo_util::version_lower(plexo_util::parse_version(v), plexo_util::minimum_tc_version());
}

// -- tasks --------------------------------------------------------------------

void plexo_video::run_task(plexo_video_task_ptr task, coro::future<void> run_phase, coro::future<void>) {
    ensure_initialized();
    // Taken now and not inside the coroutine, so the whole task stays on the connection it was
    // started with, even after a reconnect.
    auto connection = connection_manager_->connection();
    coro::spawn(connection_manager_->handler(),
                [this, alive = alive_, task = std::move(task), run_phase = std::move(run_phase),
                 connection](coro::yield_context yield) {
                    if (*alive)
                        run_clip_task(yield, task, run_phase, connection);
                });
}

// Runs one task and turns its outcome into the settings' status text. The order of the handlers
// matters: forced_unwind comes first, so that a destroyed coroutine does not reach the catch-all,
// which writes to the settings.
void plexo_video::run_clip_task(coro::yield_context yield, plexo_video_task_ptr task, coro::future<void> run_phase,
                                connection_ptr connection) {
    auto error_status = [&](std::string const& message) {
        return "error: " + settings_->hostname() + ":" + settings_->port() + " " + message;
    };
    try {
        check_task_values(*task);
        sender s(connection, logger_, alive_);
        log(90, "Preparing for task: " + task->command + " Clip: " + task->clip + "\n");
        std::string const& command = task->command;
        if (command == "jog") {
            jog_clip(yield, task, run_phase, s);
        } else if (command == "shuttle") {
            shuttle_clip(yield, task, run_phase, s);
        } else if (command == "goto") {
            goto_clip(yield, task, run_phase, s);
        } else if (command == "check connection") {
            s << plexo_util::version_command;
            // The connection check is just a harmless query; check_answers below decides whether
            // it went well.
            s.send_buffered();
        } else if (!is_known_command(command)) {
            // Nothing is done for it, so nothing is reported as done.
            log(30, "Received unsupported command: " + command + ". Do nothing.");
            // The error shows only when the task's turn comes, not while an earlier task may still
            // be running. The return skips the "good" status.
            run_phase.get(yield);
            if (*alive_)
                settings_->set_status("error: Unsupported command: " + command);
            return;
        } else if (needs_timecode_trigger(*settings_, *task)) {
            // Jog, shuttle and goto are handled above this test, so they never go out under a
            // timecode trigger.
            run_on_timecode(yield, task, run_phase, connection);
        } else {
            run_immediately(yield, task, run_phase, connection);
        }
        // Covers the commands sent through this sender. The two run methods have senders of their
        // own and check those themselves.
        s.check_answers(yield);
        // check_answers can wait, so the player may be gone by now.
        if (!*alive_)
            return;
        settings_->set_status("good: Commands processed");
        log(90, "Successfully ran task: " + task->command + " Clip: " + task->clip + "\n");
    } catch (coro::forced_unwind const&) {
        throw;
    } catch (refused_task const& e) {
        std::string const text = error_status(e.what());
        log(20, text);
        // The set-up flag is left alone: the fault lies in the task's values and the engine has
        // not been asked anything.
        settings_->set_status(text);
    } catch (plexo_exception const& e) {
        if (!*alive_)
            return;
        // The engine's state no longer matches what set-up assumed, so the next task asks for it
        // again.
        initialized_ = false;
        std::string const text = error_status(e.what());
        log(20, text);
        settings_->set_status(text);
    } catch (coro::no_result_exception const&) {
        if (*alive_)
            initialized_ = false;
    } catch (boost::system::system_error const& e) {
        if (*alive_ && e.code().category() == plexo_engine::error::connection_category())
            settings_->set_status("error: " + e.code().message());
    } catch (timecode::make_location_bad_input const& e) {
        std::string const text = std::string("error: parsing timecode label failed (") + e.what() + ")";
        settings_->set_status(text);
        log(20, text + "\n");
    } catch (...) {
        // Shown in the status and then passed on, because this code does not know how to deal with
        // it.
        settings_->set_status("error: unexpected error in plexo_video handler.");
        log(20, "unexpected error\n");
        throw;
    }
}

void plexo_video::run_immediately(coro::yield_context yield, plexo_video_task_ptr const& task,
                                  coro::future<void> const& run_phase, connection_ptr const& connection) {
    sender p(connection, logger_, alive_);
    // The channel is picked and the clip preloaded before the wait, so that little is left to send
    // when the run phase arrives. The number n ties the two halves to the same channel.
    std::int32_t const n = prepare_phase_commands(yield, task, p);
    log(90, "Waiting for run-phase: " + task->command + " Clip: " + task->clip + "\n");
    run_phase.get(yield);
    log(90, "In run-phase for task: " + task->command + " Clip: " + task->clip + "\n");
    run_phase_commands(yield, task, p, n);
    p.check_answers(yield);
}

void plexo_video::run_on_timecode(coro::yield_context yield, plexo_video_task_ptr const& task,
                                  coro::future<void> const& run_phase, connection_ptr const& connection) {
    // The frequency, the task's timecode and the choice of wrapper are settled before the run
    // phase, so a bad timecode fails early.
    double const f = frequency(yield);
    timecode::location const at = task_timecode_at(*task, f);
    std::uint32_t const k = settings_->timecode_index();
    bool const set_tc = set_tc_support_.get_future().get(yield);
    // Two senders: w wraps each command so that the engine holds it until the timecode, while p
    // sends plain commands that act at once. Loading has to go through p, or the clip would begin
    // to load only when it should already play.
    sender w(connection, logger_, alive_, set_tc ? make_tc_set_tc_command(k, at) : make_tc_command(k, at));
    sender p(connection, logger_, alive_);
    // Unlike in run_immediately, the preload comes after this wait.
    run_phase.get(yield);
    std::int32_t const n = prepare_phase_commands(yield, task, p);
    log(90, "Executing timecode specific command: " + task->command + " Clip: " + task->clip + "\n");
    run_phase_commands(yield, task, w, n);
    p.check_answers(yield);
    w.check_answers(yield);
}

// Returns the channel that run_phase_commands is to use. Zero is not a channel here: it goes to
// the commands that find their own channel or have nothing left to do.
std::int32_t plexo_video::prepare_phase_commands(coro::yield_context yield, plexo_video_task_ptr const& task,
                                                 sender& s) {
    std::string const& c = task->command;
    if (c == "prepare") {
        choose_channel(yield, task, s);
        return 0;
    }
    if (c == "take" || c == "read")
        return choose_channel(yield, task, s);
    if (c == "cue")
        return cue_prepare(yield, task, s);
    return 0;
}

void plexo_video::run_phase_commands(coro::yield_context yield, plexo_video_task_ptr const& task, sender& s,
                                     std::int32_t n) {
    // Only take, read and cue use n. A "prepare" matches nothing, since its work is already done.
    std::string const& c = task->command;
    if (c == "take" || c == "read")
        play_clip(yield, task, n, s);
    else if (c == "cue")
        cue_clip(yield, task, n, s);
    else if (c == "cue_append")
        cue_append_clip(yield, task, s);
    else if (c == "pause")
        control_clip(yield, task, s, "PAUSE");
    else if (c == "out" || c == "stop")
        stop_clip(yield, task, s);
    else if (c == "continue")
        control_clip(yield, task, s, "CONTINUE");
}

// -- facts and texts ------------------------------------------------------------

std::string plexo_video::layer_of(plexo_video_task const& task) const {
    return task.layer.empty() ? settings_->layer() : task.layer;
}

std::string plexo_video::scene(coro::yield_context yield) {
    // Waits for set-up if need be and throws what the scene query threw.
    return fullscreen_scene_name_.get_future().get(yield);
}

// The caller appends the channel number. Outside full-screen mode, layer "FRONT" gives
// "RENDERER*FRONT_LAYER*VIDEO*CLIPIN*"; in full-screen mode the layer plays no part in the path.
std::string plexo_video::clip_in_path(coro::yield_context yield, std::string const& layer) {
    if (settings_->fullscreen())
        return scene(yield) + "*VIDEO*CLIPIN*";
    return "RENDERER*" + layer + "_LAYER*VIDEO*CLIPIN*";
}

// Transitions need the scene's script whatever the API version. The callers ask this only in
// full-screen mode.
bool plexo_video::uses_script_control() const {
    return settings_->use_transitions() || settings_->api_version() >= 1;
}

bool plexo_video::has_pending_player(coro::yield_context yield, std::int32_t n) {
    // A copy of the map, so the iterator stays valid. A channel that set-up did not ask about
    // counts as having no pending player.
    auto const map = pending_support_.get_future().get(yield);
    auto const it = map.find(n);
    return it != map.end() && it->second;
}

double plexo_video::frequency(coro::yield_context yield) {
    return frame_frequency_.get_future().get(yield);
}

std::string plexo_video::engine_timecode_text(std::string const& text, double f) {
    // Without a usable frequency the text can't be converted and goes out as it was written.
    if (!(f > 0) || text.empty())
        return text;
    try {
        return frame_count_timecode(timecode::make_location(text, f).get_position(), f);
    } catch (timecode::make_location_bad_input const& e) {
        // A mark that does not read is logged and dropped instead of failing the task; mark_suffix
        // leaves it out and goto_clip sends nothing.
        log(20, std::string("While building timecode: ") + e.what() + "\n");
        return "";
    }
}

std::string plexo_video::mark_suffix(coro::yield_context yield, plexo_video_task const& task) {
    double const f = frequency(yield);
    std::string const i = engine_timecode_text(task.mark_in, f);
    std::string const o = engine_timecode_text(task.mark_out, f);
    auto quoted = [](std::string const& t) { return std::string(1, Q) + t + Q; };
    if (!i.empty() && !o.empty())
        return " " + quoted(i) + " " + quoted(o);
    if (!i.empty())
        return " " + quoted(i);
    // The marks are told apart by position, so an out mark alone needs a zero in mark before it:
    // "00:00:10:00" at 25 gives "00:00:00:00" "00:00:10:00". Each result starts with a space and
    // can be put straight after the quoted clip name.
    if (!o.empty())
        return " " + quoted("00:00:00:00") + " " + quoted(o);
    return "";
}

// -- commands per kind ------------------------------------------------------------

std::int32_t plexo_video::choose_channel(coro::yield_context yield, plexo_video_task_ptr const& task, sender& s) {
    // A local shared_ptr keeps this switcher and its records alive through the waits below, even
    // if reset_channels replaces the member meanwhile. The other command methods do the same.
    auto const sw = switcher_;
    {
        auto& r = sw->next_record();
        // The clip is already loaded on the next channel, so that channel is kept. Moving on would
        // load it a second time.
        if (same_clip(task, r.preloaded_task) || same_clip(task, r.cued_task))
            return r.channel;
    }
    sw->choose_next_channel();
    auto& r = sw->next_record();
    // The set holds weak pointers. Tasks that were dropped without playing are removed, so they no
    // longer block a preload.
    for (auto it = r.waiting_tasks.begin(); it != r.waiting_tasks.end();)
        it = it->expired() ? r.waiting_tasks.erase(it) : std::next(it);
    std::int32_t const n = r.channel;
    // A take or read that still waits has its clip in this pending player, and a preload now would
    // overwrite it. play_clip calls preload_pending again and catches up on what is skipped here.
    if (r.waiting_tasks.empty())
        preload_pending(yield, task, n, s);
    // Reserves the channel until play_clip removes the task. A "prepare" reserves nothing, so a
    // later task may replace its clip.
    if (task->command != "prepare")
        sw->channel(n).waiting_tasks.insert(task);
    return n;
}

void plexo_video::preload_pending(coro::yield_context yield, plexo_video_task_ptr const& task, std::int32_t n,
                                  sender& s) {
    auto const sw = switcher_;
    {
        auto& r = sw->channel(n);
        // Reached twice for one take, from choose_channel and from play_clip; the second call
        // stops here when the first has done the work.
        if (same_clip(task, r.preloaded_task) || same_clip(task, r.cued_task))
            return;
    }
    // Without a pending player nothing can be loaded ahead, and play_clip names the clip on the
    // active player instead.
    if (!has_pending_player(yield, n))
        return;
    std::string const p = clip_in_path(yield, layer_of(*task)) + std::to_string(n);
    std::string const m = mark_suffix(yield, *task);
    s << p << "*PENDING*NAME SET " << Q << task->clip << Q << m;
    s.send_buffered();
    s << p << "*PENDING*CONTROL PLAY";
    s.send_buffered();
    // Fetched after the last wait. The awaited task is what handle_clip_loaded takes up when the
    // engine reports the load.
    auto& r = sw->channel(n);
    r.preloaded_task = task;
    r.awaiting_pending_load = task;
}

void plexo_video::play_clip(coro::yield_context yield, plexo_video_task_ptr const& task, std::int32_t n, sender& s) {
    auto const sw = switcher_;
    preload_pending(yield, task, n, s);
    std::string const layer = layer_of(*task);
    std::string const p = clip_in_path(yield, layer) + std::to_string(n);
    bool const pending = has_pending_player(yield, n);
    // With a pending player the marks went out with the preload, so they are needed only on the
    // direct path.
    std::string const m = pending ? std::string() : mark_suffix(yield, *task);
    std::string const sc = settings_->fullscreen() ? scene(yield) : std::string();
    // All waits of this method lie above this line. From here on the record changes and the
    // commands are queued without a break, so neither feedback nor another task sees a
    // half-changed record.
    auto& r = sw->channel(n);
    // The preload is used up by this run. If it stayed, a later take of the same clip would skip
    // loading it.
    r.preloaded_task = nullptr;
    if (settings_->fullscreen() && settings_->use_transitions())
        settings_->set_active_channel(n);
    r.awaiting_active_load = task;
    bool const cued = same_clip(task, r.cued_task);
    // A cued clip already sits in the active player, so the task becomes active without waiting
    // for a load report.
    if (cued)
        set_active_task(task, r);
    if (settings_->fullscreen()) {
        if (uses_script_control()) {
            s << sc << "*SCRIPT INVOKE load " << Q << layer << Q;
            s.send_buffered();
            // Duration and rotation are given to the script before TAKE, so that they are set when
            // it reacts.
            if (!task->effect_duration.empty()) {
                s << sc << "*SCRIPT INVOKE set_duration " << task->effect_duration;
                s.send_buffered();
            }
            if (!task->rotation.empty()) {
                s << sc << "*SCRIPT INVOKE set_rotation " << task->rotation;
                s.send_buffered();
            }
            s << sc << "*SCRIPT INVOKE incoming_command " << std::to_string(n) << " " << Q << "TAKE" << Q;
            s.send_buffered();
        } else {
            s << "RENDERER*" << layer << "_LAYER SET_OBJECT " << sc;
            s.send_buffered();
        }
    }
    s << p << "*LOOP_MODE SET " << (task->loop ? "1" : "0");
    s.send_buffered();
    if (pending) {
        // After a cue the clip stands in the active player and only has to start. Otherwise it is
        // in the pending player and has to be swapped in.
        s << p << (cued ? "*CONTROL PLAY" : "*PENDING*CONTROL SWAP");
        s.send_buffered();
    } else {
        s << p << "*NAME SET " << Q << task->clip << Q << m;
        s.send_buffered();
        s << p << "*CONTROL PLAY";
        s.send_buffered();
    }
    r.cued_task = nullptr;
    // Ends the reservation made in choose_channel, so the next task may preload on this channel.
    for (auto it = r.waiting_tasks.begin(); it != r.waiting_tasks.end();)
        it = (it->lock() == task) ? r.waiting_tasks.erase(it) : std::next(it);
    sw->take();
}

std::int32_t plexo_video::cue_prepare(coro::yield_context yield, plexo_video_task_ptr const& task, sender& s) {
    auto const sw = switcher_;
    sw->follow_on_air();
    std::int32_t const n = sw->next_record().channel;
    // The clip named below replaces whatever was preloaded here, so the record must not claim it
    // any longer.
    sw->channel(n).preloaded_task = nullptr;
    if (has_pending_player(yield, n)) {
        std::string const p = clip_in_path(yield, layer_of(*task)) + std::to_string(n);
        std::string const m = mark_suffix(yield, *task);
        s << p << "*PENDING*NAME SET " << Q << task->clip << Q << m;
        s.send_buffered();
        // PAUSE, where a preload sends PLAY: the clip has to stand still once cue_clip swaps it
        // in.
        s << p << "*PENDING*CONTROL PAUSE";
        s.send_buffered();
    }
    return n;
}

void plexo_video::cue_clip(coro::yield_context yield, plexo_video_task_ptr const& task, std::int32_t n, sender& s) {
    auto const sw = switcher_;
    sw->follow_on_air();
    std::string const sc = scene(yield);
    std::string const layer = layer_of(*task);
    std::string const p = clip_in_path(yield, layer) + std::to_string(n);
    bool const pending = has_pending_player(yield, n);
    std::string const m = pending ? std::string() : mark_suffix(yield, *task);
    auto& r = sw->channel(n);
    r.awaiting_active_load = task;
    // A clip that is already cued becomes active at once; any other one shows "cueing" until
    // status feedback says more. The record and the setting change together, because
    // handle_clip_status compares with the record to decide what to write.
    if (same_clip(task, r.cued_task)) {
        set_active_task(task, r);
    } else {
        r.state = "cueing";
        settings_->set_channel_status(n, "cueing");
    }
    r.preloaded_task = nullptr;
    // Lets a later take of this clip start it with a plain PLAY.
    r.cued_task = task;
    if (settings_->fullscreen()) {
        if (uses_script_control()) {
            s << sc << "*SCRIPT INVOKE load " << Q << layer << Q;
            s.send_buffered();
            s << sc << "*SCRIPT INVOKE jump_to " << std::to_string(n);
            s.send_buffered();
            if (!task->rotation.empty()) {
                s << sc << "*SCRIPT INVOKE set_rotation " << task->rotation;
                s.send_buffered();
            }
            s << sc << "*SCRIPT INVOKE incoming_command " << std::to_string(n) << " " << Q << "CUE" << Q;
            s.send_buffered();
        } else {
            s << "RENDERER*" << layer << "_LAYER SET_OBJECT " << sc;
            s.send_buffered();
        }
    }
    s << p << "*LOOP_MODE SET " << (task->loop ? "1" : "0");
    s.send_buffered();
    if (pending) {
        r.awaiting_pending_load = task;
        // Brings in the clip that cue_prepare has named and paused in the pending player.
        s << p << "*PENDING*CONTROL SWAP";
        s.send_buffered();
        return;
    }
    s << p << "*NAME SET " << Q << task->clip << Q << m;
    auto name = s.send_buffered();
    s << p << "*CUE SET 0";
    s.send_buffered();
    // Only the answer to the name is awaited here. "ERROR no such clip" is thrown as " no such
    // clip", which ends the task with an error status.
    std::string const answer = name.get(yield);
    if (answer.compare(0, 5, "ERROR") == 0)
        throw plexo_exception(answer.substr(5));
}

void plexo_video::cue_append_clip(coro::yield_context yield, plexo_video_task_ptr const& task, sender& s) {
    // Puts a clip behind the running one. It picks no new channel, because the clip has to follow
    // on the same player, and it leaves cued_task unchanged.
    auto const sw = switcher_;
    sw->follow_on_air();
    std::int32_t const n = sw->next_record().channel;
    std::string const layer = layer_of(*task);
    std::string const sc = settings_->fullscreen() ? scene(yield) : std::string();
    std::string const p = clip_in_path(yield, layer) + std::to_string(n);
    bool const pending = has_pending_player(yield, n);
    std::string const m = mark_suffix(yield, *task);
    auto& r = sw->channel(n);
    if (same_clip(task, r.cued_task)) {
        r.awaiting_active_load = task;
        set_active_task(task, r);
    } else {
        r.state = "cueing";
        settings_->set_channel_status(n, "cueing");
    }
    if (settings_->fullscreen()) {
        if (uses_script_control()) {
            if (!task->rotation.empty()) {
                s << sc << "*SCRIPT INVOKE set_rotation " << task->rotation;
                s.send_buffered();
            }
            // The order differs from cue and take: the script hears of the append before it is
            // told to load the layer.
            s << sc << "*SCRIPT INVOKE incoming_command " << std::to_string(n) << " " << Q << "CUE_APPEND" << Q;
            s.send_buffered();
            s << sc << "*SCRIPT INVOKE load " << Q << layer << Q;
            s.send_buffered();
        } else {
            s << "RENDERER*" << layer << "_LAYER SET_OBJECT " << sc;
            s.send_buffered();
        }
    }
    r.awaiting_active_load = task;
    if (pending) {
        r.awaiting_pending_load = task;
        s << p << "*PENDING*NAME SET " << Q << task->clip << Q << m;
        s.send_buffered();
        s << p << "*PENDING*CONTROL PLAY";
        s.send_buffered();
        // Swaps at the end of the running clip, where cue_clip's SWAP does it at once.
        s << p << "*PENDING*CONTROL SWAP_EOF";
        s.send_buffered();
    } else {
        // No PLAY is sent on this path, so autorun is switched on before the new name is set.
        s << p << "*AUTORUN SET 1";
        s.send_buffered();
        s << p << "*NAME SET " << Q << task->clip << Q << m;
        s.send_buffered();
    }
}

// PAUSE and CONTINUE: the clip's own control, told to the scene's script
// first when it drives a full-screen clip.
void plexo_video::control_clip(coro::yield_context yield, plexo_video_task_ptr const& task, sender& s,
                               char const* control) {
    // Read before the path can wait for set-up, so a channel change during that wait does not
    // redirect the command.
    std::int32_t const n = switcher_->next_record().channel;
    std::string const p = clip_in_path(yield, layer_of(*task)) + std::to_string(n);
    if (settings_->fullscreen() && uses_script_control()) {
        s << scene(yield) << "*SCRIPT INVOKE incoming_command " << std::to_string(n) << " " << Q << control << Q;
        s.send_buffered();
    }
    s << p << "*CONTROL " << control;
    s.send_buffered();
}

void plexo_video::stop_clip(coro::yield_context yield, plexo_video_task_ptr const& task, sender& s) {
    std::int32_t const n = switcher_->next_record().channel;
    std::string const layer = layer_of(*task);
    std::string const p = clip_in_path(yield, layer) + std::to_string(n);
    if (settings_->fullscreen() && uses_script_control()) {
        s << scene(yield) << "*SCRIPT INVOKE incoming_command " << std::to_string(n) << " " << Q << "OUT" << Q;
        s.send_buffered();
    }
    // SET_OBJECT without an object empties the layer. In the other mode no scene was put there, so
    // there is nothing to take off.
    if (settings_->fullscreen()) {
        s << "RENDERER*" << layer << "_LAYER SET_OBJECT";
        s.send_buffered();
    }
    s << p << "*CONTROL STOP";
    s.send_buffered();
}

void plexo_video::shuttle_clip(coro::yield_context yield, plexo_video_task_ptr const& task,
                               coro::future<void> const& run_phase, sender& s) {
    auto const speed = read_int32(task->speed);
    if (!speed)
        throw plexo_exception("Parameter 'speed' is not a valid integer");
    // The speed comes in thousandths: "1500" gives 1.5 and "-500" gives -0.5. It is read before
    // the run phase, so a bad value fails early.
    float const v = static_cast<float>(*speed) / 1000.0f;
    run_phase.get(yield);
    std::int32_t const n = switcher_->next_record().channel;
    std::string const p = clip_in_path(yield, layer_of(*task)) + std::to_string(n);
    s << p << "*SPEED SET " << float_text(v);
    s.send_buffered();
    // Setting a speed does not start a paused clip, so CONTINUE follows.
    s << p << "*CONTROL CONTINUE";
    s.send_buffered();
}

void plexo_video::goto_clip(coro::yield_context yield, plexo_video_task_ptr const& task,
                            coro::future<void> const& run_phase, sender& s) {
    std::string const t = engine_timecode_text(task->timecode, frequency(yield));
    // An empty or unreadable timecode ends the task here, before it waits for the run phase.
    if (t.empty())
        return;
    run_phase.get(yield);
    std::int32_t const n = switcher_->next_record().channel;
    s << clip_in_path(yield, layer_of(*task)) << std::to_string(n) << "*CUE SET " << t;
    s.send_buffered();
}

void plexo_video::sleep(coro::yield_context yield, std::int64_t microseconds) {
    auto timer = timers_->create_timer(io_);
    coro::promise<void> done;
    timer->expires_from_now(microseconds);
    // Suspends only this coroutine, not the serializer's thread. The error code is ignored, so a
    // cancelled timer wakes the coroutine as well. The timer is a local and lives until the wait
    // is over.
    timer->async_wait([done](boost::system::error_code const&) { done.set_value(); });
    done.get_future().get(yield);
}

// The first jog task becomes a loop that moves the clip; later ones only add their frames to it
// and end. This way fast jog steps merge into a few CUE commands.
void plexo_video::jog_clip(coro::yield_context yield, plexo_video_task_ptr const& task,
                           coro::future<void> const& run_phase, sender& s) {
    auto const k = read_int32(task->frames);
    if (!k)
        throw plexo_exception("Parameter 'frames' is not a valid integer");
    run_phase.get(yield);
    if (*jog_running_) {
        // With the loop running, "5" and then "-2" within one round make a single step of 3.
        pending_jog_frames_ = saturated_add(pending_jog_frames_, *k);
        return;
    }
    auto const running = jog_running_;
    *running = true;
    // Only this task clears the flag, however it ends.
    struct clear_flag {
        // Shared with the player, so the destructor may write to it even if the coroutine unwinds
        // after the player is gone.
        std::shared_ptr<bool> flag;
        ~clear_flag() { *flag = false; }
    } const clear{running};
    // Assigned, not added: frames left over from an earlier loop must not move this clip.
    pending_jog_frames_ = *k;
    std::int32_t const n = switcher_->next_record().channel;
    std::string const p = clip_in_path(yield, layer_of(*task)) + std::to_string(n);
    // Paused first, so the position read next does not run away.
    s << p << "*CONTROL PAUSE";
    s.send_buffered();
    s << p << "*STATUS GET";
    std::string const status = s.send_buffered().get(yield);
    std::uint32_t const a = status_field(status, "markin");
    std::uint32_t const b = status_field(status, "markout");
    // The engine counts the position from the mark-in, while this loop works with absolute frames:
    // mark-in 100 and position 20 give 120. From here on x is tracked locally and not asked for
    // again.
    std::uint32_t x = saturated_position(static_cast<std::int64_t>(status_field(status, "current_position")) + a);
    double const f = frequency(yield);
    // Ten rounds of 100 ms without new frames, about a second, end the loop. Any movement starts
    // the count again.
    for (int idle = 0; idle < 10;) {
        if (!*alive_)
            return;
        std::int32_t const d = pending_jog_frames_;
        if (d != 0) {
            idle = 0;
            x = saturated_position(static_cast<std::int64_t>(x) + d);
            // Keeps x between the mark-in and the last frame before the mark-out; a mark-out of 0
            // means there is none. With marks 100 and 200, a step of 10 from 195 gives 205 and is
            // cut to 199.
            if (x < a)
                x = a;
            if (b != 0 && x >= b)
                x = b - 1;
            // Cleared before the wait below, so that frames added while the engine answers count
            // for the next round and are not lost.
            pending_jog_frames_ = 0;
            s << p << "*CUE SET " << frame_count_timecode(x, f);
            // Waits for the answer, so that cues do not pile up on a slow engine.
            s.send_buffered().get(yield);
        } else {
            ++idle;
        }
        sleep(yield, 100000);
    }
}

// -- feedback -------------------------------------------------------------------

void plexo_video::handle_udp_package(std::string const& text) {
    if (!*alive_)
        return;
    log(90, "Received UDP package:\n" + text + "\n");
    try {
        // Everything that is not a load report is read as a status. A text that fits neither
        // format is logged and dropped.
        if (text.compare(0, 10, "CLIPLOADED") == 0)
            handle_clip_loaded(text);
        else
            handle_clip_status(text);
    } catch (udp_msg_parse_error const& e) {
        log(40, std::string("Error parsing UDP package from Plexo Engine: ") + e.what() + "\n");
    }
}

void plexo_video::handle_clip_loaded(std::string const& text) {
    clip_loaded_message const m = parse_clip_loaded(text);
    auto const sw = switcher_;
    auto& r = sw->channel(m.channel);
    // The engine reports only the channel and the player, so the task comes from the record, where
    // the command methods left it. When no task is awaited, null clears the texts.
    if (m.active_player) {
        set_active_task(r.awaiting_active_load, r);
        r.awaiting_active_load = nullptr;
    } else {
        set_pending_task(r.awaiting_pending_load, r);
        r.awaiting_pending_load = nullptr;
    }
    // Tells handle_clip_status that a clip waits in the pending player and that a swap may follow.
    r.pending_loaded = !m.active_player;
    // Only the channel that tasks currently address is signalled; a report about the other one
    // updates its record alone.
    if (m.active_player && r.channel == sw->next_channel())
        feedback_provider_->on_signal_effective(r.active_task ? r.active_task->element_path : std::string());
}

namespace {

std::string state_text(clip_status_message const& m) {
    bool const at_zero = m.current_position && *m.current_position == 0;
    std::string const& mode = m.play_mode;
    // Must come before the plain "pause" test: a pause at position 0 is "cued", at position 40 it
    // is "paused". A missing position does not count as 0.
    if ((mode == "pause" || mode == "scrubbing") && at_zero)
        return "cued";
    if (mode == "pending playing" || mode == "playing")
        return "playing";
    if (mode == "pause")
        return "paused";
    if (mode == "scrubbing EOF" || mode == "stopped" || mode == "none")
        return "stopped";
    if (mode == "error")
        return "error";
    return "unknown";
}

// The task's clip length at `f`: its marks where they read as timecodes,
// else its start and end, else 0.
std::optional<std::string> clip_length_text(plexo_video_task const& task, double f) {
    auto position = [&](std::string const& mark, std::shared_ptr<timecode::location> const& fallback) -> std::int64_t {
        if (!mark.empty()) {
            try {
                return timecode::make_location(mark, f).get_position();
            } catch (timecode::make_location_bad_input const&) {
            }
        }
        // Rescales the stored location to the wanted rate: position 250 at 25 becomes 500 at 50.
        // Reached as well when the mark is there but does not read.
        if (fallback && fallback->get_frequency() > 0 && std::isfinite(fallback->get_frequency())) {
            double const at = std::round(fallback->get_position() / fallback->get_frequency() * f);
            // The range is tested before the cast, because converting a double that does not fit
            // is undefined.
            if (std::isfinite(at) && at >= 0 && at <= std::numeric_limits<std::uint32_t>::max())
                return static_cast<std::int64_t>(at);
        }
        return 0;
    };
    std::int64_t const in = position(task.mark_in, task.start);
    std::int64_t const out = position(task.mark_out, task.end);
    // An end before the start gives no length. At 25, marks 00:00:02:00 and 00:00:10:00 are 50 and
    // 250, a length of 200 frames.
    if (out < in || out - in > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    try {
        return timecode::make_timecode(static_cast<std::uint32_t>(out - in), static_cast<float>(f));
    } catch (std::exception const&) {
        return std::nullopt;
    }
}

std::string rate_text(float rate) {
    char buffer[64];
    // Nine significant digits are enough to get the same float back: 25 gives "25" and 29.97 gives
    // "29.9699993".
    std::snprintf(buffer, sizeof buffer, "%.*g", 9, static_cast<double>(rate));
    return buffer;
}

} // namespace

void plexo_video::handle_clip_status(std::string const& text) {
    clip_status_message const m = parse_clip_status(text);
    auto const sw = switcher_;
    auto& r = sw->channel(m.channel_id);
    clip_channel_record const& x = sw->next_record();
    std::int32_t const n = r.channel;
    if (r.pending_loaded) {
        bool const at_zero = m.current_position && *m.current_position == 0;
        // These modes show that the pending clip has moved to the active player. The pending task
        // becomes the active one, and nothing is awaited any more.
        if (m.play_mode == "pending playing" || (m.play_mode == "pause" && at_zero)) {
            set_active_task(r.pending_task, r);
            set_pending_task(nullptr, r);
            r.awaiting_active_load = nullptr;
            r.awaiting_pending_load = nullptr;
            if (n == sw->next_channel())
                feedback_provider_->on_signal_effective(r.active_task ? r.active_task->element_path : std::string());
        } else if (m.play_mode == "scrubbing") {
            if (!r.pending_task)
                set_active_task(nullptr, r);
            // The pending clip is still being positioned, so this status must not overwrite what
            // is shown for the channel.
            return;
        }
    }
    if (clip_status_forwarding_)
        feedback_provider_->on_clip_status(x, m);
    std::string const t = state_text(m);
    // Here and below a setting is written only when the value differs from the record, so the
    // steady stream of statuses does not cause a steady stream of updates.
    if (m.file_name != r.clipname) {
        settings_->set_clipname(n, m.file_name);
        r.clipname = m.file_name;
    }
    // Rates are compared with a tolerance, since a tiny float difference is no change.
    if (m.frame_rate && std::fabs(*m.frame_rate - r.framerate) > 0.001f) {
        settings_->set_framerate(n, rate_text(*m.frame_rate));
        r.framerate = *m.frame_rate;
    }
    if (auto e = m.duration_timecode(); e && *e != r.end) {
        settings_->set_end(n, *e);
        r.end = *e;
    }
    if (m.frame_rate && r.active_task) {
        // Worked out from the task's marks at the rate the engine reports. set_active_task clears
        // the old value, so a new task gets its own.
        if (auto g = clip_length_text(*r.active_task, *m.frame_rate); g && *g != r.fallback_end) {
            settings_->set_fallback_end(n, *g);
            r.fallback_end = *g;
        }
    }
    if (auto l = m.position_timecode(); l && *l != r.location) {
        settings_->set_location(n, *l);
        r.location = *l;
    }
    if (t != r.state) {
        settings_->set_channel_status(n, t);
        r.state = t;
    }
}

// A null task clears the texts. The channel becomes the active one in the settings in either case.
void plexo_video::set_active_task(plexo_video_task_ptr const& task, clip_channel_record& r) {
    r.active_task = task;
    settings_->set_description(r.channel, task ? task->description : std::string());
    settings_->set_element_path(r.channel, task ? task->element_path : std::string());
    // Cleared in the record and in the settings together, or the next status would compare with a
    // value that is no longer shown.
    r.fallback_end.clear();
    settings_->set_fallback_end(r.channel, "");
    settings_->set_active_channel(r.channel);
}

void plexo_video::set_pending_task(plexo_video_task_ptr const& task, clip_channel_record& r) {
    r.pending_task = task;
    settings_->set_pending_description(r.channel, task ? task->description : std::string());
    settings_->set_pending_element_path(r.channel, task ? task->element_path : std::string());
}

void plexo_video::unregister_udp_client() {
    // The removal runs on the serializer, so without one there is nothing to start it on.
    if (task_serializer_.expired())
        return;
    // The removal may finish after the player is destroyed, so the listener goes into shared
    // ownership. The member is null afterwards, which is fine because only the destructor calls
    // this.
    std::shared_ptr<plexo_engine::plexo_engine_udp_listener> listener(std::move(udp_listener_));
    remove_feedback_client(task_serializer_, std::move(listener), connection_manager_->connection(), logger_);
}

} // namespace tollary::plugin::plexo_video_util
