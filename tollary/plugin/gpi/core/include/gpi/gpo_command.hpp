#pragma once

// GPO commands, the text of an item on the GPI handler:
//   A<hh> sets, S<hh> clears, P<hh> puts bits of the register kept in the
//   entry's `gpo_mask` (hex) and sends the whole register to the driver;
//   anything else is a list "1=H,2=L" (or "3 H") of relay levels, done in
//   order up to the first bad piece. Relays count from 0; on a box whose
//   relays are the register's bits (the SRC-8) each step sets or clears
//   its bit of `gpo_mask` and sends the whole register.
// Bad commands are logged; nothing is thrown but the driver's own errors.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gpi/gpi_driver_base.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// A command read, before anything is done.
struct gpo_steps {
    enum class form { empty, set_bits, put, clear_bits, relays };
    form what = form::empty;
    std::uint32_t operand = 0;                    // the register forms
    std::vector<std::pair<int, bool>> relays;     // done in order
    std::string error;                            // after the relays, when one piece was bad
};
gpo_steps gpo_command_steps(std::string const& command);

void run_gpo_command(std::string const& command, gpi_driver_base& driver, trevo::node const& configuration,
                     kerrow::logger_base* logger);

} // namespace tollary::plugin
