#include "tarsel_core/handler_status.hpp"

namespace tollary::plugin::dramsey3 {

void write_status_on_change(trevo::node const& handler, std::string const& value) {
    if (handler->get_attribute("status") != value) handler->set_attribute("status", value);
}

void write_handler_status(trevo::node const& handler, int kind, std::string const& text) {
    std::string const value = kind == 0 ? "good: " + text : kind == 1 ? "error: " + text : std::string();
    write_status_on_change(handler, value);
}

} // namespace tollary::plugin::dramsey3
