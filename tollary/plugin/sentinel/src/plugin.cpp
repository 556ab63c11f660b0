// The actor "sentinel": a watcher of the direct children of one entry. Its
// construction reads the entry and the hooks from the handler entry and
// registers it as the entry's child listener; each insertion, removal or
// attribute change of a child schedules the matching hook as new logic,
// with item variables that describe the change. Executing an element it
// handles does nothing.

#include <exception>
#include <iostream>
#include <string>
#include <utility>

#include "sequencer/plugin_skeleton.hpp"
#include "trevo/listener.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace {

using namespace tollary;
using trevo::node;
using variables = std::initializer_list<std::pair<char const*, std::string>>;

class sentinel : public schedule::actor_impl, public trevo::read_write_listener {
public:
    sentinel(schedule::sequencer const& engine, node const& settings)
        : actor_impl(settings), logger_(engine.get_logger(settings)), context_(engine.create_context(settings)) {
        std::string const path = trevo::treeutil::acquire_child_element_text(settings, "path_to_watch", "");
        if (path.empty()) return;
        node const watched = trevo::treeutil::acquire_entry(settings, path);
        if (!watched) {
            std::cerr << "Sentinel on " << path << " failed - could not find TREVO entry\n";
            return;
        }
        watched->set_attribute("log", "nothing yet - patience");
        watched->add_child_listener(this);
        watched_ = watched;
        try {
            node const hooks = trevo::treeutil::acquire_entry(settings, "hooks");
            on_child_inserted_ = trevo::treeutil::get_entry(hooks, "on_child_inserted");
            on_child_removed_ = trevo::treeutil::get_entry(hooks, "on_child_removed");
            on_attribute_changed_ = trevo::treeutil::get_entry(hooks, "on_attribute_changed");
            node const on_existing = trevo::treeutil::get_entry(hooks, "on_existing_children");
            if (on_existing) run_on_existing_children(engine, on_existing);
        } catch (...) {
            // The caller sees no watcher: leave no listener behind.
            unregister();
            throw;
        }
    }
    ~sentinel() override { unregister(); }

    void pre(schedule::item) override {}
    void run(schedule::item) override {}
    void post(schedule::item) override {}

    void child_inserted(node const&, node const& child) override {
        run_hook(on_child_inserted_, {{"child_name", child->get_entry_name()}});
    }
    void child_removed(node const&, node const& child, node const&) override {
        run_hook(on_child_removed_, {{"child_name", child->get_entry_name()}});
    }
    void child_moved(node const& new_parent, node const& child, node const&, std::string const&,
                     node const&) override {
        child_inserted(new_parent, child);
    }
    void child_moved_away(node const&, node const& child, node const& old_parent, std::string const&,
                          node const& old_previous_sibling) override {
        child_removed(old_parent, child, old_previous_sibling);
    }
    void attribute_changed(node const& child, std::string const& name, std::string const& old_value,
                           std::string const& new_value) override {
        run_hook(on_attribute_changed_, {{"attribute_name", name},
                                         {"attribute_old", old_value},
                                         {"attribute_value", new_value},
                                         {"attribute_path", trevo::treeutil::path(child)},
                                         {"child_name", child->get_entry_name()}});
    }
    void child_replaced(node const&, node const&, node const&, node const&) override {}
    void text_changed(node const&, std::string const&, std::string const&) override {}

private:
    void run_on_existing_children(schedule::sequencer const& engine, node const& hook) {
        if (logger_->should_log(95))
            logger_->stream(95) << "Found initial entries hook - running on " << watched_->get_entry_name() << "\n";
        for (node child = watched_->first_child(); child; child = child->next_sibling()) {
            if (logger_->should_log(95)) logger_->stream(95) << "\tScheduling child : " << child->get_entry_name() << "\n";
            schedule::item const i = engine.create_context(hook);
            i.set_variable("child_name", child->get_entry_name());
            i.schedule();
        }
    }

    void run_hook(node const& hook, variables vars) {
        if (!hook) return;
        schedule::sequencer const engine = context_.get_sequencer();
        if (!engine) return;
        schedule::item const i = engine.create_context(hook);
        for (auto const& [name, value] : vars) i.set_variable(name, value);
        i.schedule();
    }

    void unregister() {
        if (watched_) watched_->remove_child_listener(this);
        watched_ = node();
    }

    kerrow::logger_ptr logger_;
    node watched_;
    node on_child_inserted_, on_child_removed_, on_attribute_changed_;
    schedule::item context_;
};

plugin::plugin_definition const definition = plugin::plugin_definition()
                                                 .actor("sentinel", plugin::make_actor_handler<sentinel>("sentinel"))
                                                 .handler("sentinel", "sentinel")
                                                 .initialize_actor("sentinel", "sentinel");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
