// Feeds arbitrary bytes to the command-line splitter of the exec handler
// (the text of tree logic). Checks that every byte it keeps comes from the
// line, that no argument holds a blank or tab it was not given in quotes,
// and that the arguments quoted back by the inverse rule split to the same
// list. The line is also cut into a written head, an inserted value and a
// written tail: the value must stand whole in one argument.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kerrow/os/command_line.hpp"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view const line(reinterpret_cast<char const*>(data), size);
    std::vector<std::string> const arguments = kerrow::split_command_line(line);
    std::size_t total = 0;
    for (auto const& a : arguments) total += a.size();
    // Quotes and backslashes are taken away, nothing is added.
    if (total > size) std::abort();
    if (line.find('"') == std::string_view::npos)
        for (auto const& a : arguments)
            if (a.empty() || a.find_first_of(" \t") != std::string::npos) std::abort();
    if (kerrow::split_command_line(kerrow::join_command_line(arguments)) != arguments) std::abort();
    // Each argument alone, too.
    for (auto const& a : arguments) {
        auto const back = kerrow::split_command_line(kerrow::quote_command_line_argument(a));
        if (back.size() != 1 || back.front() != a) std::abort();
    }
    // The same bytes as one written piece split as the line does.
    if (kerrow::split_command_line(std::vector<kerrow::command_line_piece>{{std::string(line), false}}) != arguments)
        std::abort();
    if (size >= 2) {
        std::size_t const head = data[0] % size, middle = data[1] % (size - head + 1);
        std::string const value(line.substr(head, middle));
        std::vector<std::string> const parts = kerrow::split_command_line(std::vector<kerrow::command_line_piece>{
            {std::string(line.substr(0, head)), false}, {value, true}, {std::string(line.substr(head + middle)), false}});
        if (!value.empty()) {
            bool whole = false;
            for (auto const& a : parts) whole = whole || a.find(value) != std::string::npos;
            if (!whole) std::abort();
        }
    }
    return 0;
}
