#pragma once

// What a message line of the Intelligent Interface does: the unit filter
// of lower-case commands, the dispatch of M, U, V, W and Y with their
// replies, and the error report (log line and `status` of the handler
// entry). One per handler; everything runs where the tree may be touched
// (the serial link's processing under the document lock, or the engine).

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "kerrow/log/repeat_limiter.hpp"
#include "kerrow/time/clock.hpp"
#include "sequencer/item.hpp"
#include "sequencer/moment_timer.hpp"
#include "smartport_core/keyboard_emulator.hpp"
#include "smartport_core/messages.hpp"
#include "trevo/document.hpp"

namespace tollary::plugin {
class element_collection;
class graphic_element;
} // namespace tollary::plugin

namespace tollary::plugin::smartport {

class command_processor {
public:
    // `handler`: a context item of the handler entry. Reads "verbose" and
    // "templates_lookup".
    command_processor(schedule::item handler, std::shared_ptr<schedule::moment_timer const> timer);
    command_processor(command_processor const&) = delete;
    command_processor& operator=(command_processor const&) = delete;

    // The command character (a lower-case one as upper case when its unit
    // field is the handler's "unit"), or 0 for a message to another unit.
    // message_error "Command too short", "Expected '\' to follow command
    // character.".
    char read_command_character(message_reader& reader);
    // Runs the command; its reply (empty for none). Clears
    // reply_suppressed first.
    std::string dispatch(char command, message_reader& reader);

    // The error, ", Command was: " and the escaped line, to report_error.
    void report_message_error(message_error const& e, std::string_view line);
    void report_line_error(std::exception const& e, std::string_view line);
    // "smartport: <text>\n" at level 20 and the status "error: <text>".
    // The status is set every time; the log line goes out at most once a
    // second (on the engine's monotonic clock), and the next one that goes
    // out counts those held back, so a controller cannot flood the log.
    void report_error(std::string const& text);
    // A run of unrecognized bytes, as report_error does it ("skipped
    // unrecognized data '...'."; the first 64 bytes shown escaped, then
    // "..." and the count), held back apart from the other errors; the next
    // line that goes out counts the bytes held back.
    void report_skipped(std::string_view bytes);
    void set_status(std::string const& text);

    // M: the show directory. Empty reply when it exists; "40B2\r\n" (and
    // reply_suppressed set) when not.
    std::string set_directory_command(std::string name);

    // W: an element written from a template.
    void write_element(message_reader& reader);
    // U: one field of an element.
    void update_field(message_reader& reader);
    // V\5\3 and V\6\1: framebuffer preparation and trigger.
    std::string framebuffer_query(message_reader& reader);
    // The setting "set_default_callup": "callup" takes the page, "template"
    // the template as the keyboard's numpad (a lexical cast).
    void set_default_callup(std::string const& page, std::string const& template_name);
    bool template_exists(std::string const& folder, std::string const& name) const;
    // The first folder of templates_lookup that holds the template, with
    // the template's name; empty for none.
    std::string find_template_in_lookup(std::string const& name) const;
    trevo::node find_template_in_collection(element_collection& collection, std::string const& name) const;
    // A new element of the template, named page, added to the collection;
    // null when the collection does not give it back as a graphic element.
    std::shared_ptr<graphic_element> create_element_from_template(trevo::document const& doc,
                                                                  std::shared_ptr<element_collection> const& collection,
                                                                  std::string const& page,
                                                                  std::string const& template_path);

    kerrow::logger_ptr const& logger() const noexcept { return logger_; }
    bool verbose() const noexcept { return verbose_; }
    bool reply_suppressed() const noexcept { return reply_suppressed_; }
    std::vector<std::string> const& templates_lookup() const noexcept { return templates_lookup_; }
    schedule::item const& handler_item() const noexcept { return handler_item_; }
    trevo::node settings() const { return handler_item_.element(); }
    keyboard_emulator& keyboard() noexcept { return keyboard_; }

private:
    void log(int level, std::string const& text) const;

    kerrow::logger_ptr logger_;
    bool verbose_ = false;
    bool reply_suppressed_ = false;
    std::vector<std::string> templates_lookup_;
    schedule::item handler_item_;
    std::shared_ptr<kerrow::clock> clock_;
    kerrow::repeat_limiter errors_{kerrow::timedelta::seconds(1)};
    kerrow::repeat_limiter skipped_{kerrow::timedelta::seconds(1)};
    std::size_t skipped_held_ = 0; // bytes whose lines were held back
    keyboard_emulator keyboard_;
};

} // namespace tollary::plugin::smartport
