/*
 * Drives one video server port over MVCP, turning schedule items into commands on a pair of
 * logical units. The front of unit_list_ is the active unit and the second is the standby: cueing
 * for playback loads the standby, swaps the two, cues the new front and stops the old one, while
 * recording stays on the active unit. The units are set up once the server greets with code 100,
 * and handle_command refuses work until there are two. A command makes its item the current
 * operation and stores its clip data in item_info_, which later status reports are measured
 * against. Reply callbacks are tied to guard_, which the destructor drops first.
 */
#include "mvcp_host/mvcp_host_play.hpp"

#include <charconv>
#include <cmath>
#include <exception>

#include "element_library/asset_entry.hpp"
#include "mvcp/reply_fields.hpp"
#include "plexo_video_core/clip_source.hpp"
#include "timecode/conversions.hpp"
#include "timecode/errors.hpp"
#include "trevo/document.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::mvcp {

namespace tu = trevo::treeutil;

namespace {

// Reads a field by index and gives an empty string past the end, so short reply lines and short
// port descriptions need no length checks at the call sites.
std::string field(std::vector<std::string> const& f, std::size_t i) { return i < f.size() ? f[i] : std::string(); }

// Accepts a null logger, so the helpers below can be called without one.
void write_log(kerrow::logger_ptr const& logger, int level, std::string const& text) {
    if (logger && logger->should_log(level)) logger->write(level, text);
}

// Succeeds only if the digits fill the whole text; signs, blanks and values beyond 32 bits are
// refused. On a refusal out may still have changed: "12s" leaves 12 in it and returns false, so a
// caller has to set its own fallback.
bool whole_unsigned(std::string const& text, std::uint32_t& out) {
    if (text.empty()) return false;
    auto const [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// Unlike whole_unsigned this lets a minus sign through, and it checks the form only: "-1" and "0"
// pass, while "", "2x" and " 2" do not.
bool whole_integer(std::string const& text) {
    long long v = 0;
    if (text.empty()) return false;
    auto const [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    return ec == std::errc() && end == text.data() + text.size();
}

// A double quote followed by a blank would end a quoted argument early.
bool breaks_quoting(std::string const& clip) { return clip.size() >= 2 && clip.find("\" ") != std::string::npos; }

// The writer's code for a unit state (the two tables differ at 6 and 7).
std::int32_t video_status_of(unit_state s) {
    switch (s) {
    case unit_state::unloaded: return video_status_none;
    case unit_state::loaded: return video_status_loaded;
    case unit_state::cued: return video_status_cued;
    case unit_state::cuedr: return video_status_cuedr;
    case unit_state::playing: return video_status_playing;
    case unit_state::recording: return video_status_recording;
    case unit_state::paused: return video_status_paused;
    case unit_state::shuttling: return video_status_shuttling;
    case unit_state::stopped: return video_status_stopped;
    default: return video_status_error;
    }
}

constexpr char const* no_active_unit_text = "No active unit. Logical units not properly initialized.\n";

// Wraps a disposable as a body, the form in which single_unit_operation stores a request's handle
// on its operation item.
std::shared_ptr<kerrow::body> disposing_data(kerrow::disposable_ptr d) {
    return std::make_shared<kerrow::body_shell<std::shared_ptr<kerrow::scoped_dispose>>>(
        std::make_shared<kerrow::scoped_dispose>(std::move(d)));
}

} // namespace

// -- free functions ----------------------------------------------------------

std::string timecode_text(timecode::location const& l) {
    // Picks drop-frame text only for a rate within 0.00001 of 29.97. A rate given as 30000/1001,
    // about 29.97003, lies some 0.00003 away and gets non-drop text, as do 25 and 30.
    return std::fabs(l.get_frequency() - 29.97) < 0.00001 ? l.df_timecode() : l.ndf_timecode();
}

// Gives the frames to add after a mark-out. The item's own postroll wins over the setting, and the
// setting is used only when the item has none: an invalid item value goes straight to 3 seconds,
// not to the setting. If both are empty the result is 3 seconds too, with a log entry.
std::uint32_t postroll_frames(mvcp_item_info const& info, std::string const& setting,
                              kerrow::logger_ptr const& logger) {
    // Zero passes means the clip loops (run_cue_chain switches looping on for the same value), so
    // no tail is added after the mark-out.
    if (info.passes == "0") return 0;
    std::string const text = info.postroll.empty() ? setting : info.postroll;
    std::uint32_t seconds = 0;
    if (!whole_unsigned(text, seconds)) {
        // A minus sign is refused too: no sensible number of seconds.
        write_log(logger, 20,
                  "The postroll value from a given context/handler setting is invalid(" + text +
                      "). Fallback to the default value(3)\n");
        seconds = 3;
    }
    // Adding 0.5 before the floor rounds to the nearest frame: 3 seconds at 29.97 is 89.91 and
    // gives 90 frames, where plain truncation would give 89.
    return static_cast<std::uint32_t>(std::floor(seconds * info.rate + 0.5));
}

// Works out the range to play, as text for the cue command and as in_point and out_point for later
// status reports. info.start and info.end must be set, since both are dereferenced unchecked; the
// callers test them first. in_text and out_text are written only when a mark is given and parses,
// so the "*" passed in by the callers survives an empty, "*" or invalid mark.
void compute_mark_points(std::string& in_text, std::string& out_text, mvcp_item_info& info,
                         std::string const& postroll_setting, kerrow::logger_ptr const& logger) {
    double const rate = info.rate;
    timecode::location const zero(0, rate);
    timecode::location const start = *info.start;
    timecode::location in = start;
    bool clamped = false;
    if (!info.mark_in.empty() && info.mark_in != "*") {
        try {
            timecode::location m = timecode::make_location(info.mark_in, rate);
            // A mark-in before the clip's first timecode is moved up to it. The flag remembers
            // this because the mark-out then has to be read differently below.
            if (m < start) {
                m = start;
                clamped = true;
            }
            in_text = timecode_text(m);
            in = m;
        } catch (std::exception const& e) {
            // A bad mark-in is not fatal: the range begins at the clip start, and clamped is
            // cleared so that the mark-out is taken as an absolute timecode.
            write_log(logger, 20, std::string("While building timecode: ") + e.what() + "\n");
            in = start;
            clamped = false;
        }
    }
    timecode::location last = *info.end;
    try {
        // The end is exclusive, so the last usable frame is one before it. The test against zero
        // keeps an end of 0 from being pushed to a negative position, and if the subtraction
        // throws, the end is used as it is.
        if (zero < last) last = last + timecode::duration(-1, rate);
    } catch (std::exception const&) {
    }
    timecode::location out = last;
    if (!info.mark_out.empty() && info.mark_out != "*") {
        try {
            timecode::location const m = timecode::make_location(info.mark_out, rate);
            // After a clamped mark-in the mark-out counts as an offset from the in point. For a
            // clip starting at 10:00:00:00 at 25 frames per second, marks 00:00:05:00 and
            // 00:00:20:00 give an in point of 10:00:00:00 and an out point of 10:00:20:00; 3
            // seconds of postroll make that 10:00:23:00, if the clip lasts that long.
            timecode::location o = clamped ? in + (m - zero) : m;
            o = o + timecode::duration(static_cast<int>(postroll_frames(info, postroll_setting, logger)), rate);
            // The postroll can carry the out point past the material, so it is capped at the last
            // frame.
            if (last < o) o = last;
            out_text = timecode_text(o);
            out = o;
        } catch (std::exception const& e) {
            write_log(logger, 20, std::string("While building timecode: ") + e.what() + "\n");
            out = last;
        }
    }
    info.in_point = in;
    info.out_point = out;
}

// Turns a unit status line into display values. Positions are made relative to the in point: with
// an in point of 10:00:00:00, a reported 10:00:05:00 becomes 00:00:05:00. Without info, end and
// location stay unset, as no rate or in point is known to measure from.
unit_status_report read_unit_status(std::vector<std::string> const& fields, mvcp_item_info const* info) {
    unit_status_report r;
    r.clip = field(fields, 2);
    r.phase = field(fields, 3);
    r.command = field(fields, 4);
    r.rate = field(fields, 7);
    r.description = r.clip;
    if (!info) return r;
    // The description belongs to the last commanded item, so it is shown only while the unit
    // reports that same clip; otherwise the clip name stands in.
    if (info->clip_name == r.clip && !info->description.empty()) r.description = info->description;
    double const rate = info->rate;
    timecode::location const zero(0, rate);
    try {
        // The end is the length of the range, out point minus in point, to match a location that
        // also counts from zero.
        r.end = timecode_text(zero + (info->out_point - info->in_point));
    } catch (std::exception const&) {
    }
    try {
        timecode::location const at(field(fields, 5), rate);
        r.location = timecode_text(zero + (at - info->in_point));
    } catch (std::exception const&) {
        // Not a timecode (or out of range): only the location is skipped.
    }
    return r;
}

// -- construction --------------------------------------------------------------

mvcp_host_play::mvcp_host_play(std::vector<std::string> port_description, std::string const& host,
                               std::string const& port, bool reuse_existing_units, schedule::sequencer engine,
                               trevo::node configuration, trevo::node channel_entry,
                               std::shared_ptr<video::clip_status_observer> observer,
                               kerrow::logger_ptr const& logger)
    : video_controller(configuration), clip_status_cache_(std::move(observer)),
      log_(logger ? logger->create_sublogger(field(port_description, 0), -1) : logger), guard_(std::in_place),
      port_description_(std::move(port_description)), reuse_existing_units_(reuse_existing_units),
      chain_dispatcher_(engine.get_io_task_serializer(), log_), io_serializer_(engine.get_io_task_serializer()) {
    // Members are initialised in the order the class declares them. log_ reads port_description
    // before port_description_ moves from it, and chain_dispatcher_ is given log_, so both must
    // stay declared after log_.
    log(95, "mvcp_host_play ctor\n");
    auto const flag = guard_->get_flag();
    connection_ = std::make_shared<mvcp_connection>(
        channel_entry, engine.shared_asyncore(), io_serializer_,
        flag.bind([this](std::string const& r, std::vector<std::string> const& l) { on_connected(r, l); }),
        [this, flag](std::string const& reason, bool& retry) {
            // These two handlers lock the flag by hand because they report back through retry.
            // Once this object is going away, retry keeps the value the connection passed in.
            if (auto h = flag.lock()) on_problem(reason, retry);
        },
        [this, flag](std::string const& reason, bool& retry) {
            if (auto h = flag.lock()) on_problem(reason, retry);
        },
        log_);
    connection_->set_connected(false, false);
    connection_->set_host(host);
    connection_->set_port(port);
    // Started last, after the handlers, host and port are in place.
    connection_->start();

    std::string const direction = field(port_description_, 1);
    auto const unsupported = [this](schedule::item const& i) { unsupported_command(i); };
    // The port's direction decides which commands exist. An input port answers cue and take with a
    // log entry, and an output port does the same for record and cue_record.
    if (direction == "IN") {
        add_command("record", [this](schedule::item const& i) { record(i); });
        add_command("cue_record", [this](schedule::item const& i) { cue_record(i); });
        add_command("cue", unsupported);
        add_command("take", unsupported);
    } else if (direction == "BOTH") {
        add_command("record", [this](schedule::item const& i) { record(i); });
        add_command("cue_record", [this](schedule::item const& i) { cue_record(i); });
    } else if (direction == "OUT") {
        add_command("record", unsupported);
        add_command("cue_record", unsupported);
    }
    // The test is for "not IN", so a port with an empty or unknown direction also gets these
    // playback commands, though none of the record entries above. "out" is handled as a stop and
    // "read" as a take.
    if (direction != "IN") {
        add_command("out", [this](schedule::item const& i) { stop(i); });
        add_command("shuttle", [this](schedule::item const& i) { shuttle(i); });
        add_command("jog", [this](schedule::item const& i) { jog(i); });
        add_command("goto", [this](schedule::item const& i) { go_to(i); });
        add_command("read", [this](schedule::item const& i) { take(i); });
    }
    add_command("stop", [this](schedule::item const& i) { stop(i); });
    add_command("continue", [this](schedule::item const& i) { cont(i); });
}

mvcp_host_play::~mvcp_host_play() {
    // The guard goes first, so a reply or connection event arriving from here on finds its flag
    // dead and does not touch members being destroyed.
    guard_.reset();
    log(95, "~mvcp_host_play\n");
    // The queue is emptied before the units are released. Done afterwards, it would also throw
    // away the UCLS requests that the units queue as they go.
    if (connection_) connection_->clear_command_queue();
    if (!unit_list_.empty() && !reuse_existing_units_) {
        std::string names;
        for (auto const& n : unit_names()) names += (names.empty() ? "" : ", ") + n;
        log(95, "Requesting UCLS on " + names + ".\n");
    }
    // Each unit opened here (keep flag false) closes itself with its own
    // UCLS request as it goes, in list order, each answered on its own.
    // The reply keeps the connection until then; the connection's lost
    // and failed handlers are silent now, so it does not reconnect.
    unit_list_.clear();
}

void mvcp_host_play::log(int level, std::string const& text) const { write_log(log_, level, text); }

// -- connection callbacks ----------------------------------------------------

void mvcp_host_play::on_connected(std::string const& reply, std::vector<std::string> const& lines) {
    connection_->set_connected(true, true);
    log(95, "Server connection response: " + reply + "\n");
    if (!connection_->check_reply(reply, lines)) {
        log(20, "Invalid server connection response: " + reply + "\n");
        return;
    }
    connection_->set_status_good();
    // The units survive a lost connection, so a reconnect with two already in the list opens
    // nothing more. A reply shorter than three characters simply compares unequal.
    if (reply.compare(0, 3, "100") == 0 && unit_list_.size() < 2) set_up_units();
}

// Serves both a lost connection and a failed attempt, and in either case asks the connection to
// try again by setting retry.
void mvcp_host_play::on_problem(std::string const& reason, bool& retry) {
    connection_->set_connected(false, true);
    retry = true;
    connection_->set_status_error(reason);
}

// -- logical units -------------------------------------------------------------

std::string mvcp_host_play::port_unit_name() const { return "QOR_" + field(port_description_, 0); }

// Brings the list up to two units. With reuse on, the server is asked what exists and
// on_units_listed decides; otherwise the missing ones are requested. The loop counts requests and
// not list entries, because units are added only when the replies come in: one unit present means
// one request.
void mvcp_host_play::set_up_units() {
    if (reuse_existing_units_) {
        list_units();
        return;
    }
    for (std::size_t n = unit_list_.size(); n < 2; ++n) open_unit();
}

void mvcp_host_play::open_unit() {
    // A reusable unit gets a name derived from the port, which is what on_units_listed looks for
    // the next time: port "1" gives "QOR_1".
    std::string const name = reuse_existing_units_ ? port_unit_name() : "*";
    connection_->request_uadd(guard_->get_flag().bind([this](std::string const& r, std::vector<std::string> const& l) {
        on_unit_opened(r, l);
    }),
                              field(port_description_, 0), "*", "CONC", name);
}

void mvcp_host_play::on_unit_opened(std::string const& reply, std::vector<std::string> const& lines) {
    // The single reply line is taken as the new unit's name, so a reply with no line or several is
    // treated as a failure.
    if (connection_->check_reply(reply, lines) && lines.size() == 1) {
        auto unit = std::make_shared<mvcp_logical_unit>(connection_, lines[0], reuse_existing_units_, log_);
        keep_unit(unit);
        log(95, "Unit name set: '" + unit->name() + "'.\n");
    } else {
        log(20, "Failed to open unit: " + reply + "\n");
    }
}

void mvcp_host_play::list_units() {
    connection_->request_uls(guard_->get_flag().bind(
        [this](std::string const& r, std::vector<std::string> const& l) { on_units_listed(r, l); }));
}

// Picks an active and a standby unit from those the server lists under this port's name. A unit
// that is playing or recording is preferred as active, so running output is not taken for the
// standby and unloaded by the next cue. If A is cued, B playing and C loaded, B becomes active, A
// standby, and C is only logged as redundant.
void mvcp_host_play::on_units_listed(std::string const& reply, std::vector<std::string> const& lines) {
    if (!connection_->check_reply(reply, lines)) {
        log(20, "Failed to list unit: " + reply + "\n");
        return;
    }
    struct listed {
        unit_ptr unit;
        std::vector<std::string> status;
    };
    std::vector<listed> units;
    for (auto const& f : split_reply_lines(lines)) {
        if (field(f, 1) != port_unit_name()) continue;
        // Rearranges a list line into the layout read_unit_status expects. From index 2 on, entry
        // n comes from list field n + 2, so the clip (2) is field 4, the location (5) is field 7
        // and the rate (7) is field 9.
        std::vector<std::string> status{"", field(f, 0)};
        for (std::size_t i = 4; i <= 10; ++i) status.push_back(field(f, i));
        auto unit = std::make_shared<mvcp_logical_unit>(connection_, field(f, 0), true, log_);
        unit->update_state(status);
        units.push_back({unit, status});
    }
    // With nothing playing or recording the first listed unit is chosen. For an empty list this is
    // the end iterator, which the empty() test below keeps from being dereferenced.
    auto chosen = units.begin();
    for (auto it = units.begin(); it != units.end(); ++it)
        if (it->unit->state() == unit_state::playing || it->unit->state() == unit_state::recording) {
            chosen = it;
            break;
        }
    if (units.empty()) {
        open_unit();
    } else {
        // Copied before the erase, which invalidates the iterator and destroys the element it
        // points to.
        listed const active = *chosen;
        units.erase(chosen);
        keep_unit(active.unit);
        log(50, "Reused active unit: " + active.unit->name() + "\n");
        // Has to follow keep_unit, because the status is applied to the front of unit_list_.
        update_unit_status(active.status);
    }
    // Tested again after the erase: one listed unit leads to one request for a standby, and none
    // at all leads to two requests.
    if (units.empty()) {
        open_unit();
    } else {
        keep_unit(units.front().unit);
        log(50, "Reused inactive unit: " + units.front().unit->name() + "\n");
        units.erase(units.begin());
    }
    if (!units.empty()) {
        std::string text = "Found redundant units:";
        for (auto const& u : units) text += " " + u.unit->name();
        log(30, text + ".\n");
    }
}

// Order of arrival sets the roles: the first unit kept is active, the second standby. A third is
// not stored, so the list never grows past two here.
void mvcp_host_play::keep_unit(unit_ptr unit) {
    if (unit_list_.size() < 2) unit_list_.push_back(std::move(unit));
}

mvcp_host_play::unit_ptr mvcp_host_play::active_unit() const {
    return unit_list_.empty() ? nullptr : unit_list_.front();
}

mvcp_host_play::unit_ptr mvcp_host_play::standby_unit() const {
    return unit_list_.size() < 2 ? nullptr : unit_list_[1];
}

// With two units this exchanges active and standby; with one it changes nothing.
void mvcp_host_play::rotate_units() {
    if (unit_list_.empty()) return;
    auto front = unit_list_.front();
    unit_list_.pop_front();
    unit_list_.push_back(std::move(front));
}

std::vector<std::string> mvcp_host_play::unit_names() const {
    std::vector<std::string> out;
    for (auto const& u : unit_list_) out.push_back(u->name());
    return out;
}

// Returns true when there is no unit and logs it as a side effect, so it suits callers for whom a
// missing unit is an error.
bool mvcp_host_play::no_active_unit() const {
    if (!unit_list_.empty()) return false;
    log(20, no_active_unit_text);
    return true;
}

std::string mvcp_host_play::active_unit_name() const {
    if (no_active_unit()) return {};
    return unit_list_.front()->name();
}

bool mvcp_host_play::active_unit_has(std::string const& clip, unit_state state) const {
    if (no_active_unit()) return false;
    auto const& u = unit_list_.front();
    return u->current_clip() == clip && u->state() == state;
}

// -- feedback -------------------------------------------------------------------

void mvcp_host_play::update_unit_status(std::vector<std::string> const& fields) {
    auto const unit = active_unit();
    if (!unit) {
        log(20, no_active_unit_text);
        return;
    }
    unit->update_state(fields);
    auto const r = read_unit_status(fields, item_info_.get());
    clip_status_cache_.set_status(r.command, r.phase);
    clip_status_cache_.set_clipname(r.clip);
    clip_status_cache_.set_framerate(r.rate);
    if (r.end) clip_status_cache_.set_end(*r.end);
    if (r.location) clip_status_cache_.set_location(*r.location);
    clip_status_cache_.set_description(r.description);
}

// Changes only the phase and the description; clip name and times keep what was last reported.
void mvcp_host_play::connection_lost() {
    clip_status_cache_.set_status("", "ERR");
    clip_status_cache_.set_description("Connection lost");
}

void mvcp_host_play::report_handler_error(std::string const& text) {
    log(20, text + ".\n");
    // The attribute is written in a task on the io serializer. The task holds its own copy of the
    // node and text and does not use this object, so it may run after the object is gone.
    io_serializer_->add_task(
        [node = configuration(), text] {
            if (node) node->set_attribute("status", "error: " + text);
        },
        "Set MVCP handler status error.");
}

// -- item info -------------------------------------------------------------------

std::shared_ptr<mvcp_item_info> mvcp_host_play::make_item_info(schedule::item const& i) {
    // Builds the clip data for an item and makes it the shared item_info_, so calling this changes
    // how later status lines are interpreted.
    auto info = std::make_shared<mvcp_item_info>();
    trevo::node const element = i.element();
    info->clip_name = plexo_video_util::get_clip_info(configuration(), i).name;
    if (element) info->description = element->get_attribute("description");
    info->cue_if_cued = i.variable("cue_if_cued");
    info->passes = i.variable("passes");
    info->mark_in = plexo_video_util::get_mark_in(i);
    info->mark_out = plexo_video_util::get_mark_out(i);
    // The path is kept in place of the node; element_of looks it up again when the element is
    // needed.
    if (element) info->element_path = tu::path(element);
    auto const timing = util::asset_entry::timing_from_item(i, log_.get());
    info->rate = timing.frame_rate;
    info->start = timing.start;
    info->end = timing.end;
    // Pause, stop and the transport commands do not compute mark points, so the previous ones are
    // carried over. Without this, location and length would lose their reference after a pause.
    if (item_info_) {
        info->in_point = item_info_->in_point;
        info->out_point = item_info_->out_point;
    }
    info->postroll = i.variable("postroll");
    item_info_ = info;
    return info;
}

// -- shared command machinery ------------------------------------------------------

void mvcp_host_play::replace_current_operation(schedule::item const& i) {
    // Ends the operation in progress and makes i the current one. It must run before
    // make_operation_item and apply_clip_name_template, which both work from current_item_. The
    // item is held weakly, so it may already be gone by the time of the lock.
    if (auto const current = current_item_.lock(); current && current.is_active()) {
        log(85, "Deactivating current operation.\n");
        current.deactivate();
    }
    current_item_ = i;
}

schedule::item mvcp_host_play::make_operation_item() const {
    // The operation item is a child of the current one and shares its element; with no current
    // item it has neither parent nor element.
    auto const current = current_item_.lock();
    return schedule::item(current, current ? current.element() : trevo::node());
}

trevo::node mvcp_host_play::element_of(mvcp_item_info const& info) const {
    auto const config = configuration();
    if (!config || info.element_path.empty()) return {};
    return tu::get_entry(config->get_document().as_node(), info.element_path);
}

success_function mvcp_host_play::success_callback(schedule::item const& i, trevo::node const& element) {
    auto const s = step_success(element);
    // The callback owns the operation item until the reply; then it lets go.
    auto held = std::make_shared<schedule::item>(i);
    // Clearing the held item makes the callback work once only. Copies share the same pointer, so
    // a repeated call through a copy does nothing either.
    return [s, held] {
        if (!*held) return;
        s(*held);
        *held = schedule::item();
    };
}

failure_function mvcp_host_play::failure_callback(schedule::item const& i, trevo::node const& element) {
    auto const f = step_failure(element);
    auto held = std::make_shared<schedule::item>(i);
    return [f, held](std::string const& text) {
        if (!*held) return;
        f(*held, text);
        *held = schedule::item();
    };
}

// The status written is that of the unit active when the reply arrives, not when the command was
// sent. In a playback chain the steps after the swap therefore report the newly cued unit, even
// when the old one has just been stopped.
std::function<void(schedule::item const&)> mvcp_host_play::step_success(trevo::node const& element) {
    return [this, flag = guard_->get_flag(), weak = trevo::weak_node(element)](schedule::item const&) {
        auto const h = flag.lock();
        if (!h) return;
        auto const unit = active_unit();
        if (!unit) {
            log(20, no_active_unit_text);
            return;
        }
        // An element removed meanwhile has no status to show.
        if (auto const e = weak.try_lock()) {
            set_video_status(e, video_status_of(unit->state()), "");
            log(85, "MVCP command successfully processed\n");
        }
    };
}

std::function<void(schedule::item const&, std::string const&)>
mvcp_host_play::step_failure(trevo::node const& element) {
    return [this, flag = guard_->get_flag(), weak = trevo::weak_node(element)](schedule::item const&,
                                                                               std::string const& text) {
        auto const h = flag.lock();
        if (!h) return;
        // The element may have been removed in the meantime, but the error is still logged and set
        // on the handler's configuration node.
        if (auto const e = weak.try_lock()) set_video_status(e, video_status_error, text);
        report_handler_error(text);
    };
}

// Runs one command on the active unit. op receives the unit and both callbacks and returns the
// request's handle, which is kept as data on the operation item.
template <class Op>
void mvcp_host_play::single_unit_operation(mvcp_item_info const& info, Op op) {
    trevo::node const element = element_of(info);
    schedule::item const operation = make_operation_item();
    auto const unit = active_unit();
    if (!unit) {
        log(20, no_active_unit_text);
        return;
    }
    auto handle = op(*unit, success_callback(operation, element), failure_callback(operation, element));
    operation.set_actor_data(disposing_data(std::move(handle)));
}

void mvcp_host_play::play_now(mvcp_item_info const& info) {
    single_unit_operation(info, [](mvcp_logical_unit& u, auto s, auto f) { return u.play(s, f); });
}

void mvcp_host_play::record_now(mvcp_item_info const& info) {
    single_unit_operation(info, [](mvcp_logical_unit& u, auto s, auto f) { return u.rec(s, f); });
}

void mvcp_host_play::mark_points(std::string& in_text, std::string& out_text, mvcp_item_info& info) {
    auto const config = configuration();
    // With no configuration or no postroll element the setting is empty, and postroll_frames uses
    // 3 seconds unless the item has its own value.
    std::string const setting = config ? tu::simple_flatten(tu::find_child_element(config, "postroll")) : "";
    compute_mark_points(in_text, out_text, info, setting, log_);
}

// A chain step that sends nothing to the server. The roles change at once, while success is
// delivered by a separate task, so the chain gets its handle back before it moves on. Cancelling
// the handle stops that task but does not swap the units back. If the guard is dead, neither
// callback is called.
operation_handle mvcp_host_play::swap_units(success_function on_success, failure_function) {
    if (!guard_ || !guard_->get_flag().alive())
        return std::make_shared<kerrow::generic_disposable>([] {});
    rotate_units();
    auto const handle = io_serializer_->add_cancelable_task(std::move(on_success), "Swap logical units success",
                                                            kerrow::timedelta::zero());
    return std::make_shared<kerrow::generic_disposable>([handle] { handle.cancel(); });
}

// What both cue chains refuse: a clip cued already when the item says not
// to cue it again (its status is set again instead), and a clip name that
// MVCP cannot quote.
bool mvcp_host_play::may_cue(mvcp_item_info const& info, bool cued, char const* purpose, std::int32_t status,
                             char const* status_name) {
    if (info.cue_if_cued == "no" && cued) {
        log(40, "Clip [" + info.clip_name + "] has already been cued" + purpose + "\nResetting item_status to " +
                    status_name + "\n");
        if (auto const e = element_of(info)) set_video_status(e, status, "");
        return false;
    }
    // The name My" clip is refused because its quote is followed by a blank, whereas My "clip"
    // passes, its closing quote being the last character.
    if (breaks_quoting(info.clip_name)) {
        log(20, "Clip name [" + info.clip_name + "] is invalid for MVCP protocol.\n");
        return false;
    }
    return true;
}

chain_task mvcp_host_play::chain_step(trevo::node const& element, std::string name, chain_operation op) {
    return chain_task{std::move(op), step_success(element), step_failure(element), std::move(name)};
}

// Prepares the standby unit while the active one goes on playing. The variables active and standby
// name the roles at the time of the call; they hold the units themselves, so after the swap step
// standby is the unit at the front of the list.
void mvcp_host_play::run_cue_chain(std::shared_ptr<mvcp_item_info> const& info, bool play_after) {
    if (unit_list_.size() < 2) {
        log(20, "MVCP required 2 logical units to work properly.\n");
        return;
    }
    if (!may_cue(*info, is_cued(info->clip_name), "", video_status_cued, "cued")) return;
    trevo::node const element = element_of(*info);
    auto const active = active_unit();
    auto const standby = standby_unit();
    if (!active) {
        log(20, no_active_unit_text);
        return;
    }
    if (!standby) {
        log(20, "No inactive unit. Logical units not properly initialized.\n");
        return;
    }
    // Missing or malformed passes count as one. "0" is passed on as it is and also turns on
    // looping below.
    std::string const passes = whole_integer(info->passes) ? info->passes : "1";
    std::string in_text = "*", out_text = "*";
    if (info->start && info->end) {
        mark_points(in_text, out_text, *info);
    } else {
        log(30, "No clip-start or clip-end provided. The mark-in/mark-out, duration, progress report and looping "
                "may not work.\n");
        // Equal points give a length of zero and replace the ones make_item_info copied from the
        // previous item, which do not describe this clip.
        info->in_point = timecode::location(0, 25);
        info->out_point = timecode::location(0, 25);
    }
    auto const step = [&](std::string name, chain_operation op) { return chain_step(element, std::move(name), std::move(op)); };
    std::string const clip = info->clip_name;
    bool const loop_on = info->passes == "0";
    auto const flag = guard_->get_flag();
    command_chain chain;
    chain.push_back(step("unload", [standby](auto s, auto f) { return standby->unload(s, f); }));
    chain.push_back(step("load", [standby, clip](auto s, auto f) { return standby->load(s, f, clip, "", false); }));
    chain.push_back(step("loop", [standby, loop_on](auto s, auto f) { return standby->loop(s, f, loop_on); }));
    // The swap comes after loading and before cueing, so that status from the cue step onwards
    // belongs to the new clip. The flag is checked here because this step uses the object itself
    // and not just a captured unit.
    chain.push_back(step("swap", [this, flag](success_function s, failure_function f) -> operation_handle {
        auto const h = flag.lock();
        if (!h) return std::make_shared<kerrow::generic_disposable>([] {});
        return swap_units(std::move(s), std::move(f));
    }));
    chain.push_back(step("cue", [standby, in_text, out_text, passes](auto s, auto f) {
        return standby->cue(s, f, in_text, out_text, "FWD", passes);
    }));
    // Play is queued ahead of the old unit's stop, so the old clip is stopped only after the new
    // one has been told to start.
    if (play_after) chain.push_back(step("play", [standby](auto s, auto f) { return standby->play(s, f); }));
    chain.push_back(step("stop", [active](auto s, auto f) { return active->stop(s, f); }));
    chain_dispatcher_.run(make_operation_item(), chain);
}

// Replaces the clip name with one made from the configured template. Without an element, a
// name_info child, a template or a current item, the name stays as it was.
void mvcp_host_play::apply_clip_name_template(mvcp_item_info& info) {
    trevo::node const element = element_of(info);
    if (!element) return;
    trevo::node const name_info = tu::find_child_element(element, "name_info");
    if (!name_info) return;
    auto const config = configuration();
    trevo::node const tmpl =
        config ? tu::get_entry(config->get_document().as_node(), "/config/recording/clip_name_template")
               : trevo::node();
    auto const current = current_item_.lock();
    if (!tmpl || !current) return;
    // The attributes only fill gaps: a variable that already has a value on the item wins over
    // name_info.
    for (auto const& [name, value] : name_info->plain_attributes())
        if (current.variable(name).empty()) current.set_variable(name, value);
    // Blanks become underscores, so "News at ten" turns into "News_at_ten". A templated name can
    // therefore not contain a quote followed by a blank, which may_cue would refuse.
    std::string text = current.flatten(tmpl);
    for (char& c : text)
        if (c == ' ') c = '_';
    info.clip_name = text;
    // The generated name is written back to the element unless the item says "yes" here, and a
    // missing name child is created first.
    if (current.variable("do_not_store_clip_name") != "yes") {
        trevo::node name = tu::find_child_element(element, "name");
        if (!name) {
            name = element->get_document()->create_element("name");
            element->insert_before(name, trevo::node());
        }
        tu::set_simple_text(name, text);
    }
}

// Unlike the playback chain this uses the active unit throughout: it is stopped and unloaded
// before the new clip is loaded for input, so whatever it was playing ends. The template has to be
// applied first, since the cued check and the load both need the final name.
void mvcp_host_play::run_cue_record_chain(std::shared_ptr<mvcp_item_info> const& info, bool record_after) {
    apply_clip_name_template(*info);
    if (!may_cue(*info, is_cued_for_recording(info->clip_name), " for recording", video_status_cuedr, "cuedr")) return;
    trevo::node const element = element_of(*info);
    auto const active = active_unit();
    if (!active) {
        log(20, no_active_unit_text);
        return;
    }
    std::string in_text = "*", out_text = "*";
    if (info->start && info->end) {
        mark_points(in_text, out_text, *info);
    } else {
        info->in_point = timecode::location(0, 25);
        info->out_point = timecode::location(0, 25);
    }
    auto const step = [&](std::string name, chain_operation op) { return chain_step(element, std::move(name), std::move(op)); };
    std::string const clip = info->clip_name;
    command_chain chain;
    chain.push_back(step("stop", [active](auto s, auto f) { return active->stop(s, f); }));
    chain.push_back(step("unload", [active](auto s, auto f) { return active->unload(s, f); }));
    chain.push_back(step("load", [active, clip](auto s, auto f) { return active->load(s, f, clip, "IN", true); }));
    chain.push_back(
        step("cuer", [active, in_text, out_text](auto s, auto f) { return active->cuer(s, f, in_text, out_text); }));
    if (record_after) chain.push_back(step("record", [active](auto s, auto f) { return active->rec(s, f); }));
    chain_dispatcher_.run(make_operation_item(), chain);
}

// -- commands ---------------------------------------------------------------------

bool mvcp_host_play::handle_command(schedule::item const&, std::string const& command) {
    if (unit_list_.size() < 2) {
        log(20, "Two logical units required. Logical units are not properly initialized.\n");
        return false;
    }
    if (unit_list_.front()->name().empty()) {
        log(20, "No unit specified! Ignoring '" + command + "' command.\n");
        return false;
    }
    return true;
}

void mvcp_host_play::unsupported_command(schedule::item const& i) {
    log(20, "Unsupported command: '" + video::get_command(i) + "' for port: '" + field(port_description_, 2) +
                "' of type: '" + field(port_description_, 3) + "\n");
}

void mvcp_host_play::cue(schedule::item const& i) {
    replace_current_operation(i);
    // Commands still waiting from the previous operation are dropped before the new chain is
    // queued, so they cannot run in among its steps.
    connection_->clear_command_queue();
    run_cue_chain(make_item_info(i), false);
}

// The start of a command on the active unit: the unit, or null (logged).
mvcp_host_play::unit_ptr mvcp_host_play::commanded_unit(char const* word, mvcp_item_info const& info) const {
    auto const unit = active_unit();
    if (!unit) {
        log(20, no_active_unit_text);
        return nullptr;
    }
    log(95, std::string("Running ") + word + " on unit: '" + unit->name() + "', current clip: '" +
                unit->current_clip() + "clip to play: " + info.clip_name + "'.\n");
    return unit;
}

// TAKE and REC: at once when the clip is cued for it (or paused), else after
// cueing it.
void mvcp_host_play::start_or_cue(schedule::item const& i, bool recording) {
    replace_current_operation(i);
    auto const info = make_item_info(i);
    if (!commanded_unit(recording ? "REC" : "TAKE", *info)) return;
    connection_->clear_command_queue();
    bool const cued = recording ? is_cued_for_recording(info->clip_name) : is_cued(info->clip_name);
    // A paused clip is started directly as well, so a second take on a paused clip resumes it
    // without cueing it again.
    if (cued || is_paused(info->clip_name)) {
        recording ? record_now(*info) : play_now(*info);
        return;
    }
    log(95, "Clip [" + info->clip_name + "] not cued" + (recording ? " for recording" : "") + " - cueing now\n");
    recording ? run_cue_record_chain(info, true) : run_cue_chain(info, true);
}

void mvcp_host_play::take(schedule::item const& i) { start_or_cue(i, false); }

// Works as a toggle: a playing or shuttling unit is paused and a paused one plays on. In other
// states it only logs, though the item has by then already replaced the current operation.
void mvcp_host_play::pause(schedule::item const& i) {
    replace_current_operation(i);
    auto const unit = active_unit();
    if (!unit) {
        log(20, no_active_unit_text);
        return;
    }
    log(95, "Running PAUSE on unit: '" + unit->name() + "', current clip: '" + unit->current_clip() + "'.\n");
    auto const info = make_item_info(i);
    switch (unit->state()) {
    case unit_state::playing:
    case unit_state::shuttling:
        single_unit_operation(*info, [](mvcp_logical_unit& u, auto s, auto f) { return u.pause(s, f); });
        break;
    case unit_state::paused: play_now(*info); break;
    default:
        log(40, "Unable to PAUS from state : " + std::to_string(static_cast<int>(unit->state())) + "\n");
        break;
    }
}

void mvcp_host_play::stop(schedule::item const& i) {
    replace_current_operation(i);
    auto const info = make_item_info(i);
    if (!commanded_unit("STOP", *info)) return;
    connection_->clear_command_queue();
    single_unit_operation(*info, [](mvcp_logical_unit& u, auto s, auto f) { return u.stop(s, f); });
}

// Resumes from the paused state only. The waiting queue is cleared after that test, so a refused
// resume leaves queued commands alone.
void mvcp_host_play::cont(schedule::item const& i) {
    replace_current_operation(i);
    auto const info = make_item_info(i);
    auto const unit = commanded_unit("CONT", *info);
    if (!unit) return;
    if (unit->state() != unit_state::paused) {
        log(20, "Unable to resume from state " + std::to_string(static_cast<int>(unit->state())) + "\n");
        return;
    }
    connection_->clear_command_queue();
    play_now(*info);
}

void mvcp_host_play::cue_record(schedule::item const& i) {
    replace_current_operation(i);
    connection_->clear_command_queue();
    run_cue_record_chain(make_item_info(i), false);
}

void mvcp_host_play::record(schedule::item const& i) { start_or_cue(i, true); }

// Shared body of shuttle, jog and goto. The state is tested before replace_current_operation, so a
// refused request leaves the running operation undisturbed. The value is read from the named item
// variable and handed to op as text, unchecked.
template <class Op>
void mvcp_host_play::transport(schedule::item const& i, char const* word, char const* variable, char const* trace,
                               std::initializer_list<unit_state> accepted, Op op) {
    auto const unit = active_unit();
    if (!unit) {
        log(20, no_active_unit_text);
        return;
    }
    bool ok = false;
    for (auto s : accepted) ok = ok || unit->state() == s;
    if (!ok) {
        log(20, std::string("Unable to ") + word + " from state " +
                    std::to_string(static_cast<int>(unit->state())) + "\n");
        return;
    }
    replace_current_operation(i);
    std::string const value = i.variable(variable);
    auto const info = make_item_info(i);
    log(95, std::string(trace) + unit->name() + "', current clip: '" + unit->current_clip() +
                "clip to play: " + info->clip_name + "'.\n");
    // Capturing by reference is fine because single_unit_operation calls this lambda before it
    // returns.
    single_unit_operation(*info, [&](mvcp_logical_unit& u, auto s, auto f) { return op(u, s, f, value); });
}

void mvcp_host_play::shuttle(schedule::item const& i) {
    transport(i, "shuttle", "speed", "Running SHUTTLE on unit: '",
              {unit_state::playing, unit_state::paused, unit_state::shuttling},
              [](mvcp_logical_unit& u, auto s, auto f, std::string const& v) { return u.shuttle(s, f, v); });
}

// A cued clip may be jogged, and go_to accepts the same states, while shuttle needs a clip that is
// already playing, paused or shuttling.
void mvcp_host_play::jog(schedule::item const& i) {
    transport(i, "jog", "frames", "Running JOG on unit: '",
              {unit_state::cued, unit_state::playing, unit_state::paused, unit_state::shuttling},
              [](mvcp_logical_unit& u, auto s, auto f, std::string const& v) { return u.jog(s, f, v); });
}

void mvcp_host_play::go_to(schedule::item const& i) {
    transport(i, "goto", "timecode", "Running GOTO on unit: '",
              {unit_state::cued, unit_state::playing, unit_state::paused, unit_state::shuttling},
              [](mvcp_logical_unit& u, auto s, auto f, std::string const& v) { return u.go_to(s, f, v); });
}

} // namespace tollary::plugin::mvcp
