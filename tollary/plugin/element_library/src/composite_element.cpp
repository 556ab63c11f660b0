/*
 * Builds elements that are themselves collections: a composite, a videowall or a group wraps an
 * inner element_collection made from its own node. Lookups, changes and searches pass through
 * inner_collection_side to that inner collection, while name, description and loop flag are
 * attributes of the node itself. The free functions at the end classify nodes by the type of the
 * schedule handler they name and by their presentation attribute.
 */
#include "element_library/composite_element.hpp"

#include "element_library/element_collection_builder.hpp"
#include "sequencer/sequencer.hpp"

namespace tollary::plugin {

namespace {

// The builder is a temporary used for one build, so the shared pointers are taken by value and
// moved into it.
std::shared_ptr<element_collection> build_inner(trevo::node const& n, std::shared_ptr<command_map const> commands,
                                                std::shared_ptr<element_id_resolver const> resolver,
                                                std::shared_ptr<element_filter const> filter,
                                                std::shared_ptr<kerrow::logger_base> logger) {
    return element_collection_builder(std::move(logger))
        .set_command_map(std::move(commands))
        .set_element_filter(std::move(filter))
        .set_id_resolver(std::move(resolver))
        .build(n);
}

// An empty name, or one with no handler in the schedule, answers false, so callers can pass an
// attribute's text without testing it first.
bool names_handler_of_type(trevo::document const& doc, std::string const& name, char const* type) {
    if (name.empty()) return false;
    trevo::node const handler = schedule::fetch_handler(doc, name);
    return handler && handler->get_attribute("type") == type;
}

} // namespace

std::vector<std::string> inner_collection_side::get_ids() { return inner_->get_ids(); }
void inner_collection_side::add_element(std::shared_ptr<generic_element> e) { inner_->add_element(std::move(e)); }
void inner_collection_side::update_element(std::shared_ptr<generic_element> target,
                                           std::shared_ptr<generic_element> source) {
    inner_->update_element(std::move(target), std::move(source));
}
void inner_collection_side::remove_element(std::string const& id) { inner_->remove_element(id); }
std::vector<std::shared_ptr<generic_element>> inner_collection_side::get_elements() { return inner_->get_elements(); }
element_sequence inner_collection_side::get_element_sequence() { return inner_->get_element_sequence(); }
std::unique_ptr<element_search> inner_collection_side::search_elements() { return inner_->search_elements(); }
std::unique_ptr<id_search> inner_collection_side::search_ids() { return inner_->search_ids(); }
std::string inner_collection_side::get_collection_type() { return inner_->get_collection_type(); }
std::string inner_collection_side::get_updated() { return inner_->get_updated(); }
// Nothing to reset, since find_next_element keeps no position and gives null for any id.
void inner_collection_side::reset_iteration() {}
trevo::node inner_collection_side::get_node() { return inner_->get_node(); }
// Goes through the inner get_element, which throws element_collection_not_found for an empty or
// unknown id, so an absent element surfaces here as an exception and not as null.
std::shared_ptr<generic_element> inner_collection_side::find_element(std::string const& id) {
    return inner_->get_element(id);
}
std::shared_ptr<generic_element> inner_collection_side::find_next_element(std::string const&) { return nullptr; }

// Both bases need node, commands and logger, so these are copied; resolver and filter go only to
// the inner collection and can be moved. Turning one of the copies into a move could leave the
// other base with an empty pointer.
composite_element::composite_element(trevo::node node, std::shared_ptr<command_map const> commands,
                                     std::string collection_path, std::shared_ptr<element_id_resolver const> resolver,
                                     std::shared_ptr<element_filter const> filter,
                                     std::shared_ptr<kerrow::logger_base> logger)
    : runnable_element(node, commands, std::move(collection_path), logger),
      inner_collection_side(build_inner(node, commands, std::move(resolver), std::move(filter), logger)) {}

composite_element::~composite_element() = default;

void composite_element::set_description(std::string const& text) { set_attribute("description", text); }
std::string composite_element::get_name() const { return get_attribute("name"); }
void composite_element::accept(std::shared_ptr<generic_element_visitor> visitor) { visitor->visit(*this); }
// Only the exact text yes counts, so true or YES means no loop.
bool composite_element::is_looping() const { return get_attribute("loop") == "yes"; }

videowall_element::videowall_element(trevo::node node, std::shared_ptr<command_map const> commands,
                                     std::string collection_path, std::shared_ptr<element_id_resolver const> resolver,
                                     std::shared_ptr<element_filter const> filter,
                                     std::shared_ptr<kerrow::logger_base> logger)
    : runnable_element(node, commands, std::move(collection_path), logger),
      inner_collection_side(build_inner(node, commands, std::move(resolver), std::move(filter), logger)) {}

videowall_element::~videowall_element() = default;

void videowall_element::set_description(std::string const& text) { set_attribute("description", text); }
std::string videowall_element::get_name() const { return get_attribute("name"); }
void videowall_element::accept(std::shared_ptr<generic_element_visitor> visitor) { visitor->visit(*this); }

// The generic_element base takes no commands, so they go only to the inner collection and can be
// moved, while node and logger still serve both bases.
group_element::group_element(trevo::node node, std::shared_ptr<command_map const> commands,
                             std::shared_ptr<element_id_resolver const> resolver,
                             std::shared_ptr<element_filter const> filter, std::shared_ptr<kerrow::logger_base> logger)
    : generic_element(node, logger),
      inner_collection_side(build_inner(node, std::move(commands), std::move(resolver), std::move(filter), logger)) {}

group_element::~group_element() = default;

void group_element::set_description(std::string const& text) { set_attribute("description", text); }
std::string group_element::get_name() const { return get_attribute("name"); }
void group_element::accept(std::shared_ptr<generic_element_visitor> visitor) { visitor->visit(*this); }

bool is_composite_handler(trevo::document const& doc, std::string const& name) {
    return names_handler_of_type(doc, name, "composite");
}

bool is_relative_handler(trevo::document const& doc, std::string const& name) {
    return names_handler_of_type(doc, name, "relative");
}

bool is_composite_presentation(trevo::document const& doc, trevo::node const& n) {
    return is_relative_handler(doc, n->get_attribute("instance")) && n->get_attribute("presentation") == "composite";
}

// The handler may be given by the node's own name or by its instance attribute, whereas
// is_composite_presentation looks at instance only. A node with instance pilot and presentation
// videowall qualifies when the handler pilot has type relative. The presentation must match in
// either case.
bool is_videowall_node(trevo::document const& doc, trevo::node const& n) {
    return (is_relative_handler(doc, n->name()) || is_relative_handler(doc, n->get_attribute("instance"))) &&
           n->get_attribute("presentation") == "videowall";
}

} // namespace tollary::plugin
