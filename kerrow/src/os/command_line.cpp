#include "kerrow/os/command_line.hpp"

#include <cstddef>

namespace kerrow {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

} // namespace

std::vector<std::string> split_command_line(std::string_view line) {
    return split_command_line(std::vector<command_line_piece>{{std::string(line), false}});
}

std::vector<std::string> split_command_line(std::vector<command_line_piece> const& pieces) {
    // The line as bytes, each marked written or inserted; the rules look
    // only at written bytes, inserted ones are argument bytes.
    std::string line;
    std::vector<bool> inserted;
    for (auto const& p : pieces) {
        line += p.text;
        inserted.insert(inserted.end(), p.text.size(), p.inserted);
    }
    auto written = [&](std::size_t at, char c) { return !inserted[at] && line[at] == c; };
    std::vector<std::string> arguments;
    std::size_t i = 0;
    std::size_t const n = line.size();
    while (true) {
        while (i < n && !inserted[i] && is_blank(line[i])) ++i;
        if (i >= n) break;
        std::string argument;
        bool quoted = false;
        while (i < n) {
            char const c = line[i];
            if (inserted[i]) {
                argument += c;
                ++i;
                continue;
            }
            if (c == '\\') {
                std::size_t backslashes = 0;
                while (i < n && written(i, '\\')) {
                    ++backslashes;
                    ++i;
                }
                if (i < n && written(i, '"')) {
                    argument.append(backslashes / 2, '\\');
                    if (backslashes % 2 == 1) {
                        argument += '"';
                        ++i;
                    }
                    // With an even count the quote is handled as a quote
                    // on the next round.
                } else {
                    argument.append(backslashes, '\\');
                }
                continue;
            }
            if (c == '"') {
                if (quoted && i + 1 < n && written(i + 1, '"')) {
                    argument += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            if (!quoted && is_blank(c)) break;
            argument += c;
            ++i;
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::string quote_command_line_argument(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string_view::npos) return std::string(argument);
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Every backslash before a quote is doubled, and one more
            // makes the quote literal.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // Backslashes before the closing quote are doubled so that it stays a
    // quote.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string join_command_line(std::vector<std::string> const& arguments) {
    std::string line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) line += ' ';
        line += quote_command_line_argument(arguments[i]);
    }
    return line;
}

} // namespace kerrow
