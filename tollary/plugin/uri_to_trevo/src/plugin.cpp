// The plug-in "uri_to_trevo": the flattened children of the element, read
// as a URI, become the tree path of the element collection it names
// ("/element_collection/<path>[/elements/<id>]" gives <path>); any other
// text passes unchanged.

#include <string>

#include "element_library/path_lookup.hpp"
#include "kerrow/net/uri_reference.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace {

using namespace tollary;

class uri_to_trevo_filt : public schedule::filter_impl {
public:
    uri_to_trevo_filt(schedule::sequencer const&, trevo::node const&) {}

    std::string flatten(schedule::item i) override {
        std::string const input = i.flatten_children();
        std::string const path = kerrow::net::URI(input).get_path();
        static std::string const prefix = "/element_collection/";
        if (path.compare(0, prefix.size(), prefix) != 0) return input;
        std::string const collection = plugin::parse_element_path(path).first;
        if (collection.empty()) return input;
        return plugin::strip_trailing_slash(collection);
    }
};

plugin::plugin_definition const definition =
    plugin::plugin_definition()
        .filter("uri_to_trevo", plugin::make_filter_handler<uri_to_trevo_filt>("uri_to_trevo_filt"))
        .handler("uri_to_trevo", "uri_to_trevo")
        .initialize_filter("uri_to_trevo", "uri_to_trevo");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
