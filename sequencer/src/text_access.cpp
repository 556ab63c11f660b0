/*
 * Reads and writes settings text by path in the document tree, and turns a subtree into XML. Reads
 * try an entry first, then an attribute, and then either a variable of the item or a default that
 * is stored for later reads. The XML side walks the tree and reports each step to a consumer,
 * which traverse sets before the walk starts; where a filter serves an element, the filter's text
 * takes the element's place.
 */
#include "sequencer/text_access.hpp"

#include <ostream>

#include "kerrow/core/unique_id.hpp"
#include "kerrow/xml/xml_ostream.hpp"
#include "kerrow/xml/xml_writer.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::schedule {

namespace {

// The text of a found entry for the item: plain without an item, through
// the entry's own filter when it has one, else its flattened children.
std::string entry_text(item const& i, trevo::node const& entry) {
    if (i.is_null()) return trevo::treeutil::simple_flatten(entry);
    sequencer engine = i.get_sequencer();
    if (engine && engine.has_filter_for(entry)) return i.flatten(entry);
    return i.flatten_children(entry);
}

} // namespace

// An entry that exists wins even when its text is empty, while an empty attribute counts as
// missing and the search goes on to the item's variable.
std::string get_string(item const& i, trevo::node const& n, std::string const& path) {
    trevo::node base = n ? n : i.element();
    if (trevo::node entry = trevo::treeutil::get_entry(base, path)) return entry_text(i, entry);
    std::string attribute = base->get_attribute(path);
    if (!attribute.empty()) return attribute;
    return i.variable(path);
}

std::string get_string(item const& i, std::string const& path) { return get_string(i, i.element(), path); }

std::string acquire_string(item const& i, trevo::node const& n, std::string const& path,
                           std::string const& default_text) {
    // Unlike get_string, this looks at n alone, with no fallback to the item's element or
    // variables. If neither entry nor attribute gives a value, a default of "30" is written to a
    // new entry and returned; the next call finds that entry and ignores its own default.
    if (trevo::node entry = trevo::treeutil::get_entry(n, path)) return entry_text(i, entry);
    std::string attribute = n->get_attribute(path);
    if (!attribute.empty()) return attribute;
    if (trevo::node created = trevo::treeutil::acquire_entry(n, path))
        trevo::treeutil::set_simple_text(created, default_text);
    return default_text;
}

std::string acquire_string(item const& i, std::string const& path, std::string const& default_text) {
    return acquire_string(i, i.element(), path, default_text);
}

void set_string(trevo::node const& n, std::string const& path, std::string const& text) {
    if (trevo::node entry = trevo::treeutil::acquire_entry(n, path)) trevo::treeutil::set_simple_text(entry, text);
}

std::string create_unique_id() { return kerrow::create_unique_id(); }

void write_flattened_xml(item const& i, trevo::node const& n, std::ostream& out) {
    kerrow::xml::xml_ostream stream(out);
    kerrow::xml::compact_xml_writer writer(stream);
    flatten_tree_producer producer(i.get_sequencer(), i);
    producer.traverse(&writer, n);
}

// -- flatten_tree_producer ---------------------------------------------------

flatten_tree_producer::flatten_tree_producer(sequencer engine, item context)
    : engine_(std::move(engine)), context_(std::move(context)) {}

flatten_tree_producer::~flatten_tree_producer() = default;

void flatten_tree_producer::traverse(kerrow::xml::tree_consumer* c, trevo::node const& n) {
    consumer = c;
    // A null node still yields a start and an end of document, with nothing between them.
    consumer->start_document();
    traverse_node(n);
    consumer->end_document();
}

void flatten_tree_producer::traverse_node(trevo::node const& n) {
    if (!n) return;
    switch (n->type()) {
    case trevo::node_types::element_node:
    case trevo::node_types::document_node: traverse_element(n); break;
    case trevo::node_types::text_node: consumer->characters(n->value()); break;
    default: break;
    }
}

void flatten_tree_producer::traverse_element(trevo::node const& n) {
    // Filters need both an engine and an item to work for; without either, elements are written as
    // they stand.
    if (engine_ && context_) {
        filter f = engine_.find_filter_for(n);
        if (!f.is_null()) {
            item sub(context_, n);
            // The result goes out as character data, and returning here leaves out the element's
            // own tag, attributes and children.
            consumer->characters(f.flatten(sub));
            return;
        }
    }
    write_element(n);
}

void flatten_tree_producer::write_element(trevo::node const& n) {
    std::string const tag = n->name();
    // Taken first as handles, so a filter that changes the tree cannot
    // pull a child away under the walk.
    std::vector<trevo::node> children;
    for (trevo::node_impl* c = n->first_child(); c; c = c->next_sibling()) children.emplace_back(c);
    consumer->start_element(tag);
    // Children and attributes are announced before the first attribute is added, so a consumer can
    // know the content while the start tag is still open.
    for (trevo::node const& c : children) {
        if (c->type() == trevo::node_types::text_node)
            consumer->inspect_child_characters(c->value());
        else
            consumer->inspect_child_element(c->name());
    }
    stringmap const attributes = n->plain_attributes();
    for (auto const& [name, value] : attributes) consumer->inspect_attribute(name, value);
    for (auto const& [name, value] : attributes) consumer->add_attribute(name, value);
    std::string const& entry_name = n->get_entry_name();
    // An element with tag "entry" and entry name "speed" gets a name attribute of "speed"; one
    // whose tag is already "speed" gets none here.
    if (entry_name != tag) consumer->add_attribute("name", entry_name);
    consumer->start_body();
    // This follows the list taken at the start, so a child that a filter adds to this element
    // during the walk is not written.
    for (trevo::node const& c : children) traverse_node(c);
    consumer->end_element(tag);
}

} // namespace tollary::schedule
