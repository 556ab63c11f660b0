/*
 * Runs schedule items by looking up their command word in a table of functions, and writes playout
 * states to elements as the video_status attribute. An item passes through pre, which may move it
 * to the run queue, and through run, which may execute its command; in both, a predicate decides
 * between a hook before and a hook after. The constructor fills the table with cue, take and
 * pause.
 */
#include "mvcp/video_controller.hpp"

#include <iostream>

#include "plexo_video_core/clip_source.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

std::string video::get_command(schedule::item const& item) { return plexo_video_util::get_command(item); }

std::string video::clip_of_item(trevo::node const& configuration, schedule::item const& item) {
    return plexo_video_util::clip_of_item(configuration, item).name;
}

video_controller::video_controller(trevo::node handler) : schedule::actor_with_connection(std::move(handler)) {
    register_command("cue", [this](schedule::item const& i) { cue(i); });
    register_command("take", [this](schedule::item const& i) { take(i); });
    register_command("pause", [this](schedule::item const& i) { pause(i); });
}

video_controller::~video_controller() = default;

void video_controller::register_command(std::string const& word, command_function f) {
    // Registering a word again replaces its function, so the three entries made by the constructor
    // can be overridden.
    commands_[word] = std::move(f);
}

void video_controller::pre(schedule::item i) {
    on_pre(i);
    // The hooks on either side run whatever the predicate answers; a false only leaves the item
    // where it is.
    if (dispatch_in_pre(i)) i.move_to_run_queue();
    after_pre(i);
}

void video_controller::run(schedule::item i) {
    on_run(i);
    if (dispatch_in_run(i)) run_command(i);
    after_run(i);
}

void video_controller::run_command(schedule::item const& i) {
    std::string const word = video::get_command(i);
    // Sees the word before the table does. A false ends the run here, with no lookup and no
    // message about an illegal command.
    if (!handle_command(i, word)) return;
    auto const it = commands_.find(word);
    if (it == commands_.end()) {
        std::cerr << "Illegal command '" << word << "', element: '" << trevo::treeutil::path(i.element()) << "'."
                  << std::endl;
        return;
    }
    it->second(i);
}

void video_controller::set_video_status(trevo::node const& element, std::int32_t code, std::string const& message) {
    char const* word = nullptr;
    switch (code) {
    // Leaves the attribute as it was; it doesn't clear it.
    case video_status_none: return;
    case video_status_loaded: word = "loaded"; break;
    case video_status_cued: word = "cued"; break;
    case video_status_cuedr: word = "cuedr"; break;
    case video_status_playing: word = "playing"; break;
    case video_status_recording: word = "recording"; break;
    case video_status_shuttling: word = "shuttling"; break;
    case video_status_paused: word = "paused"; break;
    case video_status_stopped: word = "stopped"; break;
    // The only state that shows the message, so it builds its own value and returns before the
    // shared write below.
    case video_status_error: element->set_attribute("video_status", "ERROR: " + message); return;
    default:
        // An unknown code is only printed, and the element keeps its previous status.
        std::cerr << "Invalid status: '" << code << "', message: '" << message << "'." << std::endl;
        return;
    }
    element->set_attribute("video_status", word);
}

} // namespace tollary::plugin
