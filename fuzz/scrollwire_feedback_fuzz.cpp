// Feeds bytes, as a ticker service would send them, through the scrollwire
// protocol's field decoder into the ticker client's feedback handling and
// the scrolling-ticker player's receiver, on a small document in an engine
// of the plug-in test host. The first byte says how many of three elements
// the player has sent; "@1" to "@3" in the rest stand for their group
// names, so that run and end lines can name them. Nothing may crash, and
// the player's lists only ever hold the groups it sent.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "itemdriver/elements_player_scrolling_ticker.hpp"
#include "itemdriver/ticker_control_socket.hpp"
#include "itemdriver/ticker_service_protocol.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace {

namespace tp = tollary::plugin;
namespace tu = tollary::trevo::treeutil;
using tollary::schedule::testing::plugin_test_host;
using tollary::trevo::node;

class null_target : public kerrow::log_message_stream_base {
public:
    void write_message(kerrow::log_message const&) override {}
};

// Every level enabled, so that every log line is composed.
kerrow::logger_ptr quiet_logger() {
    static auto const logger = [] {
        auto l = std::make_shared<kerrow::line_logger>("fuzz", 100);
        l->set_log_target(std::make_shared<null_target>());
        return l;
    }();
    return logger;
}

plugin_test_host& host() {
    static plugin_test_host* h = [] {
        auto* made = new plugin_test_host(
            "<entry><settings><scrolling_ticker><element_source>crawl</element_source><host>127.0.0.1</host>"
            "<protocol>socket</protocol><mode>test</mode><support_group_at_end_marker>yes"
            "</support_group_at_end_marker></scrolling_ticker></settings><show>"
            "<element name=\"a\"><plexo><location>L</location></plexo><data><entry name=\"f\">1</entry></data>"
            "</element><element name=\"b\"><plexo><location>L</location></plexo></element>"
            "<element name=\"c\"><plexo><location/></plexo></element></show><state/></entry>");
        made->start();
        return made;
    }();
    return *h;
}

bool known(std::string const& group, std::string const* groups) {
    for (int k = 0; k < 3; ++k)
        if (group == groups[k]) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size == 0) return 0;
    plugin_test_host& h = host();
    std::shared_ptr<tp::elements_player_scrolling_ticker> player;
    std::shared_ptr<tp::ticker_service_protocol> protocol;
    std::string groups[3];
    h.with_document([&](node const& root) {
        // The state entries start afresh.
        node const state = tu::get_entry(root, "/state");
        while (state->first_child()) state->remove_child(node(state->first_child()));
        auto const ignore = [](node const&) {};
        player = std::make_shared<tp::elements_player_scrolling_ticker>(
            h.engine(), [] {}, ignore, ignore, ignore, tu::get_entry(root, "/settings/scrolling_ticker"),
            h.engine().create_context(tu::get_entry(root, "/show")), "handler", quiet_logger());
        player->events()->connection_made();
        char const* const names[] = {"a", "b", "c"};
        for (int k = 0; k < data[0] % 4; ++k) player->add_element(tu::get_entry(root, std::string("/show/") + names[k]));
        for (auto const& [group, n] : player->sent())
            for (int k = 0; k < 3; ++k)
                if (n->get_entry_name() == names[k]) groups[k] = group;
        auto* client = dynamic_cast<tp::ticker_control_socket*>(&player->ticker());
        if (!client) std::abort();
        protocol = std::make_shared<tp::ticker_service_protocol>(
            "", std::static_pointer_cast<tp::ticker_control_socket>(client->shared_from_this()), quiet_logger());
        return 0;
    });

    std::string bytes(reinterpret_cast<char const*>(data + 1), size - 1);
    for (int k = 0; k < 3; ++k) {
        std::string const token = "@" + std::to_string(k + 1);
        for (std::size_t at = bytes.find(token); at != std::string::npos; at = bytes.find(token, at + groups[k].size()))
            bytes.replace(at, token.size(), groups[k]);
    }
    // Delivered in two reads, cut in the middle, as a socket may.
    protocol->buffer().append(bytes.substr(0, bytes.size() / 2));
    protocol->received_data_added_to_buffer();
    protocol->buffer().append(bytes.substr(bytes.size() / 2));
    protocol->received_data_added_to_buffer();
    protocol->input_closed();
    h.settle();

    h.with_document([&](node const&) {
        if (player->sent().size() + player->on_air().size() > 3) std::abort();
        for (auto const* list : {&player->sent(), &player->on_air()})
            for (auto const& entry : *list)
                if (!known(entry.first, groups)) std::abort();
        protocol->connection_lost();
        protocol.reset();
        player.reset();
        return 0;
    });
    h.settle();
    h.clear_log();
    h.clear_std_streams();
    return 0;
}
