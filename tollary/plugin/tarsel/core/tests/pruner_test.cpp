// Pruning an asset's entry on the event loop's thread pool: which callback
// hears the result, on the serializer, in the order the pool finished, and
// what happens when the serializer has gone meanwhile.

#include "tarsel_core/asset_entry_pruner.hpp"

#include "support.hpp"

#include "element_library/asset_entry_pruning.hpp"

#include <gtest/gtest.h>

#include <future>

namespace {

using namespace tarsel_test;
using namespace tollary::plugin::dramsey3;

std::string const entry = R"(<atom:entry xmlns:atom="http://www.w3.org/2005/Atom">)"
                          R"(<atom:id>urn:a</atom:id><atom:link rel="edit" href="http://mam/edit"/>)"
                          R"(<atom:link rel="alternate" href="http://mam/alt"/>)"
                          R"(<atom:category scheme="http://www.morvane.com/schema/plexo/types/txstatus" term="done"/>)"
                          R"(<atom:category scheme="urn:keep" term="news"/></atom:entry>)";

class pruner : public host_test {
protected:
    pruner() : host_test(100) {}
    std::shared_ptr<asset_entry_thread_pruner> make(asset_entry_thread_pruner::pruning step = nullptr) {
        return std::make_shared<asset_entry_thread_pruner>(host.engine().shared_asyncore(), serializer, host.logger(),
                                                           std::move(step));
    }
    asset_entry_thread_pruner::callback note(std::string prefix) {
        return [this, prefix](std::string const& text) { heard.push_back(prefix + text); };
    }
    std::vector<std::string> heard;
};

TEST_F(pruner, a_pruned_entry_reaches_on_pruned_on_the_serializer) {
    make()->prune(entry, note("pruned "), note("error "));
    EXPECT_TRUE(heard.empty()) << "never inside the call";
    ASSERT_TRUE(settle_until([&] { return !heard.empty(); }));
    EXPECT_EQ(heard, std::vector<std::string>{"pruned " + tollary::plugin::util::asset_entry_pruning::prune_asset_entry_xml(entry)});
    EXPECT_EQ(heard[0].find("rel=\"edit\""), std::string::npos);
    EXPECT_EQ(heard[0].find("txstatus"), std::string::npos);
    EXPECT_NE(heard[0].find("\n\t<atom:link rel=\"alternate\""), std::string::npos) << heard[0];
    EXPECT_EQ(heard[0].find("<?xml"), std::string::npos);
    EXPECT_EQ(events->count("serialize pruning callback of asset xml"), 1u);
}

TEST_F(pruner, what_cannot_be_pruned_reaches_on_error) {
    struct failure_case {
        std::string input;
        std::string error;
    };
    std::string const removed_root = R"(<app:collection xmlns:app="http://www.w3.org/2007/app"/>)";
    for (auto const& c : {failure_case{"not xml <at all", "Got an invalid asset entry xml: not xml <at all"},
                          failure_case{"", "Got an invalid asset entry xml: "},
                          failure_case{removed_root, "Got an non-xml value: " + removed_root}}) {
        heard.clear();
        make()->prune(c.input, note("pruned "), note("error "));
        ASSERT_TRUE(settle_until([&] { return !heard.empty(); }));
        EXPECT_EQ(heard, std::vector<std::string>{"error " + c.error});
    }
    // No on_error: nothing heard, nothing logged.
    heard.clear();
    host.clear_log();
    make()->prune("not xml", note("pruned "), nullptr);
    ASSERT_TRUE(settle_until([&] { return events->count("serialize pruning callback of asset xml") == 4; }));
    EXPECT_TRUE(heard.empty());
    EXPECT_FALSE(host.log_contains("prune"));
}

TEST_F(pruner, results_arrive_in_the_order_the_pool_finishes) {
    // The first job waits on the pool until the second one has been heard.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto held = make([released](std::string const& text) {
        released.wait();
        return "first " + text;
    });
    auto quick = make([](std::string const& text) { return "second " + text; });
    held->prune("a", note(""), note("error "));
    quick->prune("b", note(""), note("error "));
    ASSERT_TRUE(settle_until([&] { return !heard.empty(); }));
    EXPECT_EQ(heard, std::vector<std::string>{"second b"});
    release->set_value();
    ASSERT_TRUE(settle_until([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard, (std::vector<std::string>{"second b", "first a"}));
}

TEST_F(pruner, a_serializer_gone_drops_the_result) {
    // The handler goes while its jobs are on the pool (pruner and
    // serializer released): each result is dropped with the line.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto step = [released](std::string const& text) {
        released.wait();
        return tollary::plugin::util::asset_entry_pruning::prune_asset_entry_xml(text);
    };
    make(step)->prune(entry, note("pruned "), note("error "));
    make(step)->prune("not xml", note("pruned "), note("error "));
    serializer.reset();
    release->set_value();
    ASSERT_TRUE(settle_until([&] { return host.log_count("Cannot prune asset xml. The serializer was died.\n") == 2; }));
    settle_a_while();
    EXPECT_TRUE(heard.empty());
}

TEST_F(pruner, a_large_entry_prunes_off_the_engine_thread) {
    std::string big = R"(<atom:entry xmlns:atom="http://www.w3.org/2005/Atom"><atom:title>)";
    big += std::string(64 << 20, 'x');
    big += R"(</atom:title><atom:link rel="edit" href="e"/></atom:entry>)";
    std::thread::id pool_thread;
    make([&pool_thread](std::string const& text) {
        pool_thread = std::this_thread::get_id();
        return tollary::plugin::util::asset_entry_pruning::prune_asset_entry_xml(text);
    })->prune(big, [&](std::string const& text) { heard.push_back(std::to_string(text.size())); }, note("error "));
    big.clear();
    ASSERT_TRUE(host.settle_until([&] { return !heard.empty(); }, 60000));
    EXPECT_NE(pool_thread, std::this_thread::get_id());
    EXPECT_GT(std::stoul(heard[0]), std::size_t(64 << 20));
}

} // namespace
