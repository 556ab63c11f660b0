#include "element_library/element_collection.hpp"

namespace tollary::plugin {

element_collection::~element_collection() = default;

bool element_collection::contains(std::string const& id) {
    try {
        return find_element(id) != nullptr;
    } catch (element_collection_error const&) {
        return false;
    }
}

std::shared_ptr<generic_element> element_collection::get_element(std::string const& id) {
    if (id.empty()) throw element_collection_not_found("Requested element with empty id");
    std::shared_ptr<generic_element> e = find_element(id);
    if (!e) throw element_collection_not_found("Could not find generic element for: " + id);
    return e;
}

std::shared_ptr<generic_element> element_collection::next_element(std::string const& id) {
    if (id.empty()) throw element_collection_not_found("Iterated element with empty id");
    return find_next_element(id);
}

} // namespace tollary::plugin
