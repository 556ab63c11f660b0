// A probe for the tests: its actor "itemprobe" stands in for a handler
// that is not there (the status watch, the pretime monitor) and records
// every item it gets as a last child <seen> of its own handler entry, with
// the attributes `tag` (the item's element), `at` (the item's moment in
// seconds since the epoch) and, for each name in the entry's attribute
// `vars` (comma-separated), the item's variable of that name.

#include <cstdio>
#include <string>

#include "sequencer/plugin_skeleton.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace {

using namespace tollary;

class item_probe : public schedule::actor_impl {
public:
    item_probe(schedule::sequencer const&, trevo::node const& settings) : actor_impl(settings) {}

    void pre(schedule::item i) override {
        trevo::node const settings = configuration();
        trevo::node const seen = settings->get_document()->create_element("seen");
        seen->set_attribute("tag", i.element()->name());
        char at[32];
        std::snprintf(at, sizeof at, "%.3f", static_cast<double>(i.when().system().count()) / 1e9);
        seen->set_attribute("at", at);
        std::string const names = settings->get_attribute("vars");
        std::size_t start = 0;
        while (start < names.size()) {
            std::size_t end = names.find(',', start);
            if (end == std::string::npos) end = names.size();
            std::string const name = names.substr(start, end - start);
            // set_attribute drops empty values: "=" keeps a seen empty text.
            if (!name.empty()) seen->set_attribute(name, "=" + i.variable(name));
            start = end + 1;
        }
        settings->insert_before(seen, trevo::node());
    }
};

plugin::plugin_definition const definition =
    plugin::plugin_definition().actor("itemprobe", plugin::make_actor_handler<item_probe>("item_probe"));

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
