// A test actor: each pre appends <seen .../> to /probe, with one attribute
// per item variable named in the element's `vars` (blank-separated), so a
// test sees which items ran and with what.

#include <sstream>
#include <string>

#include "sequencer/plugin_skeleton.hpp"
#include "trevo/document.hpp"
#include "trevo/treeutil/paths.hpp"

namespace {

using namespace tollary;

class hookprobe : public schedule::actor_impl {
public:
    hookprobe(schedule::sequencer const&, trevo::node const& settings) : actor_impl(settings) {}

    void pre(schedule::item i) override {
        trevo::node const element = i.element();
        trevo::node const probe = trevo::treeutil::acquire_entry(element, "/probe");
        trevo::node const seen = element->get_document()->create_element("seen");
        seen->set_attribute("by", element->get_entry_name());
        std::istringstream names(element->get_attribute("vars"));
        for (std::string name; names >> name;) seen->set_attribute(name, i.variable(name));
        probe->insert_before(seen, trevo::node::null);
    }
};

plugin::plugin_definition const definition =
    plugin::plugin_definition().actor("hookprobe", plugin::make_actor_handler<hookprobe>("hookprobe")).handler("hookprobe", "hookprobe");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
