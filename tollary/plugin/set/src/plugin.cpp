// The plug-in "set": tree logic writes a value into the document. The
// element's child entries give the target (`path`, relative to the element,
// absolute with a leading "/"), optionally an attribute name (`attribute`;
// without it the target's simple text is set) and the value (`value`),
// each flattened for the item. The element's `pre` / `phase` attributes
// choose the phase; the `path` child's `create` ("no" / "yes") and the
// obsolete `do_not_create` decide whether a missing target is created.
// `transient_backing` "true" keeps the target out of the document's file.
//
// Refusals are one line on the standard error stream each; tree errors
// leave as exceptions and fail the item.

#include <iostream>
#include <string>

#include "sequencer/plugin_skeleton.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/xml/xml_io.hpp"

namespace {

using namespace tollary;

class set : public schedule::actor_impl {
public:
    set(schedule::sequencer const&, trevo::node const&) {}

    void pre(schedule::item i) override {
        trevo::node const element = i.element();
        std::string const phase = element->get_attribute("phase");
        if (element->get_attribute("pre") == "yes" || phase == "pre") {
            schedule::item copy = i;
            act(copy);
        } else if (phase == "post") {
            i.move_to_post_queue();
        } else {
            i.move_to_run_queue();
        }
    }

    void run(schedule::item i) override { act(i); }
    void post(schedule::item i) override { act(i); }

private:
    static void bad_target(std::string const& path, trevo::node const& path_child) {
        std::cerr << "set: bad target path \"" << path << "\" at:\n  " << trevo::treeutil::path(path_child) << ": ";
        trevo::write_xml(path_child, std::cerr);
        std::cerr << "\n";
    }

    static void act(schedule::item const& i) {
        trevo::node const element = i.element();
        trevo::node const path_child = element->child("path");
        trevo::node const attribute_child = element->child("attribute");
        trevo::node const value_child = element->child("value");

        if (!path_child) {
            std::cerr << "set: no path given\n";
            return;
        }
        std::string const path = i.flatten_children(path_child);
        if (!trevo::treeutil::check_path_to_acquire(path)) {
            bad_target(path, path_child);
            return;
        }

        std::string const create = path_child->get_attribute("create");
        bool must_exist = create == "no" || (attribute_child && create != "yes");
        if (path_child->get_attribute("do_not_create") == "true") {
            std::cerr << "Warning: attribute \"do_not_create\" is obsoleted\n";
            must_exist = true;
        }
        if (must_exist && !trevo::treeutil::get_entry(element, path)) {
            std::cerr << "set: trying to set attribute on non-existing node: " << path << "\n";
            return;
        }

        trevo::node const target = trevo::treeutil::acquire_entry(element, path);
        if (!target) {
            // A path that climbs above the document names nothing.
            std::cerr << "set: trying to set attribute on non-existing node: " << path << "\n";
            return;
        }
        if (target->type() == trevo::node_types::document_node) {
            // Its simple text would replace the whole tree.
            bad_target(path, path_child);
            return;
        }
        if (schedule::get_string(i, element, "transient_backing") == "true")
            target->set_attribute("backing", "transient");

        if (!value_child) {
            std::cerr << "set: no value specified\n";
            return;
        }
        std::string const value = i.flatten_children(value_child);
        if (attribute_child)
            target->set_attribute(i.flatten_children(attribute_child), value);
        else
            trevo::treeutil::set_simple_text(target, value);
    }
};

plugin::plugin_definition const definition = plugin::plugin_definition()
                                                 .actor("set", plugin::make_actor_handler<set>("set"))
                                                 .handler("set", "set")
                                                 .initialize_actor("set", "set");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
