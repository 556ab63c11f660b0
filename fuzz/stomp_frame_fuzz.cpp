// Feeds arbitrary bytes to the STOMP frame reader twice: in client mode with
// the client's frame bound, as a connection to an outside broker reads them,
// and in server mode with the server's bound, as the server reads a client.
// Checks: no crash; the count the parse gives is the frames it handed over;
// header lines of a bad frame only where the input ended in one; every frame
// read (but CONNECT and CONNECTED, whose headers the writer leaves
// unescaped) writes out in a wire form that reads back as the same frame,
// apart from the content-length the writer adds (read back with the larger
// bound, which that line and the escapes may need).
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

wire::frame_grammar const& large() {
    static wire::frame_grammar const grammar(kerrow::protocols::stomp::client_frame_budget);
    return grammar;
}

void check(wire::frame_grammar const& grammar, wire::mode m, std::string const& text) {
    std::vector<wire::stomp_frame> frames;
    std::istringstream in(text);
    auto const end = grammar.parse(in, [&](wire::stomp_frame const& f) { frames.push_back(f); }, m);
    if (end.frames != frames.size() || (!end.bad_frame && !end.bad_frame_headers.empty()))
        std::abort();
    for (auto const& f : frames) {
        if (f.command() == wire::stomp_command::CONNECTED || f.command() == wire::stomp_command::CONNECT)
            continue;
        std::ostringstream out;
        out << f;
        std::vector<wire::stomp_frame> again;
        std::istringstream back(out.str());
        auto const reread = large().parse(back, [&](wire::stomp_frame const& g) { again.push_back(g); }, m);
        if (reread.bad_frame || again.size() != 1 || again[0].command() != f.command() ||
            again[0].body() != f.body() || without_length(again[0].headers()) != without_length(f.headers()))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static wire::frame_grammar const server;
    std::string const text(reinterpret_cast<char const*>(data), size);
    check(large(), wire::mode::client, text);
    check(server, wire::mode::server, text);
    return 0;
}
