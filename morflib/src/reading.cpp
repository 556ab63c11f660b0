/*
 * Builds model and payload objects from a parsed pugixml tree by recursive descent. Models and
 * payloads contain each other: a list definition holds payload rows and a schema, and a payload
 * may embed a model, so both halves call across. One read_context travels through the calls, and
 * its namespace stack and field path are pushed and popped by scoped guards that mirror the
 * element being read. An element is matched by namespace before its declarations are pushed, and
 * its children are read only after that. Problems go to the report first; fail_if_strict may then
 * end the reading, and otherwise the code carries on with what it has.
 */
#include "reading.hpp"

#include <vector>

#include "morflib/namespaces.hpp"
#include "morflib/readers.hpp"
#include "normalise.hpp"
#include "records.hpp"

namespace morflib {

namespace {

// The prefix used in the document does not matter, only the namespace it resolves to. The type
// test comes first, so text and comments never match.
bool is_element(pugi::xml_node node, const char* local, const char* uri, ns_stack& stack) {
    return node.type() == pugi::node_element && name_and_ns_matches(node, uri, local, stack);
}

// Returns a null node when nothing matches, which tests false, so callers can use the result
// directly as a condition. Later matches are not looked at.
pugi::xml_node first_child(pugi::xml_node parent, const char* local, const char* uri, ns_stack& stack) {
    for (auto child : parent.children()) {
        if (is_element(child, local, uri, stack)) return child;
    }
    return pugi::xml_node();
}

// The element's first text or CDATA child.
std::string text_of(pugi::xml_node element) {
    // Stops at the first text: "ab<x/>cd" gives "ab", whereas inspect_value would join it to
    // "abcd". An element without text gives an empty string.
    for (auto child : element.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) return child.value();
    }
    return std::string();
}

// A missing attribute and an empty one both come back as an empty string; code that has to tell
// them apart keeps the pugi attribute itself.
std::string attr(pugi::xml_node element, const char* name) { return element.attribute(name).value(); }

// xml:lang, or any prefix bound to the XML namespace; the element's own
// declarations are on the stack.
bool xml_lang(pugi::xml_node element, ns_stack& stack, std::string& value) {
    prefix_map scope;
    stack.in_scope_declarations(scope);
    // The xml prefix is bound without any declaration in the document, so the stack cannot be
    // relied on to supply it.
    scope["xml"] = XML_NAMESPACE;
    for (auto a : element.attributes()) {
        auto [prefix, local] = prefix_and_localname(a.name());
        // An attribute without a prefix is in no namespace, so a plain lang attribute does not
        // count.
        if (prefix.empty() || local != "lang") continue;
        auto it = scope.find(prefix);
        if (it != scope.end() && it->second == XML_NAMESPACE) {
            // Written only on a match. Callers pass in the inherited language, which therefore
            // survives when the element has none of its own, while xml:lang="" replaces it with an
            // empty one.
            value = a.value();
            return true;
        }
    }
    return false;
}

// Takes a snapshot of the bindings in force at this moment; it stays as it is when the stack is
// popped later.
prefix_map flattened(const ns_stack& stack) {
    prefix_map map;
    stack.in_scope_declarations(map);
    return map;
}

// The exception carries no text, so the reason has to be in the report before this is called. A
// missing schema comes here directly and ends the reading in lenient mode too.
[[noreturn]] void end_reading() { throw semantic_morf_exception(); }

void error_at(read_context& ctx, const std::string& text) { ctx.rep.add_error(ctx.path, text); }
void warning_at(read_context& ctx, const std::string& text) { ctx.rep.add_warning(ctx.path, text); }

// Returns in lenient mode, so the code after each call must cope with the input that was just
// reported.
void fail_if_strict(read_context& ctx) {
    if (ctx.strict) end_reading();
}

// What inspect_value found directly under a value element; texts nested deeper are not part of
// joined.
struct value_content {
    std::size_t elements = 0;
    std::size_t texts = 0;
    std::string joined;
};

// Counts a value element's children and joins its texts; warns as both
// readers do.
value_content inspect_value(pugi::xml_node value, read_context& ctx) {
    value_content c;
    for (auto child : value.children()) {
        switch (child.type()) {
        case pugi::node_element: ++c.elements; break;
        // Text and CDATA count alike, in document order. For "a<b/>c" the result is one element,
        // two texts and joined "ac", with the warning about mixed content.
        case pugi::node_pcdata:
        case pugi::node_cdata:
            ++c.texts;
            c.joined += child.value();
            break;
        default: break;
        }
    }
    // Both conditions can hold for the same value, and then both warnings are given. Neither ends
    // the reading, even in strict mode.
    if (c.elements >= 2) warning_at(ctx, std::to_string(c.elements) + " XML element nodes found in value.");
    if (c.elements >= 1 && c.texts >= 1) warning_at(ctx, "Mix of text and elements found in value.");
    return c;
}

// ---- model reading ----------------------------------------------------

std::unique_ptr<fielddef> read_fielddef(pugi::xml_node element, std::string language, read_context& ctx);
// Declared ahead because the calls form a circle: a schema reads field definitions, a list
// definition among them reads a schema again.
void read_schema(model& m, pugi::xml_node schema, std::string language, read_context& ctx);
// Needed ahead for the same reason: a subchoice holds alternatives, and an alternative may hold a
// subchoice.
subchoice read_subchoice(pugi::xml_node element, read_context& ctx);

// Expects the alternative's own declarations on the stack, which read_alternatives pushes. The
// subchoice's are pushed here, just before it is read.
alternative read_alternative(pugi::xml_node element, read_context& ctx) {
    scoped_field_path_element at(ctx.path, field_path_kind::field, "alternative");
    alternative alt;
    alt.set_label(attr(element, "label"));
    alt.set_tip(attr(element, "tip"));
    auto value = first_child(element, "value", MORF_NAMESPACE, ctx.stack);
    auto sub = first_child(element, "subchoice", MORF_NAMESPACE, ctx.stack);
    if (value) {
        if (sub) {
            // In lenient mode both parts are still handed on, the content first and the subchoice
            // after it.
            error_at(ctx, "alternative can only have content or subchoice, but not both.");
            fail_if_strict(ctx);
        }
        alt.set_content(text_of(value));
    }
    if (sub) {
        scoped_ns_declarations own(ctx.stack, sub);
        alt.set_subchoice(read_subchoice(sub, ctx));
    }
    return alt;
}

// The alternatives of a choice or subchoice; other children are errors.
std::vector<alternative> read_alternatives(pugi::xml_node element, bool allow_collection, const char* owner,
                                           read_context& ctx) {
    std::vector<alternative> alternatives;
    for (auto child : element.children()) {
        if (is_element(child, "alternative", MORF_NAMESPACE, ctx.stack)) {
            scoped_ns_declarations own(ctx.stack, child);
            alternatives.push_back(read_alternative(child, ctx));
            continue;
        }
        // Accepted in a choice without an error, but nothing is read from it; in a subchoice the
        // same element is reported.
        if (allow_collection && is_element(child, "collection", MORF_NAMESPACE, ctx.stack)) continue;
        // A child that is not an element has no name to show, so it is reported with an empty one.
        std::string name = child.type() == pugi::node_element ? child.name() : "";
        scoped_field_path_element at(ctx.path, field_path_kind::field, name);
        error_at(ctx, "Element '" + name + "' is not recongized as part of " + owner + ".");
        // In lenient mode the unknown child is dropped and the remaining alternatives are still
        // read.
        fail_if_strict(ctx);
    }
    return alternatives;
}

// The caller has pushed the element's declarations. The path step takes the local name, so
// messages do not depend on the prefix the document happens to use.
choice read_choice(pugi::xml_node element, read_context& ctx) {
    scoped_field_path_element at(ctx.path, field_path_kind::field, prefix_and_localname(element.name()).second);
    choice c;
    c.set_scope(attr(element, "scope"));
    c.set_label(attr(element, "label"));
    c.set_tip(attr(element, "tip"));
    c.set_alternatives(read_alternatives(element, true, "plexoChoice", ctx));
    return c;
}

// Reached from read_alternative and leads back to it through read_alternatives, so the depth of
// the recursion follows the nesting of the document.
subchoice read_subchoice(pugi::xml_node element, read_context& ctx) {
    scoped_field_path_element at(ctx.path, field_path_kind::field, "subchoice");
    subchoice s;
    s.set_label(attr(element, "label"));
    s.set_tip(attr(element, "tip"));
    s.set_alternatives(read_alternatives(element, false, "plexoSubchoice", ctx));
    return s;
}

// Reads the default value of a definition. value_seen belongs to the caller's loop over the
// children, which is how a second value element is noticed.
void read_value(fielddef& def, bool has_mediatype, pugi::xml_node value, bool& value_seen, read_context& ctx) {
    // Checked before value_seen is touched, so without a mediatype each value element gives this
    // same error and none is taken as the first.
    if (!has_mediatype) {
        error_at(ctx, "Missing 'mediatype' attribute, required when there is a 'value' node.");
        fail_if_strict(ctx);
        return;
    }
    if (value_seen) {
        error_at(ctx, "Multiple 'value' nodes found.");
        fail_if_strict(ctx);
        // The first value stands; a later one is reported and skipped in lenient mode.
        return;
    }
    value_seen = true;
    scoped_ns_declarations own(ctx.stack, value);
    auto content = inspect_value(value, ctx);
    // The type comes from the definition as constructed, not from what the value element contains.
    // A text default with an element inside keeps only its joined text.
    switch (def.get_type()) {
    case fielddef_type::value: def.set_default_value(content.joined); break;
    case fielddef_type::xml_value: {
        // The XML default is built piece by piece in the record itself, so the order of the loop
        // is the order of the stored nodes.
        fielddef_data& data = detail_access::data(def);
        for (auto child : value.children()) {
            if (child.type() == pugi::node_element) {
                // Pushed before the bindings are flattened, so that a prefix the child declares on
                // itself can be resolved.
                scoped_ns_declarations child_own(ctx.stack, child);
                bool found = false;
                ns_xml_node node(child, flattened(ctx.stack), found);
                if (!found) {
                    error_at(ctx, std::string("Could not resolve namespace of element '") + child.name() + "'");
                    fail_if_strict(ctx);
                }
                // Also reached in lenient mode after an unresolved namespace; the element is then
                // kept although an error was reported.
                data.add_default_xml_element(node);
            } else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
                data.add_default_xml_text(child);
            }
        }
        break;
    }
    default: break;
    }
}

// Children a list or value definition reads alike.
bool read_common_child(fielddef& def, pugi::xml_node child, const std::string& language, bool& has_subdefinition,
                       read_context& ctx) {
    // The result tells the caller whether the child was one of these kinds, so that it can go on
    // trying its own. has_subdefinition is only ever set here, never cleared.
    if (is_element(child, "updateservice", MORF_NAMESPACE, ctx.stack)) {
        def.add_updateservice_href(attr(child, "href"));
    } else if (is_element(child, "fielddef", MORF_NAMESPACE, ctx.stack)) {
        scoped_ns_declarations own(ctx.stack, child);
        // The language handed down is the one the enclosing definition settled on, so a subfield
        // without xml:lang inherits it.
        def.add_subfield(read_fielddef(child, language, ctx));
        has_subdefinition = true;
    } else if (is_element(child, "indexingvariable", MORF_NAMESPACE, ctx.stack)) {
        def.add_indexing_variable(text_of(child));
    } else if (is_element(child, "publishingvariable", MORF_NAMESPACE, ctx.stack)) {
        def.add_publishing_variable(text_of(child));
    } else {
        return false;
    }
    return true;
}

// Reads a definition whose element has a listdef child. The default rows and the row schema are
// read first, because the constructor takes both.
std::unique_ptr<fielddef> read_list_fielddef(pugi::xml_node element, pugi::xml_node listdef, std::string language,
                                             read_context& ctx) {
    std::string name = attr(element, "name");
    std::string label = attr(element, "label");
    xml_lang(element, ctx.stack, language);
    scoped_field_path_element at(ctx.path, field_path_kind::field, name);
    // Presence alone decides; the element's text is not looked at.
    bool mandatory = static_cast<bool>(first_child(element, "mandatory", MORF_NAMESPACE, ctx.stack));

    pugi::xml_node schema;
    bool unique = false;
    {
        // The listdef's declarations are in force only inside this block. The default rows read
        // next are in a sibling element and must not see its prefixes.
        scoped_ns_declarations own(ctx.stack, listdef);
        schema = first_child(listdef, "schema", MORF_NAMESPACE, ctx.stack);
        unique = static_cast<bool>(first_child(listdef, "uniquepayloads", MORF_NAMESPACE, ctx.stack));
    }
    if (!schema) {
        error_at(ctx, "Could not find \"schema\" element from MORF namespace.");
        end_reading();
    }

    std::vector<payload> rows;
    if (auto list = first_child(element, "list", MORF_NAMESPACE, ctx.stack)) {
        scoped_ns_declarations own(ctx.stack, list);
        std::size_t number = 0;
        for (auto child : list.children()) {
            if (!is_element(child, "payload", MORF_NAMESPACE, ctx.stack)) continue;
            // Numbers start at 1 and count only payload elements: with payload, other, payload the
            // rows are "1" and "2" in messages.
            scoped_field_path_element row_at(ctx.path, field_path_kind::payload, std::to_string(++number));
            rows.emplace_back();
            // The row is filled in place. Nested lists use vectors of their own, so the reference
            // stays valid during the call.
            read_payload_element(rows.back(), child, ctx);
        }
    }

    model row_model;
    {
        // The guards were released after the lookup, so both levels are pushed again, outermost
        // first, as the nesting in the document has them.
        scoped_ns_declarations listdef_own(ctx.stack, listdef);
        scoped_ns_declarations schema_own(ctx.stack, schema);
        read_schema(row_model, schema, language, ctx);
    }

    // The row model and the rows are moved in and must not be used after this.
    auto def =
        std::make_unique<fielddef>(name, label, language, std::move(row_model), std::move(rows), unique, mandatory);
    bool has_subdefinition = false;
    for (auto child : element.children()) {
        // The result is ignored on purpose of the loop: list, listdef and mandatory were dealt
        // with above, and unknown elements pass without a message.
        if (child.type() == pugi::node_element) read_common_child(*def, child, language, has_subdefinition, ctx);
    }
    return def;
}

std::unique_ptr<fielddef> read_fielddef(pugi::xml_node element, std::string language, read_context& ctx) {
    // A listdef child alone decides which kind is read; the other branch never sees such an
    // element.
    if (auto listdef = first_child(element, "listdef", MORF_NAMESPACE, ctx.stack)) {
        return read_list_fielddef(element, listdef, std::move(language), ctx);
    }
    std::string name = attr(element, "name");
    auto mediatype_attr = element.attribute("mediatype");
    // Asks for the attribute, not its text, so mediatype="" counts as given and allows a value
    // element.
    bool has_mediatype = static_cast<bool>(mediatype_attr);
    xml_lang(element, ctx.stack, language);
    scoped_field_path_element at(ctx.path, field_path_kind::field, name);
    bool mandatory = static_cast<bool>(first_child(element, "mandatory", MORF_NAMESPACE, ctx.stack));

    auto def = std::make_unique<fielddef>(name, attr(element, "label"), language, mediatype_attr.value(),
                                          attr(element, "xsdtype"), attr(element, "urimediarange"), mandatory);
    def->set_tip(attr(element, "tip"));
    def->set_contenteditable(attr(element, "contenteditable"));
    def->set_visibility(attr(element, "visibility"));
    // Only the first maxlength and the first regex are read, while maximum and minimum in the loop
    // below are passed on each time they occur.
    if (auto n = first_child(element, "maxlength", MORF_NAMESPACE, ctx.stack)) def->set_maxlength(text_of(n));
    if (auto n = first_child(element, "regex", MORF_NAMESPACE, ctx.stack)) def->set_regex(text_of(n));

    bool has_subdefinition = false;
    bool value_seen = false;
    for (auto child : element.children()) {
        if (child.type() != pugi::node_element) continue;
        // The shared kinds are tried first; what they leave over is compared with the kinds a
        // plain definition has in addition.
        if (read_common_child(*def, child, language, has_subdefinition, ctx)) continue;
        if (is_element(child, "maximum", MORF_NAMESPACE, ctx.stack)) {
            def->set_maximum(text_of(child));
        } else if (is_element(child, "minimum", MORF_NAMESPACE, ctx.stack)) {
            def->set_minimum(text_of(child));
        } else if (is_element(child, "choice", MORF_NAMESPACE, ctx.stack)) {
            scoped_ns_declarations own(ctx.stack, child);
            def->set_choice(read_choice(child, ctx));
        } else if (is_element(child, "value", MORF_NAMESPACE, ctx.stack)) {
            read_value(*def, has_mediatype, child, value_seen, ctx);
        }
    }
    // Can only be judged after the loop, since a subfield may be the last child. A definition that
    // merely groups subfields needs no mediatype.
    if (!has_subdefinition && !has_mediatype) {
        error_at(ctx, "Found neither mediatype attribute, nor subfields or listdef.");
        fail_if_strict(ctx);
    }
    return def;
}

// The schema's own declarations are on the stack.
void read_schema(model& m, pugi::xml_node schema, std::string language, read_context& ctx) {
    // The language is a copy, so an xml:lang here reaches the fields below but not the caller.
    xml_lang(schema, ctx.stack, language);
    m.set_schema_language(language);
    for (auto child : schema.children()) {
        // Other children of a schema are skipped without a message.
        if (!is_element(child, "fielddef", MORF_NAMESPACE, ctx.stack)) continue;
        scoped_ns_declarations own(ctx.stack, child);
        m.add_field(read_fielddef(child, language, ctx));
    }
}

// ---- payload reading --------------------------------------------------

std::unique_ptr<field> read_field_element(pugi::xml_node element, read_context& ctx);

// Fills the value of a new field. As in read_value, the first value element stands and later ones
// are only reported.
void read_value_element(field& f, pugi::xml_node value, bool& value_seen, read_context& ctx) {
    if (value_seen) {
        error_at(ctx, "Multiple 'value' nodes found.");
        fail_if_strict(ctx);
        return;
    }
    value_seen = true;
    scoped_ns_declarations own(ctx.stack, value);
    auto content = inspect_value(value, ctx);
    // Without child elements the value is plain text, and an empty value element sets an empty
    // string, which is still content.
    if (content.elements == 0) {
        f.set_value(content.joined);
        return;
    }
    field_data& data = detail_access::data(f);
    // Written straight into the record: kind, has_content and xml_value belong together, and the
    // document is attached at the end once it is complete.
    data.kind = fielddef_type::xml_value;
    data.has_content = true;
    // A document of the field's own, filled only here while the field is new.
    auto doc = std::make_shared<pugi::xml_document>();
    for (auto child : value.children()) {
        if (child.type() == pugi::node_element) {
            scoped_ns_declarations child_own(ctx.stack, child);
            bool found = false;
            ns_xml_node node(child, flattened(ctx.stack), found);
            if (!found) {
                error_at(ctx, std::string("Could not resolve namespace of element '") + child.name() + "'");
                fail_if_strict(ctx);
            }
            // Has to come before the copy, which leaves its ancestors behind: with an empty outer
            // scope, the child takes on the declarations it uses. This changes the element in the
            // parsed document too.
            normalise_namespaces(child, ns_scope(), node.get_xml_ns_map());
            doc->append_copy(child);
        } else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            // Texts between the elements are copied in place, so mixed content keeps its order.
            doc->append_copy(child);
        }
    }
    data.xml_value = std::move(doc);
}

// Chosen when the field element has a list child. The rows are collected first, since the field is
// constructed from them.
std::unique_ptr<field> read_list_field(pugi::xml_node element, pugi::xml_node list, read_context& ctx) {
    std::string name = attr(element, "name");
    scoped_field_path_element at(ctx.path, field_path_kind::field, name);
    std::vector<payload> rows;
    {
        // Covers the rows only; the subfields read afterwards are siblings of the list and do not
        // see its prefixes.
        scoped_ns_declarations own(ctx.stack, list);
        std::size_t number = 0;
        for (auto child : list.children()) {
            if (!is_element(child, "payload", MORF_NAMESPACE, ctx.stack)) continue;
            scoped_field_path_element row_at(ctx.path, field_path_kind::payload, std::to_string(++number));
            rows.emplace_back();
            read_payload_element(rows.back(), child, ctx);
        }
    }
    auto f = std::make_unique<field>(name, std::move(rows));
    for (auto child : element.children()) {
        if (!is_element(child, "field", MORF_NAMESPACE, ctx.stack)) continue;
        scoped_ns_declarations own(ctx.stack, child);
        f->add_subfield(read_field_element(child, ctx));
    }
    return f;
}

// The field element's own declarations are on the stack.
std::unique_ptr<field> read_field_element(pugi::xml_node element, read_context& ctx) {
    // A list takes precedence: with both a list and a value, the value is not read.
    if (auto list = first_child(element, "list", MORF_NAMESPACE, ctx.stack)) {
        return read_list_field(element, list, ctx);
    }
    std::string name = attr(element, "name");
    scoped_field_path_element at(ctx.path, field_path_kind::field, name);
    // Looked up before the loop because the constructor already needs to know whether there is a
    // value.
    bool has_value = static_cast<bool>(first_child(element, "value", MORF_NAMESPACE, ctx.stack));
    auto f = std::make_unique<field>(name, has_value);
    bool value_seen = false;
    for (auto child : element.children()) {
        if (child.type() != pugi::node_element) continue;
        if (is_element(child, "field", MORF_NAMESPACE, ctx.stack)) {
            scoped_ns_declarations own(ctx.stack, child);
            f->add_subfield(read_field_element(child, ctx));
        } else if (is_element(child, "value", MORF_NAMESPACE, ctx.stack)) {
            // The value's declarations are not pushed here; read_value_element does that itself.
            read_value_element(*f, child, value_seen, ctx);
        } else if (is_element(child, "annotation", MORF_NAMESPACE, ctx.stack)) {
            // The setter is called only if the attribute is there, so an annotation without one
            // leaves the field's error alone.
            if (auto error = child.attribute("error")) f->set_error(error.value());
        }
    }
    return f;
}

} // namespace

// The result is a handle into doc and is valid only as long as doc lives. It is a null node if no
// top-level element matches.
pugi::xml_node find_root_element(const pugi::xml_document& doc, const char* local_name, const char* namespace_uri) {
    for (auto child : doc.children()) {
        if (child.type() != pugi::node_element) continue;
        ns_stack empty;
        if (name_and_ns_matches(child, namespace_uri, local_name, empty)) return child;
    }
    return pugi::xml_node();
}

// Serves both a model document and a model embedded in a payload. The schema is looked up first,
// so a model without one ends the reading before anything is stored.
void read_model_element(model& m, pugi::xml_node element, read_context& ctx) {
    auto schema = first_child(element, "schema", MORF_NAMESPACE, ctx.stack);
    if (!schema) {
        error_at(ctx, "Could not find \"schema\" element from MORF namespace.");
        end_reading();
    }
    // Remains on the path until the method returns, so messages about the parts below carry this
    // step as well.
    scoped_field_path_element schema_at(ctx.path, field_path_kind::schema);

    if (auto sceneinfo = first_child(element, "sceneinfo", BGFX_NAMESPACE, ctx.stack)) {
        scoped_field_path_element at(ctx.path, field_path_kind::sceneinfo);
        scoped_ns_declarations own(ctx.stack, sceneinfo);
        if (auto scenepath = first_child(sceneinfo, "scenepath", BGFX_NAMESPACE, ctx.stack)) {
            m.set_scene_path(text_of(scenepath));
        } else {
            warning_at(ctx, "Could not find \"scenepath\" element from BGFX namespace.");
        }
    }

    if (auto visualizations = first_child(element, "visualizations", BGFX_NAMESPACE, ctx.stack)) {
        scoped_field_path_element at(ctx.path, field_path_kind::visualizations);
        // Each child is taken as an entry whatever its name. A missing attribute is reported, and
        // the entry is still added with an empty string in its place.
        for (auto child : visualizations.children()) {
            scoped_field_path_element entry_at(ctx.path, field_path_kind::visualization);
            auto href = child.attribute("href");
            auto target = child.attribute("outputTargetId");
            if (!href) error_at(ctx, "Could not find \"href\" attribute");
            if (!target) error_at(ctx, "Could not find \"outputTargetId\" attribute");
            m.add_visualization_entry({href.value(), target.value()});
        }
    }

    for (auto child : element.children()) {
        if (!is_element(child, "link", ATOM_NAMESPACE, ctx.stack)) continue;
        auto rel = child.attribute("rel");
        // The relation must match exactly; links with another one, or with none, are passed over.
        if (!rel || std::string(rel.value()) != "master_template") continue;
        scoped_field_path_element at(ctx.path, field_path_kind::master_template_link);
        if (auto href = child.attribute("href")) {
            m.set_mastertemplate_href(href.value());
        } else {
            warning_at(ctx, "Could not find \"href\" attribute.");
        }
        // The first matching link ends the search, even when it had no href.
        break;
    }

    // Pushed only now, so the schema's prefixes are not in force for its siblings read above.
    scoped_ns_declarations schema_own(ctx.stack, schema);
    // Starts without a language: an xml:lang on the model element is not inherited by the schema.
    read_schema(m, schema, std::string(), ctx);
}

void read_payload_element(payload& p, pugi::xml_node element, read_context& ctx) {
    payload_data& data = p.get_data();
    data.set_model_url(attr(element, "model"));
    // The payload shares ownership of the parsed document, because the foreign nodes it keeps are
    // handles into that tree.
    if (data.get_pugi_document() != ctx.doc) data.set_pugi_document(ctx.doc);
    scoped_ns_declarations own(ctx.stack, element);
    // Taken after the payload's own declarations were pushed, so it holds these and those of the
    // ancestors.
    prefix_map in_force = flattened(ctx.stack);
    // Inserting leaves a prefix the payload has already bound as it is; only new prefixes are
    // added.
    for (const auto& entry : in_force) data.get_ns_map().insert(entry);

    if (auto model_element = first_child(element, "model", MORF_NAMESPACE, ctx.stack)) {
        scoped_ns_declarations model_own(ctx.stack, model_element);
        scoped_field_path_element at(ctx.path, field_path_kind::model);
        auto embedded = std::make_unique<model>();
        // Gives the embedded model its share in the parsed document before it is read.
        detail_access::data(*embedded).document = ctx.doc;
        read_model_element(*embedded, model_element, ctx);
        data.set_model(std::move(embedded));
    }

    for (auto child : element.children()) {
        if (is_element(child, "field", MORF_NAMESPACE, ctx.stack)) {
            scoped_ns_declarations child_own(ctx.stack, child);
            p.add_field(read_field_element(child, ctx));
        } else if (is_element(child, "model", MORF_NAMESPACE, ctx.stack)) {
            continue;
        } else {
            // The empty outer scope makes the node carry the declarations it uses itself, found in
            // in_force, so that it can later be copied out of the payload.
            normalise_namespaces(child, ns_scope(), in_force);
            data.add_foreign_xml_node(child);
        }
    }
}

// Walks the tree in a loop rather than by recursion, so a very deep document cannot exhaust the
// call stack here. offset is written only when the result is false.
bool nesting_within_limit(const pugi::xml_document& doc, std::uint32_t& offset) {
    std::size_t depth = 0;
    pugi::xml_node node = doc.first_child();
    while (node) {
        // depth is the number of ancestors below the document, so the top element has 0. With a
        // limit of 1000, an element at depth 999 passes and one at depth 1000 is refused.
        if (node.type() == pugi::node_element && depth + 1 > max_element_depth) {
            auto at = node.offset_debug();
            // pugixml gives a negative offset when it has none to offer; 0 is reported then.
            offset = at < 0 ? 0 : static_cast<std::uint32_t>(at);
            return false;
        }
        if (node.first_child()) {
            node = node.first_child();
            ++depth;
            continue;
        }
        // Climbs until a node has a next sibling. In <a><b/></a> it goes from b to a with depth 0,
        // then from a to the document, where depth 0 ends the walk with true.
        while (node && !node.next_sibling()) {
            node = node.parent();
            if (depth == 0) return true;
            --depth;
        }
        if (node) node = node.next_sibling();
    }
    // Reached when the document has no nodes at all.
    return true;
}

} // namespace morflib
