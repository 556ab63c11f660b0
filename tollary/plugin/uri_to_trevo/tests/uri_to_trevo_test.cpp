// The uri_to_trevo filter: collection URIs to tree paths.

#include <gtest/gtest.h>

#include <string>

#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"

namespace tollary::schedule::testing {
namespace {

TEST(uri_to_trevo, collection_uris_become_tree_paths) {
    plugin_test_host host(R"(<entry><scratch/></entry>)", {"uri_to_trevo"});
    host.start();
    struct {
        char const* input;
        char const* result;
    } const cases[] = {
        {"http://h:8580/element_collection/storage/shows/S/", "/storage/shows/S"},
        {"http://h:8580/element_collection/storage/shows/S/elements/E", "/storage/shows/S"},
        {"/element_collection/storage/shows/S/elements/E", "/storage/shows/S"},
        {"http://h/element_collection/s/elements/a/elements/b", "/s/elements/a"},
        {"http://h/element_collection/s/elements/", "/s/elements"},
        {"http://h/element_collection/", ""},
        {"http://h/element_collection/elements/E", "http://h/element_collection/elements/E"},
        {"http://h/element/storage/x", "http://h/element/storage/x"},
        {"http://h/element_collection", "http://h/element_collection"},
        {"http://h/a/element_collection/x", "http://h/a/element_collection/x"},
        {"http://h/element_collection/s//", "/s/"},
        {"http://h/element_collection/s/?q=1#f", "/s"},
        {"plain text", "plain text"},
        {"", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        trevo::node const holder = host.insert("/scratch", "<entry><uri_to_trevo/></entry>");
        host.with_document([&](trevo::node) {
            trevo::node const filter = holder->first_child();
            filter->insert_before(filter->get_document()->create_text_node(c.input), trevo::node());
            return 0;
        });
        std::string const text = host.with_document([&](trevo::node) {
            return item(host.engine(), holder, host.at(host.now())).flatten_children();
        });
        EXPECT_EQ(text, c.result);
    }
}

} // namespace
} // namespace tollary::schedule::testing
