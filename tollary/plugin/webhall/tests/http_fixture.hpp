#pragma once

// A real engine with the webhall plug-in and curl as the client: the
// replies as read, and the element changes the document announced.

#include "sequencer/testing/plugin_test_host.hpp"

#include "../../../../libraries/webhall_core/tests/element_test_support.hpp"

#include "trevo/element_changed_multicaster.hpp"
#include "trevo/treeutil/paths.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace webhall_test {

using tollary::schedule::testing::plugin_test_host;

inline constexpr auto failsafe = std::chrono::seconds(60);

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

struct change_recorder : tollary::trevo::element_listener {
    std::vector<std::string> events;
    void element_created(std::string const& p) override { events.push_back("created " + p); }
    void element_modified(std::string const& p) override { events.push_back("modified " + p); }
    void element_deleted(std::string const& p) override { events.push_back("deleted " + p); }
};

class webhall_fixture : public ::testing::Test {
protected:
    explicit webhall_fixture(std::string const& document_text,
                             std::vector<std::string> const& plugins = {"webhall"})
        : host(document_text, plugins) {
        host.start();
        registration = host.document()->element_changed_multicaster()->add_listener(recorder);
        url = "http://127.0.0.1:" + host.text("/scheduler/webhall/opened_port");
    }
    ~webhall_fixture() override { registration->dispose(); }

    // One curl call while the engine runs; `args` are curl options.
    response curl(std::string const& method, std::string const& path, std::vector<std::string> const& headers = {},
                  std::string const& body = "", bool with_body = false) {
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

    response post(std::string const& path, std::string const& type, std::string const& body,
                  std::vector<std::string> headers = {}) {
        headers.push_back("Content-Type: " + type);
        return curl("POST", path, headers, body, true);
    }

    std::vector<std::string> names(std::string const& path) {
        std::vector<std::string> out;
        host.with_document([&](auto const&) {
            if (auto n = tollary::trevo::treeutil::get_entry(host.document().as_node(), path))
                for (auto* c : n->children())
                    out.push_back(c->get_entry_name());
            return 0;
        });
        return out;
    }

    plugin_test_host host;
    std::shared_ptr<change_recorder> recorder = std::make_shared<change_recorder>();
    kerrow::disposable_ptr registration;
    std::string url;
};


} // namespace webhall_test
