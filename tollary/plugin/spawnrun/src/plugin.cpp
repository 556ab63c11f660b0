// The plug-in "spawnrun": the element's children (all but its `entry`
// settings) run once per environment of the execution group named by its
// `execution_group` entry, each run under a sub-item carrying that
// environment's variables; with `execution_type` only the environments
// that set that variable take part. The spawnrun item itself goes to no
// queue: it lives on as the parent of the runs.

#include <string>

#include "element_library/environment_group.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

class spawnrun : public schedule::actor_impl {
public:
    spawnrun(schedule::sequencer const& engine, trevo::node const& settings) : logger_(engine.get_logger(settings)) {}

    void pre(schedule::item i) override {
        trevo::node const element = i.element();
        if (!element) return;
        std::string const group = flattened_entry(i, element, "execution_group");
        std::string const type = flattened_entry(i, element, "execution_type");
        std::vector<schedule::item> const runs = get_environment_group_variables(i, group, type, logger_);
        if (runs.empty()) {
            if (i.variable("silent_video_element") != "yes" && logger_ && logger_->should_log(20))
                logger_->write(20, "Skipping spawnrun since no environment of type: '" + type +
                                       "' was found in execution group: '" + group + "' in profile: '" +
                                       i.variable("profile") + "'.\n" +
                                       "This is most likely the result of a incompatible control " +
                                       "application version, or an incomplete profile configuration.\n");
            return;
        }
        for (schedule::item const& run : runs) {
            for (trevo::node_impl* c = element->first_child(); c; c = c->next_sibling()) {
                // Plain text between the children is no work to fork.
                if (c->type() != trevo::node_types::element_node || c->name() == "entry") continue;
                schedule::item(run, trevo::node(c)).move_to_pre_queue();
            }
        }
    }

private:
    static std::string flattened_entry(schedule::item const& i, trevo::node const& element, char const* name) {
        trevo::node entry = trevo::treeutil::find_child_element(element, name);
        return entry ? i.flatten_children(entry) : std::string();
    }

    kerrow::logger_ptr logger_;
};

namespace {

plugin_definition const definition = plugin_definition()
                                         .actor("spawnrun", make_actor_handler<spawnrun>("spawnrun"))
                                         .handler("spawnrun", "spawnrun")
                                         .initialize_actor("spawnrun", "spawnrun");

} // namespace
} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
