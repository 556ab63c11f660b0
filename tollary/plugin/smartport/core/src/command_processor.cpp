/*
 * Checks whom a message line addresses, runs its command and turns failures into a status
 * attribute and rate-limited log lines. A caller takes the command character first, which also
 * moves the cursor to the parameters, then passes a non-zero result to dispatch with the same
 * reader. Malformed input leaves as message_error, for the caller to hand back with the line to be
 * reported. The suppression flag belongs to the latest dispatch and must be read before the next
 * one.
 */
#include "smartport_core/command_processor.hpp"

#include "sequencer/sequencer.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::smartport {

namespace tu = trevo::treeutil;

namespace {

kerrow::logger_ptr handler_logger(schedule::item const& handler) {
    schedule::sequencer const engine = handler.get_sequencer();
    if (engine) return engine.get_logger(handler.element());
    return kerrow::get_logger_context();
}

// The engine's monotonic reading (a manual clock in tests).
std::shared_ptr<kerrow::clock> monotonic_clock(std::shared_ptr<schedule::moment_timer const> const& timer) {
    // Without a timer, or with a base timer that is no kerrow::clock, the limits on error lines
    // run on the system clock.
    auto clock = timer ? std::dynamic_pointer_cast<kerrow::clock>(timer->base_timer()) : nullptr;
    return clock ? clock : kerrow::get_system_clock();
}

kerrow::logger_ptr keys_logger(kerrow::logger_ptr const& logger) {
    return logger ? logger->create_sublogger("keys", -1) : kerrow::logger_ptr();
}

std::vector<std::string> read_templates_lookup(trevo::node const& settings) {
    std::vector<std::string> folders;
    trevo::node const lookup = tu::find_child_element(settings, "templates_lookup");
    if (!lookup) return folders;
    // Document order is kept, since a lookup takes the first folder that holds the template.
    for (trevo::node_impl* c = lookup->first_child(); c; c = c->next_sibling())
        if (c->type() == trevo::node_types::element_node) folders.push_back(tu::simple_flatten(trevo::node(c)));
    return folders;
}

} // namespace

// The settings are read from the parameter before it is moved into handler_item_. The keyboard
// keeps a pointer to that member, so handler_item_ must stay declared before keyboard_.
command_processor::command_processor(schedule::item handler, std::shared_ptr<schedule::moment_timer const> timer)
    : logger_(handler_logger(handler)),
      verbose_(read_setting(handler, "verbose", "no") != "no"),
      templates_lookup_(read_templates_lookup(handler.element())),
      handler_item_(std::move(handler)),
      clock_(monotonic_clock(timer)),
      keyboard_(&handler_item_, timer, keys_logger(logger_), clock_) {}

void command_processor::log(int level, std::string const& text) const {
    if (logger_) logger_->log(level, text);
}

char command_processor::read_command_character(message_reader& reader) {
    char const* const begin = reader.begin();
    // A bare command such as M followed by the final pair has params_end at begin + 1, a length of
    // 1, and is refused here; this also guards the read of begin[1].
    if (reader.params_end() - begin < 2) throw message_error("Command too short");
    if (begin[1] != '\\') throw message_error("Expected '\\' to follow command character.");
    reader.set_cursor(begin + 2);
    char const command = begin[0];
    if (command < 'a' || command > 'z') return command;
    std::string const unit = reader.next_field();
    // The unit itself is the default: a missing setting is created with the first unit addressed,
    // and an empty one matches every unit. The comparison is textual, so "01" is not "1".
    if (unit != read_setting(handler_item_, "unit", unit)) return 0;
    return static_cast<char>(command - 32);
}

std::string command_processor::dispatch(char command, message_reader& reader) {
    reply_suppressed_ = false;
    switch (command) {
    case 'M': return set_directory_command(reader.next_field());
    case 'U': update_field(reader); return std::string();
    case 'V': return framebuffer_query(reader);
    case 'W': write_element(reader); return std::string();
    case 'Y':
        // Clears the number and name left from earlier keys; the keys are then fed as raw bytes,
        // not decoded as a field.
        keyboard_.set_callup(0);
        keyboard_.feed(std::string_view(reader.cursor(), static_cast<std::size_t>(reader.params_end() - reader.cursor())));
        return std::string();
    default: break;
    }
    throw message_error(std::string("Unknown command '") + command + "'");
}

void command_processor::report_message_error(message_error const& e, std::string_view line) {
    report_line_error(e, line);
}

void command_processor::report_line_error(std::exception const& e, std::string_view line) {
    report_error(std::string(e.what()) + ", Command was: " + escape_for_log(line));
}

void command_processor::report_error(std::string const& text) {
    set_status("error: " + text);
    std::uint64_t held_back = 0;
    // Of five errors within a second the first is logged; the next line admitted later ends with
    // "(4 more errors since the last report)".
    if (!errors_.admit("error", clock_->monotonic(), held_back)) return;
    std::string line = "smartport: " + text;
    if (held_back > 0) line += " (" + std::to_string(held_back) + " more errors since the last report)";
    log(20, line + "\n");
}

void command_processor::report_skipped(std::string_view bytes) {
    constexpr std::size_t shown = 64;
    std::string text = "skipped unrecognized data '" + escape_for_log(bytes.substr(0, shown)) + "'";
    if (bytes.size() > shown) text += "... (" + std::to_string(bytes.size()) + " bytes)";
    text += ".";
    set_status("error: " + text);
    std::uint64_t held_back = 0;
    if (!skipped_.admit("skipped", clock_->monotonic(), held_back)) {
        // Bytes are summed here because the limiter counts only lines: held runs of 30 and 50
        // bytes are later reported as 80.
        skipped_held_ += bytes.size();
        return;
    }
    if (skipped_held_ > 0)
        text += " (" + std::to_string(skipped_held_) + " more bytes skipped since the last report)";
    skipped_held_ = 0;
    log(20, "smartport: " + text + "\n");
}

void command_processor::set_status(std::string const& text) {
    if (trevo::node const settings = handler_item_.element()) settings->set_attribute("status", text);
}

std::string command_processor::set_directory_command(std::string name) {
    // The name is the controller's text: escaped wherever it is shown.
    log(85, "Raw directory string: " + escape_for_log(name) + "\n");
    // One final slash is dropped: "news/" becomes "news", while "/" becomes empty and so selects
    // "C".
    if (!name.empty() && name.back() == '/') name.pop_back();
    if (name.empty()) name = "C";
    log(50, "Set Directory: " + escape_for_log(name) + "\n");
    std::string const folder = keyboard_.element_folder(name);
    if (!folder.empty()) {
        trevo::node const s = settings();
        // Written only once the folder is found, so a refused name leaves the previous directory
        // and path in place.
        schedule::set_string(s, "directory", name);
        schedule::set_string(s, "path", folder);
        set_status("good: directory " + name);
        return std::string();
    }
    report_error("The directory: '/directory/shows/" + escape_for_log(name) + "' does not exist.");
    // Keeps the link from sending "*1\r\n" ahead of this reply when the message held 0x05.
    reply_suppressed_ = true;
    return "40B2\r\n";
}

} // namespace tollary::plugin::smartport
