// A session's subscriptions: order of subscription, look-up by id and by
// destination, through a table of subscribes and unsubscribes, each step
// checked against a plain list.

#include "stomp/subscription_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using tollary::plugin::stomp::subscription;
using tollary::plugin::stomp::subscription_list;

// One row of the table. `accepted` is the value that add or remove must return: false when the id
// is already taken, or is not there to remove.
struct step {
    bool subscribe;
    std::string id;
    std::string destination; // subscribe only
    bool accepted;
};

TEST(subscription_list, keeps_subscription_order_by_id_and_by_destination) {
    // Step 3 repeats id "a" with another destination and must leave the first entry untouched.
    // Step 6 brings "b" back under "/x", behind the others, so "/x" then gives a, c, b. The last
    // two rows take an empty id and a destination that differs from "/x" by a newline alone.
    std::vector<step> const table = {
        {true, "a", "/x", true},  {true, "b", "/y", true},  {true, "c", "/x", true},  {true, "a", "/z", false},
        {false, "b", "", true},   {false, "b", "", false},  {true, "b", "/x", true},  {false, "a", "", true},
        {true, "d", "/y", true},  {false, "zz", "", false}, {true, "a", "/x", true},  {false, "c", "", true},
        {false, "d", "", true},   {true, "", "/x", true},   {true, "e", "/x\n", true},
    };
    subscription_list list;
    std::vector<subscription> model;
    for (std::size_t s = 0; s < table.size(); ++s) {
        step const& t = table[s];
        SCOPED_TRACE("step " + std::to_string(s));
        if (t.subscribe) {
            EXPECT_EQ(list.add(subscription{t.id, t.destination, {{"id", t.id}}}), t.accepted);
            if (t.accepted) model.push_back(subscription{t.id, t.destination, {}});
        } else {
            EXPECT_EQ(list.remove(t.id), t.accepted);
            model.erase(std::remove_if(model.begin(), model.end(), [&](auto const& m) { return m.id == t.id; }),
                        model.end());
        }
        // Fatal, because the loop below indexes `model` by the list's position and would run past
        // its end if the list were longer.
        ASSERT_EQ(list.size(), model.size());
        EXPECT_EQ(list.empty(), model.empty());
        std::size_t k = 0;
        for (auto const& each : list) {
            EXPECT_EQ(each.id, model[k].id);
            EXPECT_EQ(each.destination, model[k].destination);
            EXPECT_TRUE(list.contains(each.id));
            ++k;
        }
        // "/z" occurs in the refused step alone, so nothing may ever be found under it.
        for (std::string const destination : {"/x", "/y", "/z", "/x\n"}) {
            std::vector<std::string> expected, found;
            for (auto const& m : model)
                if (m.destination == destination)
                    expected.push_back(m.id);
            // A null result leaves `found` empty, which matches a model without that destination.
            if (auto const* to = list.to(destination))
                for (auto const* each : *to)
                    found.push_back(each->id);
            EXPECT_EQ(found, expected) << destination;
        }
    }
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.to("/x"), nullptr);
    EXPECT_FALSE(list.contains("a"));
}

} // namespace
