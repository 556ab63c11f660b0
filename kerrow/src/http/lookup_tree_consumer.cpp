/*
 * Builds a tree of mounted items from document events, where an element directly under the root
 * element describes one item. start_element records the name at depth 2, add_attribute gathers the
 * attributes, and start_body turns both into an item through the factory and mounts it on root_.
 * Elements at other depths leave the tree unchanged.
 */
#include "kerrow/http/lookup_tree_consumer.hpp"

namespace kerrow::http {

lookup_tree_consumer::lookup_tree_consumer(lookup_factory& factory, logger_ptr logger)
    : factory_(factory), logger_(std::move(logger)), root_(std::make_shared<mount_lookup>()) {}

void lookup_tree_consumer::start_document() { depth_ = 0; }
void lookup_tree_consumer::end_document() {}

void lookup_tree_consumer::start_element(std::string const& name) {
    ++depth_;
    if (depth_ == 2) {
        element_ = name;
        attributes_.clear();
    }
}

void lookup_tree_consumer::end_element(std::string const&) { --depth_; }

void lookup_tree_consumer::add_attribute(std::string const& name, std::string const& value) {
    if (depth_ == 2)
        attributes_[name] = value;
}

void lookup_tree_consumer::start_body() {
    if (depth_ != 2)
        return;
    auto attrs = std::move(attributes_);
    attributes_.clear();
    // The element name is the default type, name overrides it and type overrides both: element a
    // with name b and type c yields c. The keys used are erased, so the factory gets the remaining
    // attributes.
    std::string type = element_;
    if (auto it = attrs.find("name"); it != attrs.end()) {
        type = it->second;
        attrs.erase(it);
    }
    if (auto it = attrs.find("type"); it != attrs.end()) {
        type = it->second;
        attrs.erase(it);
    }
    // The document keeps no empty attributes: no `id` is the root's "".
    std::string path;
    if (auto id = attrs.find("id"); id != attrs.end()) {
        path = id->second;
        attrs.erase(id);
    }
    if (tree_item item = factory_(type, attrs))
        root_->mount(path, std::move(item));
}

void lookup_tree_consumer::characters(std::string const&) {}

} // namespace kerrow::http
