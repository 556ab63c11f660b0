/*
 * Stores a payload as a map of named fields, where a field can own subfields or a list of rows
 * that are payloads again. Copying runs down this tree and duplicates fields, rows and
 * definitions, while parsed XML documents are shared through reference-counted pointers. A field
 * takes its type and descriptive properties from its bound definition when it has one, and
 * otherwise falls back to its own kind or an empty answer. The free functions at the end turn a
 * field's value, plain text or XML, into a document for callers.
 */
#include "morflib/payload.hpp"

#include "records.hpp"

namespace morflib {

// ---- payload_data -----------------------------------------------------

payload_data::payload_data() = default;

// The model and its data are duplicated, but the foreign entries are node handles into documents
// that both copies then share, so editing such a node through one payload shows in the other.
payload_data::payload_data(const payload_data& other)
    : model_url_(other.model_url_), model_(other.model_ ? std::make_unique<model>(*other.model_) : nullptr),
      model_data_(other.model_data_ ? std::make_unique<model_data>(*other.model_data_) : nullptr),
      document_(other.document_), foreign_(other.foreign_) {}

payload_data::payload_data(payload_data&& other) noexcept
    : model_url_(std::move(other.model_url_)), model_(std::move(other.model_)),
      model_data_(std::move(other.model_data_)), document_(std::move(other.document_)),
      foreign_(std::move(other.foreign_)) {}

payload_data::~payload_data() = default;

std::string payload_data::get_schema_language() const {
    return model_data_ ? model_data_->schema_language : std::string();
}

std::string payload_data::get_mastertemplate_href() const {
    return model_data_ ? model_data_->mastertemplate_href : std::string();
}

std::string payload_data::get_scene_path() const { return model_data_ ? model_data_->scene_path : std::string(); }

void payload_data::add_foreign_xml_node(pugi::xml_node node) {
    // Each entry holds the document it points into, so that a copied row or a
    // payload parsed again never leaves a node without its document.
    foreign_.push_back({node, document_});
}

void payload_data::add_foreign_xml_document(std::shared_ptr<pugi::xml_document> doc) {
    if (!doc) return;
    // The root element is fetched while doc still points to the document; the entry then takes
    // over the pointer and keeps the node's memory alive.
    auto element = doc->document_element();
    foreign_.push_back({element, std::move(doc)});
}

// ---- payload ----------------------------------------------------------

namespace {

// The map owns its fields through unique pointers and so cannot be copied as it stands; each field
// is cloned by its copy constructor, which comes back here for subfields.
field_map copy_fields(const field_map& fields) {
    field_map out;
    for (const auto& [name, f] : fields) out.emplace(name, std::make_unique<field>(*f));
    return out;
}

} // namespace

payload::payload() : data_(std::make_unique<payload_data>()) {}

payload::payload(const payload& other)
    : data_(std::make_unique<payload_data>(*other.data_)), fields_(copy_fields(other.fields_)) {}

// Leaves the source without a data block, so it may be destroyed or assigned to, but its getters
// such as get_model_url must not be called.
payload::payload(payload&& other) noexcept : data_(std::move(other.data_)), fields_(std::move(other.fields_)) {
    other.fields_.clear();
}

payload& payload::operator=(const payload& other) {
    if (this == &other) return *this;
    // Both copies are finished before a member changes, so an allocation failure leaves this
    // payload as it was. It also allows other to be a row nested in one of this payload's own
    // fields, which the assignment to fields_ destroys.
    auto data = std::make_unique<payload_data>(*other.data_);
    auto fields = copy_fields(other.fields_);
    fields_ = std::move(fields);
    data_ = std::move(data);
    return *this;
}

payload& payload::operator=(payload&& other) noexcept {
    if (this != &other) {
        fields_ = std::move(other.fields_);
        data_ = std::move(other.data_);
        other.fields_.clear();
    }
    return *this;
}

payload::~payload() { fields_.clear(); }

void payload::add_field(std::unique_ptr<field> f) {
    if (!f) return;
    // The name is copied out first because f is moved in the next call. try_emplace keeps an
    // existing entry, so with two fields of one name the first stays and the second is destroyed.
    auto name = f->get_name();
    fields_.try_emplace(std::move(name), std::move(f));
}

bool payload::does_field_exist(const std::string& name) const { return fields_.count(name) != 0; }

field* payload::get_field_by_name(const std::string& name) const {
    auto it = fields_.find(name);
    return it == fields_.end() ? nullptr : it->second.get();
}

void payload::set_model_url(const std::string& url) { data_->set_model_url(url); }
const std::string& payload::get_model_url() const { return data_->get_model_url(); }
const model* payload::get_model() const { return data_->get_model(); }
std::string payload::get_schema_language() const { return data_->get_schema_language(); }
std::string payload::get_mastertemplate_href() const { return data_->get_mastertemplate_href(); }
std::string payload::get_scene_path() const { return data_->get_scene_path(); }

// ---- field ------------------------------------------------------------

field_data::field_data() : xml_value(std::make_shared<pugi::xml_document>()) {}

// xml_value is shared with the copy, which works because set_value and set_xml_value put a new
// document in place and do not edit the old one. Rows and the definition are duplicated.
field_data::field_data(const field_data& other)
    : definition(other.definition ? std::make_unique<fielddef_data>(*other.definition) : nullptr), name(other.name),
      value(other.value), xml_value(other.xml_value), rows(other.rows), created_at_binding(other.created_at_binding),
      kind(other.kind), has_content(other.has_content), error(other.error), binding_error(other.binding_error) {}

namespace {

field_map copy_subfields(const field_map& fields) { return copy_fields(fields); }

} // namespace

field::field(const std::string& name, bool has_content) : data_(std::make_unique<field_data>()) {
    data_->name = name;
    data_->has_content = has_content;
}

field::field(const std::string& name, std::vector<payload> rows) : data_(std::make_unique<field_data>()) {
    data_->name = name;
    data_->rows = std::move(rows);
    data_->kind = fielddef_type::listdef;
    data_->has_content = true;
}

field::field(created_at_binding_tag, const std::string& name) : field(name, false) { data_->created_at_binding = true; }

field::field(created_at_binding_tag, const std::string& name, const std::string& value) : field(name, true) {
    data_->kind = fielddef_type::value;
    data_->value = value;
    data_->created_at_binding = true;
}

field::field(created_at_binding_tag, const std::string& name, std::vector<payload> rows)
    : field(name, std::move(rows)) {
    data_->created_at_binding = true;
}

field::field(const field& other)
    : data_(std::make_unique<field_data>(*other.data_)), subfields_(copy_subfields(other.subfields_)) {}

field::field(field&& other) noexcept : data_(std::move(other.data_)), subfields_(std::move(other.subfields_)) {
    other.subfields_.clear();
}

field::~field() { subfields_.clear(); }

void field::add_subfield(std::unique_ptr<field> f) {
    if (!f) return;
    auto name = f->get_name();
    subfields_.try_emplace(std::move(name), std::move(f));
}

void field::remove_subfield(const std::string& name) { subfields_.erase(name); }

bool field::does_subfield_exist(const std::string& name) const { return subfields_.count(name) != 0; }

field* field::get_subfield_by_name(const std::string& name) const {
    auto it = subfields_.find(name);
    return it == subfields_.end() ? nullptr : it->second.get();
}

const std::string& field::get_name() const { return data_->name; }
const std::string& field::get_value() const { return data_->value; }

// The explicit copy selects the rvalue overload; passing text on as it is would call this overload
// again without end.
void field::set_value(const std::string& text) { set_value(std::string(text)); }

void field::set_value(std::string&& text) {
    data_->kind = fielddef_type::value;
    data_->value = std::move(text);
    // A fresh empty document replaces the old XML, so copies sharing the old one keep their
    // content and xml_value does not become null.
    data_->xml_value = std::make_shared<pugi::xml_document>();
    data_->has_content = true;
    data_->created_at_binding = false;
}

std::string field::get_xml_value() const {
    // Tests the definition's kind when there is one, while the document below follows the field's
    // own kind: a field defined as XML but given plain text prints a document with a single text
    // node.
    if (get_type() != fielddef_type::xml_value) return std::string();
    return print_indented(*xml_value_document(*this), "  ");
}

parse_status field::set_xml_value(const std::string& xml_text) {
    // Parsing goes into a separate document, so malformed text returns its status with the field's
    // value, kind and flags untouched.
    auto doc = std::make_shared<pugi::xml_document>();
    auto result = doc->load_buffer(xml_text.data(), xml_text.size());
    if (!result) return status_of(result);
    data_->kind = fielddef_type::xml_value;
    data_->xml_value = std::move(doc);
    data_->value.clear();
    data_->has_content = true;
    data_->created_at_binding = false;
    return parse_status::ok;
}

bool field::has_content() const { return data_->has_content; }
std::string field::get_error() const { return data_->error; }
void field::set_error(const std::string& text) { data_->error = text; }
std::string field::get_binding_error() const { return data_->binding_error; }
const std::vector<payload>& field::get_list_payloads() const { return data_->rows; }

payload& field::add_row_to_list() {
    // Growing the vector may move the rows, so a reference returned by an earlier call must not be
    // used after this one.
    data_->rows.emplace_back();
    payload& row = data_->rows.back();
    if (data_->definition) {
        null_report discard;
        row.bind_to_model(data_->definition->list_schema, discard, false, true);
    }
    return row;
}

fielddef_type field::get_type() const { return data_->definition ? data_->definition->kind : data_->kind; }

std::string field::get_label() const { return data_->definition ? data_->definition->label : std::string(); }

std::string field::get_mediatype() const { return data_->definition ? data_->definition->mediatype : std::string(); }

std::string field::get_xsdtype() const { return data_->definition ? data_->definition->xsdtype : std::string(); }

std::string field::get_urimediarange() const {
    return data_->definition ? data_->definition->urimediarange : std::string();
}

std::string field::get_language() const { return data_->definition ? data_->definition->language : std::string(); }

std::string field::get_updateservice_href() const {
    return data_->definition ? data_->definition->updateservice_href : std::string();
}

std::string field::get_default_value() const {
    return data_->definition ? data_->definition->default_value : std::string();
}

std::vector<std::string> field::get_publishing_variables() const {
    return data_->definition ? data_->definition->publishing_variables : std::vector<std::string>();
}

std::vector<std::string> field::get_indexing_variables() const {
    return data_->definition ? data_->definition->indexing_variables : std::vector<std::string>();
}

bool field::requires_unique_list_payloads() const { return data_->definition ? data_->definition->unique_rows : false; }

const std::vector<payload>& field::get_default_list_payloads() const {
    // A reference is returned, so the empty answer needs an object that outlives the call.
    static const std::vector<payload> none;
    return data_->definition ? data_->definition->default_rows : none;
}

bool field::was_created_at_binding() const { return data_->created_at_binding; }
void field::set_binding_error(const std::string& text) { data_->binding_error = text; }

// ---- XML values for callers -------------------------------------------

std::shared_ptr<pugi::xml_document> xml_value_document(const field& f) {
    // Goes by the stored kind, not get_type. Plain text gets a new document on each call, with the
    // text as its one node and no root element; otherwise the field's own document is handed out,
    // and edits to it show in the field and in copies that share it.
    const field_data& d = detail_access::data(f);
    if (d.kind == fielddef_type::value && d.has_content) {
        auto doc = std::make_shared<pugi::xml_document>();
        doc->append_child(pugi::node_pcdata).set_value(d.value.c_str());
        return doc;
    }
    return d.xml_value;
}

void get_xml_document_for_field(const field& f, pugi::xml_document& doc) {
    // The source pointer holds the document while its nodes are copied, so doc ends up independent
    // of the field. The reset drops what doc held before, and node handles into it become invalid.
    auto source = xml_value_document(f);
    doc.reset();
    for (auto node : source->children()) doc.append_copy(node);
}

void get_xml_document_for_field_ptr(const field* f, pugi::xml_document& doc) { get_xml_document_for_field(*f, doc); }

// The returned node points into doc, which the caller must keep alive and unchanged as long as the
// node is used. A plain text value has no root element and gives an empty node.
ns_xml_node get_ns_xml_node_for_field(const field& f, pugi::xml_document& doc) {
    get_xml_document_for_field(f, doc);
    auto element = doc.document_element();
    if (!element) return ns_xml_node();
    prefix_map declarations;
    find_xml_namespace_attributes(element, declarations);
    bool found = false;
    // The flag is not passed on: a root whose prefix it does not declare gives a node with an
    // empty namespace URI.
    return ns_xml_node(element, std::move(declarations), found);
}

ns_xml_node get_ns_xml_node_for_field_ptr(const field* f, pugi::xml_document& doc) {
    return get_ns_xml_node_for_field(*f, doc);
}

} // namespace morflib
