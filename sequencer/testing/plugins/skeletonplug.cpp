// A plug-in written on the plug-in skeleton, for the skeleton's own tests:
// an actor factory "skeletonplug", its handler entry, and a filter factory
// "skeletonfilt" whose handler refuses to be built when its entry says so.

#include <stdexcept>
#include <string>

#include "sequencer/plugin_skeleton.hpp"
#include "trevo/treeutil/paths.hpp"

namespace {

using namespace tollary;

class skeleton_actor : public schedule::actor_impl {
public:
    skeleton_actor(schedule::sequencer const&, trevo::node const& settings) : actor_impl(settings) {
        if (settings->get_attribute("fail_construction") == "yes") throw std::runtime_error("refused by its entry");
    }
};

class skeleton_filter : public schedule::filter_impl {
public:
    skeleton_filter(schedule::sequencer const&, trevo::node const& settings) {
        if (settings->get_attribute("fail_construction") == "yes") throw std::runtime_error("filter refused");
    }
    std::string flatten(schedule::item) override { return "skeleton"; }
};

plugin::plugin_definition const definition =
    plugin::plugin_definition()
        .actor("skeletonplug", plugin::make_actor_handler<skeleton_actor>("skeleton_actor"))
        .handler("skeletonplug", "skeletonplug")
        .filter("skeletonfilt", plugin::make_filter_handler<skeleton_filter>("skeleton_filter"))
        .initialize_actor("skeletonplug", "skeletonplug");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
