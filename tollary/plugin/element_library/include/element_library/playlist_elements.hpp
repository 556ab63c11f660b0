#pragma once

// The graphic elements of playlists and of the template client's mirror
// (nodes with a `quenby` child): always a master template through the
// `master_template` child, only absolute template ids, and the description
// made from the data (never for the template client's elements). Building
// them writes nothing into the tree.

#include <memory>
#include <string>

#include "element_library/graphic_element.hpp"

namespace tollary::plugin {

class playlist_element : public graphic_element {
public:
    playlist_element(trevo::node node, std::shared_ptr<command_map const> commands, std::string collection_path,
                     std::shared_ptr<kerrow::logger_base> logger);
    ~playlist_element() override;

    // The description is generated; a given one is ignored.
    void set_description(std::string const& text) override;
    // The same as get_description.
    std::string get_name() const override;
    std::string get_description() const override;
    void accept(std::shared_ptr<generic_element_visitor> visitor) override;

    // Both ids name the same entry (or both name nothing).
    // element_collection_error "Playlist elements can only accept absolute
    // template IDs.\n" for an empty or relative id.
    bool matches_template(std::string const& template_id) const override;
    void update_auto_description() override;
    // The master template path without its first character.
    std::string get_template_id() const override;
    // The `master_template` child's text; element_collection_error
    // "Invalid master template path" when it is empty.
    std::string get_master_template_path() const override;
    std::string find_master_template_path() const override;
    std::optional<std::string> find_template_id() const override;
};

class quenby_element : public playlist_element {
public:
    using playlist_element::playlist_element;
    ~quenby_element() override;

    // Does nothing: the template client keeps its own descriptions.
    void update_auto_description() override;
};

} // namespace tollary::plugin
