// Binding payloads to models.

#include <algorithm>
#include <sstream>

#include "morflib/payload.hpp"
#include "records.hpp"

namespace morflib {

namespace {

// Selects just the wording of the binding error on a created field; the binding steps are the same
// at both levels.
enum class level { payload_fields, subfields };

// One mismatch of kinds, with separate wording for the report and for the error kept on the field.
struct kind_finding {
    bool report_error; // false: a warning
    const char* report_text;
    const char* binding_error;
    // Counts in strict mode only; otherwise the finding is recorded and binding goes on.
    bool fails;
};

// The kind check of a definition against a field; null when they fit.
const kind_finding* check_kinds(fielddef_type def, fielddef_type f) {
    // Static, so the pointers handed out by this function stay valid after it returns.
    static const kind_finding value_not_allowed{true, "Found value, which is not allowed.",
                                                "Found value, which is not allowed by field definition.", true};
    static const kind_finding list_not_allowed{true, "Found MORF list, which is not allowed.",
                                               "Found MORF list, which is not allowed by field definition.", true};
    static const kind_finding markup_not_allowed{true, "Found XML markup in value, which is not allowed.",
                                                 "Found XML markup in value, which is not allowed by field definition.",
                                                 true};
    // The one mismatch that is a warning and does not stop a strict binding, since plain text can
    // stand as an XML fragment.
    static const kind_finding text_as_fragment{
        false, "Found text in value; expected XML element. Treating as XML fragment.",
        "Found text in value; field definition expects XML element. Treating as XML fragment.", false};
    const bool has_value = f == fielddef_type::value || f == fielddef_type::xml_value;
    switch (def) {
    case fielddef_type::none:
        if (has_value) return &value_not_allowed;
        if (f == fielddef_type::listdef) return &list_not_allowed;
        break;
    // A field of kind none passes here and under the other definitions; whether content may be
    // absent is decided by the mandatory check in bind_to_fielddef.
    case fielddef_type::value:
        if (f == fielddef_type::listdef) return &list_not_allowed;
        if (f == fielddef_type::xml_value) return &markup_not_allowed;
        break;
    case fielddef_type::listdef:
        if (has_value) return &value_not_allowed;
        break;
    case fielddef_type::xml_value:
        if (f == fielddef_type::value) return &text_as_fragment;
        if (f == fielddef_type::listdef) return &list_not_allowed;
        break;
    }
    return nullptr;
}

} // namespace

// Shared by payloads (top-level fields) and fields (sub-fields).
struct binder {
    // Works in two passes: the first walks the definitions and creates fields that are absent, the
    // second deals with fields that got no definition. With definitions a and b and fields b and
    // c, a is reported and created, b is bound, and c is reported as undefined; strict mode stops
    // at a. False is returned in strict mode only and leaves partial work, which
    // payload::bind_to_model undoes.
    static bool bind_fields(field_map& fields, const fielddef_map& defs, const std::string& language, level lvl,
                            field_path& path, report_interface& rep, bool strict, bool without_binding_errors) {
        for (const auto& [name, def] : defs) {
            auto it = fields.find(name);
            if (it == fields.end()) {
                rep.add_error(path, "Could not find field \"" + name + "\".");
                if (strict) return false;
                auto created = create_field(*def);
                if (!without_binding_errors) {
                    created->set_binding_error(lvl == level::subfields
                                                   ? "Subfield absent from field; created during binding."
                                                   : "Field absent from payload; created during binding.");
                }
                // Inserted before it is bound, so a created field goes through the same checks as
                // one that was present and gets its own subfields created in turn.
                it = fields.emplace(name, std::move(created)).first;
            }
            if (!it->second->bind_to_fielddef(def.get(), path, rep, strict, without_binding_errors)) return false;
        }
        for (auto& [name, f] : fields) {
            if (!f->bind_to_lang_and_set_error_if_unbound(language, path, rep, strict)) return false;
        }
        return true;
    }

    // The tag marks the field as made by binding, which lets unbinding tell it from the payload's
    // own fields and erase it.
    static std::unique_ptr<field> create_field(const fielddef& def) {
        const fielddef_data& d = detail_access::data(def);
        using tag = field::created_at_binding_tag;
        switch (d.kind) {
        case fielddef_type::value:
            if (d.has_default_content) return std::unique_ptr<field>(new field(tag{}, d.name, d.default_value));
            return std::unique_ptr<field>(new field(tag{}, d.name));
        case fielddef_type::listdef: return std::unique_ptr<field>(new field(tag{}, d.name, std::vector<payload>()));
        // Built without content first, because document, kind and has_content have to be set
        // together for the field to count as holding XML.
        case fielddef_type::xml_value: {
            std::unique_ptr<field> f(new field(tag{}, d.name));
            if (d.has_default_content) {
                field_data& fd = detail_access::data(*f);
                fd.xml_value = d.default_xml; // shared: documents are never changed once complete
                fd.kind = fielddef_type::xml_value;
                fd.has_content = true;
            }
            return f;
        }
        default: return std::unique_ptr<field>(new field(tag{}, d.name));
        }
    }
};

bool payload::bind_to_model(const model& m, report_interface& rep, bool strict, bool without_binding_errors) {
    field_path path;
    path.push(field_path_kind::payload);
    return bind_to_model(m, path, rep, strict, without_binding_errors);
}

// Also binds list rows, with the path of the enclosing list. When it returns false the payload has
// already been unbound and the fields created on the way are gone.
bool payload::bind_to_model(const model& m, field_path& path, report_interface& rep, bool strict,
                            bool without_binding_errors) {
    const model_data& general = detail_access::data(m);
    // The payload keeps its own copy of the general data, so it does not rely on the model staying
    // alive.
    data_->set_model_data(std::make_unique<model_data>(general));
    bool ok = binder::bind_fields(fields_, m.get_fielddefs(), general.schema_language, level::payload_fields, path, rep,
                                  strict, without_binding_errors);
    if (!ok) unbind_from_model();
    return ok;
}

// Takes the definitions off the whole tree and then erases what binding had added, so the set of
// fields is again the payload's own.
void payload::unbind_from_model() {
    data_->set_model_data(nullptr);
    for (auto& [name, f] : fields_) f->unbind_from_fielddef();
    std::erase_if(fields_, [](const auto& entry) { return entry.second->was_created_at_binding(); });
}

bool field::bind_to_fielddef(const fielddef* def, field_path& path, report_interface& rep, bool strict,
                             bool without_binding_errors) {
    // Stays on the path until the method returns, so findings of subfields and rows are placed
    // below this field.
    scoped_field_path_element at(path, field_path_kind::field, data_->name);
    const fielddef_data& source = detail_access::data(*def);
    auto copy = std::make_unique<fielddef_data>(source);
    if (const kind_finding* finding = check_kinds(source.kind, get_type())) {
        if (finding->report_error) {
            rep.add_error(path, finding->report_text);
        } else {
            rep.add_warning(path, finding->report_text);
        }
        if (!without_binding_errors) set_binding_error(finding->binding_error);
        // Leaves before the definition is stored; the enclosing payload then unbinds everything.
        if (finding->fails && strict) return false;
    }
    // Also reached after a mismatch in lenient mode. The field needs a definition all the same, or
    // the second pass of bind_fields would report it as not defined in the model.
    data_->definition = std::move(copy);
    if (source.mandatory && !data_->has_content) {
        rep.add_error(path, "Lacking required content.");
        if (!without_binding_errors) set_binding_error("Required content not found on field.");
        if (strict) return false;
    }
    // Undefined subfields take their language from this definition, not from the schema language
    // used at the top level.
    bool ok = binder::bind_fields(subfields_, def->get_subfielddefs(), source.language, level::subfields, path, rep,
                                  strict, without_binding_errors);
    if (source.kind == fielddef_type::listdef) {
        bool rows_ok = true;
        // Rows count as equal when their serialised texts are equal. Sorting brings equal texts
        // together, so one pass over neighbours is enough: "b", "a", "b" becomes "a", "b", "b" and
        // the last two match. This runs before the rows are bound, as binding may add fields to
        // them, and in strict mode only.
        if (strict && source.unique_rows && data_->rows.size() >= 2) {
            std::vector<std::string> texts;
            for (const auto& row : data_->rows) {
                std::ostringstream out;
                row.serialise(out, true);
                texts.push_back(out.str());
            }
            std::sort(texts.begin(), texts.end());
            if (std::adjacent_find(texts.begin(), texts.end()) != texts.end()) {
                rep.add_error(path, "Uniqueness requirement violation.");
                rows_ok = false;
            }
        }
        if (rows_ok) {
            std::size_t number = 0;
            for (auto& row : data_->rows) {
                // Numbered from 1, so the second row of items appears as payload->'items'->payload
                // 2.
                scoped_field_path_element row_at(path, field_path_kind::payload, std::to_string(++number));
                if (!row.bind_to_model(source.list_schema, path, rep, strict, without_binding_errors)) {
                    // This row has already unbound itself; the rows before it are unbound when the
                    // failure reaches the enclosing payload.
                    rows_ok = false;
                    break;
                }
            }
        }
        // Rows are tried even if a subfield failed, so that their findings reach the report too.
        ok = ok && rows_ok;
    }
    return ok;
}

bool field::bind_to_lang_and_set_error_if_unbound(const std::string& language, field_path& path, report_interface& rep,
                                                  bool strict) {
    // Called for all fields after the definitions have been handed out; those that received one
    // need nothing more.
    if (data_->definition) return true;
    scoped_field_path_element at(path, field_path_kind::field, data_->name);
    rep.add_error(path, "Field not defined in model.");
    if (strict) return false;
    // A stand-by definition that carries just the language, so the field counts as bound from here
    // on.
    auto def = std::make_unique<fielddef_data>();
    def->language = language;
    data_->definition = std::move(def);
    set_binding_error("Field not defined in model.");
    return true;
}

// Runs through subfields and list rows alike, since binding gave definitions to both.
void field::unbind_from_fielddef() {
    data_->definition.reset();
    for (auto& [name, f] : subfields_) f->unbind_from_fielddef();
    std::erase_if(subfields_, [](const auto& entry) { return entry.second->was_created_at_binding(); });
    data_->binding_error.clear();
    for (auto& row : data_->rows) row.unbind_from_model();
}

std::map<std::string, std::string> payload::get_publishing_variables() const {
    std::map<std::string, std::string> result;
    get_pubvars_rec(fields_, result);
    return result;
}

// A field without a definition is skipped together with its subfields, and list rows are not
// visited. If two fields feed one variable, the later visit wins: a subfield comes after its
// parent, so its value replaces the parent's.
void payload::get_pubvars_rec(const field_map& fields, std::map<std::string, std::string>& result) {
    for (const auto& [name, f] : fields) {
        const field_data& d = detail_access::data(*f);
        if (!d.definition) continue;
        for (const auto& variable : d.definition->publishing_variables) result[variable] = d.value;
        get_pubvars_rec(f->get_subfields(), result);
    }
}

} // namespace morflib
