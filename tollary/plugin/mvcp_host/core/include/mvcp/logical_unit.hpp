#pragma once

// One unit of an MVCP server that the plug-in opened or reused: one
// asynchronous operation per unit command and the state the unit is
// believed to be in.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kerrow/core/disposable.hpp"
#include "kerrow/log/logger.hpp"
#include "mvcp/clip_status.hpp"
#include "mvcp/mvcp_connection.hpp"

namespace tollary::plugin::mvcp {

enum class unit_state : std::int32_t {
    unloaded = 0,
    loaded = 1,
    cued = 2,
    cuedr = 3,
    playing = 4,
    recording = 5,
    paused = 6,
    shuttling = 7,
    stopped = 8,
    unknown = 9,
    error = 9, // the same value under the other name
};

using success_function = std::function<void()>;
using failure_function = std::function<void(std::string const& text)>;
using operation_handle = std::shared_ptr<kerrow::disposable_interface>;

// Threads: operations, replies (tasks of the connection's serializer) and
// status lines all run on the engine's thread (the I/O serializer runs on
// the event loop under the document lock), so the unit takes no lock.
//
// Each operation sends one request and calls at most one of on_success
// and on_failure, once, from its reply; disposing the returned handle
// silences the report (not the request). Both callbacks must be set.
class mvcp_logical_unit : public std::enable_shared_from_this<mvcp_logical_unit> {
public:
    mvcp_logical_unit(std::shared_ptr<mvcp_connection> connection, std::string name, bool keep_unit,
                      kerrow::logger_ptr const& logger);
    // Sends UCLS unless keep_unit.
    ~mvcp_logical_unit();
    mvcp_logical_unit(mvcp_logical_unit const&) = delete;
    mvcp_logical_unit& operator=(mvcp_logical_unit const&) = delete;

    std::string name() const { return name_; }
    std::string current_clip() const { return current_clip_; }
    unit_state state() const { return state_; }
    void set_state(unit_state s) { state_ = s; }
    bool keep_unit() const { return keep_unit_; }

    // One unit status notification, as its fields (a missing one is empty).
    void update_from_status(std::vector<std::string> const& fields);
    void update_state(std::vector<std::string> const& fields) { update_from_status(fields); }

    operation_handle load(success_function on_success, failure_function on_failure, std::string const& clip,
                          std::string const& third, bool create);
    operation_handle unload(success_function on_success, failure_function on_failure);
    operation_handle play(success_function on_success, failure_function on_failure);
    operation_handle pause(success_function on_success, failure_function on_failure);
    operation_handle stop(success_function on_success, failure_function on_failure);
    operation_handle cue(success_function on_success, failure_function on_failure, std::string const& a,
                         std::string const& b, std::string const& c, std::string const& d);
    operation_handle cuer(success_function on_success, failure_function on_failure, std::string const& a,
                          std::string const& b);
    operation_handle rec(success_function on_success, failure_function on_failure);
    operation_handle loop(success_function on_success, failure_function on_failure, bool on);
    operation_handle shuttle(success_function on_success, failure_function on_failure, std::string const& speed);
    operation_handle jog(success_function on_success, failure_function on_failure, std::string const& frames);
    operation_handle go_to(success_function on_success, failure_function on_failure, std::string const& timecode);

private:
    struct operation;
    template <class Send>
    operation_handle start(char const* name, std::string failure_text, success_function on_success,
                           failure_function on_failure, std::optional<unit_state> target, Send send);
    void request_unit_error(std::string failure_text, failure_function on_failure);

    std::shared_ptr<mvcp_connection> connection_;
    std::string name_;
    bool keep_unit_;
    std::string current_clip_;
    unit_state state_ = unit_state::unloaded;
    kerrow::logger_ptr logger_;
};

// The clip state of a unit status line's command (field 4) and phase
// (field 3).
video::clip_state clip_status_from_unit_status(std::string const& command, std::string const& phase);

// A change filter in front of a clip status observer: each value goes on
// only when it differs from the one sent before.
class clip_status_cache {
public:
    explicit clip_status_cache(std::shared_ptr<video::clip_status_observer> observer);

    void set_status(video::clip_state state);
    void set_status(std::string const& command, std::string const& phase) {
        set_status(clip_status_from_unit_status(command, phase));
    }
    void set_description(std::string const& text);
    void set_clipname(std::string const& text);
    // A text that is not a number is ignored and not kept.
    void set_framerate(std::string const& text);
    void set_end(std::string const& text);
    void set_location(std::string const& text);

    std::shared_ptr<video::clip_status_observer> const& observer() const { return observer_; }

private:
    std::shared_ptr<video::clip_status_observer> observer_;
    video::clip_state state_ = video::clip_state::unknown;
    std::string description_, clipname_, framerate_, end_, location_;
};

} // namespace tollary::plugin::mvcp
