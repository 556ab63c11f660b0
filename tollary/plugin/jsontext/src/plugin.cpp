// The plug-in "jsontext": in flattened text a `jsontext` element stands for
// its content as one JSON string literal, quotes included. Backspace, tab,
// line feed, form feed, carriage return, '"' and '\' get their short
// escapes; the other control bytes become \u00XX and bytes that are not
// UTF-8 become U+FFFD, so whatever the content, the literal is valid JSON
// and cannot end early. Everything else, "/" included, is copied.

#include <string>
#include <string_view>

#include "kerrow/core/json_text.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace {

using namespace tollary;

std::string json_string(std::string_view text) { return '"' + kerrow::escape_json_text(text) + '"'; }

class jsontext_filter : public schedule::filter_impl {
public:
    jsontext_filter(schedule::sequencer const&, trevo::node const&) {}
    std::string flatten(schedule::item i) override { return json_string(i.flatten_children()); }
};

plugin::plugin_definition const definition =
    plugin::plugin_definition()
        .filter("jsontext", plugin::make_filter_handler<jsontext_filter>("jsontext_filter"))
        .handler("jsontext", "jsontext")
        .initialize_filter("jsontext", "jsontext");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
