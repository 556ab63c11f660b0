#include "websocket_bridge/utf8_repair.hpp"

#include <boost/locale/utf.hpp>

namespace tollary::plugin::pennork_websocket {

std::size_t repair_utf8(std::string_view input, std::string& output) {
    using traits = boost::locale::utf::utf_traits<char>;
    output.clear();
    char const* const begin = input.data();
    char const* const end = begin + input.size();
    char const* p = begin;
    while (p != end) {
        char const* start = p;
        auto cp = traits::decode(p, end);
        if (cp == boost::locale::utf::incomplete)
            return static_cast<std::size_t>(start - begin);
        if (cp == boost::locale::utf::illegal)
            output.append(static_cast<std::size_t>(p - start), '?');
        else
            output.append(start, p);
    }
    return input.size();
}

} // namespace tollary::plugin::pennork_websocket
