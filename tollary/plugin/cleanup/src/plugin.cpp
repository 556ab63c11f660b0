// The plug-in "cleanup" with the handler "on_cleanup". The element's `exec`
// children run at once, as sub-items of a sub-item for `exec`; its `then`
// children are made ready at the same time, detached, and parked in the
// on_cleanup item's handler data. Every item started under `exec` holds
// the exec sub-item, which holds the on_cleanup item; when the last of
// them goes (finished or deactivated) the item goes, and with it the
// parked items are scheduled. No timer or listener is involved.

#include <exception>
#include <iostream>
#include <vector>

#include "kerrow/core/body.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {
namespace {

// Items that are scheduled when the container goes, in the order added.
class subitem_container : public kerrow::body {
public:
    subitem_container() = default;
    subitem_container(subitem_container const&) = delete;
    subitem_container& operator=(subitem_container const&) = delete;

    ~subitem_container() override {
        for (schedule::item const& i : items_) {
            try {
                i.schedule();
            } catch (std::exception const& e) {
                std::cerr << "on_cleanup could not schedule " << i << ": " << e.what() << "\n";
            }
        }
    }

    void add(schedule::item i) { items_.push_back(std::move(i)); }

private:
    std::vector<schedule::item> items_;
};

class cleanup_actor : public schedule::actor_impl {
public:
    cleanup_actor(schedule::sequencer const& engine, trevo::node const& settings)
        : logger_(engine.get_logger(settings)) {}

    void pre(schedule::item i) override {
        auto container = std::make_shared<subitem_container>();
        trevo::node const element = i.element();
        trevo::node const exec = element ? trevo::treeutil::find_child_element(element, "exec") : trevo::node();
        if (!exec) {
            log(20, "Missing exec. Ignoring.\n");
            return;
        }
        schedule::item const exec_item(i, exec);
        for (trevo::node_impl* c = exec->first_child(); c; c = c->next_sibling())
            schedule::item(exec_item, trevo::node(c)).schedule();

        trevo::node const then = trevo::treeutil::find_child_element(element, "then");
        if (!then) {
            log(30, "Missing then.\n");
            return;
        }
        for (trevo::node_impl* c = then->first_child(); c; c = c->next_sibling()) {
            schedule::item parked(exec_item, trevo::node(c));
            // Keeps the inherited variables but neither the exec item nor
            // this one alive.
            parked.emancipate();
            container->add(std::move(parked));
        }
        i.set_actor_data(container);
    }

private:
    void log(int level, char const* text) const {
        if (logger_ && logger_->should_log(level)) logger_->write(level, text);
    }

    kerrow::logger_ptr logger_;
};

plugin_definition const definition = plugin_definition()
                                         .actor("on_cleanup", make_actor_handler<cleanup_actor>("cleanup"))
                                         .handler("on_cleanup", "on_cleanup")
                                         .initialize_actor("on_cleanup", "on_cleanup");

} // namespace
} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
