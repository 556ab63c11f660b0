#pragma once
// Payloads: the values of one graphics element, and their fields.

#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "morflib/model.hpp"
#include "morflib/ns_xml_node.hpp"
#include "morflib/parse_status.hpp"
#include "morflib/report.hpp"

namespace morflib {

class field;
class field_data;
class payload;
struct binder;

using field_map = std::map<std::string, std::unique_ptr<field>>;

// A foreign element and the document that keeps it alive.
struct pugi_node_and_doc {
    pugi::xml_node node;
    std::shared_ptr<pugi::xml_document> doc;
};

class payload_data {
public:
    payload_data();
    payload_data(const payload_data& other);
    payload_data(payload_data&& other) noexcept;
    payload_data& operator=(const payload_data&) = delete;
    ~payload_data();

    void set_model_url(const std::string& url) { model_url_ = url; }
    const std::string& get_model_url() const { return model_url_; }
    void set_model(std::unique_ptr<model> m) { model_ = std::move(m); }
    const model* get_model() const { return model_.get(); }
    void set_model_data(std::unique_ptr<model_data> data) { model_data_ = std::move(data); }
    const model_data* get_model_data() const { return model_data_.get(); }
    std::string get_schema_language() const;
    std::string get_mastertemplate_href() const;
    std::string get_scene_path() const;
    void set_pugi_document(std::shared_ptr<pugi::xml_document> doc) { document_ = std::move(doc); }
    const std::shared_ptr<pugi::xml_document>& get_pugi_document() const { return document_; }
    // The node must lie in the document given to set_pugi_document; the
    // entry keeps that document alive.
    void add_foreign_xml_node(pugi::xml_node node);
    void add_foreign_xml_document(std::shared_ptr<pugi::xml_document> doc);
    std::vector<pugi_node_and_doc>& get_foreign_xml_elements() { return foreign_; }
    const std::vector<pugi_node_and_doc>& get_foreign_xml_elements() const { return foreign_; }
    prefix_map& get_ns_map() { return ns_map_; }
    const prefix_map& get_ns_map() const { return ns_map_; }

private:
    std::string model_url_;
    std::unique_ptr<model> model_;
    std::unique_ptr<model_data> model_data_;
    std::shared_ptr<pugi::xml_document> document_;
    std::vector<pugi_node_and_doc> foreign_;
    prefix_map ns_map_;
};

class payload {
public:
    payload();
    payload(const payload& other);
    payload(payload&& other) noexcept;
    payload& operator=(const payload& other);
    payload& operator=(payload&& other) noexcept;
    ~payload();

    void add_field(std::unique_ptr<field> f);
    bool does_field_exist(const std::string& name) const;
    field* get_field_by_name(const std::string& name) const;
    const field_map& get_fields() const { return fields_; }

    void set_model_url(const std::string& url);
    const std::string& get_model_url() const;
    const model* get_model() const;
    std::string get_schema_language() const;
    std::string get_mastertemplate_href() const;
    std::string get_scene_path() const;

    payload_data& get_data() { return *data_; }
    const payload_data& get_data() const { return *data_; }

    // Writes the payload as one XML document (see model::serialise).
    void serialise(std::ostream& os, bool raw) const;

    // Binds the fields to the model's definitions, creating the missing ones
    // with their defaults; findings go to the report. False when a strict
    // binding failed (the payload is then unbound again).
    bool bind_to_model(const model& m, report_interface& rep, bool strict, bool without_binding_errors);
    void unbind_from_model();
    std::map<std::string, std::string> get_publishing_variables() const;

private:
    friend struct detail_access;
    friend struct binder;
    friend class field;
    bool bind_to_model(const model& m, field_path& path, report_interface& rep, bool strict,
                       bool without_binding_errors);
    static void get_pubvars_rec(const field_map& fields, std::map<std::string, std::string>& result);

    std::unique_ptr<payload_data> data_;
    field_map fields_;
};

class field {
public:
    field(const std::string& name, bool has_content);
    field(const std::string& name, std::vector<payload> rows);
    field(const field& other);
    field(field&& other) noexcept;
    field& operator=(const field&) = delete;
    ~field();

    void add_subfield(std::unique_ptr<field> f);
    void remove_subfield(const std::string& name);
    bool does_subfield_exist(const std::string& name) const;
    field* get_subfield_by_name(const std::string& name) const;
    const field_map& get_subfields() const { return subfields_; }

    const std::string& get_name() const;
    const std::string& get_value() const;
    void set_value(const std::string& text);
    void set_value(std::string&& text);
    std::string get_xml_value() const;
    parse_status set_xml_value(const std::string& xml_text);
    bool has_content() const;
    std::string get_error() const;
    void set_error(const std::string& text);
    std::string get_binding_error() const;
    const std::vector<payload>& get_list_payloads() const;
    // A new row, bound to the list schema when the field is bound.
    payload& add_row_to_list();

    fielddef_type get_type() const;
    std::string get_label() const;
    std::string get_mediatype() const;
    std::string get_xsdtype() const;
    std::string get_urimediarange() const;
    std::string get_language() const;
    std::string get_updateservice_href() const;
    std::string get_default_value() const;
    std::vector<std::string> get_publishing_variables() const;
    std::vector<std::string> get_indexing_variables() const;
    bool requires_unique_list_payloads() const;
    const std::vector<payload>& get_default_list_payloads() const;

private:
    friend struct detail_access;
    friend struct binder;
    friend class payload;
    struct created_at_binding_tag {};
    field(created_at_binding_tag, const std::string& name);
    field(created_at_binding_tag, const std::string& name, const std::string& value);
    field(created_at_binding_tag, const std::string& name, std::vector<payload> rows);

    bool bind_to_fielddef(const fielddef* def, field_path& path, report_interface& rep, bool strict,
                          bool without_binding_errors);
    bool bind_to_lang_and_set_error_if_unbound(const std::string& language, field_path& path, report_interface& rep,
                                               bool strict);
    void unbind_from_fielddef();
    bool was_created_at_binding() const;
    void set_binding_error(const std::string& text);

    std::unique_ptr<field_data> data_;
    field_map subfields_;
};

// A copy of the field's XML value document in the caller's document.
void get_xml_document_for_field(const field& f, pugi::xml_document& doc);
void get_xml_document_for_field_ptr(const field* f, pugi::xml_document& doc);
// The same, answering the namespace-aware node of its document element.
ns_xml_node get_ns_xml_node_for_field(const field& f, pugi::xml_document& doc);
ns_xml_node get_ns_xml_node_for_field_ptr(const field* f, pugi::xml_document& doc);

} // namespace morflib
