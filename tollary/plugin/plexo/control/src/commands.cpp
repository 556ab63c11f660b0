/*
 * Puts command texts on the lists of a directives object and converts text to Latin-1. The add
 * functions trim first and drop blank text, while append_command keeps the text exactly as given.
 */
#include "plexo/commands.hpp"

#include "plexo/directives.hpp"

#include "kerrow/core/utf8.hpp"

namespace tollary::plugin {

std::string trim_command(std::string const& text) {
    static char const* const blanks = " \t\n\r";
    auto const first = text.find_first_not_of(blanks);
    // Blank text has to leave here, since substr throws when it starts at npos.
    if (first == std::string::npos)
        return std::string();
    auto const last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

void append_command(command_list& list, std::string const& text, answer_handler handler) {
    list.push_back(std::make_shared<standard_command>(text, std::move(handler)));
}

void add_command(command_list& list, std::string const& text, answer_handler handler) {
    std::string const trimmed = trim_command(text);
    // Callers may pass an empty text to mean no command; its answer handler is then dropped too.
    if (!trimmed.empty())
        append_command(list, trimmed, std::move(handler));
}

void add_directive(plexo_directives& d, std::string const& text, answer_handler handler) {
    add_command(d.commands, text, std::move(handler));
}

void add_scene_creation(plexo_directives& d, std::string const& text) { add_command(d.scene_creation_commands, text, {}); }

namespace plexocmd {

std::string utf8_to_latin1(std::string const& text) {
    // Counts characters, not bytes, because Latin-1 takes one byte for each: a two-byte é needs
    // one.
    std::size_t const count = kerrow::utf8_length(text.data(), text.data() + text.size());
    if (count == 0)
        return std::string();
    std::string out(count, '\0');
    kerrow::utf8_to_latin1(text.data(), text.data() + text.size(), out.data(), out.data() + out.size(), '?');
    return out;
}

} // namespace plexocmd

} // namespace tollary::plugin
