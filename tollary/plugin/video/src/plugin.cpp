// The plug-in "video": a video element's item is given its channel (from
// the item's context, the element and the profile's program/video and
// preview/video entries), an as-run line through /logic/element/as_run_log
// and the playout logic /logic/video/run as child items; its run counts
// the command on the playlist entry. The actor keeps no state: every
// decision is an item variable the logic reads.

#include <memory>
#include <string>

#include "cuecard/command_receiver.hpp"
#include "element_library/environment_group.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

namespace {
constexpr char const* run_logic_path = "/logic/video/run";
constexpr char const* as_run_logic_path = "/logic/element/as_run_log";
} // namespace

class video : public schedule::actor_impl {
public:
    video(schedule::sequencer const& engine, trevo::node const& settings)
        : actor_impl(settings), logger_(engine.get_logger(settings)), engine_(engine) {}

    // Settles command, channel and passes as item variables, then schedules the as-run line ahead
    // of the playout, and last moves the item to the run queue. Without an element, a profile or
    // the playout logic it returns before scheduling anything.
    void pre(schedule::item i) override {
        trevo::node const element = i.element();
        if (!element) return;
        std::string const profile = i.variable("profile");
        if (profile.empty()) {
            log(20, "Profile missing in context.\n");
            return;
        }
        std::string command = i.variable("command");
        if (command.empty()) {
            // The default is written back to the item, so the logic sees the same command that is
            // used here.
            command = "take";
            i.set_variable("command", command);
        }

        // A read goes to the preview channel whatever the item or element says. For other commands
        // the item's own channel wins over the element's attribute. The result may still be empty;
        // set_video_instance then fills it.
        std::string channel = i.variable("channel");
        if (command == "read") {
            log(95, "Read command received, will use video_preview.\n");
            channel = "video_preview";
        } else if (channel.empty()) {
            channel = element->get_attribute("channel");
        }
        i.set_variable("channel", channel);
        log(95, "Channel context: " + channel + ".\n");

        set_video_instance(i, element, command, profile);
        log(95, "Video context after set_video_instance: " + i.variable("channel") + ".\n");

        trevo::node const logic = trevo::treeutil::get_entry(element, run_logic_path);
        if (!logic) {
            log(20, "Command (" + command + ") logic at " + run_logic_path + " not found\n");
            return;
        }
        // A value already on the item takes precedence over the element's attribute.
        if (i.variable("passes").empty()) i.set_variable("passes", element->get_attribute("passes"));

        schedule::item playout(i, logic);
        i.set_variable("element", trevo::treeutil::path(element));
        write_as_run(i, element, command);
        playout.schedule();
        i.move_to_run_queue();
    }

    // Reached by way of the move to the run queue in pre; the playout itself was scheduled there
    // as a separate item.
    void run(schedule::item i) override { cuecard::notify_command_receiver(i); }

    void post(schedule::item) override {}

private:
    // Turns a channel name into the one the profile maps it to. For a take with no channel, the
    // variable `video_program` is used if set, for example "A" gives "A"; otherwise the literal
    // name "video_program" goes into the lookup. A read coming from pre already carries
    // "video_preview", so it skips that step.
    static void set_video_instance(schedule::item& i, trevo::node const& element, std::string const& command,
                                   std::string const& profile) {
        std::string channel = i.variable("channel");
        if (channel.empty()) {
            std::string const name = command == "read" ? "video_preview" : "video_program";
            std::string const given = i.variable(name);
            channel = !given.empty() ? given : name;
            i.set_variable("channel", channel);
        }
        trevo::node const profile_entry = trevo::treeutil::get_entry(element, profile);
        std::string const mapped = program_preview_channel_path(profile_entry, channel, "video");
        // An empty result means the profile has no mapping, and the channel stays as it was.
        if (!mapped.empty() && mapped != channel) i.set_variable("channel", mapped);
    }

    // The as-run line is optional: with no logic node for it, or with `silent_video_element` set
    // to "yes", it is left out and the playout goes on regardless. A take of an element at /s/a is
    // reported as "Running: take on /s/a".
    void write_as_run(schedule::item const& i, trevo::node const& element, std::string const& command) const {
        trevo::node const logic = trevo::treeutil::get_entry(element, as_run_logic_path);
        if (!logic || command.empty() || i.variable("silent_video_element") == "yes") return;
        schedule::item line(i, logic);
        line.set_variable("message", "Running: " + command + " on " + trevo::treeutil::path(element));
        line.set_variable("as_run_log_type", "video");
        line.schedule();
    }

    // Accepts a null logger. The text is passed on unchanged, so callers end it with their own
    // newline.
    void log(int level, std::string const& text) const {
        if (logger_) logger_->log(level, text);
    }

    std::shared_ptr<kerrow::logger_base> logger_;
    schedule::sequencer engine_;
};

namespace {
plugin_definition const definition = plugin_definition()
                                         .actor("video", make_actor_handler<video>("video"))
                                         .handler("video", "video")
                                         .initialize_actor("video", "video");
} // namespace

} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
