// Feeds bytes to the splitter of client command strings and to the step
// filter: the first byte picks the step, the rest is the string. Checks
// that every command is non-empty, has no whitespace at either end and
// holds no separator, that the commands appear in the text in order, and
// that a selected text is the end of its command after a ":".
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "plexo/quenby_commands.hpp"

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The diagnostic line would flood the run.
struct quiet_cerr {
    quiet_cerr() { std::cerr.rdbuf(sink.rdbuf()); }
    std::ostringstream sink;
} quiet;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size == 0) return 0;
    static char const* const steps[] = {"load", "prepare", "take", "cue", "read", "cut", "out", "continue", "", "l"};
    std::string const step = steps[data[0] % (sizeof steps / sizeof steps[0])];
    std::string const text(reinterpret_cast<char const*>(data) + 1, size - 1);
    quiet.sink.str(std::string());
    auto const commands = tollary::plugin::quenby_cmd_parser::parse_commands(text);
    std::size_t pos = 0;
    for (auto const& c : commands) {
        if (c.empty() || is_space(c.front()) || is_space(c.back()) || c.find("|||||") != std::string::npos)
            std::abort();
        std::size_t const at = text.find(c, pos);
        if (at == std::string::npos)
            std::abort();
        pos = at + c.size();
        if (auto const selected = tollary::plugin::select_marked_command(c, step)) {
            if (c[0] != '!' || selected->size() >= c.size() || c.compare(c.size() - selected->size(), std::string::npos, *selected) != 0 ||
                c[c.size() - selected->size() - 1] != ':')
                std::abort();
        }
    }
    return 0;
}
