// A whole playlist through the dispatcher: 200 stories of 10 events in one
// load, then 1,000 event updates. Each event is built once and updated in
// place once, and each completion runs once per change.

#include <gtest/gtest.h>

#include "newsroom_steps.hpp"
#include "trevo/listener.hpp"

namespace tollary::plugin::shapewright::testing {
namespace {

// Counts the events put into story groups and the completions (a data
// sequence marked integrated).
struct counter : trevo::read_only_listener {
    // Both maps use the path of the event element as key, so one path can be looked up in either
    // of them.
    std::map<std::string, int> inserted;  // event element path
    std::map<std::string, int> completed; // event element path
    void child_inserted(trevo::node const& parent, trevo::node const& child) override {
        // Text nodes and stories are left out, as only elements with an event id count. An event
        // that was removed and built again under the same name would bring its count to 2.
        if (child->type() == trevo::node_types::element_node && child->get_attribute("event_id") != "")
            ++inserted[tu::path(parent) + "/" + child->get_entry_name()];
    }
    void attribute_changed(trevo::node const& n, std::string const& name, std::string const&,
                           std::string const& value) override {
        // The attribute sits on the data sequence, so its parent is the event element. Other
        // values of the attribute are not counted, which keeps one completion to one count.
        if (name == "integrated" && value == "yes") ++completed[tu::path(trevo::node(n->parent()))];
    }
};

// Ids are derived from the two numbers: story 3, event 1 gives S3E1, previous event S3E0 and
// call-up code CS3E1, which later serves as the node's name. Event 0 names "0" as its previous
// one. The templates rotate through T0, T1 and T2.
std::string event_message(std::string const& cmd, int story, int event, std::string const& text) {
    std::string const s = "S" + std::to_string(story);
    std::string const e = s + "E" + std::to_string(event);
    return message(cmd, "CG1",
                   {{"playlist_id", "1"},
                    {"story_id", s},
                    {"event_id", e},
                    {"prev_event_id", event == 0 ? "0" : s + "E" + std::to_string(event - 1)},
                    {"callup_code", "C" + e},
                    {"template_id", "T" + std::to_string(event % 3)}},
                   data_items({text, "line " + e}));
}

TEST(newsroom_load, a_whole_playlist_and_a_thousand_updates) {
    constexpr int stories = 200;
    constexpr int events = 10;
    newsroom_host h;
    set_up_device(h, "CG1");
    counter seen;
    // The listener joins after the device is set up and before the first load message, so it sees
    // each insertion of the load.
    h.host.with_document([&](trevo::node const& root) {
        root->get_document()->add_document_listener(&seen);
        return 0;
    });

    std::vector<std::string> load{
        message("msg_playlist_add", "CG1", {{"playlist_id", "1"}, {"playlist_name", "Evening"}}),
        message("msg_start_load_playlst", "CG1", {{"playlist_id", "1"}})};
    // Each story is sent before its events and after the story it follows, so a named predecessor
    // is already in place. With the two opening messages and the closing one this makes 2 + 200 *
    // 11 + 1 = 2203 messages.
    for (int s = 0; s < stories; ++s) {
        load.push_back(message("msg_story_add", "CG1",
                               {{"playlist_id", "1"},
                                {"story_id", "S" + std::to_string(s)},
                                {"prev_story_id", s == 0 ? "0" : "S" + std::to_string(s - 1)}}));
        for (int e = 0; e < events; ++e) load.push_back(event_message("msg_event_add", s, e, "first"));
    }
    load.push_back(message("msg_end_load_playlst", "CG1", {{"playlist_id", "1"}}));
    h.send_all(load);
    expect_no_failure(h);
    std::string const playlist = h.playlist("CG1", "1").playlist_path;
    EXPECT_EQ(h.children(playlist).size(), static_cast<std::size_t>(stories));
    // The number of keys shows that all 2000 events arrived; the loop below it shows that none
    // arrived twice, which the number alone would hide.
    EXPECT_EQ(seen.inserted.size(), static_cast<std::size_t>(stories * events));
    for (auto const& [path, count] : seen.inserted) EXPECT_EQ(count, 1) << path;
    EXPECT_EQ(seen.completed.size(), static_cast<std::size_t>(stories * events));
    for (auto const& [path, count] : seen.completed) EXPECT_EQ(count, 1) << path;

    // Every event of the first 100 stories once, in place.
    std::vector<std::string> updates;
    for (int s = 0; s < 100; ++s)
        for (int e = 0; e < events; ++e) updates.push_back(event_message("msg_event_update", s, e, "second"));
    h.send_all(updates);
    expect_no_failure(h);
    // The 1000 updates reuse the ids and call-up codes of the load. Still 2000 keys with a count
    // of 1 each means that no event was inserted anew.
    EXPECT_EQ(seen.inserted.size(), static_cast<std::size_t>(stories * events));
    for (auto const& [path, count] : seen.inserted) EXPECT_EQ(count, 1) << path;
    for (int s = 0; s < stories; ++s) {
        std::string const story = playlist + "/S" + std::to_string(s);
        std::vector<std::string> expected;
        for (int e = 0; e < events; ++e) expected.push_back("CS" + std::to_string(s) + "E" + std::to_string(e));
        ASSERT_EQ(h.children(story), expected) << story;
        std::string const first = story + "/" + expected[0];
        // Stories 0 to 99 were updated: S5 must read "second/line S5E0", while S150 keeps
        // "first/line S150E0".
        EXPECT_EQ(h.attribute(first, "description"), (s < 100 ? "second" : "first") + std::string("/line S") +
                                                         std::to_string(s) + "E0");
        // One completion from the load and one from the update make 2. A path that was not
        // recorded reads as 0 here and fails the check.
        EXPECT_EQ(seen.completed[first], s < 100 ? 2 : 1) << first;
    }
    // The document holds a plain pointer to the local counter, which is destroyed before the host
    // because it was declared later, so it has to be taken off first.
    h.host.with_document([&](trevo::node const& root) {
        root->get_document()->remove_document_listener(&seen);
        return 0;
    });
}

} // namespace
} // namespace tollary::plugin::shapewright::testing
