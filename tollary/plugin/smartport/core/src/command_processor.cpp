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

kerrow::logger_ptr keys_logger(kerrow::logger_ptr const& logger) {
    return logger ? logger->create_sublogger("keys", -1) : kerrow::logger_ptr();
}

std::vector<std::string> read_templates_lookup(trevo::node const& settings) {
    std::vector<std::string> folders;
    trevo::node const lookup = tu::find_child_element(settings, "templates_lookup");
    if (!lookup) return folders;
    for (trevo::node_impl* c = lookup->first_child(); c; c = c->next_sibling())
        if (c->type() == trevo::node_types::element_node) folders.push_back(tu::simple_flatten(trevo::node(c)));
    return folders;
}

} // namespace

command_processor::command_processor(schedule::item handler, std::shared_ptr<schedule::moment_timer const> timer)
    : logger_(handler_logger(handler)),
      verbose_(read_setting(handler, "verbose", "no") != "no"),
      templates_lookup_(read_templates_lookup(handler.element())),
      handler_item_(std::move(handler)),
      keyboard_(&handler_item_, std::move(timer), keys_logger(logger_)) {}

void command_processor::log(int level, std::string const& text) const {
    if (logger_) logger_->log(level, text);
}

char command_processor::read_command_character(message_reader& reader) {
    char const* const begin = reader.begin();
    if (reader.params_end() - begin < 2) throw message_error("Command too short");
    if (begin[1] != '\\') throw message_error("Expected '\\' to follow command character.");
    reader.set_cursor(begin + 2);
    char const command = begin[0];
    if (command < 'a' || command > 'z') return command;
    std::string const unit = reader.next_field();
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
    log(20, "smartport: " + text + "\n");
    set_status("error: " + text);
}

void command_processor::set_status(std::string const& text) {
    if (trevo::node const settings = handler_item_.element()) settings->set_attribute("status", text);
}

std::string command_processor::set_directory_command(std::string name) {
    log(85, "Raw directory string: " + name + "\n");
    if (!name.empty() && name.back() == '/') name.pop_back();
    if (name.empty()) name = "C";
    log(50, "Set Directory: " + name + "\n");
    std::string const folder = keyboard_.element_folder(name);
    if (!folder.empty()) {
        trevo::node const s = settings();
        schedule::set_string(s, "directory", name);
        schedule::set_string(s, "path", folder);
        set_status("good: directory " + name);
        return std::string();
    }
    report_error("The directory: '/directory/shows/" + name + "' does not exist.");
    reply_suppressed_ = true;
    return "40B2\r\n";
}

} // namespace tollary::plugin::smartport
