#pragma once

// The graphic elements of the graphics operator client's two layouts: the
// simple one names its template by the attribute `template` and a
// `template` child entry (a path, relative to the element's parent unless
// absolute); the four-layer one points to a master template through its
// `master_template` child entry. Building either writes a missing
// `updated` and `guid` into the node.

#include <memory>
#include <string>

#include "element_library/graphic_element.hpp"

namespace tollary::plugin {

class sarkel_simple_element : public graphic_element {
public:
    sarkel_simple_element(trevo::node node, std::shared_ptr<command_map const> commands, std::string collection_path,
                          std::shared_ptr<kerrow::logger_base> logger);
    ~sarkel_simple_element() override;

    // Sets `description` and touches.
    void set_description(std::string const& text) override;
    std::string get_name() const override;
    std::string get_description() const override;
    // `author`, else "Unknown author".
    std::string get_author() const override;
    void accept(std::shared_ptr<generic_element_visitor> visitor) override;

    // An absolute id is compared with the master template path, any other
    // with the template id; a match counts only when the template's entry
    // exists.
    bool matches_template(std::string const& template_id) const override;
    void update_auto_description() override;
    // The attribute `template`.
    std::string get_template_id() const override;
    // The `template` child's text, made absolute from the parent's path;
    // empty without one.
    std::string get_master_template_path() const override;
    // The `template` child holds the path, the attribute `template` its
    // last step; a `master_template` child, when there is one, the path.
    void set_template(std::string const& path) override;
};

class sarkel_4layer_element : public sarkel_simple_element {
public:
    sarkel_4layer_element(trevo::node node, std::shared_ptr<command_map const> commands, std::string collection_path,
                          std::shared_ptr<kerrow::logger_base> logger);
    ~sarkel_4layer_element() override;

    void accept(std::shared_ptr<generic_element_visitor> visitor) override;
    // The master template path after its last "/" (all of it without one).
    std::string get_template_id() const override;
    // The `master_template` child's text as it is.
    std::string get_master_template_path() const override;
    // All three names that a new element from a master template has:
    // the `master_template` and `template` children hold the path, the
    // attribute `template` its last step.
    void set_template(std::string const& path) override;
};

// The entry at the element's master template path in its document; null
// when there is none.
trevo::node find_template_entry(graphic_element const& element);

} // namespace tollary::plugin
