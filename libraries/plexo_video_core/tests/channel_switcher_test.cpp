/*
 * Checks how a pair of channels swaps between next and on air. The run helper applies one-letter
 * steps to a switcher and compares both channels after each, so a failure names the step index.
 * The last test covers the records kept per channel and what reset does to them.
 */
#include "plexo_video_core/channel_switcher.hpp"

#include <gtest/gtest.h>

using namespace tollary::plugin::plexo_video_util;

namespace {

struct step {
    char op;  // c choose_next_channel, t take, f follow_on_air
    int next;
    int on_air;
};

void run(channel_switcher& s, std::vector<step> const& steps) {
    int i = 0;
    for (auto const& st : steps) {
        if (st.op == 'c')
            s.choose_next_channel();
        else if (st.op == 't')
            s.take();
        else
            s.follow_on_air();
        EXPECT_EQ(s.next_channel(), st.next) << "step " << i;
        EXPECT_EQ(s.on_air_channel(), st.on_air) << "step " << i;
        ++i;
    }
}

} // namespace

TEST(channel_switcher, a_b_sequence) {
    channel_switcher s(1, 2);
    EXPECT_EQ(s.next_channel(), 1);
    EXPECT_EQ(s.on_air_channel(), 2);
    // Choosing sets next to the channel of the pair that is not on air, and take puts next on air:
    // from (1, 2), c keeps 1 because 2 is on air, t airs 1, and the next c gives 2. The f step
    // drops a choice: with 1 chosen and 2 on air, next goes back to 2.
    run(s, {{'c', 1, 2}, {'t', 1, 1}, {'c', 2, 1}, {'t', 2, 2}, {'c', 1, 2}, {'f', 2, 2}, {'c', 1, 2}, {'t', 1, 1}});
}

TEST(channel_switcher, one_channel_and_equal_pair_stay_put) {
    channel_switcher one(3);
    channel_switcher same(3, 3);
    for (auto* s : {&one, &same}) {
        EXPECT_EQ(s->primary_channel(), 3);
        EXPECT_EQ(s->alternate_channel(), 3);
        run(*s, {{'c', 3, 3}, {'t', 3, 3}, {'f', 3, 3}, {'c', 3, 3}});
    }
}

TEST(channel_switcher, records_created_once_and_reset) {
    channel_switcher s(1, 2);
    auto& r = s.channel(7);
    EXPECT_EQ(r.channel, 7);
    EXPECT_EQ(r.state, "unknown");
    EXPECT_EQ(s.next_channel(), 1);
    r.state = "playing";
    EXPECT_EQ(&s.channel(7), &r);
    EXPECT_EQ(s.channel(7).state, "playing");

    s.next_record().clipname = "a";
    s.choose_next_channel();
    s.take();
    s.choose_next_channel();
    EXPECT_EQ(s.next_record().channel, 2);
    s.next_record().clipname = "b";
    // Reset restores the starting pair and empties the clip names of channels 1 and 2, while the
    // record of channel 7, outside the pair, keeps its state.
    s.reset();
    EXPECT_EQ(s.next_channel(), 1);
    EXPECT_EQ(s.on_air_channel(), 2);
    EXPECT_EQ(s.channel(1).clipname, "");
    EXPECT_EQ(s.channel(2).clipname, "");
    EXPECT_EQ(s.channel(7).state, "playing");
}
