// Lines with a timecode: the element runs when the renderer's clock shows
// it, with the offset from a renderer on tests/peers/fake_engine.py
// (plexo.qpx) or from a fresh stored offset; a timecode the renderer has
// passed today is tomorrow's; no renderer and no offset answer errors.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "element_library/stored_tc.hpp"
#include "failing_backing_file.hpp"
#include "fake_engine.hpp"
#include "kerrow/testing/unexpected_throws.hpp"
#include "kerrow/time/time.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "support.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {
namespace {

using cuewatch_test::line_client;
using schedule::testing::plugin_test_host;
namespace tu = trevo::treeutil;

constexpr int rounds = 6000;

std::string document(std::string const& renderer_port) {
    return R"(<entry format="2"><scheduler>
<handler type="cuewatch" name="cuewatch"><port>0</port><log_level>60</log_level><user_defined_reply><reply_text_ok>OK</reply_text_ok></user_defined_reply>
  <element_collection>/show/p</element_collection><element_id_attribute><id>vid</id></element_id_attribute>
  <profile_path>/profiles/studio</profile_path></handler>
<handler name="gfx" type="plexo" method="scene_AB_mode"><entry name="host">127.0.0.1</entry><entry name="port">)" +
           renderer_port + R"(</entry><timecode_index>2</timecode_index><frame_accurate_prepare_time>2</frame_accurate_prepare_time></handler>
</scheduler>
<profiles><entry name="studio"><execution_groups><entry name="A"><entry name="o1"><plexo>gfx</plexo></entry></entry></execution_groups></entry></profiles>
<logic><entry name="plexo"><entry name="return_response"><return phase="run"><var>response</var></return></entry></entry></logic>
<show><playlist name="p"><elements>
  <varprobe name="a" vid="12" channel="A" vars="command,profile,frame_accurate_tc_source"/>
  <varprobe name="lonely" vid="13" channel="B" vars="command"/>
</elements></playlist></show></entry>)";
}

std::string seconds_at(plugin_test_host const& host, double after_start) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ", static_cast<double>(host.at(after_start).system().count()) / 1e9);
    return text;
}

// The renderer shows 10:00:00:00 when asked, ten hours ahead of the host's
// clock (which starts at midnight UTC).
std::string const rules = R"([{"exact": "MAIN VERSION", "answer": "Version: 3.8.3"},
  {"exact": "TC*TC_INFO GET", "answer": ""},
  {"exact": "TC*TC GET 2", "answer": "OK TC=10:00:00:00"}])";

class with_renderer : public testing::Test {
protected:
    explicit with_renderer(std::string const& engine_rules = rules)
        : engine(engine_rules), host(document(engine.port()), {"cuewatch", "varprobe", "plexo", "return", "var"}) {
        host.start();
        port = cuewatch_test::listening_port(host.log());
    }
    ~with_renderer() override {
        engine.stop();
        host.settle_until([&] { return host.attribute("/scheduler/gfx", "connected").empty(); });
        host.settle();
    }
    std::string exchange(line_client& c, std::string const& line, std::size_t replies) {
        c.send(line, [&] { host.settle(); });
        host.settle_until([&] { return std::count(c.received().begin(), c.received().end(), '\n') >= static_cast<long>(replies); },
                          rounds);
        return c.received();
    }

    plexo_test::fake_engine engine;
    plugin_test_host host;
    int port = 0;
};

TEST_F(with_renderer, the_element_runs_when_the_renderer_shows_the_timecode) {
    line_client c(port);
    EXPECT_EQ(exchange(c, "take 12 10:00:20:00 25\n", 1), "OK\n") << host.log();
    EXPECT_EQ(engine.commands().back(), "TC*TC GET 2");
    EXPECT_TRUE(host.log_contains("Now: " + kerrow::as_iso8601_utc(host.at(0).system()) + ". Scheduling at " +
                                  kerrow::as_iso8601_utc(host.at(20).system()) +
                                  " (system time in UTC) in 20.00 seconds.\n"))
        << host.log();
    host.run_until(19.9);
    EXPECT_EQ(host.attribute("/show/p/elements/a", "run"), "");
    host.run_until(21);
    EXPECT_EQ(host.attribute("/show/p/elements/a", "run_at"), seconds_at(host, 20)) << host.log();
    EXPECT_EQ(host.attribute("/show/p/elements/a", "seen"),
              "{command=take,profile=/profiles/studio,frame_accurate_tc_source=" +
                  schedule::sequencer::internal_framepulse_name + "}");
    EXPECT_EQ(host.attribute("/scheduler/cuewatch", "status"), "listening");
}

TEST_F(with_renderer, lines_after_a_timecode_line_wait_for_it) {
    line_client c(port);
    // The second line is answered after the first, whose offset comes later.
    EXPECT_EQ(exchange(c, "take 12 10:00:20:00 25\ntake 99\n", 2), "OK\nERROR: Received invalid ID: 99\n");
    // A channel without renderer.
    EXPECT_EQ(exchange(c, "take 13 10:00:20:00 25\n", 3).substr(c.received().find("99\n") + 3),
              "ERROR: Invalid playout for timecode scheduling: No plexo actor in this profile.\n");
}

struct renderer_without_timecode : with_renderer {
    renderer_without_timecode()
        : with_renderer(R"([{"exact": "MAIN VERSION", "answer": "Version: 3.8.3"},
            {"exact": "TC*TC_INFO GET", "answer": ""}, {"exact": "TC*TC GET 2", "answer": "ERROR no timecode"}])") {}
};

TEST_F(renderer_without_timecode, no_offset_answers_the_error) {
    line_client c(port);
    std::string const got = exchange(c, "take 12 10:00:20:00 25\n", 1);
    EXPECT_EQ(got.rfind("ERROR: Can't retrieve clock offset, ", 0), 0u) << got << host.log();
    EXPECT_EQ(host.attribute("/scheduler/cuewatch", "status"), "error: Can't retrieve clock offset");
    host.run_until(30);
    EXPECT_EQ(host.attribute("/show/p/elements/a", "pre"), "");
    // The connection reads on.
    EXPECT_EQ(exchange(c, "take 12\n", 2).substr(got.size()), "OK\n");
}

// A stored offset: no renderer is asked.
class with_stored_offset : public testing::Test {
protected:
    with_stored_offset() : host(document("1"), {"cuewatch", "varprobe"}) {
        host.start();
        port = cuewatch_test::listening_port(host.log());
        host.with_document([&](trevo::node const& root) {
            plexo_util::write_stored_tc_offset(tu::get_entry(root, "/scheduler/gfx"), kerrow::timedelta::seconds(36000),
                                               host.at(0).system());
            return 0;
        });
    }
    std::string exchange(line_client& c, std::string const& line) {
        std::size_t const before = c.received().size();
        c.send(line, [&] { host.settle(); });
        host.settle_until([&] { return c.received().size() > before && c.received().back() == '\n'; }, rounds);
        return c.received().substr(before);
    }

    plugin_test_host host;
    int port = 0;
};

TEST_F(with_stored_offset, today_and_tomorrow_once_passed) {
    line_client c(port);
    EXPECT_EQ(exchange(c, "take 12 10:00:30:00 25\n"), "OK\n");
    EXPECT_TRUE(host.log_contains(" (system time in UTC) in 30.00 seconds.\n")) << host.log();
    // 09:00 has passed on the renderer: tomorrow, 23 hours on.
    EXPECT_EQ(exchange(c, "take 12 09:00:00:00 25\n"), "OK\n");
    EXPECT_TRUE(host.log_contains("Scheduling at " + kerrow::as_iso8601_utc(host.at(82800).system()) +
                                  " (system time in UTC) in 82800.00 seconds.\n"))
        << host.log();
    host.run_until(31);
    EXPECT_EQ(host.attribute("/show/p/elements/a", "run_at"), seconds_at(host, 30));
    host.run_until(82801);
    EXPECT_EQ(host.attribute("/show/p/elements/a", "run_at"), seconds_at(host, 30) + seconds_at(host, 82800));
}

TEST_F(with_stored_offset, an_expired_offset_asks_the_renderer_which_is_not_there) {
    host.run_until(700);
    line_client c(port);
    std::string const got = exchange(c, "take 12 10:00:30:00 25\n");
    // No renderer handler runs the query: nothing answers it.
    EXPECT_EQ(got, "ERROR: Can't retrieve clock offset, No replied from Plexo Engine.\n") << host.log();
    EXPECT_TRUE(host.log_contains("The stored tc offset on ")) << host.log();
}

// The element T's template lies in a stored entry (/templates, its file
// not read yet): the run of T, once the offset is known, meets the tree's
// failure there.
struct with_stored_offset_and_template : with_stored_offset {
    with_stored_offset_and_template() {
        host.with_document([&](trevo::node const& root) {
            trevo::node const templates = root->get_document()->create_element("templates");
            templates->set_attribute("name", "templates");
            templates->set_attribute("backing", "file:///nonexistent/templates.xml");
            root->insert_before(templates, trevo::node());
            return 0;
        });
        host.insert("/show/p/elements", "<element name=\"tpl\" vid=\"T\" channel=\"A\">"
                                        "<master_template>/templates/t</master_template></element>");
    }
};

// The offset known at once (stored): the run of a timecode line throws
// while the connection waits for its offset. The line answers its error,
// the wait ends, and the lines after it are served.
TEST_F(with_stored_offset_and_template, a_timecode_line_whose_run_throws_answers_its_error_and_the_next_is_served) {
    for (auto const& c : kerrow::testing::unexpected_throws()) {
        SCOPED_TRACE(c.name);
        trevo_test::failing_backing_file const failing(c.raise);
        line_client l(port);
        EXPECT_EQ(exchange(l, "take T 10:00:30:00 25\n"), "ERROR: " + c.text + "\n") << host.log();
        EXPECT_EQ(exchange(l, "take 13\n"), "OK\n") << host.log();
    }
}

} // namespace
} // namespace tollary::plugin
