/*
 * Writes a payload into an element: a new data entry is filled with defaults first, then with the
 * payload's fields, and finally takes the place of the element's old one. With use_model the
 * defaults and the writing rules come from the morflib model's field definitions; without it they
 * come from the template records that find_template_model collects. In both modes the placement
 * map decides which group entry a field lands in. Values published as alternatives bypass the new
 * entry and go under the element's default_alternatives.
 */
#include "element_library/apply_payload.hpp"

#include <optional>

#include "element_library/errors.hpp"
#include "element_library/payload_readers.hpp"
#include "trevo/smart_replace.hpp"
#include "trevo/treeutil/copy.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::element_builder {

namespace tu = trevo::treeutil;

namespace {

// Gives what follows the prefix, so alternative_title and layer_alternative_title both yield
// title. A variable that is just the prefix yields an empty name, which still counts as a match.
std::optional<std::string> alternative_name(std::string const& variable) {
    for (std::string const prefix : {"alternative_", "layer_alternative_"})
        if (variable.size() >= prefix.size() && variable.compare(0, prefix.size(), prefix) == 0)
            return variable.substr(prefix.size());
    return std::nullopt;
}

// Looks up before it creates, so repeated calls for one name share an entry instead of adding a
// second.
trevo::node acquire_child(trevo::document const& doc, trevo::node const& parent, std::string const& name) {
    if (trevo::node found = parent->child(name)) return found;
    trevo::node made = doc->create_element("entry");
    made->set_attribute("name", name);
    parent->insert_before(made, trevo::node());
    return made;
}

void remove_named(trevo::node const& parent, std::string const& name) {
    if (trevo::node old = parent->child(name)) parent->remove_child(old);
}

} // namespace

trevo::node acquire_default_alternative(trevo::document const& doc, trevo::node const& element,
                                        std::string const& name) {
    return acquire_child(doc, acquire_child(doc, element, "default_alternatives"), name);
}

// The result tells the caller that the definition publishes to alternatives, in which case the
// value is not written to the data entry as well. A null field asks for the default content. The
// writes reach the element at once, before the new data entry is in place.
bool write_alternative_values(morflib::field const* field, morflib::fielddef const& def, trevo::document const& doc,
                              trevo::node const& element, std::shared_ptr<kerrow::logger_base> const& logger) {
    bool any = false;
    for (std::string const& v : def.get_publishing_variables()) {
        auto name = alternative_name(v);
        if (!name) continue;
        any = true;
        write_field(field, def, acquire_default_alternative(doc, element, *name), logger);
    }
    return any;
}

// Only the scope "limit" restricts a value, by exact comparison with the alternatives' contents; a
// limited choice with no alternatives accepts nothing.
bool is_valid_choice(morflib::fielddef const& def, std::string const& value) {
    morflib::choice const& c = def.get_choice();
    if (c.get_scope() != "limit") return true;
    for (morflib::alternative const& a : c.get_alternatives())
        if (a.get_content() == value) return true;
    return false;
}

// A name missing from the placement and a name mapped to nullopt both mean no group, so the node
// itself is the parent.
trevo::node resolve_field_parent(trevo::node const& node, std::string const& name, field_placement const& placement) {
    auto found = placement.find(name);
    if (found == placement.end() || !found->second) return node;
    return tu::acquire_entry(node, *found->second);
}

trevo::node acquire_field_entry(trevo::node const& node, std::string const& name, field_placement const& placement) {
    trevo::node parent = resolve_field_parent(node, name, placement);
    return acquire_child(parent->get_document(), parent, name);
}

// Works depth first: subfields are written before the field that holds them. The recursion shares
// one path, so each push needs its pop before the next definition. A list is not descended into;
// just its own default content is written.
void write_default_fields(trevo::document const& doc, field_path& path, morflib::fielddef_map const& defs,
                          trevo::node const& data, trevo::node const& element, field_placement const& placement,
                          std::shared_ptr<kerrow::logger_base> const& logger) {
    for (auto const& [name, def] : defs) {
        path.push_back(name);
        bool alternative = false;
        if (def->get_type() != morflib::fielddef_type::listdef) {
            write_default_fields(doc, path, def->get_subfielddefs(), data, element, placement, logger);
            alternative = write_alternative_values(nullptr, *def, doc, element, logger);
        }
        if (!alternative && def->has_default_content()) {
            std::string const key = join_field_path(path);
            trevo::node parent = resolve_field_parent(data, key, placement);
            // Dropping an earlier entry of the same key keeps the name unique under its parent,
            // which the later lookup by name relies on.
            remove_named(parent, key);
            trevo::node entry = doc->create_element("entry");
            entry->set_attribute("name", key);
            write_field(nullptr, *def, entry, logger);
            parent->insert_before(entry, trevo::node());
        }
        path.pop_back();
    }
}

void copy_template_defaults(trevo::document const& doc, trevo::node const& data, template_field_map const& records,
                            field_placement const& placement) {
    for (auto const& [name, record] : records) {
        // A record without a snapshot gets no default entry, but its field can still be written
        // from the payload, which is checked against the records.
        if (!record.field_snapshot) continue;
        trevo::node parent = resolve_field_parent(data, name, placement);
        remove_named(parent, name);
        parent->insert_before(tu::copy(record.field_snapshot, doc), trevo::node());
    }
}

void apply_payload(trevo::document const& doc, trevo::node const& element, morflib::payload const& payload,
                   bool use_model, std::shared_ptr<kerrow::logger_base> const& logger, payload_texts const* known) {
    trevo::node parent;
    if (element->parent()) parent = tu::get_entry(doc.as_node(), tu::path(trevo::node(element->parent())));
    field_placement placement;
    template_field_map records = find_template_model(doc, parent, element, placement);
    // Filled while detached from the element: if a missing model or field definition throws below,
    // the old data entry is still in place.
    trevo::node data = doc->create_element("entry");
    data->set_attribute("name", "data");

    std::optional<morflib::model> model;
    if (use_model) {
        model = read_template_model(element, logger);
        if (!model) throw element_builder_exception("Template does not have any valid model");
        field_path path;
        write_default_fields(doc, path, model->get_fielddefs(), data, element, placement, logger);
    } else {
        copy_template_defaults(doc, data, records, placement);
    }

    // The defaults are already there, so a payload field is written into its default's entry, and
    // defaults the payload does not name stay.
    for (field_path_iterator it(payload); !it.done(); it.next()) {
        morflib::field const& field = it.field();
        std::string const key = join_field_path(it.path());
        if (model) {
            morflib::fielddef const* def = find_fielddef_by_path(*model, it.path());
            // An unknown field ends the call in model mode, while template mode logs and skips it.
            if (!def) throw element_builder_exception("Field '" + key + "' does not have any fielddef");
            if (def->get_type() == morflib::fielddef_type::none) continue;
            if (!write_alternative_values(&field, *def, doc, element, logger))
                write_field(&field, *def, acquire_field_entry(data, key, placement), logger);
            // Checked after the write: a value outside the choice does not stop the loop, it marks
            // the element invalid.
            if (!is_valid_choice(*def, field.get_value())) {
                if (logger)
                    logger->log(30, "Field '" + key + "': value '" + field.get_value() + "' is not a valid choice.\n");
                element->set_attribute("invalid", "yes");
            }
        } else {
            auto record = records.find(key);
            if (record == records.end()) {
                if (logger) logger->log(30, "Field '" + key + "' is not present in template. Ignoring.\n");
                continue;
            }
            trevo::node const entry = acquire_field_entry(data, key, placement);
            // A text found in known is used as it is; otherwise the text is made from the field.
            if (std::string const* text = known ? known->field_text(key, record->second.type()) : nullptr)
                tu::set_simple_text(entry, *text);
            else
                write_field_text(field, record->second.type(), entry, logger);
        }
    }

    if (trevo::node old = element->child("data")) trevo::smart_replace(old, data);
    else element->insert_before(data, trevo::node());
}

} // namespace tollary::plugin::element_builder
