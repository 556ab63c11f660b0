/*
 * Turns changes of a command element's `status` into the command's answer, given through the
 * factory that queued it.
 */
#include "weather_data.hpp"

#include "weather_factory.hpp"

weather_data::weather_data(std::string message_, std::shared_ptr<weather_factory> factory)
    : message(std::move(message_)), factory_(std::move(factory)) {}

weather_data::~weather_data() = default;

void weather_data::attribute_changed(tollary::schedule::item i, tollary::trevo::node, std::string const& name,
                                     std::string const&, std::string const& new_value) {
    // Values are compared exactly, and an empty one counts as an error: setting `status` to ""
    // answers "weather: error " with nothing after it.
    if (name != "status" || !factory_) return;
    if (new_value == "done.")
        factory_->answer_command(i, true, "weather: command finished successfuly");
    else if (new_value != "processing")
        factory_->answer_command(i, false, "weather: error " + new_value);
}
