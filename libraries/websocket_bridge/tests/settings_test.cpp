#include "websocket_bridge/settings.hpp"

#include <boost/lexical_cast.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tollary::plugin::pennork_websocket {
namespace {

struct opcode_case {
    std::optional<std::string> text;
    std::optional<opcode_mode> mode; // empty: refused
    std::string message;
};

TEST(OpcodeSetting, ReadsExactNamesAndRefusesTheRest) {
    opcode_case const cases[] = {
        {std::nullopt, opcode_mode::text, ""},
        {"text", opcode_mode::text, ""},
        {"binary", opcode_mode::binary, ""},
        {"Binary", std::nullopt, "Invalid opcode 'Binary'"},
        {"TEXT", std::nullopt, "Invalid opcode 'TEXT'"},
        {"", std::nullopt, "Invalid opcode ''"},
        {" binary", std::nullopt, "Invalid opcode ' binary'"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text ? "'" + *c.text + "'" : std::string("absent"));
        std::optional<std::string_view> text;
        if (c.text)
            text = *c.text;
        if (c.mode) {
            EXPECT_EQ(read_opcode_setting(text), *c.mode);
            continue;
        }
        try {
            read_opcode_setting(text);
            ADD_FAILURE() << "accepted";
        } catch (configuration_error_exception const& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

struct ports_case {
    std::string local_port;
    std::string port;
    int expected_local;
    int expected_port;
    std::string message; // a configuration error
};

TEST(PortSettings, ResolveLocalPortAndListeningPort) {
    ports_case const cases[] = {
        {"8594", "", 8594, 8595, ""},
        {"+8594", "", 8594, 8595, ""},
        {"8581", "0", 8581, 0, ""},
        {"8594", "9000", 8594, 9000, ""},
        {"65534", "", 65534, 65535, ""},
        {"", "", 0, 0, "Missing port configuration"},
        {"", "9000", 0, 0, "Missing port configuration"},
        // local_port + 1 is 0: no listening port either.
        {"-1", "", 0, 0, "Missing port configuration"},
        {"70000", "", 0, 0, "Port out of range: 70000"},
        {"65535", "", 0, 0, "Port out of range: 65536"},
        {"0", "", 0, 0, "Port out of range: 0"},
        {"8594", "-5", 0, 0, "Port out of range: -5"},
        {"8594", "65536", 0, 0, "Port out of range: 65536"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE("local_port '" + c.local_port + "', port '" + c.port + "'");
        if (c.message.empty()) {
            auto ports = resolve_port_settings(c.local_port, c.port);
            EXPECT_EQ(ports.local_port, c.expected_local);
            EXPECT_EQ(ports.port, c.expected_port);
            continue;
        }
        try {
            resolve_port_settings(c.local_port, c.port);
            ADD_FAILURE() << "accepted";
        } catch (configuration_error_exception const& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(PortSettings, TextThatIsNoNumberFailsTheCast) {
    for (char const* text : {"8594x", " 8594", "8594 ", "0x20", "85.94", "2147483648", "-"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(resolve_port_settings(text, ""), boost::bad_lexical_cast);
        EXPECT_THROW(resolve_port_settings("8594", text), boost::bad_lexical_cast);
    }
}

} // namespace
} // namespace tollary::plugin::pennork_websocket
