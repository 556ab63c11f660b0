#include "stored_entry.hpp"

#include "element_library/element_builder.hpp"
#include "kerrow/xml/escape.hpp"
#include "shapewright/task_error.hpp"
#include "trevo/entry_names.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::plugin::shapewright {

namespace tu = trevo::treeutil;

std::string stored_entry_name(std::string const& text) {
    std::string name = element_builder::entry_name_of_identifier(text);
    trevo::repair_utf8(name);
    return name;
}

std::string xml_text(std::string const& text) { return kerrow::xml_escape_text(text); }

std::string value_line(int indent, std::string const& name, std::string const& value) {
    return std::string(static_cast<std::size_t>(indent), ' ') + "<entry name=\"" + xml_text(name) + "\">" +
           xml_text(value) + "</entry>\n";
}

trevo::node parse_element(trevo::document const& doc, std::string const& xml) {
    trevo::node n = tu::xml_to_element(doc, xml);
    if (!n) throw task_error("XML parsing failed: the tree could not read the element it was given.");
    return n;
}

void keep_exact_values(trevo::node const& parent,
                       std::vector<std::pair<std::string, std::string>> const& values) {
    for (auto const& [name, value] : values) {
        if (value.empty()) continue;
        trevo::node const entry = tu::find_child_element(parent, stored_entry_name(name));
        if (entry && tu::simple_flatten(entry) != value) tu::set_simple_text(entry, value);
    }
}

void replace_in_place(trevo::node const& container, trevo::node const& fresh) {
    trevo::node const old = tu::find_child_element(container, fresh->get_entry_name());
    if (!old) {
        container->insert_before(fresh, trevo::node());
        return;
    }
    trevo::node const next(old->next_sibling());
    container->remove_child(old);
    container->insert_before(fresh, next);
}

} // namespace tollary::plugin::shapewright
