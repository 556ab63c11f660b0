// The clip list in the tree: names, transfer state, durations, the clip
// events and the clips' resources as a playlist sees them.

#include <gtest/gtest.h>

#include "cuecard/resources.hpp"
#include "host_support.hpp"
#include "kerrow/core/disposable.hpp"
#include "kerrow/testing/test_log.hpp"
#include "mvcp_host/clip_list.hpp"

using namespace mvcp_host_test;
using strings = std::vector<std::string>;
namespace cc = tollary::cuecard;

namespace {

std::string const clips = "/scheduler/srv/clips";

// Records the status changes of a resource, each as "value,flag".
struct recorder : cc::progress_observer {
    void state_changed(cc::observable_progress const& p, cc::status const&) override {
        auto const s = p.get_status();
        changes.push_back(std::to_string(s.value) + (s.in_progress ? ",true" : ",false"));
    }
    void errors_changed(cc::observable_progress const&, cc::error_set const&) override {}
    strings changes;
};

struct clip_fixture : host_fixture {
    explicit clip_fixture(std::string const& cls_lines = "")
        : host_fixture(script_with(R"js({"match": "CLS", "reply": "201 OK\r\n)js" + cls_lines + R"js(\r\n"})js")) {
        create();
        until([&] { return lines_of(1).size() == 4; });
        settle();
    }
    template <class F>
    void with_host(F f) {
        host.with_document([&](tollary::trevo::node) {
            f(*impl());
            return 0;
        });
    }
    void event(std::string const& line) {
        with_host([&](mv::mvcp_host_impl& h) { h.on_monitor_line(line); });
    }
    void list(strings const& lines) {
        with_host([&](mv::mvcp_host_impl& h) { h.on_clip_list("201 OK", lines); });
    }
    std::shared_ptr<cc::video_on_playout_server> resource(std::string const& clip) {
        return host.with_document([&](tollary::trevo::node) {
            return cc::get_video_asset(at("/scheduler/srv"), cc::device_identifier("127.0.0.1"),
                                       cc::media_identifier(clip));
        });
    }
    std::string clip_attribute(std::string const& clip, std::string const& name) {
        return attribute(clips + "/" + mv::encode_clip_name(clip), name);
    }
    std::string entry(std::string const& clip, std::string const& name) {
        return text(clips + "/" + mv::encode_clip_name(clip) + "/" + name);
    }
    std::size_t clip_count() {
        return host.with_document([&](tollary::trevo::node) {
            auto const n = at(clips);
            return n ? n->children().size() : 0u;
        });
    }
};

} // namespace

TEST(mvcp_clip_list, names_that_are_no_path_steps_are_found_unchanged) {
    clip_fixture f(R"js(news/intro#2 mxf 10 10\r\n50% mxf 10 10\r\n. mxf 1 1\r\n.. mxf 1 1\r\n\"two words\" mxf 1 1\r\n)js");
    ASSERT_EQ(f.clip_count(), 5u);
    EXPECT_EQ(f.attribute("/scheduler/srv/clips", "backing"), "transient");
    EXPECT_EQ(f.text("/scheduler/srv/cliplist_path"), "/scheduler/srv/clips");
    for (std::string const clip : {"news/intro#2", "50%", ".", "..", "two words"}) {
        EXPECT_EQ(f.clip_attribute(clip, "description"), clip);
        EXPECT_EQ(f.entry(clip, "name"), clip);
        EXPECT_EQ(f.clip_attribute(clip, "media_provider"), "qrv");
        EXPECT_EQ(f.clip_attribute(clip, "type"), "video");
        EXPECT_EQ(f.clip_attribute(clip, "delete_me"), "no");
    }
    EXPECT_EQ(f.clip_attribute("news/intro#2", "name"), "news%2Fintro%232");
    EXPECT_EQ(f.clip_attribute("..", "name"), "%2E%2E");
    // A server removing or changing ".." or "." touches only that clip.
    f.event("CCHG .. mxf 2 2");
    f.event("CRM ..");
    f.event("CRM .");
    EXPECT_TRUE(f.exists("/scheduler/srv"));
    EXPECT_EQ(f.clip_count(), 3u);
    EXPECT_TRUE(f.exists("/scheduler/srv/hostname"));
}

TEST(mvcp_clip_list, a_clip_without_a_name_is_skipped) {
    clip_fixture f(R"js(\"\" mxf 1 1\r\nok mxf 1 1\r\n)js");
    EXPECT_EQ(f.clip_count(), 1u);
    EXPECT_TRUE(f.host.log_contains("Skipping a clip line without a clip name."));
}

TEST(mvcp_clip_list, sizes_give_status_and_progress) {
    struct row {
        std::string size, resident, status, progress;
    };
    std::vector<row> const rows = {
        {"*", "5", "transferring", "0"},        {"5", "*", "transferring", "0"},
        {"0", "0", "transferring", "0"},        {"100", "100", "on-server", "100"},
        {"3", "1", "transferring", "33.33333333333333"}, {"4", "5", "on-server", "125"},
        {"200", "100", "transferring", "50"},   {"abc", "1", "transferring", "0"},
        {"", "", "transferring", "0"},
    };
    clip_fixture f;
    strings lines;
    for (std::size_t i = 0; i < rows.size(); ++i)
        lines.push_back("c" + std::to_string(i) + " mxf " + (rows[i].size.empty() ? "\"\"" : rows[i].size) + " " +
                        (rows[i].resident.empty() ? "\"\"" : rows[i].resident));
    f.list(lines);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::string const c = "c" + std::to_string(i);
        EXPECT_EQ(f.clip_attribute(c, "status"), rows[i].status) << c;
        EXPECT_EQ(f.clip_attribute(c, "progress"), rows[i].progress) << c;
    }
    EXPECT_TRUE(f.host.log_contains("Invalid size argument for new clip - bad lexical cast"));
}

TEST(mvcp_clip_list, durations_from_marks_and_rates) {
    struct row {
        strings fields; // start end in out rate
        std::string duration;
    };
    std::vector<row> const rows = {
        {{"00:00:00:00", "00:00:10:00", "*", "*", "25"}, "00:00:10:00"},
        {{"00:00:00:00", "00:00:10:00", "00:00:02:00", "*", "25"}, "00:00:08:00"},
        {{"00:00:00:00", "00:00:10:00", "*", "00:00:05:00", "25"}, "00:00:05:00"},
        {{"00:00:00:00", "00:00:20:00", "00:00:10:00", "00:00:20:00", "25"}, "00:00:10:00"},
        {{"*", "00:00:10:00", "00:00:01:00", "00:00:05:00", "25"}, ""},
        {{"00:00:00:00", "*", "*", "*", "25"}, ""},
        {{"00:00:00;00", "00:01:00;02", "*", "*", "29.97"}, "00:01:00;02"},
        {{"00:00:00:00", "00:00:10:00", "*", "*", "29.970"}, "00:00:10:00"},
        {{"00:00:00:00", "00:00:10:00", "*", "*", "30"}, "00:00:10:00"},
        {{"00:00:00:00", "00:00:10:00", "*", "*", "abc"}, ""},
        {{"00:00:00:00", "ten", "*", "*", "25"}, ""},
        {{"00:00:00:00", "00:00:10:00", "*", "*", "0"}, ""},
    };
    kerrow::testing::test_log log;
    for (auto const& r : rows) {
        mv::field_list clip{"c", "mxf", "1", "1"};
        clip.insert(clip.end(), r.fields.begin(), r.fields.end());
        EXPECT_EQ(mv::calculate_duration(clip, log.logger), r.duration) << r.fields[0] << " " << r.fields[1] << " "
                                                                        << r.fields[4];
    }
    EXPECT_TRUE(log.contains("Calculation of clip duration for clip \"c\" failed."));
    // A line with only a name: ten empty entries, no duration.
    clip_fixture f("only\\r\\n");
    EXPECT_EQ(f.clip_attribute("only", "duration"), "");
    EXPECT_EQ(f.clip_attribute("only", "status"), "transferring");
    for (char const* e : {"format", "size", "rate", "cliptype"}) EXPECT_EQ(f.entry("only", e), "") << e;
    f.list({"full mxf 1 1 00:00:00:00 00:00:04:00 * * 25 today A"});
    EXPECT_EQ(f.clip_attribute("full", "duration"), "00:00:04:00");
    EXPECT_EQ(f.entry("full", "lastmod"), "today");
    EXPECT_EQ(f.entry("full", "cliptype"), "A");
}

TEST(mvcp_clip_list, clip_events_add_change_and_remove) {
    clip_fixture f("a mxf 100 50 00:00:00:00 00:00:10:00 * * 25\\r\\n");
    f.event("CADD a mxf 100 100 00:00:00:00 00:00:20:00 * * 25");
    // Known: the entries and the duration change, status and progress stay.
    EXPECT_EQ(f.entry("a", "resident_size"), "100");
    EXPECT_EQ(f.clip_attribute("a", "duration"), "00:00:20:00");
    EXPECT_EQ(f.clip_attribute("a", "status"), "transferring");
    EXPECT_EQ(f.clip_attribute("a", "progress"), "50");
    EXPECT_TRUE(f.host.log_contains("updating clip : a"));
    f.event("CADD b mxf 1 1");
    EXPECT_EQ(f.clip_count(), 2u);
    f.event("CCHG b mov 1 1 00:00:00:00 00:00:01:00 * * 25");
    EXPECT_EQ(f.entry("b", "format"), "mov");
    EXPECT_EQ(f.clip_attribute("b", "duration"), "00:00:01:00");
    f.event("CCHG nothere mxf");
    EXPECT_TRUE(f.host.log_contains("Unable to find clip : nothere"));
    f.event("CRM b");
    EXPECT_EQ(f.clip_count(), 1u);
    f.event("CRM b");
    EXPECT_TRUE(f.host.log_contains("Unable to find clip to delete: b"));
}

TEST(mvcp_clip_list, resources_follow_the_clips_also_across_a_rebuild) {
    clip_fixture f("a mxf 1 1\\r\\nb mxf 1 1\\r\\nc mxf 1 1\\r\\n");
    auto const a = f.resource("a"), b = f.resource("b"), c = f.resource("c");
    ASSERT_TRUE(a && b && c);
    recorder ra, rb, rc;
    auto const ha = a->add_observer(&ra), hb = b->add_observer(&rb), hc = c->add_observer(&rc);
    EXPECT_EQ(a->get_status(), cc::status(100, false));
    f.event("CRM a");
    EXPECT_EQ(ra.changes, strings{"0,false"});
    // After a reconnection the server lists c only: b is gone from it.
    f.list({"c mxf 1 1"});
    EXPECT_EQ(rb.changes, strings{"0,false"});
    EXPECT_TRUE(rc.changes.empty());
    EXPECT_EQ(c->get_status(), cc::status(100, false));
    EXPECT_EQ(f.clip_count(), 1u);
    // A clip coming back is available again.
    f.event("CADD b mxf 1 1");
    EXPECT_EQ(rb.changes, (strings{"0,false", "100,false"}));
    // The host going marks every clip unavailable and leaves the list.
    f.destroy();
    EXPECT_EQ(rc.changes, strings{"0,false"});
    EXPECT_EQ(f.clip_count(), 0u);
    EXPECT_TRUE(f.exists(clips));
    EXPECT_FALSE(f.exists("/scheduler/srv/channels"));
    ha->dispose();
    hb->dispose();
    hc->dispose();
}

TEST(mvcp_clip_list, a_list_path_setting_puts_the_list_elsewhere) {
    host_fixture f(script_with(R"js({"match": "CLS", "reply": "201 OK\r\nx mxf 1 1\r\n\r\n"})js"),
                   "<cliplist_path>/external/mvcp/clips</cliplist_path>");
    f.create();
    ASSERT_TRUE(f.until([&] { return f.exists("/external/mvcp/clips/x"); }));
    EXPECT_FALSE(f.exists("/scheduler/srv/clips"));
}

TEST(mvcp_clip_list, a_clip_gone_after_a_reconnection_is_no_longer_available) {
    // The first connection lists a and b and ends after MON; the next one
    // lists a only. Each rule counts its own matches, so which connection
    // gets which list does not depend on when the test changes a script.
    host_fixture f(script_with(R"js({"match": "CLS", "first": 1, "reply": "201 OK\r\na mxf 1 1\r\nb mxf 1 1\r\n\r\n"},
                                    {"match": "MON", "first": 1, "reply": "201 OK\r\n", "close_after": true},
                                    {"match": "CLS", "reply": "201 OK\r\na mxf 1 1\r\n\r\n"})js"));
    f.create();
    ASSERT_TRUE(f.until([&] { return f.exists("/scheduler/srv/clips/b"); }));
    auto const b = f.host.with_document([&](tollary::trevo::node) {
        return cc::get_video_asset(f.at("/scheduler/srv"), cc::device_identifier("127.0.0.1"),
                                   cc::media_identifier("b"));
    });
    ASSERT_TRUE(b);
    recorder rb;
    // Ends the registration however the test ends: the host's teardown
    // marks b unavailable, and must not reach a recorder that is gone.
    kerrow::scoped_dispose const hb(b->add_observer(&rb));
    ASSERT_TRUE(f.until([&] { return f.host.log_contains("control connection disconnected"); }));
    // The reconnection waits 1 s on the engine's clock.
    f.host.run_for(2);
    ASSERT_TRUE(f.until([&] { return !f.exists("/scheduler/srv/clips/b") && f.exists("/scheduler/srv/clips/a"); }));
    EXPECT_EQ(rb.changes, strings{"0,false"});
    EXPECT_EQ(b->get_status(), cc::status(0, false));
    EXPECT_EQ(f.lines_starting("CLS").size(), 2u) << "one list per connection of the host";
}
