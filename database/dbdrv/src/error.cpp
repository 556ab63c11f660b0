/*
 * Carries a numeric code beside an error message and reads such a code out of message text: after
 * leading white space come ORA- and exactly five digits, so "ORA-00942: x" gives 942, while a
 * sixth digit or anything else gives 0.
 */
#include "dbdrv/error.hpp"

#include <cctype>

namespace dbdrv {

error::error(std::string const& message, int code) : std::runtime_error(message), code_(code) {}

int oracle_code_of(std::string_view message) noexcept {
    std::size_t at = 0;
    while (at < message.size() && std::isspace(static_cast<unsigned char>(message[at]))) ++at;
    message.remove_prefix(at);
    if (message.size() < 9 || message.substr(0, 4) != "ORA-") return 0;
    int n = 0;
    for (std::size_t i = 4; i < 9; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(message[i]))) return 0;
        n = n * 10 + (message[i] - '0');
    }
    if (message.size() > 9 && std::isdigit(static_cast<unsigned char>(message[9]))) return 0;
    return n;
}

} // namespace dbdrv
