/*
 * Turns text into queued engine commands and converts command text from UTF-8 to Latin-1.
 * Directive and scene-creation text is trimmed, and dropped if blank, before it joins its list in
 * plexo_directives. Control values take the same route while they fit the size limit; longer ones
 * are split, and the pieces are appended untrimmed. List order is the order in which the calls
 * were made.
 */
#include "plexo/commands.hpp"

#include "plexo/directives.hpp"

#include "kerrow/core/unique_id.hpp"
#include "kerrow/core/utf8.hpp"
#include "kerrow/protocols/control_chunks.hpp"

namespace tollary::plugin {

// Blanks inside the text stay: for "  A B\n" first is 2 and last is 4, so three characters, "A B",
// are kept.
std::string trim_command(std::string const& text) {
    static char const* const blanks = " \t\n\r";
    auto const first = text.find_first_not_of(blanks);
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
    if (!trimmed.empty())
        append_command(list, trimmed, std::move(handler));
}

void add_directive(plexo_directives& d, std::string const& text, answer_handler handler) {
    add_command(d.commands, text, std::move(handler));
}

void add_scene_creation(plexo_directives& d, std::string const& text) { add_command(d.scene_creation_commands, text, {}); }

void add_control_value(std::string const& prefix, std::string const& value, plexo_directives& d,
                       answer_handler handler) {
    // The limit is compared with the value alone, in bytes, without the prefix; a value of exactly
    // the limit still goes out whole.
    if (value.size() <= max_control_value_size) {
        add_directive(d, prefix + value, std::move(handler));
        return;
    }
    // One id for the whole process: the engine tells chunk sets apart by
    // their order on the connection.
    static std::string const chunk_id = kerrow::create_unique_id();
    std::vector<std::string> texts;
    kerrow::plexocmd::split_control_command_into_chunks(prefix, chunk_id, value, texts, max_control_value_size);
    // Chunks bypass the trimming in add_command because a blank at a chunk's edge belongs to the
    // value. With three chunks only k = 2 gets the handler, so it is attached once, to the last
    // piece.
    for (std::size_t k = 0; k < texts.size(); ++k)
        append_command(d.commands, texts[k], k + 1 == texts.size() ? handler : answer_handler());
}

void add_control_object_command(std::string const& path_prefix, std::string const& tree_object,
                                std::string const& value, plexo_directives& d, answer_handler handler) {
    add_control_value(path_prefix + "*TREE*" + tree_object + "*FUNCTION*ControlObject*in SET ", value, d,
                      std::move(handler));
}

std::shared_ptr<presets_command const> as_presets(std::shared_ptr<plexo_command> const& c) {
    if (auto p = std::dynamic_pointer_cast<presets_command const>(c))
        return p;
    auto const w = std::dynamic_pointer_cast<plexocmd::utf8_to_latin1_command_wrapper const>(c);
    if (!w)
        return nullptr;
    auto const p = std::dynamic_pointer_cast<presets_command const>(w->wrapped());
    if (!p)
        return nullptr;
    // A wrapped presets command is rebuilt with converted target and value, and it carries the
    // wrapper's handler, not that of the inner command.
    return std::make_shared<presets_command>(plexocmd::utf8_to_latin1(p->target), plexocmd::utf8_to_latin1(p->value),
                                             w->handler());
}

namespace plexocmd {

std::string utf8_to_latin1(std::string const& text) {
    std::size_t const count = kerrow::utf8_length(text.data(), text.data() + text.size());
    if (count == 0)
        return std::string();
    // Latin-1 needs one byte per character, so the buffer is sized by characters: "é" is two bytes
    // in UTF-8 and one here.
    std::string out(count, '\0');
    kerrow::utf8_to_latin1(text.data(), text.data() + text.size(), out.data(), out.data() + out.size(), '?');
    return out;
}

} // namespace plexocmd

} // namespace tollary::plugin
