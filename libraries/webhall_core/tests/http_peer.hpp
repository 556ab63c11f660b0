#pragma once

// Runs tests/peers/http_raw.py against a port and returns what it got.

#include "kerrow/testing/command.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>
#include <string>

namespace webhall_test {

struct peer_result {
    std::string received;
    int exit_code = -1; // 0: the server closed; 3: still open at the time-out
};

inline peer_result run_http_raw(std::uint16_t port, std::string const& request, std::string const& options = "") {
    static std::mt19937 rng{std::random_device{}()};
    auto const file = std::filesystem::temp_directory_path() / ("http_raw_" + std::to_string(rng()) + ".bin");
    {
        std::ofstream out(file, std::ios::binary);
        out << request;
    }
    std::string const command = "/usr/bin/python3 " TOLLARY_SOURCE_DIR "/tests/peers/http_raw.py " + options + " " +
                                std::to_string(port) + " < " + file.string();
    auto ran = kerrow::testing::run_command(command);
    peer_result result;
    result.received = std::move(ran.output);
    result.exit_code = ran.exit_code;
    std::filesystem::remove(file);
    return result;
}

// The status codes of the responses in a raw byte stream, in order
// ("HTTP/1.x NNN " anywhere: bodies here never hold one).
inline std::vector<int> statuses(std::string const& raw) {
    std::vector<int> out;
    for (std::size_t pos = raw.find("HTTP/1."); pos != std::string::npos; pos = raw.find("HTTP/1.", pos + 1)) {
        if (pos + 13 > raw.size() || (raw[pos + 7] != '0' && raw[pos + 7] != '1') || raw[pos + 8] != ' ' ||
            raw[pos + 12] != ' ')
            continue;
        std::string const code = raw.substr(pos + 9, 3);
        if (code.find_first_not_of("0123456789") == std::string::npos)
            out.push_back(std::stoi(code));
    }
    return out;
}

} // namespace webhall_test
