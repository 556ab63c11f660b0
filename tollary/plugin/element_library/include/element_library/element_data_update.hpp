#pragma once

// Pending "data_sequence" values of an element written into its "data"
// entry, once: the sequence is then marked integrated.

#include <vector>

#include "prepare/element_snapshot.hpp"
#include "prepare/scene_info_element.hpp"
#include "sequencer/item.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

class element_data_update {
public:
    // Finds the element's templates for the show the item names.
    element_data_update(schedule::item const& item, trevo::node const& element);
    // "data" is detached while written and ends as the element's last
    // child; a missing one is created.
    void apply();

private:
    trevo::node element_;
    std::vector<prepare::scene_info_element_ptr> templates_;
    prepare::detail::element_snapshot collector_;
};

} // namespace tollary::plugin
