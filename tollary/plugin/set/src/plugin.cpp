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
// leave as exceptions and fail the item. A value whose filters work ahead
// off the loop waits for them in its place (item::go_on_after); the
// target is then found again and made and written in one step, unless
// another writer changed it meanwhile. A plain text value is written at
// once.

#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "handler_pieces/writes_meanwhile.hpp"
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
    // What a set writes into: the flattened path and whether the target
    // must exist already.
    struct target_path {
        std::string path;
        bool must_exist = false;
        trevo::node path_child;
    };

    static void bad_target(std::string const& path, trevo::node const& path_child) {
        std::cerr << "set: bad target path \"" << path << "\" at:\n  " << trevo::treeutil::path(path_child) << ": ";
        trevo::write_xml(path_child, std::cerr);
        std::cerr << "\n";
    }

    static std::optional<target_path> read_path(schedule::item const& i) {
        trevo::node const element = i.element();
        trevo::node const path_child = element->child("path");
        if (!path_child) {
            std::cerr << "set: no path given\n";
            return std::nullopt;
        }
        target_path t{i.flatten_children(path_child), false, path_child};
        if (!trevo::treeutil::check_path_to_acquire(t.path)) {
            bad_target(t.path, path_child);
            return std::nullopt;
        }
        std::string const create = path_child->get_attribute("create");
        t.must_exist = create == "no" || (element->child("attribute") && create != "yes");
        if (path_child->get_attribute("do_not_create") == "true") {
            std::cerr << "Warning: attribute \"do_not_create\" is obsoleted\n";
            t.must_exist = true;
        }
        return t;
    }

    // The target as the path names it now, created when it may be; null
    // (with the refusal's line) when there is none to write.
    static trevo::node find_target(schedule::item const& i, target_path const& t) {
        trevo::node const element = i.element();
        if (t.must_exist && !trevo::treeutil::get_entry(element, t.path)) {
            std::cerr << "set: trying to set attribute on non-existing node: " << t.path << "\n";
            return {};
        }
        trevo::node const target = trevo::treeutil::acquire_entry(element, t.path);
        if (!target) {
            // A path that climbs above the document names nothing.
            std::cerr << "set: trying to set attribute on non-existing node: " << t.path << "\n";
            return {};
        }
        if (target->type() == trevo::node_types::document_node) {
            // Its simple text would replace the whole tree.
            bad_target(t.path, t.path_child);
            return {};
        }
        if (schedule::get_string(i, element, "transient_backing") == "true")
            target->set_attribute("backing", "transient");
        return target;
    }

    static void write_value(schedule::item const& i, trevo::node const& target, trevo::node const& value_child,
                            std::optional<std::string> const& attribute) {
        std::string value = i.flatten_children(value_child);
        if (attribute)
            target->set_attribute(*attribute, value);
        else
            trevo::treeutil::set_simple_text(target, std::move(value));
    }

    static std::optional<std::string> read_attribute(schedule::item const& i) {
        if (trevo::node const attribute_child = i.element()->child("attribute"))
            return i.flatten_children(attribute_child);
        return std::nullopt;
    }

    // Whether the value holds an element, a filter that may work ahead:
    // a plain text has none, and is written at once.
    static bool holds_element(trevo::node const& value_child) {
        for (trevo::node_impl* c = value_child->first_child(); c; c = c->next_sibling())
            if (c->type() == trevo::node_types::element_node) return true;
        return false;
    }

    // What a set that waits read of its target at its start, and whether
    // another writer changed it since: the part it writes (the simple text
    // or the attribute), or the node the path names (gone, renamed,
    // replaced, made).
    struct target_then {
        target_path t;
        std::optional<std::string> attribute;
        trevo::node node; // null: there was none
        bool changed = false;
        std::unique_ptr<plugin::writes_meanwhile> heard;

        void listen(trevo::document const& doc) {
            heard = std::make_unique<plugin::writes_meanwhile>(
                doc, [this](trevo::node const& n, std::string const* name) {
                    if (n != node) return;
                    // A rename moves the target away from its path: found below.
                    if (attribute ? name && *name == *attribute : name == nullptr) changed = true;
                });
        }
    };

    // The refusals of a target that hold at the set's start, nothing
    // written (a target the set makes appears with its value); false when
    // refused.
    static bool may_write(target_then const& then) {
        if (!then.node) {
            if (!then.t.must_exist) return true;
            std::cerr << "set: trying to set attribute on non-existing node: " << then.t.path << "\n";
            return false;
        }
        if (then.node->type() == trevo::node_types::document_node) {
            // Its simple text would replace the whole tree.
            bad_target(then.t.path, then.t.path_child);
            return false;
        }
        return true;
    }

    static void act(schedule::item const& i) {
        std::optional<target_path> t = read_path(i);
        if (!t) return;
        trevo::node const value_child = i.element()->child("value");
        if (!value_child || !holds_element(value_child)) {
            trevo::node const target = find_target(i, *t);
            if (!target) return;
            if (!value_child) {
                std::cerr << "set: no value specified\n";
                return;
            }
            write_value(i, target, value_child, read_attribute(i));
            return;
        }
        // What the value's filters can work out ahead (a large text's
        // transform, escape or XML) is worked out first, off the loop, the
        // item keeping its place; the value is then of the instant those
        // filters read their sources. Nothing is written before: the
        // target is found again by its path and, unless another writer
        // changed it meanwhile (that write stands, as after the set done
        // in one piece), made and written in one step.
        auto then = std::make_shared<target_then>();
        then->node = trevo::treeutil::get_entry(i.element(), t->path);
        then->t = *std::move(t);
        if (!may_write(*then)) return;
        then->attribute = read_attribute(i);
        then->listen(i.element()->get_document());
        i.go_on_after(
            [&](schedule::phase_end end) {
                if (!i.ready_to_flatten_children(value_child, end)) end();
            },
            [then, value_child](schedule::item const& i) {
                then->heard.reset();
                trevo::node const now = trevo::treeutil::get_entry(i.element(), then->t.path);
                if (then->changed || now != then->node) {
                    std::cerr << "set: " << then->t.path << " was changed by another writer meanwhile; left as it is\n";
                    return;
                }
                if (trevo::node const target = find_target(i, then->t))
                    write_value(i, target, value_child, then->attribute);
            });
    }
};

plugin::plugin_definition const definition = plugin::plugin_definition()
                                                 .actor("set", plugin::make_actor_handler<set>("set"))
                                                 .handler("set", "set")
                                                 .initialize_actor("set", "set");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
