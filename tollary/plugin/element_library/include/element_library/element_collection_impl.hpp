#pragma once

// The general element collection: where the collection lives (document and
// path), where its element nodes lie, the text naming its kind, the
// element manager that works on the nodes and the creator that wraps a
// node as an element object.

#include <functional>
#include <memory>
#include <string>

#include "element_library/element_collection.hpp"
#include "element_library/element_manager.hpp"
#include "trevo/document.hpp"

namespace tollary::plugin {

// (element node, collection path) -> the element object.
using element_creator = std::function<std::shared_ptr<generic_element>(trevo::node const&, std::string const&)>;

class element_collection_impl : public element_collection {
public:
    element_collection_impl(trevo::document doc, std::string collection_path);
    ~element_collection_impl() override;

    void set_collection_type(std::string type);
    // Empty: the elements lie directly below the collection node.
    void set_element_path(std::string path);
    void set_manager(std::unique_ptr<element_manager> manager);
    void set_element_creator(element_creator creator);

    // The node holding the element nodes; element_collection_not_found
    // "No node found at location: <path>" when there is none.
    trevo::node get_element_location();
    // The same, null when there is none.
    trevo::node find_element_location() const;

    std::vector<std::string> get_ids() override;
    void add_element(std::shared_ptr<generic_element> e) override;
    void update_element(std::shared_ptr<generic_element> target, std::shared_ptr<generic_element> source) override;
    std::unique_ptr<element_change_in_parts> update_element_in_parts(std::shared_ptr<generic_element> target,
                                                                     std::shared_ptr<generic_element> source) override;
    void remove_element(std::string const& id) override;
    std::vector<std::shared_ptr<generic_element>> get_elements() override;
    element_sequence get_element_sequence() override;
    std::unique_ptr<element_search> search_elements() override;
    std::unique_ptr<id_search> search_ids() override;
    // Ready at once while there is no node holding the element nodes.
    std::unique_ptr<find_preparation> prepare_finds() override;
    std::string get_collection_type() override;
    std::string get_updated() override;
    void reset_iteration() override;
    trevo::node get_node() override;
    std::shared_ptr<generic_element> find_element(std::string const& id) override;
    std::shared_ptr<generic_element> find_next_element(std::string const& id) override;

private:
    std::string const& location_path() const noexcept {
        return element_path_.empty() ? collection_path_ : element_path_;
    }
    std::vector<trevo::node> element_nodes();
    element_sequence::maker element_maker() const;

    trevo::document doc_;
    std::string collection_path_;
    std::string collection_type_;
    std::string element_path_;
    std::unique_ptr<element_manager> manager_;
    element_creator creator_;
};

} // namespace tollary::plugin
