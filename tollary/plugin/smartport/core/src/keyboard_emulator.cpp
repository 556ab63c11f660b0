// The handler's keyboard emulator: where show directories are, the
// profile an element command runs under, and the command run through the
// element library's command dispatcher.

#include "smartport_core/keyboard_emulator.hpp"

#include "element_library/command_dispatcher.hpp"
#include "element_library/element_collection.hpp"
#include "element_library/element_collection_builder.hpp"
#include "element_library/errors.hpp"
#include "element_library/handler_collection.hpp"
#include "sequencer/sequencer.hpp"
#include "sequencer/text_access.hpp"
#include "smartport_core/messages.hpp"
#include "smartport_core/show_directory.hpp"
#include "smartport_core/smartport_command_map.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::smartport {

namespace tu = trevo::treeutil;

namespace {

// Compared as exact text with the "base" setting: this value switches show and element folders to
// the plain layout built by data_cg_folder.
char const* const data_cg = "/data/cg";

} // namespace

// The handler is kept as a bare pointer and read again for settings and commands, so the item must
// outlive the emulator.
keyboard_emulator::keyboard_emulator(schedule::item const* handler, std::shared_ptr<schedule::moment_timer const> timer,
                                     kerrow::logger_ptr trace, std::shared_ptr<kerrow::clock> monotonic)
    : keyboard_emulator_base(std::move(trace)), handler_(handler), timer_(std::move(timer)),
      monotonic_(std::move(monotonic)) {}

// Looked up at each call, so a changed setting counts from the next command on. An empty setting
// gives the default too.
std::string keyboard_emulator::base_folder() { return read_setting(*handler_, "base", "/storage/shows"); }

// Here both layouts meet: under /data/cg the folder is built from the directory alone, under
// another base it comes from the show's name and the handler's settings.
std::string keyboard_emulator::show_folder(std::string const& directory) {
    std::string const base = base_folder();
    if (base == data_cg) return data_cg_folder(directory);
    return show_path_of_name(handler_->element(), directory);
}

// Under /data/cg this equals show_folder; under other bases the elements have a folder rule of
// their own.
std::string keyboard_emulator::element_folder(std::string const& directory) {
    std::string const base = base_folder();
    if (base == data_cg) return data_cg_folder(directory);
    return element_folder_of_name(handler_->element(), directory);
}

// A directory that yields no step gives an empty path instead of "/data/cg/", and execute takes an
// empty path as "no folder".
std::string keyboard_emulator::data_cg_folder(std::string const& directory) {
    std::string const step = directory_step(directory);
    return step.empty() ? std::string() : std::string(data_cg) + "/" + step;
}

std::string keyboard_emulator::lookup_setting(std::string const& name, std::string const& default_text) {
    return read_setting(*handler_, name, default_text);
}

// Called when a typed directory is completed; it mirrors the directory into the handler's tree,
// while the emulator works from its own copy.
void keyboard_emulator::set_directory(std::string const& directory) {
    schedule::set_string(handler_->element(), "/state/directory", directory);
}

// The status attribute is set for each error, but the log line passes through a limiter under the
// key "error". Those held back are counted in the next line let through, as in "... (4 more errors
// since the last report)".
void keyboard_emulator::report_status(std::string const& text) {
    if (trevo::node const settings = handler_->element())
        settings->set_attribute("status", "error: " + shown_text(text));
    std::uint64_t held_back = 0;
    if (!reports_.admit("error", monotonic_->monotonic(), held_back)) return;
    // Line ends go first so that the count is appended to the same line.
    std::string line = text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    if (held_back > 0) line += " (" + std::to_string(held_back) + " more errors since the last report)";
    keyboard_emulator_base::report_status(line);
}

// Settles the profile in steps: "profile_path" becomes the context's "profile" variable and ends
// the search; an absolute "profile" that exists is accepted without setting a variable here; a
// relative or missing one falls through to the legacy folders. With neither setting the command
// still runs, just without a profile.
void keyboard_emulator::apply_profile(schedule::item const& context) {
    std::string const profile_path = schedule::get_string(*handler_, "profile_path");
    if (!profile_path.empty()) {
        context.set_variable("profile", profile_path);
        return;
    }
    std::string const profile = schedule::get_string(*handler_, "profile");
    if (profile.empty()) {
        trace(30, "No profile defined.");
        return;
    }
    if (profile.front() == '/') {
        if (tu::get_entry(handler_->element(), profile)) return;
        trace(30, "No profile found at \"" + profile + "\".\n");
    } else {
        trace(30, "Active profile should be defined with an absolute path\nusing the profile_path configuration.\n"
                  "Found relative profile path \"" +
                      profile + "\".\n");
    }
    legacy_profile(context);
}

// Looks for a preview and a program instance under two older folders. Each entry found replaces
// both nodes together, so a preview from one folder is not paired with a program from the other.
void keyboard_emulator::legacy_profile(schedule::item const& context) {
    trevo::node preview, program;
    auto const look_in = [&](std::string const& base) {
        std::string const profile = schedule::get_string(*handler_, "profile");
        if (profile.empty()) return;
        trevo::node const entry = tu::get_entry(handler_->element(), base + profile);
        if (!entry) return;
        trace(30, "Profile entry found at legacy location \"" + tu::path(entry) + "\".\n");
        preview = tu::find_child_element(entry, "plexo_preview");
        program = tu::find_child_element(entry, "plexo_program");
    };
    // The profile name is appended directly, hence the closing slash: "main" becomes
    // "/config/profiles/main". The second folder is tried if the first lacks either node.
    look_in("/config/profiles/");
    if (!preview || !program) look_in("/config/cg/frontend/channelcontrol/");
    if (!preview || !program) {
        trace(30, "No legacy profile entries with valid plexo instance settings found.\n");
        return;
    }
    std::string const preview_text = tu::simple_flatten(preview);
    std::string const program_text = tu::simple_flatten(program);
    trace(30, "Using plexo instances found in legacy profile structure.\nPreview: " + preview_text +
                  "\nProgram: " + program_text + "\n");
    if (!preview_text.empty()) context.set_variable("plexo_preview", preview_text);
    if (!program_text.empty()) context.set_variable("plexo_program", program_text);
}

// Runs one command on one element: finds the collection of the current directory, prepares the
// context and dispatches. Failures of the element library become a status here and do not reach
// the caller, so execute_and_reset still clears the pad after them.
void keyboard_emulator::execute(std::string const& command, std::string const& element_path) {
    trevo::node const settings = handler_->element();
    std::string const folder = show_folder(directory());
    trevo::node const folder_node = folder.empty() ? trevo::node() : tu::get_entry(settings, folder);
    std::string const profile_path = tu::simple_flatten(tu::find_child_element(settings, "profile_path"));
    // A context of its own for each command, so that the variables of one
    // command never reach the next.
    schedule::sequencer const engine = handler_->get_sequencer();
    schedule::item const context = engine ? engine.create_context(settings) : *handler_;
    apply_profile(context);
    context.set_variable("__protocol_transport_label__", "Intelligent Interface");
    try {
        auto const commands = std::make_shared<smartport_command_map>(*handler_);
        element_collection_builder builder(trace_logger());
        builder.set_command_map(commands);
        // Without a folder for the current directory the handler's own elements serve as the
        // collection.
        std::shared_ptr<element_collection> const collection =
            folder_node ? builder.build(folder_node) : create_handler_element_collection(settings, commands, trace_logger());
        // Just the last step names the element: "/storage/shows/news/100" is dispatched as "100",
        // within the collection chosen above. An empty path, as when no element is current yet,
        // has no slash and is refused.
        auto const slash = element_path.rfind('/');
        if (slash == std::string::npos) throw message_error("Tried to execute invalid element: " + element_path);
        command_dispatcher const dispatcher(settings, collection);
        dispatcher.dispatch(run_context{context, profile_path}, element_path.substr(slash + 1), command,
                            timer_->now());
        // Reached after a dispatch that did not throw, so it also replaces the error left by an
        // earlier command.
        if (settings) settings->set_attribute("status", "good");
    } catch (element_collection_error const& e) {
        report_status(e.what());
    }
}

} // namespace tollary::plugin::smartport
