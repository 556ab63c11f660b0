// Feeds arbitrary bytes to the STOMP frame reader in client mode with the
// client's frame bound, as a connection to an outside broker reads them.
// Checks: no crash; every frame read (but CONNECTED, whose headers the
// writer leaves unescaped) writes out in a wire form that reads back as the
// same frame, apart from the content-length the writer adds.
#include "stomp/frame_grammar.hpp"
#include "stomp_client/connection.hpp"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace wire = tollary::plugin::stomp;

namespace {
wire::header_list without_length(wire::header_list h) {
    std::erase_if(h, [](auto const& field) { return field.first == "content-length"; });
    return h;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static wire::frame_grammar const grammar(kerrow::protocols::stomp::client_frame_budget);
    std::string text(reinterpret_cast<char const*>(data), size);
    std::vector<wire::stomp_frame> frames;
    std::istringstream in(text);
    grammar.parse(in, [&](wire::stomp_frame const& f) { frames.push_back(f); }, wire::mode::client);
    for (auto const& f : frames) {
        if (f.command() == wire::stomp_command::CONNECTED) continue;
        std::ostringstream out;
        out << f;
        std::vector<wire::stomp_frame> again;
        std::istringstream back(out.str());
        grammar.parse(back, [&](wire::stomp_frame const& g) { again.push_back(g); }, wire::mode::client);
        if (again.size() != 1 || again[0].command() != f.command() || again[0].body() != f.body() ||
            without_length(again[0].headers()) != without_length(f.headers()))
            std::abort();
    }
    return 0;
}
