// The plug-in "handlerfind": in flattened text a `handlerfind` element
// stands for the path of a handler entry. Its text names the item variable
// that holds the handler's name; the current profile (item variable
// `profile`) may map that name to another one in its entry
// `handlers/<name>`. The result is "/scheduler/<name>" when that entry
// exists, else empty; a missing name gives "[invalid-handler:<variable>]"
// unless `ignore_missing` is "yes".

#include <string>

#include "sequencer/plugin_skeleton.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

class handlerfind : public schedule::filter_impl {
public:
    handlerfind(schedule::sequencer const&, trevo::node const&) {}

    std::string flatten(schedule::item i) override {
        trevo::node const element = i.element();
        std::string const key = i.flatten_children();
        std::string handler = i.variable(key);
        std::string const profile = i.variable("profile");
        if (!handler.empty() && !profile.empty()) {
            trevo::node const mapping = trevo::treeutil::get_entry(element, profile + "/handlers/" + handler);
            std::string const mapped = trevo::treeutil::simple_flatten(mapping);
            if (!mapped.empty()) handler = mapped;
        }
        if (!handler.empty()) {
            std::string const path = "/scheduler/" + handler;
            return trevo::treeutil::get_entry(element, path) ? path : std::string();
        }
        if (element->get_attribute("ignore_missing") == "yes") return std::string();
        return "[invalid-handler:" + key + "]";
    }
};

namespace {

plugin_definition const definition = plugin_definition()
                                         .filter("handlerfind", make_filter_handler<handlerfind>("handlerfind"))
                                         .handler("handlerfind", "handlerfind")
                                         .initialize_filter("handlerfind", "handlerfind");

} // namespace

} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
