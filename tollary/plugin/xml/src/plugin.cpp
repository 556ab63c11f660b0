// The plug-in "xml": in flattened text an `xml` element stands for the XML
// text of one subtree: the entry its `ref` names (relative to the element,
// absolute with a leading "/"), else its first child. The pretty writer
// escapes every name and value, so the result is well-formed whatever the
// tree holds. Elements named "xml" inside are left out with their subtree.

#include <iostream>
#include <sstream>
#include <string>

#include "kerrow/xml/xml_ostream.hpp"
#include "kerrow/xml/xml_writer.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/xml/tree_producer.hpp"

namespace tollary::plugin {

// Walks a subtree, leaving out nested "xml" elements.
class xml_nest_producer : public trevo::tree_producer {
protected:
    void traverse_element(trevo::node const& n) override {
        if (n->type() == trevo::node_types::element_node && n->name() == "xml") {
            std::clog << "xml: Nested xml filter element was ignored.\n";
            return;
        }
        trevo::tree_producer::traverse_element(n);
    }
};

class xml_filt : public schedule::filter_impl {
public:
    xml_filt(schedule::sequencer const&, trevo::node const&) {}

    std::string flatten(schedule::item i) override {
        trevo::node const element = i.element();
        std::string const ref = element->get_attribute("ref");
        trevo::node const target =
            ref.empty() ? trevo::node(element->first_child()) : trevo::treeutil::get_entry(element, ref);
        if (!target) return std::string();
        std::ostringstream out;
        kerrow::xml::xml_ostream stream(out);
        kerrow::xml::pretty_xml_writer writer(stream);
        xml_nest_producer producer;
        producer.traverse(&writer, target);
        return out.str();
    }
};

namespace {

plugin_definition const definition = plugin_definition()
                                         .filter("xml", make_filter_handler<xml_filt>("xml_filt"))
                                         .handler("xml", "xml")
                                         .initialize_filter("xml", "xml");

} // namespace

} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
