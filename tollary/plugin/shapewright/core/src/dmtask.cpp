/*
 * Reads a task's values out of its XML message and out of tagged plain text. The member functions
 * look only at the message's own attributes and direct children, and answer with an empty string,
 * list or node when something is absent. The free functions after them search text by plain string
 * matching, without parsing it as XML.
 */
#include "shapewright/dmtask.hpp"

#include <sstream>

#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/xml/xml_io.hpp"

namespace tollary::plugin::shapewright {

namespace tu = trevo::treeutil;

namespace {

bool is_element(trevo::node_impl const* n) { return n && n->type() == trevo::node_types::element_node; }

std::string text_of(trevo::node const& entry) { return tu::acquire_text(entry, std::string()); }

} // namespace

std::string dmtask::field(std::string const& name) const {
    trevo::node const entry = tu::find_child_element(message_, name);
    if (!is_element(entry.get())) return std::string();
    return text_of(entry);
}

std::string dmtask::device_name() const {
    // The instance attribute wins; device_name is read only when instance is empty.
    std::string name = message_->get_attribute("instance");
    if (name.empty()) name = message_->get_attribute("device_name");
    return name;
}

std::string dmtask::command_name() const { return message_->get_attribute("cmd"); }

std::vector<std::string> dmtask::data() const {
    std::vector<std::string> values;
    trevo::node const list = tu::find_child_element(message_, "data");
    if (!is_element(list.get())) return values;
    // Text between the elements is skipped but empty elements are kept, so an index into the
    // result counts elements. Code that reads data[1] or data[2] relies on that.
    for (trevo::node_impl* c = list->first_child(); c; c = c->next_sibling())
        if (is_element(c)) values.push_back(text_of(trevo::node(c)));
    return values;
}

trevo::node dmtask::child_with_command(std::string const& command) const {
    for (trevo::node_impl* c = message_->first_child(); c; c = c->next_sibling())
        if (is_element(c) && c->get_attribute("cmd") == command) return trevo::node(c);
    return trevo::node();
}

std::string dmtask::as_xml() const {
    std::ostringstream out;
    trevo::write_xml(message_, out);
    return out.str();
}

std::string tagged_field(std::string const& id, std::string const& text) {
    std::string const tag = "<f id=" + id + ">";
    std::size_t const at = text.find(tag);
    if (at == std::string::npos) return std::string();
    std::size_t const start = at + tag.size();
    // The value ends at the next less-than sign of whatever tag follows. Without one the value
    // counts as cut off and the result is empty, the same as for a missing tag.
    std::size_t const end = text.find('<', start);
    if (end == std::string::npos) return std::string();
    return text.substr(start, end - start);
}

std::string tagged_field_any_case(std::string const& id, std::string const& text) {
    std::string value = tagged_field(id, text);
    if (!value.empty()) return value;
    // Second try with ASCII letters raised, so air-date also finds AIR-DATE, but not Air-Date.
    std::string upper = id;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return tagged_field(upper, text);
}

std::pair<std::string, std::string> page_and_air_date(std::string const& text) {
    return {tagged_field_any_case("page-number", text), tagged_field_any_case("air-date", text)};
}

} // namespace tollary::plugin::shapewright
