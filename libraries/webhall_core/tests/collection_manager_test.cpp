// Collection managers on their own: the Prefer value, and a collection
// that cannot be read, which is the 500 error and never an empty feed.

#include "webhall_core/collection_manager.hpp"

#include "element_test_support.hpp"

#include "kerrow/http/errors.hpp"
#include "sequencer/testing/plugin_test_host.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tollary::plugin::webhall;
using namespace webhall_test;

TEST(collection_manager, prefer_return) {
    struct row {
        char const* value;
        char const* result;
    } const rows[] = {
        {"return=representation", "representation"},
        {"respond-async, return = representation", "representation"},
        {"Return=representation", ""},
        {",,return=minimal,return=representation", "minimal"},
        {"wait=10", ""},
        {"", ""},
        {"return==x", "=x"},
    };
    for (auto const& r : rows)
        EXPECT_EQ(parse_prefer_return(r.value), r.result) << r.value;
}

TEST(collection_manager, an_unreadable_collection_is_a_server_error) {
    tollary::schedule::testing::plugin_test_host host{show_xml()};
    host.start();
    memory_logger log;
    static_preview_configuration preview(log.logger);
    for (char const* uri : {"http://h/element_collection/nowhere", "http://h/hierarchy_collection/nowhere/"}) {
        SCOPED_TRACE(uri);
        auto const req = std::make_shared<fake_request>("http://h/", uri);
        try {
            std::string const kind = std::string(uri).find("hierarchy") != std::string::npos ? "h" : "e";
            std::string feed = kind == "h"
                                   ? hierarchy_collection_manager(req, host.document(), preview, log.logger).get_feed(0)
                                   : element_collection_manager(req, host.document(), preview, log.logger).get_feed(0);
            ADD_FAILURE() << "a feed: " << feed;
        } catch (kerrow::http::client_error const& e) {
            EXPECT_EQ(e.code(), "500");
            EXPECT_EQ(e.message().rfind("Requested path (/nowhere", 0), 0u) << e.message();
        }
    }
    // A readable one for comparison.
    auto const req = std::make_shared<fake_request>("http://h/", "http://h/element_collection/p");
    std::string const feed = element_collection_manager(req, host.document(), preview, log.logger).get_feed(2);
    EXPECT_EQ(xmllint_errors(feed), "") << feed;
    EXPECT_NE(feed.find("<title>Element feed for /element_collection/p</title>"), std::string::npos) << feed;
}

} // namespace
