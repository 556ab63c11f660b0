// The plug-in "persist": saves a subtree of the document to a file of the
// element's choice. The element's text is the file; `entry` the subtree
// (relative to the element; the root element when empty); `immediate`
// "yes" asks for the persister's immediate queue instead of its batch.
// The persister takes the snapshot at once and writes on its own thread.

#include <iostream>
#include <string>

#include "kerrow/log/scoped_time_check.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

class persist : public schedule::actor_impl {
public:
    persist(schedule::sequencer const& engine, trevo::node const& settings) : engine_(engine.get_weak_reference()) {
        if (settings) settings->set_attribute("config", "dynamic");
    }

    void pre(schedule::item i) override { i.move_to_run_queue(); }

    void run(schedule::item i) override {
        kerrow::scoped_time_check check("persist::post", 100000);
        std::string const file = i.flatten_children();
        if (file.empty()) {
            std::cerr << "Cannot persist. No file name provided.\n";
            return;
        }
        trevo::node const element = i.element();
        std::string const entry = element->get_attribute("entry");
        trevo::node subtree;
        if (!entry.empty()) {
            subtree = trevo::treeutil::get_entry(element, entry);
            if (!subtree) {
                std::cerr << "Cannot persist. Path " << entry << " not found.\n";
                return;
            }
        } else {
            subtree = element->get_document().as_node()->first_child();
        }
        std::string const path = trevo::treeutil::path(subtree);
        schedule::sequencer engine(engine_);
        if (!engine) engine = i.get_sequencer();
        if (!engine) return;
        if (element->get_attribute("immediate") == "yes")
            engine.persist_now(path, file);
        else
            engine.persist(path, file);
    }

    void post(schedule::item) override {}

private:
    // Weak: the engine keeps this handler in its cache.
    schedule::weak_sequencer engine_;
};

namespace {

plugin_definition const definition = plugin_definition()
                                         .actor("persist", make_actor_handler<persist>("persist"))
                                         .handler("persist", "persist")
                                         .initialize_actor("persist", "persist");

} // namespace

} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
