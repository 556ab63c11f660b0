/*
 * Defines the records that field definitions and fields keep their state in, and the access that
 * lets the readers and writers reach them past the public setters. A record's kind tells which of
 * its members hold the content, so code that writes to a record directly has to keep kind, content
 * flag and content in step.
 */
#pragma once
// The private records behind the handles and the library's inner access.

#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "morflib/model.hpp"
#include "morflib/payload.hpp"

namespace morflib {

class fielddef_data {
public:
    fielddef_data();
    // The default copy is shallow for default_xml: both definitions then share one document, and a
    // change to its nodes shows in both.
    fielddef_data(const fielddef_data&) = default;
    fielddef_data& operator=(const fielddef_data&) = default;

    // Used by the model reader while it builds an XML default.
    void add_default_xml_element(const ns_xml_node& node);
    void add_default_xml_text(pugi::xml_node text);
    void reset_default_xml_document();
    const std::shared_ptr<pugi::xml_document>& get_default_xml_document() const { return default_xml; }

    fielddef_type kind = fielddef_type::none;
    std::string name;
    std::string label;
    std::string mediatype;
    std::string xsdtype;
    std::string urimediarange;
    std::string language;
    std::string updateservice_href;
    // Limits are kept as the text that was read; the writer leaves out empty ones.
    std::string minimum;
    std::string maximum;
    std::string default_value;
    std::string tip;
    std::string contenteditable;
    std::string visibility;
    std::string regex;
    std::string maxlength;
    std::vector<payload> default_rows;
    std::shared_ptr<pugi::xml_document> default_xml;
    std::vector<std::string> publishing_variables;
    std::vector<std::string> indexing_variables;
    model list_schema;
    bool unique_rows = false;
    bool mandatory = false;
    // Tells an empty default from none: with an empty default_value it still makes the writer put
    // out a value element.
    bool has_default_content = false;
    // Qualified because the member has the same name as its type.
    morflib::choice choice;
};

class field_data {
public:
    field_data();
    // Has to be written out, since the unique_ptr member rules out a default copy.
    field_data(const field_data& other);

    std::unique_ptr<fielddef_data> definition;
    std::string name;
    std::string value;
    std::shared_ptr<pugi::xml_document> xml_value;
    std::vector<payload> rows;
    bool created_at_binding = false;
    fielddef_type kind = fielddef_type::none;
    bool has_content = false;
    std::string error;
    std::string binding_error;
};

// Hands out references into the handle's own record, so they must not outlive the handle.
struct detail_access {
    static model_data& data(model& m) { return *m.data_; }
    static const model_data& data(const model& m) { return *m.data_; }
    static fielddef_data& data(fielddef& d) { return *d.data_; }
    static const fielddef_data& data(const fielddef& d) { return *d.data_; }
    static field_data& data(field& f) { return *f.data_; }
    static const field_data& data(const field& f) { return *f.data_; }
};

parse_status status_of(const pugi::xml_parse_result& result);

// The field's XML value document: a text node for a text field with
// content, the stored document otherwise.
std::shared_ptr<pugi::xml_document> xml_value_document(const field& f);

// pugixml's printed forms used by the library.
std::string print_indented(const pugi::xml_document& doc, const char* indent);
void save_document(const pugi::xml_document& doc, std::ostream& os, bool raw);

} // namespace morflib
