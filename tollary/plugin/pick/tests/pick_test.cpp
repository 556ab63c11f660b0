// The filter "pick" in a whole engine: successive flattens of one element.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

// The pick elements live below /show; draws flatten one of them.
struct pick_elements : ::testing::Test {
    // Null until start() makes it, so a test calls start() before draw() or any look at the error
    // output.
    std::unique_ptr<plugin_test_host> host;

    void start(std::string const& show) {
        host = std::make_unique<plugin_test_host>("<entry><show>" + show + "</show></entry>",
                                                  std::vector<std::string>{"pick"});
        host->start();
    }
    // Each round flattens a new item at the same moment, so the place in the cycle can't be
    // carried by the item. A second draw() of the same name goes on where the first one stopped.
    std::vector<std::string> draw(std::string const& name, int times) {
        return host->with_document([&](trevo::node root) {
            trevo::node const element = trevo::treeutil::get_entry(root, "/show/" + name);
            std::vector<std::string> drawn;
            for (int k = 0; k < times; ++k) drawn.push_back(item(host->engine(), element, host->at(0)).flatten());
            return drawn;
        });
    }
};

using texts = std::vector<std::string>;

TEST_F(pick_elements, sequential_numbers_are_padded_and_start_over) {
    start(R"(<pick name="p" order="sequential" pad="2">1-3</pick>)");
    EXPECT_EQ(draw("p", 5), (texts{"01", "02", "03", "01", "02"}));
}

TEST_F(pick_elements, value_patterns_follow_the_first_range_and_skip_bad_parts) {
    // Ranges keep their written order and a number already given is left out: 1-3,2-5,9 gives 1 2
    // 3, then only 4 5 from the second range, then 9, and the seventh draw is 1 again.
    start(R"(<pick name="later" order="sequential">5-7,1-3</pick>
             <pick name="overlap" order="sequential">1-3,2-5,9</pick>
             <pick name="bad" order="sequential">a, 4,,x-2</pick>
             <pick name="wide" order="sequential" pad="3">-2--1</pick>)");
    EXPECT_EQ(draw("later", 4), (texts{"5", "6", "7", "5"}));
    EXPECT_EQ(draw("overlap", 7), (texts{"1", "2", "3", "4", "5", "9", "1"}));
    // The blank before the 4 is ignored and the empty part gives nothing, so 4 is the sole
    // candidate and comes twice.
    EXPECT_EQ(draw("bad", 2), (texts{"4", "4"}));
    EXPECT_NE(host->std_err().find("Bad value pattern \"a\"\n"), std::string::npos) << host->std_err();
    EXPECT_NE(host->std_err().find("Bad value pattern \"x-2\"\n"), std::string::npos) << host->std_err();
    // The range runs from -2 to -1. Zeros go in front of the sign, so -2 at width 3 is 0-2.
    EXPECT_EQ(draw("wide", 2), (texts{"0-2", "0-1"}));
}

TEST_F(pick_elements, items_follow_the_numbers_and_text_after_an_item_gives_no_numbers) {
    start(R"(<pick name="both" order="sequential">1-2<item>a</item><item>b</item></pick>
             <pick name="items_first" order="sequential"><item>a</item>5-6<item>b</item></pick>)");
    // The numbers are read from all the children flattened, the items
    // included (which have no filter of their own): 1 and 2.
    EXPECT_EQ(draw("both", 5), (texts{"1", "2", "a", "b", "1"}));
    // The third draw is a again; if 5-6 counted, a number would come there.
    EXPECT_EQ(draw("items_first", 3), (texts{"a", "b", "a"}));
}

TEST_F(pick_elements, random_order_uses_every_item_once_and_never_repeats_at_once) {
    start(R"(<pick name="three"><item>a</item><item>b</item><item>c</item></pick>
             <pick name="two"><item>x</item><item>y</item></pick>)");
    texts const drawn = draw("three", 60);
    // The order within a cycle is random, so the first three draws are compared as a set.
    EXPECT_EQ(std::set<std::string>(drawn.begin(), drawn.begin() + 3), (std::set<std::string>{"a", "b", "c"}));
    for (std::size_t k = 1; k < drawn.size(); ++k) EXPECT_NE(drawn[k], drawn[k - 1]) << "draw " << k;
    // After the first cycle each cycle holds back the last one drawn: two
    // draws per cycle, the two that were not drawn last.
    for (std::size_t k = 3; k + 1 < drawn.size(); k += 2) {
        // Draws 0 to 2 are the first cycle, 3 and 4 the second, so drawn[k - 1] is the last draw
        // of the cycle before. With 60 draws the loop checks 28 pairs and leaves draw 59 without a
        // partner.
        std::set<std::string> cycle{drawn[k], drawn[k + 1]};
        EXPECT_EQ(cycle.size(), 2u);
        EXPECT_EQ(cycle.count(drawn[k - 1]), 0u);
    }
    texts const alternating = draw("two", 20);
    // With two items, holding back the last one drawn leaves a single choice, so the draws must
    // alternate whatever the first one was.
    for (std::size_t k = 2; k < alternating.size(); ++k) EXPECT_EQ(alternating[k], alternating[k - 2]);
    EXPECT_NE(alternating[0], alternating[1]);
}

TEST_F(pick_elements, no_candidates_give_no_items) {
    start(R"(<pick name="empty"/><pick name="empty_seq" order="sequential"/>)");
    EXPECT_EQ(draw("empty", 2), (texts{"#NO_ITEMS", "#NO_ITEMS"}));
    EXPECT_EQ(draw("empty_seq", 2), (texts{"#NO_ITEMS", "#NO_ITEMS"}));
}

TEST_F(pick_elements, the_bag_is_kept_on_the_element_and_not_rebuilt) {
    start(R"(<pick name="p" order="sequential"><item>a</item><item>b</item></pick>)");
    EXPECT_EQ(draw("p", 1), (texts{"a"}));
    host->insert("/show/p", "<item>c</item>");
    host->with_document([](trevo::node root) { trevo::treeutil::get_entry(root, "/show/p")->set_attribute("order", ""); });
    // A new cycle starts at the second and again at the fourth of these draws, so a bag refilled
    // from the element would have had the chance to show c.
    EXPECT_EQ(draw("p", 4), (texts{"b", "a", "b", "a"}));
}

TEST_F(pick_elements, unbounded_patterns_are_refused_or_cut) {
    start(R"(<pick name="every" order="sequential">*</pick>
             <pick name="huge" order="sequential" pad="999">0-2147483647</pick>)");
    EXPECT_EQ(draw("every", 2), (texts{"#NO_ITEMS", "#NO_ITEMS"}));
    EXPECT_NE(host->std_err().find("Value pattern \"*\" names every number"), std::string::npos) << host->std_err();
    texts const first = draw("huge", 2);
    // The pad of 999 is cut to 64: 63 zeros and one digit.
    EXPECT_EQ(first[0], std::string(63, '0') + "0");
    EXPECT_EQ(first[1], std::string(63, '0') + "1");
    EXPECT_NE(host->std_err().find("gives more than 100000 numbers"), std::string::npos) << host->std_err();
    EXPECT_NE(host->std_err().find("pick: pad 999 is more than 64"), std::string::npos) << host->std_err();
}

} // namespace
} // namespace tollary::schedule::testing
