#pragma once

// The clip handler's settings, read once from its handler entry (missing
// ones written with their defaults), and its status writers. Every tree
// write is a task on the engine's serializer; once that is gone, writes are
// dropped.

#include <cstdint>
#include <memory>
#include <string>

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/time/time.hpp"
#include "plexo_video_core/feedback_provider.hpp"
#include "plexo_video_core/video_task.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::plexo_video_util {

class plexo_video_settings {
public:
    virtual std::string hostname() const = 0;
    virtual std::string port() const = 0;
    virtual bool use_tc() const = 0;
    virtual kerrow::timedelta preload() const = 0;
    virtual void set_connected(bool connected) = 0;
    virtual void set_status(std::string status) = 0;
    virtual ~plexo_video_settings() = default;
};

// Posts named tasks on a serializer it holds weakly.
class status_task_poster {
public:
    status_task_poster(kerrow::weak_task_serializer serializer, std::string description)
        : serializer(std::move(serializer)), description(std::move(description)) {}
    // acquire_entry(entry path), then the field entry below it, then its text.
    void set_channel_field(trevo::node const& base, std::string const& entry_path, std::string const& field,
                           std::string const& text) const;
    bool post(kerrow::task_function task) const;
    bool post(kerrow::task_function task, std::string const& name) const;

private:
    kerrow::weak_task_serializer serializer;
    std::string description;
};

// Task "Update handler attribute NAME=\"VALUE\"." setting the attribute.
void update_handler_attribute(kerrow::weak_task_serializer const& serializer, trevo::node const& node,
                              std::string const& name, std::string const& value);
void set_handler_connected(kerrow::weak_task_serializer const& serializer, trevo::node const& node, bool connected);
void set_handler_status(kerrow::weak_task_serializer const& serializer, trevo::node const& node,
                        std::string const& text);
// The child element's plain text; empty when missing. No default, no log.
std::string read_handler_child_text(trevo::node const& handler, std::string const& child);

class plexo_video_settings_impl : public plexo_video_settings {
public:
    // Reads (and creates) every setting now; call under the document lock.
    plexo_video_settings_impl(kerrow::weak_task_serializer serializer, trevo::node handler,
                              kerrow::logger_ptr logger);

    std::string hostname() const override { return hostname_; }
    std::string port() const override { return port_.empty() ? "6100" : port_; }
    bool use_tc() const override { return use_tc_; }
    kerrow::timedelta preload() const override { return preload_; }
    void set_connected(bool connected) override;
    void set_status(std::string status) override;

    virtual std::string layer() const { return layer_; }
    virtual bool fullscreen() const { return fullscreen_; }
    virtual std::string fullscreen_scene() const { return fullscreen_scene_; }
    virtual std::int32_t api_version() const { return api_version_; }
    virtual bool use_transitions() const { return use_transitions_; }
    virtual std::int32_t clip_channel() const { return clip_channel_; }
    virtual std::int32_t alternate_clip_channel() const { return alternate_clip_channel_; }
    virtual std::uint32_t timecode_index() const { return timecode_index_; }
    virtual bool uses_clip_status() const { return true; }
    // A new provider each call, over the handler node's deckstatus provider.
    virtual std::shared_ptr<plexo_video_feedback_provider> clip_status_provider();
    virtual void set_description(std::int32_t channel, std::string text);
    virtual void set_pending_description(std::int32_t channel, std::string text);
    virtual void set_element_path(std::int32_t channel, std::string text);
    virtual void set_pending_element_path(std::int32_t channel, std::string text);
    virtual void set_clipname(std::int32_t channel, std::string text);
    virtual void set_active_channel(std::int32_t channel);
    virtual void set_channel_status(std::int32_t channel, std::string text);
    virtual void set_framerate(std::int32_t channel, std::string text);
    virtual void set_end(std::int32_t channel, std::string text);
    virtual void set_fallback_end(std::int32_t channel, std::string text);
    virtual void set_location(std::int32_t channel, std::string text);

    // "/state/video_playout/<handler entry>/channels/<n>".
    std::string channel_status_path(std::int32_t channel) const;

private:
    void post_channel_field(std::int32_t channel, std::string const& field, std::string text);

    trevo::node handler;
    status_task_poster status_poster;
    kerrow::weak_task_serializer serializer;
    kerrow::logger_ptr logger;
    std::string layer_;
    std::string fullscreen_scene_;
    std::int32_t api_version_ = 0;
    bool use_transitions_ = false;
    bool fullscreen_ = true;
    std::int32_t clip_channel_ = 1;
    std::int32_t alternate_clip_channel_ = 2;
    std::string hostname_;
    std::string port_;
    bool use_tc_ = false;
    kerrow::timedelta preload_ = kerrow::timedelta::seconds(2);
    std::uint32_t timecode_index_ = 0;
    bool foreign_provider_logged = false;
};

// use_tc and a task with a frame-accurate timecode.
bool needs_timecode_trigger(plexo_video_settings const& settings, plexo_video_task const& task);

} // namespace tollary::plugin::plexo_video_util
