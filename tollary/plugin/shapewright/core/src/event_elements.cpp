/*
 * Turns task data into the pieces that event elements are made of, and cuts single values out of
 * the data fields. The string helpers work on the values alone, while the node helpers create
 * detached nodes that the caller must insert. Two functions change nodes they are given: one
 * renames a child whose name is about to be taken, the other turns an element into an error mark.
 * Time information has to be split off before the values are joined if it is to stay out of the
 * description.
 */
#include "shapewright/event_elements.hpp"

#include "stored_entry.hpp"
#include "tree_build.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::shapewright {

namespace tu = trevo::treeutil;

namespace {

// The rest after the prefix, when there is at least one more character.
std::string after_prefix(std::string const& text, std::string const& prefix, std::string const& otherwise) {
    if (text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0) return text.substr(prefix.size());
    return otherwise;
}

} // namespace

// Changes the data: the first value holding a separator keeps the part before it, and the part
// after it is returned. With "|" as separator, "Smith|0:10" becomes "Smith" and "0:10" comes back.
// Later values stay uncut.
std::string split_time_info(std::vector<std::string>& data, device_context_impl const& device) {
    std::string const& primary = device.time_info_seperator;
    std::string const& alternative = device.alt_time_info_seperator;
    for (std::string& value : data) {
        std::size_t at = value.find(primary);
        std::size_t length = primary.size();
        // An empty alternative must be skipped, since searching for an empty string matches at
        // position 0 and would beat a real separator further on.
        if (!alternative.empty()) {
            std::size_t const alt = value.find(alternative);
            // The earlier separator wins. This also covers a missing primary, because npos is
            // larger than every real position.
            if (alt < at) at = alt, length = alternative.size();
        }
        if (at == std::string::npos) continue;
        std::string info = value.substr(at + length);
        value.erase(at);
        return info;
    }
    return std::string();
}

// "ZARNID=42" gives "42". A bare "ZARNID=" or other text gives "-1", which callers test for as the
// missing id.
std::string zarn_id_from_field(std::string const& text) { return after_prefix(text, "ZARNID=", "-1"); }

std::string continue_count_from_field(std::string const& text) {
    return after_prefix(text, "ContinueCount=", "1");
}

std::string join_values(std::vector<std::string> const& values) {
    std::string joined;
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (k) joined += '/';
        joined += values[k];
    }
    return joined;
}

bool is_quenbydata_template(dmtask const& task, device_context_impl const& device) {
    std::string const id = task.template_id();
    // An empty id is refused first, so a task without a template does not match a device that has
    // none configured.
    return !id.empty() && id == device.quenbydata_template_id;
}

std::string extid_path(device_context_impl const& device, std::string const& template_id) {
    auto const& map = device.extid_map();
    auto const it = map.find(template_id);
    // A template mapped to an empty string counts as unmapped, so the result is either empty or
    // begins with extid_base.
    if (it == map.end() || it->second.empty()) return std::string();
    return extid_base + it->second;
}

// Call this before the new or renamed element takes the name; afterwards the lookup could find
// that element instead of the older one.
void rename_colliding_child(std::string const& name, trevo::node const& parent) {
    std::string const entry = stored_entry_name(name);
    if (entry.empty()) return;
    if (trevo::node const older = tu::find_child_element(parent, entry)) older->set_attribute("name", entry + "_");
}

trevo::node data_sequence_node(trevo::document const& doc, std::vector<std::string> const& values) {
    trevo::node const sequence = new_element(doc, "entry", "data_sequence");
    for (std::string const& value : values) sequence->insert_before(new_text_entry(doc, "item", value), trevo::node());
    return sequence;
}

trevo::node template_entry_node(trevo::document const& doc, std::string const& template_id,
                                playlist_context_impl const& playlist) {
    return new_text_entry(doc, playlist.template_type, playlist.master_template_path + template_id);
}

trevo::node templates_ref_node(trevo::document const& doc, std::string const& template_id,
                               std::string const& base_path) {
    trevo::node const templates = new_element(doc, "entry", "templates");
    trevo::node const ref = doc->create_element("ref");
    ref->insert_before(doc->create_text_node(base_path + "/" + template_id), trevo::node());
    templates->insert_before(ref, trevo::node());
    return templates;
}

trevo::node templates_extid_ref_node(trevo::document const& doc, std::string const& path) {
    trevo::node const ref = new_element(doc, "ref", "templates");
    if (!path.empty()) ref->insert_before(doc->create_text_node(path), trevo::node());
    return ref;
}

void mark_quenbydata_error(trevo::node const& element, std::string const& text) {
    // The status carries the message while count, description and text are emptied, so the element
    // no longer points to its former target.
    element->set_attribute("external_status", text);
    element->set_attribute("continue_count", std::string());
    element->set_attribute("description", std::string());
    tu::set_simple_text(element, std::string());
}

} // namespace tollary::plugin::shapewright
