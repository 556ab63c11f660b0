#pragma once

// Base of handlers that drive a video playout channel from the engine's
// items: the element's command word selects a registered operation, and
// the outcome of a command is written as the element's `video_status`.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "sequencer/actor.hpp"
#include "sequencer/item.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

namespace video {
// The element's child "command" flattened for the item, else the item
// variable "command".
std::string get_command(schedule::item const& item);
// The clip of a video item: the element's child "name" flattened for the
// item (from its asset entry for an asset address).
std::string clip_of_item(trevo::node const& configuration, schedule::item const& item);
} // namespace video

// Codes of set_video_status. 6 (shuttling) has a word here as well.
enum video_status_code : std::int32_t {
    video_status_none = 0,
    video_status_loaded = 1,
    video_status_cued = 2,
    video_status_cuedr = 3,
    video_status_playing = 4,
    video_status_recording = 5,
    video_status_shuttling = 6,
    video_status_paused = 7,
    video_status_stopped = 8,
    video_status_error = 9,
};

class video_controller : public schedule::actor_with_connection {
public:
    using command_function = std::function<void(schedule::item const&)>;

    // Registers "cue", "take" and "pause" to the virtual operations.
    explicit video_controller(trevo::node handler);
    ~video_controller() override;
    video_controller(video_controller const&) = delete;
    video_controller& operator=(video_controller const&) = delete;

    void pre(schedule::item i) override;
    void run(schedule::item i) override;
    void verify_connection() override {}

    virtual void cue(schedule::item const& i) = 0;
    virtual void take(schedule::item const& i) = 0;
    virtual void pause(schedule::item const& i) = 0;
    virtual bool dispatch_in_pre(schedule::item const&) { return true; }
    virtual void on_pre(schedule::item const&) {}
    virtual void after_pre(schedule::item const&) {}
    virtual bool dispatch_in_run(schedule::item const&) { return true; }
    virtual void on_run(schedule::item const&) {}
    virtual void after_run(schedule::item const&) {}
    virtual bool handle_command(schedule::item const&, std::string const&) { return true; }

    // The last registration of a word wins.
    void register_command(std::string const& word, command_function f);
    void add_command(std::string const& word, command_function f) { register_command(word, std::move(f)); }

    // Runs the registered operation of the element's command word; an
    // unknown word is reported on standard error.
    void run_command(schedule::item const& i);
    void dispatch(schedule::item const& i) { run_command(i); }

    // Writes `video_status` from the code (9: "ERROR: " + message; 0:
    // nothing); other codes are reported on standard error. On the calling
    // thread, which must be allowed to write the tree.
    static void set_video_status(trevo::node const& element, std::int32_t code, std::string const& message);

private:
    std::map<std::string, command_function> commands_;
};

inline void write_video_status(trevo::node const& element, std::int32_t code, std::string const& message) {
    video_controller::set_video_status(element, code, message);
}

} // namespace tollary::plugin
