#pragma once
// Models: the data definitions of one kind of graphics element.

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "morflib/ns_xml_node.hpp"
#include "morflib/parse_status.hpp"

namespace morflib {

class payload;
class fielddef;
class fielddef_data;
class subchoice;
struct detail_access;

enum class fielddef_type : std::uint32_t { none = 0, value = 1, listdef = 2, xml_value = 3 };
enum class choice_type : std::uint32_t { none = 0, list = 1 };
enum class alternative_type : std::uint32_t { empty = 0, content = 1, subchoice = 2 };

struct visualization_entry {
    std::string href;
    std::string output_target_id;
};

// The model's general data. A copy keeps the href, language and scene path
// and shares the document; it has no visualization entries and no
// namespace declarations.
class model_data {
public:
    model_data() = default;
    model_data(const model_data& other);
    model_data& operator=(const model_data& other);
    model_data(model_data&&) = default;
    model_data& operator=(model_data&&) = default;

    std::string mastertemplate_href;
    std::string schema_language;
    std::string scene_path;
    std::vector<visualization_entry> visualization_entries;
    std::shared_ptr<pugi::xml_document> document;
    prefix_map namespace_declarations;
};

using fielddef_map = std::map<std::string, std::unique_ptr<fielddef>>;

class model {
public:
    model();
    model(const model& other);
    model(model&& other) noexcept;
    model& operator=(const model& other);
    model& operator=(model&& other) noexcept;
    ~model();

    void clear();

    void add_field(std::unique_ptr<fielddef> def);
    bool does_fielddef_exist(const std::string& name) const;
    const fielddef* get_fielddef_by_name(const std::string& name) const;
    const fielddef_map& get_fielddefs() const { return fielddefs_; }

    void set_schema_language(const std::string& language);
    const std::string& get_schema_language() const;
    void set_mastertemplate_href(const std::string& href);
    const std::string& get_mastertemplate_href() const;
    void set_scene_path(const std::string& path);
    const std::string& get_scene_path() const;
    void add_visualization_entry(const visualization_entry& entry);
    const std::vector<visualization_entry>& get_visualization_entries() const;

    // Writes the model as one XML document: raw (one line, no declaration)
    // or indented by four spaces after the XML declaration.
    void serialise(std::ostream& os, bool raw) const;

private:
    friend struct detail_access;
    std::unique_ptr<model_data> data_;
    fielddef_map fielddefs_;
};

class subchoice;

class alternative {
public:
    alternative();
    alternative(const alternative& other);
    alternative(alternative&& other) noexcept;
    alternative& operator=(const alternative& other);
    alternative& operator=(alternative&& other) noexcept;
    virtual ~alternative();

    void set_label(const std::string& label) { label_ = label; }
    const std::string& get_label() const { return label_; }
    void set_tip(const std::string& tip) { tip_ = tip; }
    const std::string& get_tip() const { return tip_; }
    void set_content(const std::string& content);
    const std::string& get_content() const { return content_; }
    void set_subchoice(const subchoice& sub);
    const subchoice& get_subchoice() const { return *subchoice_; }
    alternative_type get_alternative_type() const { return type_; }

private:
    std::string label_;
    std::string tip_;
    alternative_type type_ = alternative_type::empty;
    std::string content_;
    std::unique_ptr<subchoice> subchoice_;
};

class subchoice {
public:
    subchoice() = default;
    subchoice(const subchoice&) = default;
    subchoice(subchoice&&) = default;
    subchoice& operator=(const subchoice&) = default;
    subchoice& operator=(subchoice&&) = default;
    virtual ~subchoice() = default;

    void set_label(const std::string& label) { label_ = label; }
    const std::string& get_label() const { return label_; }
    void set_tip(const std::string& tip) { tip_ = tip; }
    const std::string& get_tip() const { return tip_; }
    void set_alternatives(const std::vector<alternative>& alternatives) { alternatives_ = alternatives; }
    const std::vector<alternative>& get_alternatives() const { return alternatives_; }

private:
    std::string label_;
    std::string tip_;
    std::vector<alternative> alternatives_;
};

class choice {
public:
    choice() = default;
    choice(const choice&) = default;
    choice(choice&&) = default;
    choice& operator=(const choice&) = default;
    choice& operator=(choice&&) = default;
    virtual ~choice() = default;

    void set_scope(const std::string& scope) { scope_ = scope; }
    const std::string& get_scope() const { return scope_; }
    void set_label(const std::string& label) { label_ = label; }
    const std::string& get_label() const { return label_; }
    void set_tip(const std::string& tip) { tip_ = tip; }
    const std::string& get_tip() const { return tip_; }
    choice_type get_choice_type() const { return type_; }
    void set_alternatives(const std::vector<alternative>& alternatives);
    const std::vector<alternative>& get_alternatives() const { return alternatives_; }

private:
    std::string scope_;
    std::string label_;
    std::string tip_;
    choice_type type_ = choice_type::none;
    std::vector<alternative> alternatives_;
};

// One field definition: its kind, texts, limits, default and choice.
class fielddef {
public:
    fielddef(const std::string& name, const std::string& label, const std::string& language,
             const std::string& mediatype, const std::string& xsdtype, const std::string& urimediarange,
             bool mandatory);
    fielddef(const std::string& name, const std::string& label, const std::string& language, model list_schema,
             std::vector<payload> default_rows, bool unique_rows, bool mandatory);
    fielddef(const fielddef& other);
    fielddef(fielddef&& other) noexcept;
    fielddef& operator=(const fielddef&) = delete;
    ~fielddef();

    fielddef_type get_type() const;
    void set_type_to_none();
    void set_type_to_value(const std::string& mediatype, const std::string& xsdtype, const std::string& default_value);
    void set_type_to_xml_value(const std::string& mediatype);
    void set_type_to_listdef(const model& list_schema);

    void set_minimum(const std::string& v);
    void set_maximum(const std::string& v);
    void set_maxlength(const std::string& v);
    void set_regex(const std::string& v);
    void set_tip(const std::string& v);
    void set_contenteditable(const std::string& v);
    void set_visibility(const std::string& v);
    void add_updateservice_href(const std::string& href);
    void add_publishing_variable(const std::string& name);
    void add_indexing_variable(const std::string& name);
    const std::vector<std::string>& get_publishing_variables() const;
    const std::vector<std::string>& get_indexing_variables() const;

    void add_subfield(std::unique_ptr<fielddef> def);
    bool does_subfielddef_exist(const std::string& name) const;
    const fielddef* get_subfielddef_by_name(const std::string& name) const;
    const fielddef_map& get_subfielddefs() const { return subfielddefs_; }

    const std::string& get_name() const;
    const std::string& get_label() const;
    const std::string& get_mediatype() const;
    const std::string& get_xsdtype() const;
    const std::string& get_urimediarange() const;
    const std::string& get_language() const;
    const std::string& get_default_value() const;
    const std::string& get_minimum() const;
    const std::string& get_maximum() const;
    const std::string& get_maxlength() const;
    const std::string& get_regex() const;
    const std::string& get_tip() const;
    const std::string& get_contenteditable() const;
    const std::string& get_visibility() const;
    const std::string& get_updateservice_href() const;
    const model& get_list_schema() const;
    bool requires_unique_list_payloads() const;
    bool is_optional() const;
    bool has_default_content() const;

    void set_default_value(const std::string& text);
    parse_status set_default_xml_value(const std::string& xml_text);
    std::string get_default_xml_value() const;
    const std::vector<payload>& get_default_list_payloads() const;
    // A new default row bound to the list schema (valid until the rows change).
    payload& add_row_to_default_list();

    const choice& get_choice() const;
    void set_choice(const choice& c);

private:
    friend struct detail_access;
    std::unique_ptr<fielddef_data> data_;
    fielddef_map subfielddefs_;
};

// Empties the document and fills it with a copy of the definition's
// default XML value.
void get_default_xml_document_for_fielddef(const fielddef& def, pugi::xml_document& doc);
void get_default_xml_document_for_fielddef_ptr(const fielddef* def, pugi::xml_document& doc);

} // namespace morflib
