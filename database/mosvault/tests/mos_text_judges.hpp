#pragma once

// Independent judges of the MOS texts: xmllint --noout, and the xml2js of
// the npm MOS library that ncs.js (tests/peers/mos) runs (installed by the
// gateway.mos_peer_npm_ci fixture).

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "gateway_net_support.hpp"
#include "kerrow/testing/free_port.hpp"
#include "kerrow/testing/xmllint.hpp"

namespace mosvault_test {

inline std::string json_escape(std::string const& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// ncs.js without a gateway: only its xml2js is asked.
class xml2js_judge {
public:
    xml2js_judge() {
        if (!std::filesystem::exists(MOS_PEER_NODE_MODULES))
            throw std::runtime_error(std::string("no ") + MOS_PEER_NODE_MODULES + ": the npm ci fixture did not run");
        peer_ = std::make_unique<gateway_test::mos_peer>(gateway_test::mos_peer::command_line{
            {"/usr/bin/node", TOLLARY_SOURCE_DIR "/tests/peers/mos/ncs.js", "0", "0", "0", "127.0.0.1",
             std::to_string(kerrow::testing::free_port()), std::to_string(kerrow::testing::free_port())},
            {{"NODE_PATH", MOS_PEER_NODE_MODULES}}});
    }
    // The library's reply line for the text ("reply" or "error" in it).
    std::string read(std::string const& xml) {
        int const id = ++id_;
        std::string const prefix = "{\"id\":" + std::to_string(id) + ",";
        peer_->command_only(prefix + "\"cmd\":\"xml2js\",\"xml\":\"" + json_escape(xml) + "\"}");
        for (int i = 0; i < 1000; ++i) {
            std::string const line = peer_->read_line(std::chrono::seconds(30));
            if (line.rfind(prefix, 0) == 0) return line;
        }
        return {};
    }
    bool accepts(std::string const& xml, std::string& reply) {
        reply = read(xml);
        return reply.find("\"reply\":") != std::string::npos && reply.find("\"mos\"") != std::string::npos;
    }

private:
    std::unique_ptr<gateway_test::mos_peer> peer_;
    int id_ = 0;
};

} // namespace mosvault_test
