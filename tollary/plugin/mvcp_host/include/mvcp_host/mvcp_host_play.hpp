#pragma once

// The play side of one video port of an MVCP server: its own connection,
// two logical units (the active one plays or records, the standby one is
// cued next), the elements' commands and the channel's clip status.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kerrow/core/life_guard.hpp"
#include "kerrow/log/logger.hpp"
#include "mvcp/command_chain.hpp"
#include "mvcp/logical_unit.hpp"
#include "mvcp/mvcp_connection.hpp"
#include "mvcp/video_controller.hpp"
#include "sequencer/sequencer.hpp"
#include "timecode/location.hpp"

namespace tollary::plugin::mvcp {

// What a command reads of its item; one per command, shared with its
// callbacks. In and out point carry over from the previous command.
struct mvcp_item_info {
    std::string element_path;
    std::string passes;
    double rate = 25;
    std::shared_ptr<timecode::location> start;
    std::shared_ptr<timecode::location> end;
    timecode::location in_point{0, 25};
    timecode::location out_point{0, 25};
    std::string mark_in;
    std::string mark_out;
    std::string clip_name;
    std::string cue_if_cued;
    std::string description;
    std::string postroll;
};

// Drop frame (hh:mm:ss;ff) at 29.97, else hh:mm:ss:ff.
std::string timecode_text(timecode::location const& l);

// Frames added to a mark out: none when passes is "0"; else the item's
// postroll, or the handler's setting, in whole seconds (a text that is no
// unsigned whole number falls back to 3 s with a level-20 line).
std::uint32_t postroll_frames(mvcp_item_info const& info, std::string const& setting,
                              kerrow::logger_ptr const& logger);

// Fills in_text and out_text (start them as "*") and the info's in and
// out points from its start, end, marks and postroll. The info must have
// a start and an end.
void compute_mark_points(std::string& in_text, std::string& out_text, mvcp_item_info& info,
                         std::string const& postroll_setting, kerrow::logger_ptr const& logger);

// What a unit status line (UCHG fields, or a listed unit's) reports for a
// channel: end and location measured from the last cue's in point.
struct unit_status_report {
    std::string command, phase, clip, rate, description;
    std::optional<std::string> end, location;
};
unit_status_report read_unit_status(std::vector<std::string> const& fields, mvcp_item_info const* info);

// Marker base of the plug-in's sub-actors.
class sub_actor_impl {
public:
    virtual ~sub_actor_impl() = default;
};

// Threads: the engine thread builds, destroys and runs the commands; the
// connection's replies, the chains' steps and the host's monitoring run as
// tasks of the engine's I/O serializer (the event loop under the document
// lock, on the engine thread), so the unit list needs no lock. Every
// callback carries the life guard's flag and does nothing once the
// sub-actor is being destroyed.
class mvcp_host_play : public sub_actor_impl, public schedule::non_reinitializable, public video_controller {
public:
    using unit_ptr = std::shared_ptr<mvcp_logical_unit>;

    mvcp_host_play(std::vector<std::string> port_description, std::string const& host, std::string const& port,
                   bool reuse_existing_units, schedule::sequencer engine, trevo::node configuration,
                   trevo::node channel_entry, std::shared_ptr<video::clip_status_observer> observer,
                   kerrow::logger_ptr const& logger);
    ~mvcp_host_play() override;

    // -- commands
    void cue(schedule::item const& i) override;
    void take(schedule::item const& i) override;
    void pause(schedule::item const& i) override;
    void stop(schedule::item const& i);
    void cont(schedule::item const& i);
    void record(schedule::item const& i);
    void cue_record(schedule::item const& i);
    void shuttle(schedule::item const& i);
    void jog(schedule::item const& i);
    void go_to(schedule::item const& i);
    void unsupported_command(schedule::item const& i);
    bool handle_command(schedule::item const& i, std::string const& command) override;

    // -- logical units
    void set_up_units();
    void open_unit();
    void list_units();
    void keep_unit(unit_ptr unit);
    unit_ptr active_unit() const;
    unit_ptr standby_unit() const;
    void rotate_units();
    std::vector<std::string> unit_names() const;
    std::string active_unit_name() const;
    bool active_unit_has(std::string const& clip, unit_state state) const;
    bool is_cued(std::string const& clip) const { return active_unit_has(clip, unit_state::cued); }
    bool is_cued_for_recording(std::string const& clip) const { return active_unit_has(clip, unit_state::cuedr); }
    bool is_paused(std::string const& clip) const { return active_unit_has(clip, unit_state::paused); }
    // The name a unit of this port gets when units are reused.
    std::string port_unit_name() const;

    // -- feedback
    void update_unit_status(std::vector<std::string> const& fields);
    void connection_lost();
    void report_handler_error(std::string const& text);

    std::shared_ptr<mvcp_item_info> make_item_info(schedule::item const& i);
    std::shared_ptr<mvcp_item_info> const& item_info() const { return item_info_; }
    std::shared_ptr<mvcp_connection> const& connection() const { return connection_; }
    std::vector<std::string> const& port_description() const { return port_description_; }

private:
    void on_connected(std::string const& reply, std::vector<std::string> const& lines);
    void on_problem(std::string const& reason, bool& retry);
    void on_unit_opened(std::string const& reply, std::vector<std::string> const& lines);
    void on_units_listed(std::string const& reply, std::vector<std::string> const& lines);

    void replace_current_operation(schedule::item const& i);
    schedule::item make_operation_item() const;
    trevo::node element_of(mvcp_item_info const& info) const;
    success_function success_callback(schedule::item const& i, trevo::node const& element);
    failure_function failure_callback(schedule::item const& i, trevo::node const& element);
    std::function<void(schedule::item const&)> step_success(trevo::node const& element);
    std::function<void(schedule::item const&, std::string const&)> step_failure(trevo::node const& element);
    template <class Op>
    void single_unit_operation(mvcp_item_info const& info, Op op);
    void play_now(mvcp_item_info const& info);
    void record_now(mvcp_item_info const& info);
    using chain_operation = std::function<operation_handle(success_function, failure_function)>;
    bool may_cue(mvcp_item_info const& info, bool cued, char const* purpose, std::int32_t status,
                 char const* status_name);
    chain_task chain_step(trevo::node const& element, std::string name, chain_operation op);
    unit_ptr commanded_unit(char const* word, mvcp_item_info const& info) const;
    void start_or_cue(schedule::item const& i, bool recording);
    void run_cue_chain(std::shared_ptr<mvcp_item_info> const& info, bool play_after);
    void run_cue_record_chain(std::shared_ptr<mvcp_item_info> const& info, bool record_after);
    void apply_clip_name_template(mvcp_item_info& info);
    operation_handle swap_units(success_function on_success, failure_function on_failure);
    template <class Op>
    void transport(schedule::item const& i, char const* word, char const* variable, char const* trace,
                   std::initializer_list<unit_state> accepted, Op op);
    void mark_points(std::string& in_text, std::string& out_text, mvcp_item_info& info);
    bool no_active_unit() const;
    void log(int level, std::string const& text) const;

    clip_status_cache clip_status_cache_;
    kerrow::logger_ptr log_;
    std::optional<kerrow::life_guard> guard_;
    std::vector<std::string> port_description_;
    bool reuse_existing_units_;
    mvcp_command_chain_dispatcher chain_dispatcher_;
    std::shared_ptr<mvcp_connection> connection_;
    std::deque<unit_ptr> unit_list_;
    schedule::weak_item current_item_;
    std::shared_ptr<kerrow::task_serializer> io_serializer_;
    std::shared_ptr<mvcp_item_info> item_info_;
};

} // namespace tollary::plugin::mvcp
