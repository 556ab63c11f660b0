#pragma once

// Test support: reading the logs the python test peers write with json.dumps.

#include <cstddef>
#include <string>

namespace kerrow::testing {

// The JSON string starting at `at` (just after its opening quote), with the
// escapes json.dumps writes for these texts (\n, \t, \r, \", \\, \u00XX).
inline std::string json_text(std::string const& line, std::size_t at) {
    std::string out;
    for (std::size_t i = at; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] != '\\' || i + 1 >= line.size()) {
            out.push_back(line[i]);
            continue;
        }
        char const e = line[++i];
        if (e == 'u' && i + 4 < line.size()) {
            out.push_back(static_cast<char>(std::stoi(line.substr(i + 1, 4), nullptr, 16)));
            i += 4;
        } else {
            out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e);
        }
    }
    return out;
}

} // namespace kerrow::testing
