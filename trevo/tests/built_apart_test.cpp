// A subtree built off the loop with its reference texts: made on another
// thread, taken once under the lock; a build that throws keeps the error.

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <thread>

#include "tree_test_support.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/built_apart.hpp"
#include "trevo/xml/xml_io.hpp"

namespace {

using namespace trevo_test;
namespace treeutil = tollary::trevo::treeutil;

TEST(built_apart, builds_on_another_thread_and_finds_the_reference_texts) {
    tree t;
    treeutil::built_apart made(t.doc);
    std::thread([&] {
        made.build([&] {
            // Of the three ref elements, the first two hold a single text child each. The third
            // holds the text x and an element y, so it counts for nothing and two references are
            // expected.
            std::istringstream in(R"(<list><ref>/a</ref><e><ref>/b</ref><ref>x<y/></ref></e>text</list>)");
            return tollary::trevo::read_xml(t.doc, in);
        });
    }).join();
    // The join above has ended the build, so its results are complete before they are taken under
    // the lock.
    tollary::trevo::document_lock const lock(t.doc);
    EXPECT_FALSE(made.failure());
    node const top = made.take();
    ASSERT_TRUE(top);
    EXPECT_EQ(top->parent(), nullptr);
    auto const references = made.take_references();
    ASSERT_EQ(references.size(), 2u) << "a ref's only text child is its reference text";
    EXPECT_EQ(references[0]->value(), "/a");
    EXPECT_EQ(references[1]->value(), "/b");
    EXPECT_FALSE(made.take()) << "taken once";
}

TEST(built_apart, a_build_that_throws_keeps_its_error_and_no_subtree) {
    tree t;
    treeutil::built_apart made(t.doc);
    // The exception must stay inside build, or the test would end here. The written return type
    // matters: a lambda that only throws would otherwise deduce void instead of node.
    made.build([]() -> node { throw std::runtime_error("no"); });
    tollary::trevo::document_lock const lock(t.doc);
    ASSERT_TRUE(made.failure());
    EXPECT_THROW(std::rethrow_exception(made.failure()), std::runtime_error);
    EXPECT_FALSE(made.take());
}

} // namespace
