#pragma once

// A runnable element whose node carries field data for a graphics
// template: "data" (one entry per field, found by `name`), an optional
// "data_sequence" (field values by position, "item" children; a missing
// value is an empty item with `value` = "no") and an optional
// "payload_xml". This base writes the field data; the kinds answer the
// template questions (which template, the automatic description). Every
// data change touches the element up to its collection.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "element_library/payload_readers.hpp"
#include "element_library/runnable_element.hpp"
#include "morflib/morflib.hpp"

namespace tollary::plugin {

class payload_texts;

class graphic_element : public runnable_element {
public:
    graphic_element(trevo::node node, std::shared_ptr<command_map const> commands, std::string collection_path,
                    std::shared_ptr<kerrow::logger_base> logger);
    ~graphic_element() override;

    // `channel`, else `plexo_program`, else empty.
    std::string get_channel() const override;

    // Replaces (in place) or appends "data_sequence" with one item per
    // value, touches, then writes the values into "data".
    virtual void set_data_sequence(std::vector<std::optional<std::string>> const& values);
    // Sets the sequence's item at `number` (from 1), marks the sequence
    // not integrated, touches, then writes the values into "data".
    // element_collection_error "Tried to update invalid element." (no
    // sequence) before "Invalid field index for update." (below 1);
    // element_collection_not_found "Field no not found for update command"
    // (past the last item).
    virtual void update_field(int number, std::string const& value);
    // Drops the sequence, makes sure there is "data", adds a field it
    // lacks from the template's defaults, sets its text and touches. A
    // name the template does not know either is logged at 50 and changes
    // no field.
    virtual void set_field(std::string const& name, std::string const& value);
    // Drops the sequence, applies the payload (element_builder_exception
    // of apply_payload passes), refreshes the description and touches.
    // `known`: the payload's texts worked out already (payload_texts).
    virtual void set_payload(morflib::payload const& payload, bool use_model, payload_texts const* known = nullptr);
    // The "payload_xml" child (created when missing) gets the text; no touch.
    virtual void set_payload_xml(std::string const& text);
    // Names the template at `path` (a tree path) as this kind names its
    // template, then touches. Here: the `master_template` child (a "ref"
    // when missing) holds the path.
    virtual void set_template(std::string const& path);

    virtual bool matches_template(std::string const& template_id) const = 0;
    virtual void update_auto_description() = 0;
    virtual std::string get_template_id() const = 0;
    virtual std::string get_master_template_path() const = 0;
    // The same without the failure of a kind that has to have a template
    // (a feed asks this of every entry): "" and nothing when it has none.
    virtual std::string find_master_template_path() const { return get_master_template_path(); }
    virtual std::optional<std::string> find_template_id() const { return get_template_id(); }

    bool has_data() const;
    // One untyped field per named entry of "data".
    morflib::payload get_data_payload() const;
    // "data" read under the template's model; none without a valid model.
    std::optional<morflib::payload> get_payload() const;
    // The same read later, on any thread (element_builder::share_element_payload).
    std::optional<element_builder::shared_payload_source> share_payload() const;
    bool has_valid_model() const;

protected:
    // While set_payload runs: the texts it was given, for
    // update_auto_description (null otherwise).
    payload_texts const* known_texts() const noexcept { return known_texts_; }
    // The child entry `name` gets the text as its only simple text; a
    // missing one is appended as an element of that tag.
    void set_entry_text(std::string const& name, std::string const& tag, std::string const& text);

private:
    payload_texts const* known_texts_ = nullptr;
    void remove_sequence();
    void ensure_data();
    // The sequence's values written into "data" by an update that posts
    // nothing anywhere.
    void integrate();
};

} // namespace tollary::plugin
