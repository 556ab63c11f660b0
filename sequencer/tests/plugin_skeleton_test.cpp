// The plug-in skeleton, through a plug-in written on it (skeletonplug).

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "sequencer/sequencer_impl.hpp"
#include "sequencer/testing/plugin_test_host.hpp"

namespace tollary::schedule::testing {
namespace {

TEST(plugin_skeleton, registers_in_order_and_declares_an_implicit_entry) {
    plugin_test_host host("<entry/>", {"skeletonplug"});
    host.start();
    EXPECT_EQ(host.std_err(), "");
    EXPECT_EQ(host.attribute("/scheduler/skeletonplug", "implicit"), "yes");
    // The document had no entry at all, so the skeleton filled in the type as well as the mark.
    EXPECT_EQ(host.attribute("/scheduler/skeletonplug", "type"), "skeletonplug");
    host.with_document([&](trevo::node) {
        EXPECT_TRUE(host.engine().impl().actor_type_exists("skeletonplug"));
        EXPECT_TRUE(host.engine().impl().filter_type_exists("skeletonfilt"));
    });
}

TEST(plugin_skeleton, leaves_an_existing_entry_alone) {
    plugin_test_host host(R"(<entry><scheduler>
        <handler name="skeletonplug" type="skeletonplug" mode="stubborn" note="mine"/>
      </scheduler></entry>)",
                          {"skeletonplug"});
    host.start();
    // The entry has the name and type the skeleton would use for its own, so it counts as present:
    // its attributes are kept and no implicit mark is added.
    EXPECT_EQ(host.attribute("/scheduler/skeletonplug", "note"), "mine");
    EXPECT_EQ(host.attribute("/scheduler/skeletonplug", "mode"), "stubborn");
    EXPECT_EQ(host.attribute("/scheduler/skeletonplug", "implicit"), "");
}

TEST(plugin_skeleton, a_failing_constructor_writes_the_two_lines_and_the_rest_stays_usable) {
    plugin_test_host host(R"(<entry><scheduler>
        <handler name="skeletonplug" type="skeletonplug" fail_construction="yes"/>
        <handler name="f" type="skeletonfilt"/>
      </scheduler></entry>)",
                          {"skeletonplug"});
    host.start();
    // Looks for the two lines as one piece, so they must follow each other directly; other output
    // around them doesn't matter.
    EXPECT_NE(host.std_err().find("FAIL skeleton_actor could not create handler:\n     refused by its entry\n"),
              std::string::npos)
        << host.std_err();
    host.with_document([&](trevo::node) {
        EXPECT_FALSE(host.engine().find_actor("skeletonplug", "skeletonplug"));
        // Actor and filter come from the same module, so this shows that the failed constructor
        // did not take the module's other factory with it.
        EXPECT_FALSE(host.engine().find_filter("skeletonfilt", "f").is_null());
    });
}

TEST(plugin_skeleton, reset_removes_the_factories_and_the_next_initialisation_registers_them_again) {
    plugin_test_host host("<entry/>", {"skeletonplug"});
    host.start();
    host.with_document([&](trevo::node) {
        // The factories belong to one initialisation: the checks right after the reset find them
        // gone, before anything could register them again.
        host.engine().reset();
        EXPECT_FALSE(host.engine().impl().actor_type_exists("skeletonplug"));
        EXPECT_FALSE(host.engine().impl().filter_type_exists("skeletonfilt"));
        // Starts the next initialisation directly, where other tests leave that to settle.
        host.engine().impl().ensure_initialized();
        EXPECT_TRUE(host.engine().impl().actor_type_exists("skeletonplug"));
    });
}

TEST(plugin_skeleton, destroy_with_a_null_context_does_nothing) {
    plugin_test_host host("<entry/>", {"skeletonplug"});
    // The host is never started here; it only supplies the path. The module is opened by hand, so
    // the entry points can be called with a context the engine didn't make.
    void* module = dlopen(host.plugin_file("skeletonplug").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    // dlsym finds functions by their plain exported names and returns an untyped pointer, so the
    // cast must repeat the real signature.
    auto destroy = reinterpret_cast<void (*)(void*)>(dlsym(module, "destroy_plugin"));
    auto initialize = reinterpret_cast<void (*)(void*)>(dlsym(module, "initialize_plugin"));
    ASSERT_NE(destroy, nullptr);
    // There is no result to compare: the test passes if both calls return.
    destroy(nullptr);
    initialize(nullptr);
    // Comes last because the two function pointers may no longer be valid once the module is
    // closed.
    dlclose(module);
}

} // namespace
} // namespace tollary::schedule::testing
