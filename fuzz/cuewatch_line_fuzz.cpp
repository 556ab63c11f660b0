// Feeds arbitrary bytes, cut into segments as a socket delivers them, to the
// take and read line protocol: the line splitter, the field split, the
// command aliases and the command line reader. The first byte picks the
// segment length.
// Checks: no crash or sanitizer finding; the lines do not depend on how the
// bytes were cut; the splitter never holds more than its limit; a line
// holds no line feed and ends in no carriage return; a line is read or
// rejected with a message, never both; a timecode line has a rate above 0.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cuewatch/command_line.hpp"

namespace {

namespace cp = tollary::plugin::cuewatch_protocol;

[[noreturn]] void fail(char const* what) {
    std::fprintf(stderr, "cuewatch_line_fuzz: %s\n", what);
    std::abort();
}

std::vector<cp::line_splitter::event> split(std::string_view bytes, std::size_t segment) {
    cp::line_splitter s;
    std::vector<cp::line_splitter::event> out;
    while (!bytes.empty()) {
        std::size_t const n = segment < bytes.size() ? segment : bytes.size();
        s.feed(bytes.substr(0, n), out);
        if (s.pending() > cp::line_splitter::max_line) fail("the splitter holds more than a line");
        bytes.remove_prefix(n);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t const segment = 1 + data[0] % 17;
    std::string_view const bytes(reinterpret_cast<char const*>(data + 1), size - 1);

    auto const whole = split(bytes, bytes.size() + 1);
    auto const cut = split(bytes, segment);
    if (whole.size() != cut.size()) fail("the cut changed the lines");
    for (std::size_t i = 0; i < whole.size(); ++i)
        if (whole[i].kind != cut[i].kind || whole[i].text != cut[i].text) fail("the cut changed a line");

    for (auto const& e : whole) {
        if (e.kind != cp::line_splitter::event::line) continue;
        if (e.text.find('\n') != std::string::npos) fail("a line feed inside a line");
        if (!e.text.empty() && e.text.back() == '\r') fail("a carriage return left at the end");
        std::vector<std::string> const fields = cp::split_fields(e.text);
        if (fields.empty()) fail("no field");
        cp::translate_command(fields[0]);
        cp::parse_result const r = cp::parse_command_line(e.text);
        if (r.line.has_value() == !r.error.empty()) fail("read and rejected at once");
        if (r.line && r.line->has_timecode && r.line->frame_rate == 0) fail("a timecode at rate 0");
        if (r.line && fields.size() != 2 && fields.size() != 4) fail("read with a wrong field count");
    }
    return 0;
}
