#include "stomp_host_actor/settings.hpp"

#include <boost/lexical_cast/try_lexical_convert.hpp>

namespace tollary::plugin::stomp {

namespace {

// Boost's conversion to an unsigned type reads exactly the accepted form:
// one optional sign, digits to the end, overflow refused, a minus wrapping.
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
    T value = 0;
    if (text.empty() || !boost::conversion::try_lexical_convert(text.data(), text.size(), value))
        return std::nullopt;
    return value;
}

} // namespace

std::optional<std::uint16_t> parse_port_setting(std::string_view text) {
    return parse_unsigned<std::uint16_t>(text);
}

std::optional<std::uint64_t> parse_max_queue_size_setting(std::string_view text) {
    return parse_unsigned<std::uint64_t>(text);
}

} // namespace tollary::plugin::stomp
