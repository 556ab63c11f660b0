// The plug-in "commandsheet": flattened, the control list of the playlist
// holding the entry at the item variable `cuecard_path`: for each entry
// (in playlist order) whose graphic element was made from the template
// `source_elements/with_template_id`, an `element` with a `data` entry
// holding the fields `extract_fields` names, each under its target name.
// A bad definition gives the empty list and a level-20 line. The
// entries' identifiers are kept on the playlist (template_ids.hpp).

#include <sstream>
#include <stdexcept>
#include <string>

#include <pugixml.hpp>

#include "element_library/template_identifier.hpp"
#include "element_library/template_ids.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/references.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

class commandsheet_error : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

namespace {

std::string child_text(trevo::node const& n, char const* name) {
    return trevo::treeutil::simple_flatten(trevo::const_node(n->child(name)));
}

// The list is a document of its own, never part of the tree: the tree
// would rename siblings that share a name ("Line", "Line#2"), and two
// field definitions with one target must give two entries of that name.
struct control_list {
    pugi::xml_document doc;
    pugi::xml_node entries;

    control_list() : entries(doc.append_child("xml").append_child("entry")) {}

    std::string text() const {
        std::ostringstream out;
        doc.save(out, "  ", pugi::format_indent | pugi::format_no_declaration);
        return out.str();
    }
};

} // namespace

class commandsheet : public schedule::filter_impl {
public:
    commandsheet(schedule::sequencer const& engine, trevo::node const& settings)
        : settings_(settings), logger_(engine.get_logger(settings)) {}

    std::string flatten(schedule::item i) override {
        control_list list;
        try {
            build(i, list);
        } catch (commandsheet_error const& e) {
            if (logger_ && logger_->should_log(20))
                logger_->write(20, std::string("Failed to generate control list. Details: '") + e.what() +
                                       "'. Returning an empty control list.\n");
            return control_list().text();
        }
        return list.text();
    }

private:
    void build(schedule::item const& i, control_list& list) const {
        trevo::node const element = i.element();

        std::string const path = i.variable("cuecard_path");
        if (path.empty()) throw commandsheet_error("The 'cuecard_path' context variable must be specified.");
        trevo::node const entry = trevo::treeutil::get_entry(element, path);
        if (!entry || !entry->parent())
            throw commandsheet_error("Could not find the first sibling of: '" + path + "'.");

        trevo::node const source = element->child("source_elements");
        if (!source) throw commandsheet_error("Could not find the 'source_elements' definition.");
        std::string const template_id = child_text(source, "with_template_id");
        if (template_id.empty())
            throw commandsheet_error("A 'with_template_id' node must be specified in the 'source_elements' definition.");
        trevo::node const fields = element->child("extract_fields");
        if (!fields) throw commandsheet_error("Could not find the 'extract_fields' definition.");

        // Each flatten of the list looks at every entry of the playlist: the
        // entries' identifiers are kept between flattens.
        trevo::node const parent(entry->parent());
        template_ids* const known = acquire_template_ids(parent);
        for (trevo::node sibling = parent->first_child(); sibling; sibling = sibling->next_sibling()) {
            bool const own = sibling->type() == trevo::node_types::element_node && sibling->name() == "element";
            trevo::node const resolved = own ? sibling : trevo::treeutil::follow_simple_reference(sibling);
            if (!resolved) continue;
            std::string const id = !known ? graphic_template_identifier(resolved, logger_)
                                   : own  ? known->identifier(sibling, logger_)
                                          : known->referred_identifier(sibling, resolved, logger_);
            if (id != template_id) continue;
            pugi::xml_node copied = list.entries.append_child("element");
            pugi::xml_node data = copied.append_child("entry");
            data.append_attribute("name") = "data";
            for (trevo::node field = fields->first_child(); field; field = field->next_sibling()) {
                std::string const source_name = child_text(field, "source");
                if (source_name.empty())
                    throw commandsheet_error("Could not find the 'source' field name in the extract_fields definition.");
                std::string const value = graphic_field_value(resolved, source_name, logger_);
                std::string const target = child_text(field, "target");
                if (target.empty())
                    throw commandsheet_error("Could not find the 'target' field name in the extract_fields definition.");
                pugi::xml_node written = data.append_child("entry");
                written.append_attribute("name") = target.c_str();
                written.append_child(pugi::node_pcdata).set_value(value.c_str());
            }
        }
    }

    trevo::node settings_;
    kerrow::logger_ptr logger_;
};

namespace {

plugin_definition const definition =
    plugin_definition()
        .filter("commandsheet", make_filter_handler<commandsheet>("tollary::plugin::commandsheet"))
        .handler("commandsheet", "commandsheet")
        .initialize_filter("commandsheet", "commandsheet");

} // namespace

} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
