#include "trevo/entry_names.hpp"

#include <algorithm>
#include <cstdint>

namespace tollary::trevo {

bool entry_name_less(std::string const& x, std::string const& y) noexcept {
    auto const d = static_cast<std::int32_t>(x.size()) - static_cast<std::int32_t>(y.size());
    std::size_t const common = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < common; ++i) {
        auto const a = static_cast<signed char>(x[i]);
        auto const b = static_cast<signed char>(y[i]);
        if (a != b) return a < b;
        if (a == '#' && d != 0) return d < 0;
    }
    return d < 0;
}

bool repair_slashes(std::string& name) {
    if (name.find('/') == std::string::npos) return false;
    std::string out;
    out.reserve(name.size() + 8);
    for (char c : name) {
        if (c == '/')
            out += "_SLASH_";
        else
            out += c;
    }
    name.swap(out);
    return true;
}

bool repair_utf8(std::string& name) {
    std::string out;
    bool changed = false;
    std::size_t const n = name.size();
    std::size_t i = 0;
    // Copies lazily: most names are valid.
    auto fail = [&](std::size_t consumed) {
        if (!changed) {
            out.assign(name, 0, i);
            changed = true;
        }
        out.append(consumed, '?');
        i += consumed;
    };
    while (i < n) {
        auto const b = static_cast<unsigned char>(name[i]);
        if (b < 0x80) {
            if (changed) out += static_cast<char>(b);
            ++i;
            continue;
        }
        int extra;
        std::uint32_t c;
        if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            c = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            c = b & 0x07;
        } else {
            fail(1);
            continue;
        }
        std::size_t j = i + 1;
        bool broken = false;
        for (int k = 0; k < extra; ++k) {
            if (j >= n) { // ends inside the sequence
                broken = true;
                break;
            }
            auto const cb = static_cast<unsigned char>(name[j++]); // consumed even when wrong
            if ((cb & 0xC0) != 0x80) {
                broken = true;
                break;
            }
            c = (c << 6) | (cb & 0x3F);
        }
        if (!broken) {
            bool const overlong = (extra == 2 && c < 0x800) || (extra == 3 && c < 0x10000);
            broken = overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF);
        }
        if (broken) {
            fail(j - i);
        } else {
            if (changed) out.append(name, i, j - i);
            i = j;
        }
    }
    if (changed) name.swap(out);
    return changed;
}

} // namespace tollary::trevo
