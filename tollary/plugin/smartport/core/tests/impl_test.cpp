// The handler implementation on its own: a later initialize once a link
// exists, and a retry that finds the handler gone.

#include <gtest/gtest.h>

#include "smartport_core/smartport_impl.hpp"
#include "support.hpp"

namespace tollary::plugin::smartport {
namespace {

using testing::document;
using testing::plugin_test_host;
using testing::settings_path;
namespace tu = trevo::treeutil;

// Once a link exists, initialize() keeps it and the status, and does no more than put back the
// settings that are absent.
TEST(smartport_impl, a_second_initialize_changes_nothing_but_the_first_settings) {
    plugin_test_host host(document("<entry name=\"port\">UNITTEST</entry><entry name=\"base\">/data/cg</entry>"));
    host.start();
    // Declared outside the callback so the handler lives on between document accesses; it is let
    // go of inside one, at the end.
    std::shared_ptr<smartport_impl> impl;
    host.with_document([&](trevo::node const& root) {
        impl = std::make_shared<smartport_impl>(host.engine(), tu::get_entry(root, settings_path));
        EXPECT_EQ(host.attribute(settings_path, "status"), "uninitialized");
        impl->initialize_with_retry();
    });
    EXPECT_EQ(host.attribute(settings_path, "status"), "good");
    // A bare pointer, kept to compare identity; the handler still owns the link.
    serial_link* const link = impl->link();
    ASSERT_NE(link, nullptr);
    host.with_document([&](trevo::node const& root) {
        // Moves the status from "good" to "good: directory news", so a second initialize that set
        // it again would show.
        impl->process_text("M\\news\\\\");
        // Removing the entry proves that initialize() creates it again with its default.
        tu::get_entry(root, settings_path)->remove_child(tu::get_entry(root, settings_path + "/encoding"));
        impl->initialize();
    });
    EXPECT_EQ(impl->link(), link);
    EXPECT_EQ(host.attribute(settings_path, "status"), "good: directory news");
    EXPECT_EQ(host.text(settings_path + "/encoding"), "ISO-8859-1");
    EXPECT_EQ(host.log_count("II: Connected to 'UNITTEST'."), 1u);
    host.with_document([&](trevo::node const&) { impl.reset(); });
}

// The device cannot be opened, so a retry is pending when the callback's shared_ptr, the last
// owner here, goes out of scope.
TEST(smartport_impl, a_retry_after_the_handler_is_gone_does_nothing) {
    plugin_test_host host(document("<entry name=\"port\">/dev/ttyNOPE-smartport</entry>"));
    host.start();
    host.with_document([&](trevo::node const& root) {
        auto impl = std::make_shared<smartport_impl>(host.engine(), tu::get_entry(root, settings_path));
        impl->initialize_with_retry();
        EXPECT_EQ(impl->failed_attempts(), 1);
    });
    // Lets the pending retry come due; it must neither log the same failure again nor touch the
    // status.
    host.run_for(1);
    EXPECT_EQ(host.log_count(", will retry in 100ms.\n"), 1u);
    EXPECT_EQ(host.attribute(settings_path, "status"), "uninitialized");
}

} // namespace
} // namespace tollary::plugin::smartport
