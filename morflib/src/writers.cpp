// The model writer and the payload writer.

#include <ostream>
#include <string>

#include "kerrow/xml/escape.hpp"

#include "morflib/model.hpp"
#include "morflib/namespaces.hpp"
#include "morflib/payload.hpp"
#include "normalise.hpp"
#include "records.hpp"

namespace morflib {

namespace {

// Appends without looking for an attribute of that name, so it must be called once per name and
// element. An empty value is written as an empty attribute.
void set_attr(pugi::xml_node element, const char* name, const std::string& value) {
    element.append_attribute(name).set_value(value.c_str());
}

// For optional attributes: the readers take a missing one as an empty string, so nothing is lost
// by leaving it out.
void set_attr_if(pugi::xml_node element, const char* name, const std::string& value) {
    if (!value.empty()) set_attr(element, name, value);
}

// An element holding one text child, also when the text is empty.
pugi::xml_node append_text_element(pugi::xml_node parent, const char* name, const std::string& text) {
    auto element = parent.append_child(name);
    element.append_child(pugi::node_pcdata).set_value(text.c_str());
    return element;
}

// A copy of a node under a new parent, declaring only what the scope lacks.
void append_normalised_copy(pugi::xml_node parent, pugi::xml_node node, const ns_scope& scope) {
    // Copied first, so that the adjustment touches the output only and not the stored node, which
    // the object keeps.
    auto copy = parent.append_copy(node);
    normalise_namespaces(copy, scope, ns_scope());
}

// ---- payload ----------------------------------------------------------

void write_payload_element(pugi::xml_node parent, const payload& p, const ns_scope& scope);

// Writes fields and, through the call at the end of the loop, their subfields at any depth.
// Element names have no prefix and rely on the root's default namespace.
void write_fields(pugi::xml_node parent, const field_map& fields, const ns_scope& scope) {
    for (const auto& [name, f] : fields) {
        auto element = parent.append_child("field");
        set_attr(element, "name", f->get_name());
        switch (f->get_type()) {
        case fielddef_type::value:
            // A field with empty content gives an empty value element, one without content gives
            // none; the reader tells the two apart by that element.
            if (f->has_content()) {
                auto value = element.append_child("value");
                if (!f->get_value().empty()) value.append_child(pugi::node_pcdata).set_value(f->get_value().c_str());
            }
            break;
        case fielddef_type::listdef:
            // A list without rows leaves no list element behind.
            if (!f->get_list_payloads().empty()) {
                auto list = element.append_child("list");
                for (const auto& row : f->get_list_payloads()) write_payload_element(list, row, scope);
            }
            break;
        case fielddef_type::xml_value:
            if (f->has_content()) {
                auto value = element.append_child("value");
                auto doc = xml_value_document(*f); // held: a text field's document is made here
                for (auto node : doc->children()) append_normalised_copy(value, node, scope);
            }
            break;
        default: break;
        }
        // Subfields follow the field's own content, whatever its type.
        write_fields(element, f->get_subfields(), scope);
        std::string annotation = f->get_binding_error();
        // Only one annotation is written: a binding error hides the field's other error.
        if (annotation.empty()) annotation = f->get_error();
        if (!annotation.empty()) set_attr(element.append_child("annotation"), "error", annotation);
    }
}

// Used for the root payload as well as for list rows and default rows, which sit inside other
// elements but are written the same way.
void write_payload_element(pugi::xml_node parent, const payload& p, const ns_scope& scope) {
    auto element = parent.append_child("payload");
    set_attr_if(element, "model", p.get_model_url());
    for (const auto& foreign : p.get_data().get_foreign_xml_elements()) {
        // Only elements are written; foreign text that the reader stored is left out.
        if (foreign.node.type() == pugi::node_element) append_normalised_copy(element, foreign.node, scope);
    }
    write_fields(element, p.get_fields(), scope);
}

// ---- model ------------------------------------------------------------

void write_fielddefs(pugi::xml_node parent, const fielddef_map& defs, const ns_scope& scope);

void write_alternative(pugi::xml_node parent, const alternative& alt);

void write_subchoice(pugi::xml_node parent, const subchoice& sub) {
    auto element = parent.append_child("subchoice");
    for (const auto& alt : sub.get_alternatives()) write_alternative(element, alt);
}

void write_alternative(pugi::xml_node parent, const alternative& alt) {
    // An empty alternative is dropped altogether, including its label and tip.
    if (alt.get_alternative_type() == alternative_type::empty) return;
    auto element = parent.append_child("alternative");
    set_attr_if(element, "label", alt.get_label());
    set_attr_if(element, "tip", alt.get_tip());
    if (alt.get_alternative_type() == alternative_type::content) {
        append_text_element(element, "value", alt.get_content());
    } else if (alt.get_alternative_type() == alternative_type::subchoice) {
        write_subchoice(element, alt.get_subchoice());
    }
}

void write_choice(pugi::xml_node parent, const choice& c) {
    auto element = parent.append_child("choice");
    // Written even when empty, unlike label and tip.
    set_attr(element, "scope", c.get_scope());
    set_attr_if(element, "label", c.get_label());
    set_attr_if(element, "tip", c.get_tip());
    // Other kinds of choice are written as an element with attributes only.
    if (c.get_choice_type() == choice_type::list) {
        for (const auto& alt : c.get_alternatives()) write_alternative(element, alt);
    }
}

// Shared by the model element and by listdef, which nests a schema for its rows.
void write_schema(pugi::xml_node parent, const model& m, const ns_scope& scope) {
    auto schema = parent.append_child("schema");
    set_attr_if(schema, "xml:lang", m.get_schema_language());
    write_fielddefs(schema, m.get_fielddefs(), scope);
}

// Handles all definitions except lists. The updateservice element is left to write_fielddefs,
// which adds it for both kinds.
void write_value_fielddef(pugi::xml_node element, const fielddef& def, const ns_scope& scope) {
    const fielddef_data& d = detail_access::data(def);
    set_attr(element, "name", d.name);
    set_attr_if(element, "label", d.label);
    set_attr_if(element, "xml:lang", d.language);
    set_attr_if(element, "urimediarange", d.urimediarange);
    set_attr_if(element, "mediatype", d.mediatype);
    set_attr_if(element, "xsdtype", d.xsdtype);
    set_attr_if(element, "tip", d.tip);
    set_attr_if(element, "contenteditable", d.contenteditable);
    set_attr_if(element, "visibility", d.visibility);
    if (d.mandatory) element.append_child("mandatory");
    if (d.choice.get_choice_type() != choice_type::none) write_choice(element, d.choice);
    // An empty default still gives a value element, so it is not mistaken for a missing one when
    // read back.
    if (d.has_default_content && d.kind == fielddef_type::value) {
        auto value = element.append_child("value");
        if (!d.default_value.empty()) value.append_child(pugi::node_pcdata).set_value(d.default_value.c_str());
    } else if (d.has_default_content && d.kind == fielddef_type::xml_value) {
        auto value = element.append_child("value");
        // Each top-level node of the default document is copied, texts included, so mixed content
        // keeps its order.
        for (auto node : d.default_xml->children()) append_normalised_copy(value, node, scope);
    }
    for (const auto& name : d.publishing_variables) append_text_element(element, "publishingvariable", name);
    for (const auto& name : d.indexing_variables) append_text_element(element, "indexingvariable", name);
    if (!d.minimum.empty()) append_text_element(element, "minimum", d.minimum);
    if (!d.maximum.empty()) append_text_element(element, "maximum", d.maximum);
    if (!d.maxlength.empty()) append_text_element(element, "maxlength", d.maxlength);
    if (!d.regex.empty()) append_text_element(element, "regex", d.regex);
    write_fielddefs(element, def.get_subfielddefs(), scope);
}

void write_list_fielddef(pugi::xml_node element, const fielddef& def, const ns_scope& scope) {
    const fielddef_data& d = detail_access::data(def);
    set_attr(element, "name", d.name);
    set_attr_if(element, "label", d.label);
    set_attr_if(element, "xml:lang", d.language);
    write_fielddefs(element, def.get_subfielddefs(), scope);
    // Leads back to write_fielddefs for the row's fields, so lists within lists are written by the
    // same methods.
    write_schema(element.append_child("listdef"), d.list_schema, scope);
    // The list holds the default rows and is written beside the listdef, where the reader looks
    // for it.
    if (d.has_default_content) {
        auto list = element.append_child("list");
        for (const auto& row : d.default_rows) write_payload_element(list, row, scope);
    }
}

void write_fielddefs(pugi::xml_node parent, const fielddef_map& defs, const ns_scope& scope) {
    for (const auto& [name, def] : defs) {
        auto element = parent.append_child("fielddef");
        // The type alone picks the writer; whatever is not a list, a definition without a type
        // included, takes the value form.
        if (def->get_type() == fielddef_type::listdef) {
            write_list_fielddef(element, *def, scope);
        } else {
            write_value_fielddef(element, *def, scope);
        }
        if (!def->get_updateservice_href().empty()) {
            set_attr(element.append_child("updateservice"), "href", def->get_updateservice_href());
        }
    }
}

void write_model_element(pugi::xml_document& doc, const model& m, const ns_scope& scope) {
    auto element = doc.append_child("model");
    write_schema(element, m, scope);
    if (!m.get_mastertemplate_href().empty()) {
        auto link = element.append_child("link");
        set_attr(link, "href", m.get_mastertemplate_href());
        set_attr(link, "rel", "master_template");
        // Puts this one element into the Atom namespace, while its unprefixed siblings stay in the
        // root's default one.
        set_attr(link, "xmlns", ATOM_NAMESPACE);
    }
    if (!m.get_scene_path().empty()) {
        // The prefix is fixed in the element names below and must be the same one that
        // model::serialise binds in the scope.
        set_attr(element, "xmlns:bgfx", BGFX_NAMESPACE);
        append_text_element(element.append_child("bgfx:sceneinfo"), "bgfx:scenepath", m.get_scene_path());
    }
}

// Texts and attribute values as XML can carry them (as xml_escape_text
// writes them): a value may hold any bytes a control client set, and the
// document must stay readable for every client. pugixml writes what it is
// given and walks without recursion.
struct non_xml_characters_replaced final : pugi::xml_tree_walker {
    // Called by pugixml for each node; returning false would stop the traversal, so it always
    // returns true.
    bool for_each(pugi::xml_node& node) override {
        // Set only if something was replaced, so text that needs no change is not stored again.
        if (kerrow::replace_non_xml_characters(node.value(), clean)) node.set_value(clean.c_str());
        for (pugi::xml_attribute a : node.attributes())
            if (kerrow::replace_non_xml_characters(a.value(), clean)) a.set_value(clean.c_str());
        return true;
    }
    // A buffer reused from node to node; its content matters only right after a replacement was
    // reported.
    std::string clean;
};

// Declarations of the root scope on the root, then only those in use stay.
void finish_document(pugi::xml_document& doc, const ns_scope& scope, std::ostream& os, bool raw) {
    non_xml_characters_replaced replaced;
    doc.traverse(replaced);
    add_namespace_declarations(doc, scope);
    // Nothing encloses the root, so both scopes are empty and the declarations in use have to be
    // found in the document itself.
    normalise_namespaces(doc.document_element(), ns_scope(), ns_scope());
    save_document(doc, os, raw);
}

} // namespace

void payload::serialise(std::ostream& os, bool raw) const {
    // A copy, so the change to the default namespace below does not reach the payload itself.
    ns_scope scope = data_->get_ns_map();
    // Replaces any other default namespace, since the writer's elements have no prefix. A foreign
    // node that relies on another default gets its own declaration when it is copied in.
    scope[""] = MORF_NAMESPACE;
    pugi::xml_document doc;
    write_payload_element(doc, *this, scope);
    finish_document(doc, scope, os, raw);
}

void model::serialise(std::ostream& os, bool raw) const {
    ns_scope scope = data_->namespace_declarations;
    scope[""] = MORF_NAMESPACE;
    // Bound only when there is a scene path to write, and then in place of any other namespace the
    // model had under this prefix.
    if (!data_->scene_path.empty()) scope["bgfx"] = BGFX_NAMESPACE;
    pugi::xml_document doc;
    write_model_element(doc, *this, scope);
    finish_document(doc, scope, os, raw);
}

} // namespace morflib
