/*
 * Puts together a show document with the plug-in configured, starts an engine on it and sends curl
 * requests to the port the engine opened. A test class derives from the fixture and hands its
 * document text to the constructor, which starts the host, registers the recorder and builds the
 * base URL, in that order. Requests then go through the curl helpers, while the tree is read
 * directly from the host, so a test can compare an answer with the state behind it.
 */
#pragma once

// A real engine with the webhall plug-in and curl as the client: the
// replies as read, and the element changes the document announced.

#include "sequencer/testing/plugin_test_host.hpp"

#include "../../../../libraries/webhall_core/tests/element_test_support.hpp"
#include "curl_client.hpp"

#include "trevo/element_changed_multicaster.hpp"
#include "trevo/treeutil/paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace webhall_test {

using tollary::schedule::testing::plugin_test_host;

// The show (element_test_support.hpp) served by the plug-in: the element
// and hierarchy collections and the element resource mounted, with more
// `mounts` in the lookup tree and more `tree` after it.
inline std::string served_show(std::string const& mounts = "", std::string const& tree = "") {
    std::string text = show_xml();
    std::string const scheduler = "<scheduler><comp type=\"composite\"/>";
    // The scheduler text must occur in show_xml() exactly as spelled here: with no match, find
    // gives npos and replace throws std::out_of_range. Port 0 leaves the choice of port to the
    // start, so the fixture reads opened_port afterwards.
    text.replace(text.find(scheduler), scheduler.size(),
                 "<scheduler><log_level>45</log_level><handler name=\"webhall\" type=\"webhall\"><port>0</port>"
                 "</handler><comp type=\"composite\"/><composite type=\"composite\"/>");
    std::string const end = "</scheduler>";
    // The config goes right behind the first closing scheduler tag, and `tree` behind the config,
    // so both become siblings of the scheduler.
    text.insert(text.find(end) + end.size(),
                "<config><webhall><element_collection id=\"element_collection\"/><element_resource id=\"element\"/>"
                "<hierarchy_collection id=\"hierarchy_collection\"/>" +
                    mounts + "</webhall></config>" + tree);
    return text;
}

// Keeps the announcements in the order they arrive, each as a verb, a space and the path.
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
        // The start comes before the other two steps: the port is known only once it is open, and
        // changes announced during the start stay out of the recorder's events.
        host.start();
        registration = host.document()->element_changed_multicaster()->add_listener(recorder);
        url = "http://127.0.0.1:" + host.text("/scheduler/webhall/opened_port");
    }
    // Runs before any member is destroyed, so the listener is removed while the host still lives.
    ~webhall_fixture() override { registration->dispose(); }

    // One curl call while the engine runs.
    response curl(std::string const& method, std::string const& path, std::vector<std::string> const& headers = {},
                  std::string const& body = "", bool with_body = false) {
        return curl_request(host, url, method, path, headers, body, with_body);
    }

    // `headers` is taken by value because the content type is appended to it; with_body is true
    // even for an empty body.
    response post(std::string const& path, std::string const& type, std::string const& body,
                  std::vector<std::string> headers = {}) {
        headers.push_back("Content-Type: " + type);
        return curl("POST", path, headers, body, true);
    }

    // Gives an empty list both for a path that does not exist and for an entry without children.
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

    // Declared first and so destroyed last, after the registration and the recorder.
    plugin_test_host host;
    std::shared_ptr<change_recorder> recorder = std::make_shared<change_recorder>();
    kerrow::disposable_ptr registration;
    std::string url;
};

} // namespace webhall_test
