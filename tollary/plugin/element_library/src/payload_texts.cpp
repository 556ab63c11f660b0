/*
 * Prepares, once per payload, the text of each field and the description part made from it, both
 * kept in fields_ under the joined field path. The two lookups then hand out pointers into that
 * map instead of working the values out again, so a pointer is good only while this object lives.
 * A null answer means nothing prepared fits the request.
 */
#include "element_library/payload_texts.hpp"

#include <string_view>

#include "element_library/auto_description.hpp"
#include "element_library/field_writers.hpp"

namespace tollary::plugin {

payload_texts::payload_texts(morflib::payload const& payload, std::shared_ptr<kerrow::logger_base> const& logger) {
    for (element_builder::field_path_iterator it(payload); !it.done(); it.next()) {
        std::string text = element_builder::text_to_write(it.field(), std::string(), logger);
        // Made before the next line moves text away. A later field with the same joined path
        // replaces the earlier entry.
        std::string part = plugin::description_part(text);
        fields_[element_builder::join_field_path(it.path())] = {std::move(text), std::move(part)};
    }
}

std::string const* payload_texts::field_text(std::string const& key, std::string const& media_kind) const {
    if (media_kind == "video") return nullptr;
    auto const found = fields_.find(key);
    return found == fields_.end() ? nullptr : &found->second.text;
}

std::string const* payload_texts::description_part(std::string const& key, trevo::node_impl const& entry) const {
    auto const found = fields_.find(key);
    if (found == fields_.end()) return nullptr;
    // update_auto_description reads the entry's text children when the
    // first child is one; they are compared in place.
    trevo::node_impl const* const first = entry.first_child();
    if (!first || first->type() != trevo::node_types::text_node) return nullptr;
    std::string_view const text = found->second.text;
    // Offset of the text matched so far. For "abcd", children "ab" and "cd" take it through 2 to 4
    // and the part is returned; "ab" alone stops at 2 and gives null.
    std::size_t at = 0;
    for (trevo::node_impl const* c = first; c; c = c->next_sibling()) {
        if (c->type() != trevo::node_types::text_node) continue;
        std::string const& value = c->text_value();
        // at never passes text.size(), so the subtraction cannot wrap and compare cannot throw for
        // its position.
        if (value.size() > text.size() - at || text.compare(at, value.size(), value) != 0) return nullptr;
        at += value.size();
    }
    return at == text.size() ? &found->second.part : nullptr;
}

} // namespace tollary::plugin
