// The plug-in "markupio": one name for both directions between XML text
// and the document.
//
// As an actor, the element's XML text (its child entry `xml` flattened,
// else the whole element flattened) is parsed and placed at `path` (else
// the attribute `entry`), relative to the element and created when
// missing; `ref` chooses the place (treeutil::insert_xml).
//
// As a filter, the element's text (or a varnode reference) names an entry
// whose subtree becomes the result as XML; a missing entry gives the
// `default` of the element, then of the handler entry.

#include <iostream>
#include <sstream>
#include <string>

#include "envref/environment_node.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/xml.hpp"
#include "trevo/xml/xml_io.hpp"

namespace {

using namespace tollary;

class markupio : public schedule::actor_impl {
public:
    markupio(schedule::sequencer const&, trevo::node const& settings) {
        if (settings) settings->set_attribute("config", "dynamic");
    }

    void pre(schedule::item i) override {
        trevo::node const element = i.element();
        trevo::node const xml_entry = trevo::treeutil::find_child_element(element, "xml");
        std::string const xml = xml_entry ? i.flatten(xml_entry) : i.flatten_children();

        std::string path = schedule::get_string(i, "path");
        if (path.empty()) path = element->get_attribute("entry");
        std::string const ref = schedule::get_string(i, "ref");

        trevo::node target = trevo::treeutil::acquire_entry(element, path);
        if (!target) {
            std::cerr << "Invalid entry path '" << path << "' given for XML import.\n";
            return;
        }
        trevo::treeutil::insert_xml(target, xml, ref);
        // Not queued again: the import is all there is.
    }
    void run(schedule::item) override {}
    void post(schedule::item) override {}
};

class markupio_filt : public schedule::filter_impl {
public:
    markupio_filt(schedule::sequencer const&, trevo::node const&) {}

    std::string flatten(schedule::item i) override {
        trevo::node const element = i.element();
        std::string path;
        trevo::node target;
        if (plugin::has_varnode_child(element)) {
            target = plugin::resolve_environment_node(i, element);
        } else {
            path = i.flatten_children();
            target = trevo::treeutil::get_entry(element, path);
        }
        if (target) {
            std::ostringstream out;
            trevo::write_xml(target, out);
            return out.str();
        }
        std::string fallback = element->get_attribute("default");
        if (fallback.empty() && settings()) fallback = settings()->get_attribute("default");
        if (!fallback.empty()) return fallback;
        std::cerr << "Reference to undefined entry '" << path << "'\n";
        return std::string();
    }
};

plugin::plugin_definition const definition =
    plugin::plugin_definition()
        .actor("markupio", plugin::make_actor_handler<markupio>("markupio"))
        .handler("markupio", "markupio")
        .filter("markupio", plugin::make_filter_handler<markupio_filt>("markupio_filt"))
        .handler("markupio", "markupio")
        // Both made at start, so that a construction failure shows then.
        .initialize_actor("markupio", "markupio")
        .initialize_filter("markupio", "markupio");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
