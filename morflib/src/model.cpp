/*
 * Implements the definition side of the library: a model owns a map of named field definitions,
 * and a definition may own subfields or, for a list, a further model that describes its rows.
 * Copying a model or definition also copies the definitions below it, so the copy can be changed
 * on its own. The kind of a definition decides which of its data counts, so the setters change
 * kind and data together. XML defaults sit in shared documents, and code that discards one swaps
 * in a new document instead of emptying the old. The last functions map pugixml results to
 * parse_status and write documents as UTF-8.
 */
#include <sstream>

#include "morflib/model.hpp"
#include "morflib/payload.hpp"
#include "normalise.hpp"
#include "records.hpp"

namespace morflib {

// ---- model_data -------------------------------------------------------

model_data::model_data(const model_data& other)
    : mastertemplate_href(other.mastertemplate_href), schema_language(other.schema_language),
      scene_path(other.scene_path), document(other.document) {}

// Follows the same rule as the copy constructor: visualization entries and namespace declarations
// are not taken over. The target's own are cleared, so that none from its former content remain
// beside the new data.
model_data& model_data::operator=(const model_data& other) {
    if (this != &other) {
        mastertemplate_href = other.mastertemplate_href;
        schema_language = other.schema_language;
        scene_path = other.scene_path;
        visualization_entries.clear();
        document = other.document;
        namespace_declarations.clear();
    }
    return *this;
}

// ---- model ------------------------------------------------------------

namespace {

// The map owns its definitions through unique_ptr, so each one is cloned. The copy constructor of
// fielddef calls this again for subfields, which makes the copy reach the whole tree.
fielddef_map copy_defs(const fielddef_map& defs) {
    fielddef_map out;
    for (const auto& [name, def] : defs) out.emplace(name, std::make_unique<fielddef>(*def));
    return out;
}

} // namespace

model::model() : data_(std::make_unique<model_data>()) {}

model::model(const model& other)
    : data_(std::make_unique<model_data>(*other.data_)), fielddefs_(copy_defs(other.fielddefs_)) {}

// The source is left without model data, and its getters would dereference null. Destroy it,
// assign to it or call clear before using it again.
model::model(model&& other) noexcept : data_(std::move(other.data_)), fielddefs_(std::move(other.fielddefs_)) {
    other.fielddefs_.clear();
}

model& model::operator=(const model& other) {
    if (this == &other) return *this;
    // Copy first so that a model assigned one of its own sub-models is safe.
    auto data = std::make_unique<model_data>(*other.data_);
    auto defs = copy_defs(other.fielddefs_);
    // This may destroy the model that other refers to, so other must not be read from here on.
    fielddefs_ = std::move(defs);
    data_ = std::move(data);
    return *this;
}

model& model::operator=(model&& other) noexcept {
    if (this != &other) {
        fielddefs_ = std::move(other.fielddefs_);
        data_ = std::move(other.data_);
        // A moved-from map is valid but its content is unspecified; clearing makes the source
        // reliably empty.
        other.fielddefs_.clear();
    }
    return *this;
}

model::~model() = default;

void model::clear() {
    fielddefs_.clear();
    // A new object resets all general data at once, and also makes a moved-from model usable
    // again.
    data_ = std::make_unique<model_data>();
}

// The first definition of a name wins. Adding a second "title" leaves the map as it is, and the
// new definition is destroyed on return without any signal to the caller; use does_fielddef_exist
// beforehand if that matters.
void model::add_field(std::unique_ptr<fielddef> def) {
    if (!def) return;
    // Copied out first, because the definition that holds the name is handed over in the same call
    // that needs the key.
    auto name = def->get_name();
    fielddefs_.try_emplace(std::move(name), std::move(def));
}

bool model::does_fielddef_exist(const std::string& name) const { return fielddefs_.count(name) != 0; }

// Returns null for an unknown name. The model keeps ownership, so the pointer ends with the
// definition, for example on clear.
const fielddef* model::get_fielddef_by_name(const std::string& name) const {
    auto it = fielddefs_.find(name);
    return it == fielddefs_.end() ? nullptr : it->second.get();
}

void model::set_schema_language(const std::string& language) { data_->schema_language = language; }
const std::string& model::get_schema_language() const { return data_->schema_language; }
void model::set_mastertemplate_href(const std::string& href) { data_->mastertemplate_href = href; }
const std::string& model::get_mastertemplate_href() const { return data_->mastertemplate_href; }
void model::set_scene_path(const std::string& path) { data_->scene_path = path; }
const std::string& model::get_scene_path() const { return data_->scene_path; }

// Entries keep the order in which they were added, and duplicates are kept. They do not travel
// with a copy of the model.
void model::add_visualization_entry(const visualization_entry& entry) { data_->visualization_entries.push_back(entry); }

const std::vector<visualization_entry>& model::get_visualization_entries() const {
    return data_->visualization_entries;
}

// ---- choices ----------------------------------------------------------

alternative::alternative() : subchoice_(std::make_unique<subchoice>()) {}

// The source may have lost its subchoice to a move; an empty one is then made, so that a copy has
// a subchoice to point to in either case.
alternative::alternative(const alternative& other)
    : label_(other.label_), tip_(other.tip_), type_(other.type_), content_(other.content_),
      subchoice_(std::make_unique<subchoice>(other.subchoice_ ? *other.subchoice_ : subchoice())) {}

// Moving leaves the source with a null subchoice, which the copy operations allow for.
alternative::alternative(alternative&& other) noexcept = default;

alternative& alternative::operator=(const alternative& other) {
    if (this == &other) return *this;
    label_ = other.label_;
    tip_ = other.tip_;
    type_ = other.type_;
    content_ = other.content_;
    // This object may itself have been moved from, and the assignment below needs a target.
    if (!subchoice_) subchoice_ = std::make_unique<subchoice>();
    *subchoice_ = other.subchoice_ ? *other.subchoice_ : subchoice();
    return *this;
}

alternative& alternative::operator=(alternative&& other) noexcept = default;
alternative::~alternative() = default;

// A subchoice set earlier stays in place; type_ tells which of the two applies.
void alternative::set_content(const std::string& content) {
    content_ = content;
    type_ = alternative_type::content;
}

void alternative::set_subchoice(const subchoice& sub) {
    // Copied before the old one is released, because sub may be the subchoice this alternative
    // holds now.
    auto copy = std::make_unique<subchoice>(sub);
    subchoice_ = std::move(copy);
    type_ = alternative_type::subchoice;
}

void choice::set_alternatives(const std::vector<alternative>& alternatives) {
    alternatives_ = alternatives;
    type_ = choice_type::list;
}

// ---- fielddef_data ----------------------------------------------------

fielddef_data::fielddef_data() : default_xml(std::make_shared<pugi::xml_document>()) {}

// Each call appends, so the document can hold several top-level nodes: an element, a text and
// another element end up as three children in that order.
void fielddef_data::add_default_xml_element(const ns_xml_node& node) {
    kind = fielddef_type::xml_value;
    if (!default_xml) default_xml = std::make_shared<pugi::xml_document>();
    // Has to come before the copy: append_copy duplicates the node as it is at that moment, and
    // later changes to the source would not reach the default.
    normalise_namespaces(node.get_pugi_node(), ns_scope(), node.get_xml_ns_map());
    default_xml->append_copy(node.get_pugi_node());
    has_default_content = true;
}

// Keeps text that stands beside the elements of a default; a text node has no namespaces to
// settle.
void fielddef_data::add_default_xml_text(pugi::xml_node text) {
    kind = fielddef_type::xml_value;
    if (!default_xml) default_xml = std::make_shared<pugi::xml_document>();
    default_xml->append_copy(text);
    has_default_content = true;
}

// Replaced instead of emptied, because fields created at binding may share the old document.
void fielddef_data::reset_default_xml_document() { default_xml = std::make_shared<pugi::xml_document>(); }

// ---- fielddef ---------------------------------------------------------

namespace {

// Drops parameters after the semicolon and looks at the end of the subtype.
// "image/svg+xml;charset=utf-8" gives "svg+xml" and so xml_value, while "text/plain" gives value.
// An empty media type means the field takes no content of its own.
fielddef_type kind_from_mediatype(const std::string& mediatype) {
    if (mediatype.empty()) return fielddef_type::none;
    std::string type = mediatype.substr(0, mediatype.find(';'));
    auto slash = type.find('/');
    std::string subtype = slash == std::string::npos ? type : type.substr(slash + 1);
    static const std::string suffix = "+xml";
    if (subtype.size() >= suffix.size() &&
        subtype.compare(subtype.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return fielddef_type::xml_value;
    }
    return fielddef_type::value;
}

} // namespace

fielddef::fielddef(const std::string& name, const std::string& label, const std::string& language,
                   const std::string& mediatype, const std::string& xsdtype, const std::string& urimediarange,
                   bool mandatory)
    : data_(std::make_unique<fielddef_data>()) {
    data_->kind = kind_from_mediatype(mediatype);
    data_->name = name;
    data_->label = label;
    data_->language = language;
    data_->mediatype = mediatype;
    data_->xsdtype = xsdtype;
    data_->urimediarange = urimediarange;
    data_->mandatory = mandatory;
}

// Schema and rows are taken by value and moved in, so a caller that is done with them can avoid a
// copy.
fielddef::fielddef(const std::string& name, const std::string& label, const std::string& language, model list_schema,
                   std::vector<payload> default_rows, bool unique_rows, bool mandatory)
    : data_(std::make_unique<fielddef_data>()) {
    data_->kind = fielddef_type::listdef;
    data_->name = name;
    data_->label = label;
    data_->language = language;
    data_->list_schema = std::move(list_schema);
    data_->default_rows = std::move(default_rows);
    data_->unique_rows = unique_rows;
    data_->mandatory = mandatory;
    // Read from the member, as the parameter has just been moved from.
    data_->has_default_content = !data_->default_rows.empty();
}

fielddef::fielddef(const fielddef& other)
    : data_(std::make_unique<fielddef_data>(*other.data_)), subfielddefs_(copy_defs(other.subfielddefs_)) {}

// As with model, the source has no data afterwards and its getters must not be called.
fielddef::fielddef(fielddef&& other) noexcept
    : data_(std::move(other.data_)), subfielddefs_(std::move(other.subfielddefs_)) {
    other.subfielddefs_.clear();
}

fielddef::~fielddef() = default;

fielddef_type fielddef::get_type() const { return data_->kind; }

// Name, label, language and subfields describe the field whatever its kind, and are therefore
// kept.
void fielddef::set_type_to_none() {
    data_->kind = fielddef_type::none;
    data_->list_schema.clear();
    data_->unique_rows = false;
    data_->mediatype.clear();
    data_->xsdtype.clear();
    data_->urimediarange.clear();
    data_->updateservice_href.clear();
    data_->default_value.clear();
    data_->default_xml = std::make_shared<pugi::xml_document>();
    data_->has_default_content = false;
}

void fielddef::set_type_to_value(const std::string& mediatype, const std::string& xsdtype,
                                 const std::string& default_value) {
    data_->kind = fielddef_type::value;
    data_->list_schema.clear();
    data_->unique_rows = false;
    data_->urimediarange.clear();
    data_->updateservice_href.clear();
    data_->default_xml = std::make_shared<pugi::xml_document>();
    data_->mediatype = mediatype;
    data_->xsdtype = xsdtype;
    data_->default_value = default_value;
    // True even for an empty default_value: binding then creates a field that holds an empty value
    // instead of one without a value.
    data_->has_default_content = true;
}

void fielddef::set_type_to_xml_value(const std::string& mediatype) {
    data_->kind = fielddef_type::xml_value;
    data_->list_schema.clear();
    data_->unique_rows = false;
    data_->xsdtype.clear();
    data_->urimediarange.clear();
    data_->updateservice_href.clear();
    data_->default_value.clear();
    data_->mediatype = mediatype;
    data_->has_default_content = true;
}

void fielddef::set_type_to_listdef(const model& list_schema) {
    // Taken before anything is changed, since the argument may be this definition's own schema or
    // one nested in it.
    model copy(list_schema);
    data_->kind = fielddef_type::listdef;
    data_->mediatype.clear();
    data_->xsdtype.clear();
    data_->urimediarange.clear();
    data_->updateservice_href.clear();
    data_->default_value.clear();
    data_->default_xml = std::make_shared<pugi::xml_document>();
    data_->list_schema = std::move(copy);
    // The old rows were made for the former schema. The list has no default content again until a
    // row is added.
    data_->default_rows.clear();
    data_->has_default_content = false;
}

// Limits are stored as the given text; nothing is parsed or compared here.
void fielddef::set_minimum(const std::string& v) { data_->minimum = v; }
void fielddef::set_maximum(const std::string& v) { data_->maximum = v; }
void fielddef::set_maxlength(const std::string& v) { data_->maxlength = v; }
void fielddef::set_regex(const std::string& v) { data_->regex = v; }
void fielddef::set_tip(const std::string& v) { data_->tip = v; }
void fielddef::set_contenteditable(const std::string& v) { data_->contenteditable = v; }
void fielddef::set_visibility(const std::string& v) { data_->visibility = v; }
// There is room for one href, so a further call replaces the earlier one.
void fielddef::add_updateservice_href(const std::string& href) { data_->updateservice_href = href; }
// Names accumulate in call order. payload::get_pubvars_rec later gives each of them the value of
// the bound field.
void fielddef::add_publishing_variable(const std::string& name) { data_->publishing_variables.push_back(name); }
void fielddef::add_indexing_variable(const std::string& name) { data_->indexing_variables.push_back(name); }

const std::vector<std::string>& fielddef::get_publishing_variables() const { return data_->publishing_variables; }

const std::vector<std::string>& fielddef::get_indexing_variables() const { return data_->indexing_variables; }

// Keeps the same rule as model::add_field: null is ignored and the first definition of a name
// stays.
void fielddef::add_subfield(std::unique_ptr<fielddef> def) {
    if (!def) return;
    auto name = def->get_name();
    subfielddefs_.try_emplace(std::move(name), std::move(def));
}

bool fielddef::does_subfielddef_exist(const std::string& name) const { return subfielddefs_.count(name) != 0; }

const fielddef* fielddef::get_subfielddef_by_name(const std::string& name) const {
    auto it = subfielddefs_.find(name);
    return it == subfielddefs_.end() ? nullptr : it->second.get();
}

const std::string& fielddef::get_name() const { return data_->name; }
const std::string& fielddef::get_label() const { return data_->label; }
const std::string& fielddef::get_mediatype() const { return data_->mediatype; }
const std::string& fielddef::get_xsdtype() const { return data_->xsdtype; }
const std::string& fielddef::get_urimediarange() const { return data_->urimediarange; }
const std::string& fielddef::get_language() const { return data_->language; }
const std::string& fielddef::get_default_value() const { return data_->default_value; }
const std::string& fielddef::get_minimum() const { return data_->minimum; }
const std::string& fielddef::get_maximum() const { return data_->maximum; }
const std::string& fielddef::get_maxlength() const { return data_->maxlength; }
const std::string& fielddef::get_regex() const { return data_->regex; }
const std::string& fielddef::get_tip() const { return data_->tip; }
const std::string& fielddef::get_contenteditable() const { return data_->contenteditable; }
const std::string& fielddef::get_visibility() const { return data_->visibility; }
const std::string& fielddef::get_updateservice_href() const { return data_->updateservice_href; }
const model& fielddef::get_list_schema() const { return data_->list_schema; }
bool fielddef::requires_unique_list_payloads() const { return data_->unique_rows; }
// The data stores the opposite sense, mandatory, which is what binding tests.
bool fielddef::is_optional() const { return !data_->mandatory; }
bool fielddef::has_default_content() const { return data_->has_default_content; }

// Turns the definition into a value whatever it was before, and gives up a former XML default by
// taking a new document.
void fielddef::set_default_value(const std::string& text) {
    data_->kind = fielddef_type::value;
    data_->default_value = text;
    data_->default_xml = std::make_shared<pugi::xml_document>();
    data_->has_default_content = true;
}

parse_status fielddef::set_default_xml_value(const std::string& xml_text) {
    // Parsed into a separate document, so text that fails to parse leaves kind and default
    // untouched.
    auto doc = std::make_shared<pugi::xml_document>();
    auto result = doc->load_buffer(xml_text.data(), xml_text.size());
    if (!result) return status_of(result);
    data_->kind = fielddef_type::xml_value;
    data_->default_xml = std::move(doc);
    data_->default_value.clear();
    data_->has_default_content = true;
    return parse_status::ok;
}

std::string fielddef::get_default_xml_value() const {
    // Other kinds give an empty string, so check get_type to tell that from an empty XML default.
    if (data_->kind != fielddef_type::xml_value) return std::string();
    return print_indented(*data_->default_xml, "  ");
}

const std::vector<payload>& fielddef::get_default_list_payloads() const { return data_->default_rows; }

// The new row is bound to the list schema at once, so it already has a field for each one the
// schema defines. The returned reference points into a vector: adding another row may move the
// rows and leave it dangling.
payload& fielddef::add_row_to_default_list() {
    data_->has_default_content = true;
    data_->default_rows.emplace_back();
    payload& row = data_->default_rows.back();
    null_report discard;
    // Absent fields are expected in a new row, so findings are discarded and no binding errors are
    // set. Lenient binding has no failing path, which is why the result can be ignored.
    row.bind_to_model(data_->list_schema, discard, false, true);
    return row;
}

const choice& fielddef::get_choice() const { return data_->choice; }
void fielddef::set_choice(const choice& c) { data_->choice = c; }

// Replaces whatever doc held with copies of the top-level nodes, so the caller can edit the result
// without changing the shared default.
void get_default_xml_document_for_fielddef(const fielddef& def, pugi::xml_document& doc) {
    doc.reset();
    for (auto node : detail_access::data(def).default_xml->children()) doc.append_copy(node);
}

// Dereferences def at once, so it must not be null.
void get_default_xml_document_for_fielddef_ptr(const fielddef* def, pugi::xml_document& doc) {
    get_default_xml_document_for_fielddef(*def, doc);
}

// ---- shared helpers ---------------------------------------------------

parse_status status_of(const pugi::xml_parse_result& result) {
    switch (result.status) {
    case pugi::status_ok: return parse_status::ok;
    case pugi::status_file_not_found:
    case pugi::status_io_error: return parse_status::read_error;
    case pugi::status_out_of_memory: return parse_status::out_of_memory;
    case pugi::status_internal_error:
    case pugi::status_unrecognized_tag:
    case pugi::status_bad_pi:
    case pugi::status_bad_comment:
    case pugi::status_bad_cdata:
    case pugi::status_bad_doctype:
    case pugi::status_bad_pcdata:
    case pugi::status_bad_start_element:
    case pugi::status_bad_attribute:
    case pugi::status_bad_end_element:
    case pugi::status_end_element_mismatch:
    case pugi::status_append_invalid_root:
    case pugi::status_no_document_element: return parse_status::syntax_error;
    // Reached just by values outside the cases above, so an unfamiliar status still counts as a
    // failure.
    default: return parse_status::semantic_error;
    }
}

std::string print_indented(const pugi::xml_document& doc, const char* indent) {
    std::ostringstream out;
    // Without the flag pugixml would put an XML declaration in front, which does not belong in a
    // value or fragment.
    doc.save(out, indent, pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}

// Raw output has no added line breaks or declaration, so it can be embedded or compared as text;
// the other form is a full document with a declaration and four spaces per level.
void save_document(const pugi::xml_document& doc, std::ostream& os, bool raw) {
    if (raw) {
        doc.save(os, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    } else {
        doc.save(os, "    ", pugi::format_indent, pugi::encoding_utf8);
    }
}

} // namespace morflib
