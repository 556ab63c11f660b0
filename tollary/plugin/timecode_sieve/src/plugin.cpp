// The text filter "timecode": the flattened content of its element names a
// registered timecode clock, and the element becomes the timecode of the
// item's moment on that clock (hh:mm:ss:ff, or hh:mm:ss;ff with
// drop_frame="yes"). The clock's present reading is not used: the text
// shows when the item is, not when it is flattened. An unknown clock, or a
// moment without a location on it, gives the empty text.

#include <string>

#include "sequencer/filter.hpp"
#include "sequencer/item.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace {

class timecode : public tollary::schedule::filter_impl {
public:
    timecode(tollary::schedule::sequencer const& engine, tollary::trevo::node const&) : engine_(engine) {}

    std::string flatten(tollary::schedule::item i) override {
        std::string const clock = i.flatten_children();
        auto const reading = engine_.get_framepulse(clock)();
        if (!reading) return {};
        auto const location = i.when().timecode(reading->first);
        if (!location) return {};
        tollary::trevo::node const element = i.element();
        bool const drop_frame = element && element->get_attribute("drop_frame") == "yes";
        return drop_frame ? location->df_timecode() : location->ndf_timecode();
    }

private:
    tollary::schedule::sequencer engine_;
};

tollary::plugin::plugin_definition const definition =
    tollary::plugin::plugin_definition()
        .filter("timecode", tollary::plugin::make_filter_handler<timecode>("timecode"))
        .handler("timecode", "timecode")
        .initialize_filter("timecode", "timecode");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
