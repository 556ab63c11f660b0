// The plug-in "zeroterm": in flattened text a `zeroterm` element stands for
// its content with the backslash escapes of quoted C strings decoded:
// \" \\ \n \r and \xHH (one byte). Any other escape is dropped with a line
// on the standard error stream. An escape cut short by the end of the text
// gives nothing.

#include <iostream>
#include <string>
#include <string_view>

#include "sequencer/plugin_skeleton.hpp"

namespace {

using namespace tollary;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t k = 0; k < text.size(); ++k) {
        char const c = text[k];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (k + 1 >= text.size()) break; // a lone backslash at the end
        char const code = text[++k];
        switch (code) {
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 'x': {
            if (k + 2 >= text.size()) {
                k = text.size(); // fewer than two bytes left
                break;
            }
            // Read as a hexadecimal number from the first digit on; the
            // escape takes its two bytes whatever they are.
            int const high = hex_digit(text[k + 1]);
            int const low = hex_digit(text[k + 2]);
            k += 2;
            if (high < 0) break;
            out += static_cast<char>(low < 0 ? high : high * 16 + low);
            break;
        }
        default:
            std::cerr << "Illegal escape code in string: " << code << "\n";
            break;
        }
    }
    return out;
}

class zeroterm_filt : public schedule::filter_impl {
public:
    zeroterm_filt(schedule::sequencer const&, trevo::node const&) {}
    std::string flatten(schedule::item i) override { return decode(i.flatten_children()); }
};

plugin::plugin_definition const definition =
    plugin::plugin_definition()
        .filter("zeroterm", plugin::make_filter_handler<zeroterm_filt>("zeroterm_filt"))
        .handler("zeroterm", "zeroterm")
        .initialize_filter("zeroterm", "zeroterm");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
