#pragma once
// curl as the client of the plug-in in the engine host: one request while
// the engine runs, the answer split into status, head and body.

#include "sequencer/testing/plugin_test_host.hpp"

#include "../../../../libraries/webhall_core/tests/element_test_support.hpp"

#include <cctype>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace webhall_test {

constexpr auto failsafe = std::chrono::seconds(60);

struct response {
    int status = 0;
    std::string head;
    std::string body;
    // The first field of that name (any case), without its line end.
    std::string header(std::string const& name) const {
        auto lower = [](std::string t) {
            for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return t;
        };
        std::string const text = lower(head), wanted = "\n" + lower(name) + ": ";
        std::size_t const at = text.find(wanted);
        if (at == std::string::npos) return {};
        std::size_t const start = at + wanted.size();
        return head.substr(start, head.find_first_of("\r\n", start) - start);
    }
};

// One request by curl; the engine runs until it is answered.
inline response curl_request(tollary::schedule::testing::plugin_test_host& host, std::string const& url,
                             std::string const& method, std::string const& path,
                             std::vector<std::string> const& headers = {}, std::string const& body = "",
                             bool with_body = false) {
    std::string command = "curl -s -i --path-as-is -X " + method;
    for (auto const& h : headers)
        command += " -H '" + h + "'";
    std::string file;
    if (with_body || !body.empty()) {
        file = webhall_test::temp_file(body, ".body");
        command += " --data-binary @" + file;
    }
    command += " '" + url + path + "'";
    auto future = std::async(std::launch::async, [&] { return webhall_test::run(command).first; });
    auto const give_up = std::chrono::steady_clock::now() + failsafe;
    while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < give_up)
        host.settle();
    std::string const out = future.get();
    if (!file.empty())
        std::filesystem::remove(file);
    response r;
    // Skip interim 100 answers.
    std::size_t at = 0;
    while (true) {
        std::size_t const end = out.find("\r\n\r\n", at);
        if (end == std::string::npos) {
            r.head = out.substr(at);
            break;
        }
        r.head = out.substr(at, end - at);
        r.body = out.substr(end + 4);
        if (r.head.rfind("HTTP/1.1 100", 0) != 0)
            break;
        at = end + 4;
    }
    if (r.head.size() > 12)
        r.status = std::stoi(r.head.substr(9, 3));
    return r;
}

} // namespace webhall_test
