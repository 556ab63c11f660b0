// The actor "upgrade" carries out the subcommands below its element at once,
// in its pre phase. The one subcommand, make_runnable, turns a data entry
// into an element that can be scheduled, in the same place and with the
// same attributes and content.

#include <iostream>
#include <string>

#include "sequencer/plugin_skeleton.hpp"
#include "trevo/document.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule {

class upgrade : public actor_impl {
public:
    upgrade(sequencer const& engine, trevo::node const& settings)
        : actor_impl(settings), logger_(engine.get_logger(settings)) {}

    void pre(item i) override {
        current_ = i;
        trevo::node const element = i.element();
        for (trevo::node child = element->first_child(); child; child = child->next_sibling()) {
            switch (child->type()) {
            case trevo::node_types::text_node: std::clog << "Free text in upgrade command ignored.\n"; break;
            case trevo::node_types::element_node:
                if (child->name() == "make_runnable")
                    make_runnable(child);
                else
                    std::clog << "Unknown upgrade subcommand: " << child->name() << " ignored.\n";
                break;
            default: break;
            }
        }
    }
    void run(item) override {}
    void post(item) override {}

private:
    void make_runnable(trevo::node const& command) {
        std::string const path = current_.flatten_children(command);
        trevo::node const old = trevo::treeutil::get_entry(command, path);
        if (!old) {
            if (logger_->should_log(20))
                logger_->stream(20) << "The specified node does not exist: " << path
                                    << " cannot perform upgrade/make_runnable.\n";
            return;
        }
        if (old->name() != "entry") return;
        trevo::node const parent = old->parent();
        // The root element hangs below the document node, not below an
        // element: it stays what it is.
        if (!parent || parent->type() != trevo::node_types::element_node) {
            if (logger_->should_log(30)) logger_->stream(30) << "upgrade: warn - cannot upgrade root node.\n";
            return;
        }
        trevo::node const next = old->next_sibling();
        trevo::document doc = configuration()->get_document();
        trevo::node const made = doc->create_element("element");
        parent->remove_child(old);
        for (trevo::node child = old->first_child(); child; child = child->next_sibling())
            made->insert_before(doc->import_node(child), trevo::node::null);
        for (auto const& [name, value] : old->all_attributes()) made->set_attribute(name, value);
        parent->insert_before(made, next);
    }

    item current_;
    kerrow::logger_ptr logger_;
};

} // namespace tollary::schedule

namespace {

using namespace tollary;

plugin::plugin_definition const definition =
    plugin::plugin_definition()
        .actor("upgrade", plugin::make_actor_handler<schedule::upgrade>("tollary::schedule::upgrade"))
        .handler("upgrade", "upgrade")
        .initialize_actor("upgrade", "upgrade");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
