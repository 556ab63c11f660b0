// The plug-in "jsontext": in flattened text a `jsontext` element stands for
// its content as one JSON string literal, quotes included. Backspace, tab,
// line feed, form feed, carriage return, '"' and '\' get their short
// escapes; the other control bytes become \u00XX and bytes that are not
// UTF-8 become U+FFFD, so whatever the content, the literal is valid JSON
// and cannot end early. Everything else, "/" included, is copied.
//
// Ahead of a flatten (a `set` of its text, a control command's flatten)
// the content is flattened then and a large one escaped on the engine's
// thread pool; the flatten gives that literal.

#include <functional>
#include <string>
#include <string_view>

#include "kerrow/core/json_text.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "sequencer/readied_ahead.hpp"

namespace {

using namespace tollary;

std::string json_string(std::string_view text) { return '"' + kerrow::escape_json_text(text) + '"'; }

class jsontext_filter : public schedule::filter_impl {
public:
    jsontext_filter(schedule::sequencer const&, trevo::node const&) {}
    std::string flatten(schedule::item i) override {
        if (auto readied = schedule::take_for_flatten<std::string>(i)) return *std::move(readied);
        return json_string(i.flatten_children());
    }
    bool ready_ahead(schedule::item i, std::function<void()> done) override {
        std::string text = i.flatten_children();
        std::size_t const size = text.size();
        return schedule::ready_for_flatten<std::string>(
            i, "jsontext", size, [text = std::move(text)] { return json_string(text); }, std::move(done));
    }
};

plugin::plugin_definition const definition =
    plugin::plugin_definition()
        .filter("jsontext", plugin::make_filter_handler<jsontext_filter>("jsontext_filter"))
        .handler("jsontext", "jsontext")
        .initialize_filter("jsontext", "jsontext");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
