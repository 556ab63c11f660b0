#pragma once

// Integrates an element's positional "data_sequence" into its named
// "data" entry, in the order of its templates' fields.

#include <memory>
#include <string>
#include <vector>

#include "prepare/element_snapshot.hpp"
#include "prepare/scene_info_element.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::prepare {

namespace detail {

// An entry of a node found, created or rebuilt detached; a detached entry
// goes back as the parent's last child when the subentry ends.
class subentry {
public:
    subentry(trevo::node parent, std::string name) : parent_(std::move(parent)), name_(std::move(name)) {}
    subentry(subentry const&) = default;
    subentry& operator=(subentry const&) = delete;
    ~subentry();

    trevo::node find();
    void ensure();
    trevo::node detach_for_rebuild();
    void reattach();

private:
    trevo::node parent_;
    std::string name_;
    trevo::node entry_;
};

} // namespace detail

class data_subtree_preparer {
public:
    data_subtree_preparer(trevo::node element, std::shared_ptr<detail::subentry> data,
                          std::shared_ptr<std::vector<scene_info_element_ptr> const> templates,
                          std::shared_ptr<detail::element_snapshot const> snapshot);
    // Writes the collected fields into "data" and marks "data_sequence"
    // integrated; needs the document lock.
    void collect_entry_data();

private:
    trevo::node element_;
    std::shared_ptr<detail::subentry> data_;
    std::shared_ptr<std::vector<scene_info_element_ptr> const> templates_;
    std::shared_ptr<detail::element_snapshot const> snapshot_;
};

} // namespace tollary::plugin::prepare
