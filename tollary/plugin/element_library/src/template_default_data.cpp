/*
 * Builds the default data of an element from the templates found for it. A default master template
 * with data of its own is copied as it is; otherwise each template's named fields are merged in
 * turn into a new data entry. A merge only adds names not there yet, so where two templates give
 * the same field the earlier one wins.
 */
#include "element_library/template_default_data.hpp"

#include "element_library/payload_readers.hpp"
#include "prepare/template_finder.hpp"
#include "trevo/treeutil/copy.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/snapshot.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace tu = trevo::treeutil;

namespace {

// Entry names from below `top` down to `n`, "/"-joined.
std::string subpath(trevo::node_impl const* top, trevo::node_impl const* n) {
    std::string path;
    // Walks upwards and puts each name in front: a field b in an entry a below top gives a/b.
    for (; n && n != top; n = n->parent()) path = n->get_entry_name() + (path.empty() ? "" : "/" + path);
    return path;
}

} // namespace

void merge_template_data(trevo::node const& data, prepare::scene_info_element const& templ) {
    trevo::node entry = tu::get_entry(data->get_document().as_node(), templ.path());
    // A template without an entry in this document, or without data below it, adds nothing.
    if (!entry) return;
    trevo::node template_data(entry->child("data"));
    if (!template_data) return;
    named_field_map present, defaults;
    collect_named_fields_of_children(present, data);
    collect_named_fields_of_children(defaults, template_data);
    for (auto const& [name, field] : defaults) {
        if (present.count(name)) continue;
        trevo::node target = tu::acquire_entry(data, subpath(template_data.get(), field.get()));
        tu::set_simple_text(target, tu::simple_flatten(trevo::const_node(field.get())));
    }
}

trevo::node get_template_default_data(trevo::node const& element) {
    trevo::document doc = element->get_document();
    trevo::node show;
    if (element->parent()) show = tu::get_entry(doc.as_node(), tu::path(trevo::node(element->parent())));
    prepare::template_finder finder;
    finder.add_element(schedule::item(), element, show);
    auto set = finder.find_templates(schedule::item(), element, show);
    if (set && set->uses_default_master_template()) {
        auto master_data = tu::snapshot::get_child_of(set->default_master_template(), "data");
        if (master_data) return tu::copy(master_data, doc);
    }
    trevo::node data = doc->create_element("entry");
    data->set_attribute("name", "data");
    // Without templates the caller still gets an empty data entry, not a null node.
    if (!set) return data;
    for (auto const& t : set->templates()) merge_template_data(data, *t);
    return data;
}

} // namespace tollary::plugin
