// The plug-in "copy": in the item's post phase the entry at the path of
// the child `to` (created when missing) is replaced by a deep copy of the
// entry at the path of the child `from`; the copy keeps the destination's
// entry name. Both paths are resolved from the document node, so a
// leading "/" starts at the root element.

#include <iostream>
#include <stdexcept>
#include <string>

#include "kerrow/log/logger.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::copy {

class copy_actor : public schedule::actor_impl {
public:
    explicit copy_actor(kerrow::logger_ptr logger) : logger_(std::move(logger)) {}

    void pre(schedule::item i) override { i.move_to_post_queue(); }
    void run(schedule::item) override {}

    void post(schedule::item i) override {
        trevo::node const element = i.element();
        trevo::node const from_child = element->child("from");
        trevo::node const to_child = element->child("to");
        if (!from_child || !to_child || !from_child->first_child() || !to_child->first_child()) {
            log(30, "Incorrect definition of 'from' or 'to' in copy. Ignoring.\n");
            return;
        }
        std::string const from = schedule::item(i, from_child).flatten_children();
        std::string const to = schedule::item(i, to_child).flatten_children();

        trevo::document const doc = element->get_document();
        trevo::node const destination = trevo::treeutil::acquire_entry(doc.as_node(), to);
        trevo::node const source = trevo::treeutil::get_entry(doc.as_node(), from);
        trevo::node const duplicate = doc->import_node(source);
        // The document node (the empty path) has no parent to be replaced
        // in; it and an unresolvable path leave the tree as it is.
        trevo::node const parent = destination ? trevo::node(destination->parent()) : trevo::node();
        if (duplicate && parent) {
            duplicate->set_attribute("name", destination->get_attribute("name"));
            parent->replace_child(destination, duplicate);
        }
        log(50, "Copied from: " + from + " to: " + to + "\n");
    }

private:
    void log(int level, std::string const& text) const {
        if (logger_ && logger_->should_log(level)) logger_->write(level, text);
    }

    kerrow::logger_ptr logger_;
};

namespace {

schedule::actor make_handler(schedule::sequencer engine, trevo::node settings) {
    try {
        return schedule::actor(new copy_actor(engine.get_logger(settings)), settings);
    } catch (std::runtime_error const& e) {
        std::cerr << "Could not create handler: " << e.what() << "\n";
        return schedule::actor();
    }
}

plugin_definition const definition =
    plugin_definition().actor("copy", make_handler).handler("copy", "copy").initialize_actor("copy", "copy");

} // namespace

} // namespace tollary::plugin::copy

TOLLARY_DEFINE_PLUGIN(tollary::plugin::copy::definition)
