// Elements played at a renderer timecode over HTTP, with the renderer's
// offset known: plexo.qpx on tests/peers/fake_engine.py answers the
// timecode query, the host's manual clock decides when the element runs,
// curl posts the take and reads, lists and cancels the schedules.

#include "sequencer/testing/plugin_test_host.hpp"

#include "curl_client.hpp"
#include "fake_engine.hpp"

#include "kerrow/time/time.hpp"
#include "trevo/treeutil/paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using tollary::schedule::testing::plugin_test_host;
using webhall_test::response;

// The renderer shows 10:00:00:00 when asked; the host's clock starts at
// midnight UTC and the query is answered before it moves, so the renderer
// is exactly ten hours ahead.
std::string const rules = R"([{"exact": "MAIN VERSION", "answer": "Version: 3.8.3"},
  {"exact": "TC*TC_INFO GET", "answer": ""},
  {"exact": "TC*TC GET 2", "answer": "OK TC=10:00:00:00"}])";

// Builds the host's whole configuration. Port 0 lets the system pick a free port, which the
// fixture reads back after the start. The timecode_index of 2 matches the "TC*TC GET 2" rule, and
// the last_taken_in_profile value "old" is there so that a test can see a take replace it.
std::string document(std::string const& port, int log_level) {
    std::string elements;
    // Each probe sits on channel A, which the execution group of studio1 maps to the gfx handler,
    // so a take on it goes by way of the renderer. The vars list sets which variables show up in
    // the probe's "seen" attribute, and in what order.
    for (char const* name : {"1", "2", "3"})
        elements += std::string("<varprobe name=\"") + name +
                    "\" channel=\"A\" vars=\"command,profile,tc_schedule,frame_accurate_tc_source\"/>";
    return "<entry><scheduler><log_level>" + std::to_string(log_level) + R"(</log_level>
<handler name="webhall" type="webhall"><port>0</port></handler>
<handler name="gfx" type="plexo" method="scene_AB_mode"><entry name="host">127.0.0.1</entry><entry name="port">)" +
           port + R"(</entry><timecode_index>2</timecode_index><frame_accurate_prepare_time>2</frame_accurate_prepare_time></handler>
</scheduler>
<config><webhall><root id=""/><element_collection id="element_collection"/><profile_collection id="profiles"/><element_schedules id="element_schedules"/></webhall>
<profiles><entry name="studio1"><cursors><element><last_taken_in_profile>old</last_taken_in_profile></element></cursors><execution_groups><entry name="A"><entry name="o1"><plexo>gfx</plexo></entry></entry></execution_groups></entry></profiles></config>
<logic><entry name="plexo"><entry name="return_response"><return phase="run"><var>response</var></return></entry></entry></logic>
<storage><playlists><playlist name="p"><elements>)" +
           elements + "</elements></playlist></playlists></storage></entry>";
}

// Sent as the Content-Type of a take and expected back unchanged on the served resource.
std::string const schedule_type = "application/vnd.morvane.element-schedule+xml";
// Serves two ways: as the path of an element in the host's document, and, behind
// "/element_collection", as the element's address over HTTP.
std::string const element_path = "/storage/playlists/p/elements/";

// The timecode counts 25 frames a second. The tests here use frame 00 throughout, so expected
// moments fall on whole seconds: 10:00:20:00 is 20 s after a renderer time of 10:00:00:00.
std::string schedule_document(std::string const& element, std::string const& timecode) {
    return "<es:element-schedule xmlns:es=\"http://www.morvane.com/schema/element-schedule\"><es:element "
           "src=\"/element_collection" +
           element_path + element + "\"/><es:timecode num=\"25\" den=\"1\">" + timecode +
           "</es:timecode></es:element-schedule>";
}

// Each test gets its own fake engine and host. Host time moves only when a test calls run_until,
// so requests made before that all happen at second 0, however long curl takes.
class timecode_schedules : public ::testing::Test {
protected:
    // The parameters let derived fixtures change the log level or the engine's answers. The host's
    // document needs the engine's port, so the engine has to be constructed first.
    explicit timecode_schedules(int log_level = 50, std::string const& engine_rules = rules)
        : engine(engine_rules),
          host(document(engine.port(), log_level), {"webhall", "plexo", "varprobe", "return", "var"}) {
        // The configured port is 0, so the real one can be read only after the start.
        host.start();
        url = "http://127.0.0.1:" + host.text("/scheduler/webhall/opened_port");
    }
    // The renderer connects with the first query; its link's queries hold
    // their connection, and the engine going away ends them before the host
    // does.
    ~timecode_schedules() override {
        engine.stop();
        host.settle_until([&] { return host.attribute("/scheduler/gfx", "connected").empty(); });
        host.settle();
    }

    // A POST passes with_body as true, so it sends a body even when that is empty; other methods
    // send one only if it has content. The headers come by value because the Content-Type is
    // appended to them.
    response curl(std::string const& method, std::string const& path, std::string const& body = "",
                  std::string const& type = "", std::vector<std::string> headers = {}) {
        if (!type.empty())
            headers.push_back("Content-Type: " + type);
        return webhall_test::curl_request(host, url, method, path, headers, body, method == "POST");
    }

    // Posts the take without moving the clock or waiting for the renderer's offset; call placed()
    // before relying on the computed run time.
    response take_at(std::string const& element, std::string const& timecode,
                     std::vector<std::string> const& headers = {}) {
        return curl("POST", "/profiles/studio1/take", schedule_document(element, timecode), schedule_type, headers);
    }

    // The entry path ("/element_schedules/studio1/ID") of a Location.
    std::string entry_of(response const& r) {
        // Cuts by length only: the fixture's url in front and "/resource" behind. A Location built
        // on another base, as behind a proxy, has to be cut by the test itself. The size check
        // keeps the unsigned subtraction below from wrapping when the header is missing or short.
        std::string const location = r.header("Location");
        std::string const suffix = "/resource";
        if (location.size() < url.size() + suffix.size())
            return {};
        return location.substr(url.size(), location.size() - url.size() - suffix.size());
    }
    // With no slash in the text, rfind gives npos, and npos + 1 wraps to 0, so the whole text
    // comes back.
    static std::string id_of(std::string const& entry) { return entry.substr(entry.rfind('/') + 1); }

    // Until the offset callbacks have placed `n` elements.
    bool placed(std::size_t n) {
        // The count runs over the whole log, not since the last call: after three placed takes,
        // the fourth needs placed(4).
        return host.settle_until([&] { return host.log_count("Known the playout clock offset.") >= n; });
    }

    // Seconds since the epoch as the probe writes them.
    std::string seconds_at(double after_start) {
        // Ten digits of seconds, the point, three decimals, the space and the terminator need 16
        // characters. The trailing space is part of the expected text.
        char text[32];
        std::snprintf(text, sizeof text, "%.3f ",
                      static_cast<double>(host.at(after_start).system().count()) / 1e9);
        return text;
    }

    // The ids of a feed's entries, in the order written.
    static std::vector<std::string> listed(std::string const& feed) {
        // Relies on ids being 36 characters long and following "studio1:" directly at the start of
        // an element's text. Order is kept, so callers can compare it with the expected run order.
        std::vector<std::string> ids;
        std::string const mark = ">studio1:";
        for (std::size_t at = feed.find(mark); at != std::string::npos; at = feed.find(mark, at + 1))
            ids.push_back(feed.substr(at + mark.size(), 36));
        return ids;
    }

    // Declared before the host because members are initialised in declaration order and the host's
    // document asks for engine.port(). Destruction runs the other way, so the host goes first.
    plexo_test::fake_engine engine;
    plugin_test_host host;
    std::string url;
};

TEST_F(timecode_schedules, a_take_at_a_timecode_runs_at_the_computed_moment) {
    auto const r = take_at("1", "10:00:20:00");
    ASSERT_EQ(r.status, 200) << r.head << r.body;
    EXPECT_EQ(r.body, "Scheduled take on " + element_path + "1 at \"10:00:20:00\".\r\n");
    std::string const prefix = url + "/element_schedules/studio1/";
    std::string const location = r.header("Location");
    ASSERT_EQ(location.rfind(prefix, 0), 0u) << location;
    // 36 characters of id and 9 for "/resource".
    EXPECT_EQ(location.size(), prefix.size() + 36 + 9) << location;
    EXPECT_EQ(location.substr(location.size() - 9), "/resource");
    EXPECT_TRUE(host.log_contains("<HTTP> Start scheduling (take) " + element_path +
                                  "1 at plexo timecode \"10:00:20:00\"\n"))
        << host.log();
    // The cursor changes with the request itself, while the element still has 20 seconds to wait.
    EXPECT_EQ(host.text("/config/profiles/studio1/cursors/element/last_taken_in_profile"), element_path + "1");

    // The offset must be known before the clock moves; the renderer's answer stays fixed at
    // 10:00:00:00, so a later query would give a different offset.
    ASSERT_TRUE(placed(1)) << host.log();
    EXPECT_EQ(engine.commands().back(), "TC*TC GET 2");
    EXPECT_TRUE(host.log_contains("Known the playout clock offset. Scheduling " + element_path + "1, at " +
                                  kerrow::as_iso8601_utc(host.at(20).system()) +
                                  " (system time in UTC) in 20.00 seconds.\n"))
        << host.log();

    // Listed and shown while it waits.
    std::string const entry = entry_of(r);
    std::string const id = id_of(entry);
    auto const one = curl("GET", entry);
    EXPECT_EQ(one.status, 200) << one.body;
    EXPECT_EQ(one.header("Content-Type"), "application/atom+xml;type=entry");
    EXPECT_NE(one.body.find("studio1:" + id), std::string::npos) << one.body;
    auto const served = curl("GET", entry + "/resource");
    EXPECT_EQ(served.status, 200) << served.body;
    EXPECT_EQ(served.header("Content-Type"), schedule_type);
    EXPECT_NE(served.body.find("src=\"/element_collection" + element_path + "1\""), std::string::npos) << served.body;
    EXPECT_NE(served.body.find(url + "/profiles/studio1/take"), std::string::npos) << served.body;
    EXPECT_NE(served.body.find("10:00:20:00"), std::string::npos) << served.body;

    std::string const probe = element_path + "1";
    // A tenth of a second before the computed moment nothing may have run yet.
    host.run_until(19.9);
    EXPECT_EQ(host.attribute(probe, "run"), "");
    host.run_until(21);
    EXPECT_EQ(host.attribute(probe, "run"), "1") << host.log();
    // The clock was moved on to 21, yet the probe must record 20: it ran at its scheduled moment,
    // not at the end of the jump.
    EXPECT_EQ(host.attribute(probe, "run_at"), seconds_at(20));
    EXPECT_EQ(host.attribute(probe, "seen"),
              "{command=take,profile=/config/profiles/studio1,tc_schedule=yes,frame_accurate_tc_source=" +
                  tollary::schedule::sequencer::internal_framepulse_name + "}");
    // Run and released: the row went with its item.
    auto const after = curl("GET", entry + "/resource");
    EXPECT_EQ(after.status, 404) << after.body;
    EXPECT_NE(after.body.find("Cannot find the scheduled element of : " + id), std::string::npos) << after.body;
}

TEST_F(timecode_schedules, schedules_are_listed_in_run_time_order) {
    // The second and third take the stored offset without asking again.
    std::vector<std::string> ids;
    // Taken out of run order on purpose: ids[0] runs at 40 s, ids[1] at 20 s and ids[2] at 30 s,
    // so the feed must give 1, 2, 0.
    for (auto const& [element, timecode] : std::vector<std::pair<std::string, std::string>>{
             {"1", "10:00:40:00"}, {"2", "10:00:20:00"}, {"3", "10:00:30:00"}}) {
        auto const r = take_at(element, timecode);
        ASSERT_EQ(r.status, 200) << r.body;
        ids.push_back(id_of(entry_of(r)));
        // Waiting here for each element in turn means the first offset is stored before the next
        // take needs it.
        ASSERT_TRUE(placed(ids.size())) << host.log();
    }
    auto const sent = engine.commands();
    // Three placed elements but a single query shows that the offset was reused.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "TC*TC GET 2"), 1);
    auto const feed = curl("GET", "/element_schedules/");
    EXPECT_EQ(feed.status, 200) << feed.body;
    EXPECT_EQ(listed(feed.body), (std::vector<std::string>{ids[1], ids[2], ids[0]})) << feed.body;
    EXPECT_EQ(webhall_test::xmllint_errors(feed.body), "") << feed.body;

    // A time of day the renderer has passed is tomorrow's: listed last.
    auto const late = take_at("1", "09:59:50:00");
    ASSERT_EQ(late.status, 200) << late.body;
    ASSERT_TRUE(placed(4)) << host.log();
    // 09:59:50 is 10 seconds behind the renderer's 10:00:00, so the wait is a day less that: 86400
    // - 10 = 86390 seconds.
    EXPECT_TRUE(host.log_contains("at " + kerrow::as_iso8601_utc(host.at(86390).system()) +
                                  " (system time in UTC) in 86390.00 seconds.\n"))
        << host.log();
    EXPECT_EQ(listed(curl("GET", "/element_schedules/").body),
              (std::vector<std::string>{ids[1], ids[2], ids[0], id_of(entry_of(late))}));

    // As each comes within the pre-schedule time (5 s) it leaves the list.
    host.run_until(15);
    // At 15 the element due at 20 is exactly 5 seconds away and already gone, so the limit itself
    // counts as within. The next one, due at 30, still has 15 seconds.
    EXPECT_EQ(listed(curl("GET", "/element_schedules/").body),
              (std::vector<std::string>{ids[2], ids[0], id_of(entry_of(late))}));
}

TEST_F(timecode_schedules, a_cancelled_schedule_is_gone_and_does_not_run) {
    auto const r = take_at("2", "10:00:30:00");
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_TRUE(placed(1)) << host.log();
    std::string const entry = entry_of(r);
    std::string const id = id_of(entry);
    auto const deleted = curl("DELETE", entry + "/resource");
    EXPECT_EQ(deleted.status, 204) << deleted.head << deleted.body;
    host.settle();
    for (std::string const& path : {entry, entry + "/resource"}) {
        auto const gone = curl("GET", path);
        EXPECT_EQ(gone.status, 404) << path << gone.body;
        EXPECT_NE(gone.body.find("Cannot find the scheduled element of : " + id), std::string::npos) << gone.body;
    }
    // Deleting again answers 404 rather than repeating the 204, since the row went with the first
    // request.
    EXPECT_EQ(curl("DELETE", entry + "/resource").status, 404);
    EXPECT_TRUE(listed(curl("GET", "/element_schedules/").body).empty());
    host.run_until(31);
    EXPECT_EQ(host.attribute(element_path + "2", "run"), "");
    // An empty "pre" shows that the cancelled element was not even prepared, beyond not having
    // run.
    EXPECT_EQ(host.attribute(element_path + "2", "pre"), "");
}

TEST_F(timecode_schedules, within_the_pre_schedule_time_it_is_no_longer_valid_but_runs) {
    auto const r = take_at("3", "10:00:20:00");
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_TRUE(placed(1)) << host.log();
    std::string const entry = entry_of(r);
    std::string const id = id_of(entry);
    // 5.5 seconds remain, so the schedule can still be read.
    host.run_until(14.5);
    EXPECT_EQ(curl("GET", entry).status, 200);
    // Five seconds before its run time (the default pre-schedule time).
    host.run_until(15);
    auto const late = curl("DELETE", entry + "/resource");
    EXPECT_EQ(late.status, 404) << late.body;
    EXPECT_NE(late.body.find("The task of playout_id: " + id +
                             " is not valid anymore. The time to run was less than the pre-schedule time!"),
              std::string::npos)
        << late.body;
    // The first DELETE was refused but still dropped the row, so the second gets the "Cannot find"
    // answer instead of "not valid anymore".
    auto const again = curl("DELETE", entry + "/resource");
    EXPECT_EQ(again.status, 404) << again.body;
    EXPECT_NE(again.body.find("Cannot find the scheduled element of : " + id), std::string::npos) << again.body;
    host.run_until(21);
    // Neither refused DELETE touched the item itself, which runs on time.
    EXPECT_EQ(host.attribute(element_path + "3", "run"), "1") << host.log();
    EXPECT_EQ(host.attribute(element_path + "3", "run_at"), seconds_at(20));
}

TEST_F(timecode_schedules, links_follow_a_forwarded_prefix) {
    // The values may hold double quotes but no single ones, because curl_request wraps each header
    // in single quotes for the shell.
    std::vector<std::string> const proxy = {"X-Forwarded-Prefix: \"/app\"",
                                            "Forwarded: proto=http;host=\"proxy.example:8080\""};
    std::string const base = "http://proxy.example:8080/app";
    auto const r = take_at("1", "10:00:20:00", proxy);
    ASSERT_EQ(r.status, 200) << r.body;
    std::string const location = r.header("Location");
    std::string const prefix = base + "/element_schedules/studio1/";
    ASSERT_EQ(location.rfind(prefix, 0), 0u) << location;
    std::string const id = location.substr(prefix.size(), 36);
    ASSERT_TRUE(placed(1)) << host.log();

    // Requests still go straight to the host, so the path leaves out "/app"; only the links in the
    // answers carry it.
    std::string const entry = "/element_schedules/studio1/" + id;
    auto const one = curl("GET", entry, "", "", proxy);
    EXPECT_EQ(one.status, 200) << one.body;
    EXPECT_NE(one.body.find("href=\"" + prefix + id + "\""), std::string::npos) << one.body;
    EXPECT_NE(one.body.find("href=\"" + location + "\""), std::string::npos) << one.body;
    auto const served = curl("GET", entry + "/resource", "", "", proxy);
    EXPECT_NE(served.body.find(base + "/profiles/studio1/take"), std::string::npos) << served.body;
    auto const feed = curl("GET", "/element_schedules/", "", "", proxy);
    EXPECT_NE(feed.body.find("href=\"" + location + "\""), std::string::npos) << feed.body;
    // Not one link in the feed may fall back to the host's own address.
    EXPECT_EQ(feed.body.find(url), std::string::npos) << feed.body;
}

// The lines only a verbose log shows.
class verbose_timecode_schedules : public timecode_schedules {
protected:
    // Level 90 in place of the default 50; the engine's answers stay the same.
    verbose_timecode_schedules() : timecode_schedules(90) {}
};

TEST_F(verbose_timecode_schedules, the_renderer_stamps_the_timing_record_and_late_rows_are_logged) {
    auto const r = take_at("1", "10:00:20:00");
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_TRUE(placed(1)) << host.log();
    // The renderer actor found the request's record among its items' data
    // and stamped the engine's leg, so the report has all three lines.
    for (char const* line : {"webhall actor -> plexo actor (QOR item queue propagation/processing): ",
                             "plexo actor <-> Plexo Engine (network and Plexo Engine): ",
                             "webhall actor <- plexo actor (QOR item queue propagation/processing): "})
        EXPECT_EQ(host.log_count(line), 1u) << line << "\n" << host.log();

    std::string const id = id_of(entry_of(r));
    host.run_until(15);
    auto const feed = curl("GET", "/element_schedules/");
    EXPECT_EQ(feed.status, 200);
    // A row that can no longer be listed is left out and logged, while the feed itself still
    // answers 200.
    EXPECT_TRUE(listed(feed.body).empty()) << feed.body;
    EXPECT_TRUE(host.log_contains("Element schedule id " + id + " cannot be listed (The task of playout_id: " + id +
                                  " is not valid anymore. The time to run was less than the pre-schedule time!).\n"))
        << host.log();
}

// The renderer takes a second to answer the timecode query.
class slow_renderer : public timecode_schedules {
protected:
    // Only the timecode query is delayed; the other answers come at once. The delay leaves room to
    // list, read and cancel the schedule before the offset is known.
    slow_renderer()
        : timecode_schedules(50, R"([{"exact": "MAIN VERSION", "answer": "Version: 3.8.3"},
            {"exact": "TC*TC_INFO GET", "answer": ""},
            {"exact": "TC*TC GET 2", "answer": "OK TC=10:00:00:00", "delay": 1}])") {}
};

TEST_F(slow_renderer, a_schedule_cancelled_while_waiting_for_the_offset_does_not_run) {
    auto const r = take_at("2", "10:00:20:00");
    ASSERT_EQ(r.status, 200) << r.body;
    std::string const entry = entry_of(r);
    // Waiting for the offset: listed, shown and cancelled.
    EXPECT_EQ(listed(curl("GET", "/element_schedules/").body), std::vector<std::string>{id_of(entry)});
    EXPECT_EQ(curl("GET", entry).status, 200);
    auto const deleted = curl("DELETE", entry + "/resource");
    EXPECT_EQ(deleted.status, 204) << deleted.body;
    // Guards the test's premise: had the offset arrived before the DELETE, this would be the
    // ordinary cancellation already covered above.
    EXPECT_EQ(host.log_count("Known the playout clock offset."), 0u) << "answered too early";
    // The query goes with the cancelled item (or its late answer finds the
    // item inactive): either way the element stays still.
    host.settle_until([&] {
        // Either line ends the wait, as both outcomes are allowed. Moving the clock earlier could
        // miss a late answer that wrongly revives the item.
        return host.log_contains("Got tc offset from gfx") || host.log_contains("Failed to poll tc offset");
    });
    host.settle();
    // One second past the 20 at which the element would have run.
    host.run_until(21);
    EXPECT_EQ(host.attribute(element_path + "2", "pre"), "") << host.log();
    EXPECT_EQ(host.attribute(element_path + "2", "run"), "") << host.log();
    EXPECT_EQ(curl("GET", entry).status, 404);
}

} // namespace
