#pragma once

// The status of a clip player channel, reported one value at a time, and
// its publication as entries of the document tree.

#include <cstdint>
#include <string>

#include "kerrow/async/task_serializer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::video {

enum class clip_state : std::int32_t {
    cueing = 0,
    cued = 1,
    cuedr = 2,
    playing = 3,
    recording = 4,
    paused = 5,
    stopped = 6,
    ended = 7,
    error = 8,
    unknown = 9,
};

// The word written for a state; "unknown" for a number outside the table.
std::string const& clip_state_word(clip_state state);

class clip_status_observer {
public:
    virtual ~clip_status_observer();
    virtual void set_description(std::string const& text) = 0;
    virtual void set_element_path(std::string const& text) = 0;
    virtual void set_clipname(std::string const& text) = 0;
    virtual void set_status(clip_state const& state) = 0;
    virtual void set_framerate(float rate) = 0;
    virtual void set_end(std::string const& text) = 0;
    virtual void set_fallback_end(std::string const& text) = 0;
    virtual void set_location(std::string const& text) = 0;
    virtual void set_active_clip_channel(std::uint32_t channel) = 0;
};

// Writes each value as the simple text of the entry base path + "/" + word
// below root, from a task "trevo_clip_status" of the (engine's main)
// serializer; nothing once the serializer is gone. Any thread may report.
// The constructor writes the tree on the calling thread: it acquires the
// base entry and marks it `backing` = "transient".
class trevo_clip_status : public clip_status_observer {
public:
    trevo_clip_status(trevo::node root, std::string base_path, kerrow::weak_task_serializer serializer);
    ~trevo_clip_status() override;
    trevo_clip_status(trevo_clip_status const&) = delete;
    trevo_clip_status& operator=(trevo_clip_status const&) = delete;

    void set_description(std::string const& text) override { write_field("description", text); }
    void set_element_path(std::string const& text) override { write_field("element_path", text); }
    void set_clipname(std::string const& text) override { write_field("clipname", text); }
    void set_status(clip_state const& state) override { write_field("status", clip_state_word(state)); }
    void set_framerate(float rate) override;
    void set_end(std::string const& text) override { write_field("end", text); }
    void set_fallback_end(std::string const& text) override { write_field("fallback_end", text); }
    void set_location(std::string const& text) override { write_field("location", text); }
    // Points "status/channels/active" (a `ref` named "active") at
    // "/state/video_playout/" + root's entry name + "/channels/" + channel.
    void set_active_clip_channel(std::uint32_t channel) override;

private:
    void write_field(std::string const& word, std::string const& text);

    trevo::node root_;
    std::string base_path_;
    kerrow::weak_task_serializer serializer_;
};

// Seven significant digits at most, no trailing zeros (29.97 stays 29.97).
std::string framerate_text(float rate);

// Finds or creates the `ref` named "active" below root's "status/channels"
// and sets its text. Under the document lock.
void set_active_reference(trevo::node const& root, std::string const& path);

} // namespace tollary::plugin::video
