/*
 * Supplies the shared behaviour of consumers of XML tree events. A tree_filter passes an event on
 * to target_ unchanged, or drops it when there is no target, so a chain may end in a filter. A
 * derived filter overrides just the events it wants to change and calls the tree_filter version to
 * pass one on, as whitespace_ignoring_filter does.
 */
#include "kerrow/xml/tree_consumer.hpp"
#include "kerrow/xml/tree_filter.hpp"
#include "kerrow/xml/tree_producer.hpp"
#include "kerrow/xml/whitespace_ignoring_filter.hpp"

namespace kerrow {

namespace xml {

tree_consumer::~tree_consumer() = default;
tree_producer::~tree_producer() = default;

// Inspection does nothing here, so a consumer that needs only the building events can derive from
// this class.
void non_inspecting_tree_consumer::inspect_attribute(std::string const&, std::string const&) {}
void non_inspecting_tree_consumer::inspect_child_element(std::string const&) {}
void non_inspecting_tree_consumer::inspect_child_characters(std::string const&) {}

void tree_filter::start_document() {
    if (target_) target_->start_document();
}
void tree_filter::end_document() {
    if (target_) target_->end_document();
}
void tree_filter::start_element(std::string const& name) {
    if (target_) target_->start_element(name);
}
void tree_filter::end_element(std::string const& name) {
    if (target_) target_->end_element(name);
}
void tree_filter::add_attribute(std::string const& name, std::string const& value) {
    if (target_) target_->add_attribute(name, value);
}
void tree_filter::start_body() {
    if (target_) target_->start_body();
}
void tree_filter::characters(std::string const& text) {
    if (target_) target_->characters(text);
}
void tree_filter::inspect_attribute(std::string const& name, std::string const& value) {
    if (target_) target_->inspect_attribute(name, value);
}
void tree_filter::inspect_child_element(std::string const& name) {
    if (target_) target_->inspect_child_element(name);
}
void tree_filter::inspect_child_characters(std::string const& text) {
    if (target_) target_->inspect_child_characters(text);
}

// Each call is judged on its own, without regard to the text before or after it.
void whitespace_ignoring_filter::characters(std::string const& text) {
    if (!ignorable_whitespace(text)) tree_filter::characters(text);
}

// Uses the same test as characters(), so the target inspects the same text that it is given.
void whitespace_ignoring_filter::inspect_child_characters(std::string const& text) {
    if (!ignorable_whitespace(text)) tree_filter::inspect_child_characters(text);
}

} // namespace xml
} // namespace kerrow
