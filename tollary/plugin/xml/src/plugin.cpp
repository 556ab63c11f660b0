// The plug-in "xml": in flattened text an `xml` element stands for the XML
// text of one subtree: the entry its `ref` names (relative to the element,
// absolute with a leading "/"), else its first child. The pretty writer
// escapes every name and value, so the result is well-formed whatever the
// tree holds. Elements named "xml" inside are left out with their subtree.
//
// Ahead of a flatten (a `set` of its text, a control command's flatten)
// the subtree is taken then, and a large one written out on the engine's
// thread pool from its snapshot of that instant.

#include <cstddef>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "kerrow/xml/xml_ostream.hpp"
#include "kerrow/xml/xml_writer.hpp"
#include "sequencer/off_loop.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "sequencer/readied_ahead.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/xml/tree_producer.hpp"

namespace tollary::plugin {

char const* const nested_ignored = "xml: Nested xml filter element was ignored.\n";

// Walks a subtree, leaving out nested "xml" elements.
class xml_nest_producer : public trevo::tree_producer {
protected:
    void traverse_element(trevo::node const& n) override {
        if (n->type() == trevo::node_types::element_node && n->name() == "xml") {
            std::clog << nested_ignored;
            return;
        }
        trevo::tree_producer::traverse_element(n);
    }
};

// The same walk of a snapshot, off the loop: the nested "xml" elements
// left out are counted, and their lines written by the flatten.
class xml_nest_snapshot_producer : public trevo::xmltree_producer {
public:
    std::size_t left_out = 0;

protected:
    void traverse_element(std::shared_ptr<trevo::node_data const> const& n) override {
        if (n->tag_or_text() == "xml") {
            ++left_out;
            return;
        }
        trevo::xmltree_producer::traverse_element(n);
    }
};

class xml_filt : public schedule::filter_impl {
public:
    xml_filt(schedule::sequencer const&, trevo::node const&) {}

    std::string flatten(schedule::item i) override {
        if (auto readied = schedule::take_for_flatten<written>(i)) {
            for (std::size_t k = 0; k < readied->left_out; ++k) std::clog << nested_ignored;
            return std::move(readied->text);
        }
        trevo::node const target = target_of(i);
        if (!target) return std::string();
        std::ostringstream out;
        kerrow::xml::xml_ostream stream(out);
        kerrow::xml::pretty_xml_writer writer(stream);
        xml_nest_producer producer;
        producer.traverse(&writer, target);
        return out.str();
    }

    // The subtree is taken then; a large one is written out on the
    // engine's thread pool from its snapshot of that instant.
    bool ready_ahead(schedule::item i, std::function<void()> done) override {
        trevo::node const target = target_of(i);
        std::size_t const enough = schedule::off_loop_sizes_of("xml").at_least;
        if (!target || target->type() == trevo::node_types::document_node ||
            schedule::subtree_weight(target, enough) < enough)
            return false;
        return schedule::ready_for_flatten<written>(
            i, "xml", enough,
            [snapshot = target->create_snapshot()] {
                std::ostringstream out;
                kerrow::xml::xml_ostream stream(out);
                kerrow::xml::pretty_xml_writer writer(stream);
                xml_nest_snapshot_producer producer;
                producer.traverse(&writer, snapshot);
                return written{out.str(), producer.left_out};
            },
            std::move(done));
    }

private:
    // A subtree's text and the nested "xml" elements left out of it.
    struct written {
        std::string text;
        std::size_t left_out = 0;
    };

    // The entry `ref` names, else the first child.
    static trevo::node target_of(schedule::item const& i) {
        trevo::node const element = i.element();
        std::string const ref = element->get_attribute("ref");
        return ref.empty() ? trevo::node(element->first_child()) : trevo::treeutil::get_entry(element, ref);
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
