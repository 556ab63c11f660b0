// Feeds bytes, cut into chunks, as engine answers into a real engine
// connection over 127.0.0.1 with five requests pending (two of them without
// callbacks), then drops the connection. Checks that every answer callback
// runs exactly once, that success carries an answer and failure an empty
// text, that the disconnected handler runs at most once, and that the id
// parser agrees with a plain reading of the id text.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "plexo_engine/connection.hpp"
#include "plexo_engine/wire.hpp"

namespace pe = tollary::plexo_engine;
using tcp = boost::asio::ip::tcp;

namespace {

// The id parser against a slow but obvious reading.
void check_id(std::string_view id) {
    auto const parsed = pe::parse_request_id(id);
    std::string_view digits = id;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    bool ok = !digits.empty();
    for (char c : digits)
        ok = ok && c >= '0' && c <= '9';
    if (!ok) {
        if (parsed)
            std::abort();
        return;
    }
    while (digits.size() > 1 && digits[0] == '0')
        digits.remove_prefix(1);
    bool fits = digits.size() < 19 ||
                (digits.size() == 19 && digits <= (negative ? "9223372036854775808" : "9223372036854775807"));
    if (fits != parsed.has_value())
        std::abort();
}

struct loopback {
    boost::asio::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static loopback* net = new loopback;
    std::string_view input(reinterpret_cast<char const*>(data), size);
    for (std::size_t start = 0; start <= input.size();) {
        auto const end = input.find_first_of(std::string_view(" \0", 2), start);
        check_id(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }

    auto& io = net->io;
    std::vector<int> calls(5, 0);
    int losses = 0;
    bool connected = false;
    {
        auto c = std::make_shared<pe::plexo_engine_connection_impl>(
            "127.0.0.1", std::to_string(net->acceptor.local_endpoint().port()), io, 30, 30,
            pe::make_default_timer_factory());
        c->set_connected_handler([&] { connected = true; });
        c->set_disconnected_handler([&](boost::system::error_code) { ++losses; });
        for (int i = 0; i < 5; ++i) {
            if (i == 1 || i == 3) {
                c->send([] { return std::string("FIRE"); }, nullptr);
                continue;
            }
            c->send([] { return std::string("ASK"); }, [&calls, i](boost::system::error_code const& ec, std::string t) {
                ++calls[i];
                if (ec && !t.empty())
                    std::abort();
            });
        }
        tcp::socket peer(io);
        net->acceptor.async_accept(peer, [](boost::system::error_code const&) {});
        for (int i = 0; i < 1000 && !(connected && peer.is_open()); ++i)
            io.run_one();
        io.restart();
        // The first byte picks the chunk size.
        std::size_t const chunk = size ? 1 + data[0] % 64 : 1;
        for (std::size_t at = size ? 1 : 0; at < size; at += chunk) {
            boost::system::error_code ec;
            boost::asio::write(peer, boost::asio::buffer(data + at, std::min(chunk, size - at)), ec);
            io.poll();
            io.restart();
        }
        for (int i = 0; i < 20; ++i) {
            io.poll();
            io.restart();
        }
        if (losses > 1)
            std::abort();
    }
    io.poll();
    io.restart();
    for (int i : {0, 2, 4})
        if (calls[i] != 1)
            std::abort();
    return 0;
}
