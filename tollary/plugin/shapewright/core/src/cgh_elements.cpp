// CGH events: a copy of a ready-made template's top group whose text
// fields marked "@@@...@@@" take the event's data values in order and
// whose video placeholders become clip references.

#include <utility>

#include "shapewright/clip_refs.hpp"
#include "shapewright/event_elements.hpp"
#include "shapewright/sequence.hpp"
#include "shapewright/shapewright_parser.hpp"
#include "shapewright/task_error.hpp"
#include "tree_build.hpp"
#include "trevo/treeutil/copy.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::shapewright {

namespace tu = trevo::treeutil;

namespace {

bool is_video_placeholder(trevo::node_impl const* n) {
    return n->get_attribute("placeholder") == "true" && n->get_attribute("type") == "video";
}

// Blanks around the markers are ignored, so " @@@name@@@\n" counts, while a text of nothing but
// blanks does not. The two markers may overlap: a bare "@@@" passes both tests.
bool is_placeholder_text(std::string const& text) {
    std::size_t const first = text.find_first_not_of(" \t\n\r");
    if (first == std::string::npos) return false;
    std::size_t const last = text.find_last_not_of(" \t\n\r");
    std::string_view const trimmed(text.data() + first, last - first + 1);
    return trimmed.size() >= 3 && trimmed.starts_with("@@@") && trimmed.ends_with("@@@");
}

} // namespace

// The number in the message is the zero-based position in the event's data: with two values given,
// the first field left without one is reported as '2'.
void shapewright_parser::warn_no_cgh_data(std::size_t index) const {
    log(95, "shapewright: Warning: No data for cgh tabfield nr: '" + std::to_string(index) + "'.\n");
}

// A missing library and an unknown template id both come back as an empty node, so
// cgh_template_and_group reports them with the same message.
trevo::node shapewright_parser::find_cgh_template(dmtask const& task) {
    device_context_ptr const device = device_context(task);
    trevo::node const library = tu::get_entry(root(), device->cgh_path);
    if (!library) return trevo::node();
    return find_child_by_attribute(library, "externalid", task.template_id());
}

// The template and its top group, or the task_error that names what is missing.
std::pair<trevo::node, trevo::node> shapewright_parser::cgh_template_and_group(dmtask const& task) {
    device_context_ptr const device = device_context(task);
    trevo::node const found = find_cgh_template(task);
    if (!found)
        throw task_error("Couldn't find cgh template with id: " + task.template_id() + " in path: " + device->cgh_path);
    trevo::node const group = first_element_child(found);
    if (!group)
        throw task_error("Couldn't find required top group of cgh template with id: " + task.template_id() +
                         " in path: " + device->cgh_path);
    return {found, group};
}

// The description comes from the template, not from its top group. A task_error thrown while
// filling leaves this method before the return, so the caller never receives a half-filled group.
trevo::node shapewright_parser::build_cgh_element(dmtask const& task) {
    auto const [found, group] = cgh_template_and_group(task);
    // The values go into the copy, so the template in the library keeps its markers for the next
    // event.
    trevo::node const e = tu::copy(group);
    e->set_attribute("description", found->get_attribute("description"));
    fill_cgh_group(e, task.data(), *playlist_context(task));
    set_entry_name(e, task.callup_code());
    e->set_attribute("event_id", task.event_id());
    return e;
}

// One index runs through all direct children in document order. A video placeholder takes one
// value, an element as many as it has marked text fields. With the data "A", "B", "C", an element
// with two marked fields followed by a video placeholder moves the index from 0 to 2, and the
// placeholder becomes a reference to clip "C".
void shapewright_parser::fill_cgh_group(trevo::node const& group, std::vector<std::string> const& data,
                                        playlist_context_impl const& playlist) {
    std::size_t index = 0;
    // The swaps wait until the loop is over, because the loop steps on through c->next_sibling()
    // and a child taken out of the group would no longer lead to the rest.
    std::vector<std::pair<trevo::node, trevo::node>> replacements;
    for (trevo::node_impl* c = group->first_child(); c; c = c->next_sibling()) {
        if (!is_element(c)) continue;
        trevo::node const child(c);
        if (is_video_placeholder(c)) {
            if (index >= data.size()) {
                warn_no_cgh_data(index);
                continue;
            }
            replacements.emplace_back(child, make_placeholder_clip_ref(child, data[index]));
            ++index;
        } else if (c->name() == "element") {
            // Once the values are used up, the element is skipped as a whole: its description and
            // its template entry stay as copied as well. An element that runs out halfway still
            // gets both updated.
            if (index >= data.size())
                warn_no_cgh_data(index);
            else
                fill_cgh_element(child, data, index, playlist);
        }
    }
    for (auto const& [placeholder, ref] : replacements) put_in_place_of(placeholder, ref);
}

// The index is shared with fill_cgh_group and is left behind the last value used here. The
// description gets the values appended: "Name" with the values "Ann" and "Bob" becomes
// "Name-Ann/Bob", and with no field filled it becomes "Name-".
void shapewright_parser::fill_cgh_element(trevo::node const& element, std::vector<std::string> const& data,
                                          std::size_t& index, playlist_context_impl const& playlist) {
    trevo::node const single = tu::get_entry(element, "template");
    trevo::node const templates = tu::get_entry(element, "templates");
    if (!single && !templates)
        throw task_error("Failed to update playlist. CGH element doesn'tcontain element or elements entry.");
    std::size_t const start = index;
    std::string description = element->get_attribute("description") + "-";
    if (trevo::node const fields = tu::get_entry(element, "data")) {
        for (trevo::node_impl* d = fields->first_child(); d; d = d->next_sibling()) {
            if (!is_element(d)) continue;
            // The text field sits one level down, in a child with the same name as the data entry
            // itself. Entries without such a child, of another type or without the markers use up
            // no value.
            trevo::node const field = tu::find_child_element(trevo::node(d), d->get_entry_name());
            if (!field || field->get_attribute("type") != "text" || !is_placeholder_text(tu::simple_flatten(field)))
                continue;
            // A field with no value left stays as copied.
            if (index >= data.size()) {
                warn_no_cgh_data(index);
                continue;
            }
            tu::set_simple_text(field, data[index]);
            if (index != start) description += "/";
            description += data[index];
            ++index;
        }
    }
    element->set_attribute("description", description);
    // An element with a "templates" entry keeps it as copied. One that has just "template" gets
    // the name in it replaced by a reference node built for the show of this playlist.
    if (templates || !single) return;
    std::string const name = tu::simple_flatten(single);
    if (name.empty()) return;
    element->insert_before(templates_ref_node(document_, name, playlist.show_element_path), trevo::node());
    element->remove_child(single);
}

} // namespace tollary::plugin::shapewright
