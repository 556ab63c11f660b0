/*
 * Builds the map of template fields that an element can fill and, along the way, records where
 * each named field sits inside the templates' data. A template finder picks the templates for the
 * element within a show. A default master template contributes the children of its data entry as
 * fields; otherwise the fields come from the found templates, and their snapshots supply the
 * placement.
 */
#include "element_library/template_model.hpp"

#include "trevo/treeutil/snapshot.hpp"

namespace tollary::plugin {

namespace snap = trevo::treeutil::snapshot;

namespace {

// The null test comes first, so the result of a child lookup that found nothing can be passed
// straight in.
bool is_element(trevo::const_node_data_ptr const& s) {
    return s && s->can_have_children() && s->tag_or_text() != "#document";
}

} // namespace

template_field_map find_template_model(trevo::document const& doc, trevo::node show, trevo::node const& element,
                                       field_placement& placement) {
    // The handle is taken by value, so the caller's own show stays null.
    if (!show) show = doc->create_element("dummy_show");
    prepare::template_finder finder;
    finder.add_element(schedule::item(), element, show);
    auto set = finder.find_templates(schedule::item(), element, show);
    template_field_map fields;
    if (set->uses_default_master_template()) {
        auto data = snap::get_child_of(set->default_master_template(), "data");
        // On this path placement is left as the caller passed it.
        if (!data) return fields;
        for (auto const& child : data->get_children()) {
            if (!is_element(child)) continue;
            auto const& name = child->get_entry_name();
            fields.emplace(name, prepare::template_field(child, nullptr, name, std::string()));
        }
        return fields;
    }
    for (auto const& t : set->templates()) {
        for (auto const& [name, record] : t->fields()) fields.emplace(name, record);
        auto data = snap::get_entry(t->template_snapshot(), "data");
        if (!data || !data->can_have_children()) continue;
        for (auto const& child : data->get_children()) {
            if (!is_element(child)) continue;
            auto first = snap::get_first_child_of(child);
            // The first child decides for the whole group: if "story" starts with an entry
            // "title", title is placed under "story"; otherwise "story" itself is recorded with no
            // group.
            if (is_element(first) && first->tag_or_text() == "entry") {
                for (auto const& member : child->get_children())
                    if (is_element(member)) placement.emplace(member->get_entry_name(), child->get_entry_name());
            } else {
                placement.emplace(child->get_entry_name(), std::nullopt);
            }
        }
    }
    return fields;
}

} // namespace tollary::plugin
