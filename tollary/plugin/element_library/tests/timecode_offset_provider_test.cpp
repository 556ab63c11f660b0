// Timecode playout of elements: the renderer handlers' settings check, the
// profile's poll manager and its interval, the offset provider, and the
// moment at which a renderer shows a timecode.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "element_library/stored_tc.hpp"
#include "element_library/timecode_offset_provider.hpp"
#include "prepare/frame_accurate_timecode.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::element_scheduling {
namespace {

using kerrow::timedelta;
using schedule::item;
using schedule::testing::plugin_test_host;
namespace tu = trevo::treeutil;

// Seconds in an hour, so that the schedule_item_at rows can write times of day as sums such as 23
// * hour_s + 1800 for 23:30.
constexpr std::int64_t hour_s = 3600;
// 2024-01-01T00:00:00Z, where the test host's clock starts.
constexpr std::int64_t day0 = 1704067200;

// Both handlers start with settings that pass the check. The settings test spoils plexo_2 alone,
// so a reason that names plexo_2 shows that the check goes on past a valid first handler. The
// group "none" holds only a layer, so the element "lonely" finds no plexo handler and leads to "No
// plexo actor in this profile.". Profile p has no http_element_schedule entry, which makes its
// poll interval the default.
char const* const document = R"(<entry><scheduler>
  <handler name="plexo_1" type="plexo" method="scene_AB_mode"><timecode_index>1</timecode_index><frame_accurate_prepare_time>2</frame_accurate_prepare_time></handler>
  <handler name="plexo_2" type="plexo" method="scene_AB_mode"><timecode_index>1</timecode_index><frame_accurate_prepare_time>2</frame_accurate_prepare_time></handler>
</scheduler>
<profiles><entry name="p">
  <entry name="program"><entry name="plexo">PGM</entry></entry>
  <entry name="execution_groups">
    <entry name="PGM"><entry name="m1"><entry name="plexo">plexo_1</entry></entry><entry name="m2"><entry name="plexo">plexo_2</entry></entry></entry>
    <entry name="none"><entry name="m"><entry name="layer">1</entry></entry></entry>
  </entry>
</entry></profiles>
<element name="e" channel="PGM"/><element name="lonely" channel="none"/></entry>)";

// GoogleTest builds a new fixture for each test, so every test has its own started host and its
// own copy of the document, and edits such as a removed child or an unregistered clock do not
// reach the next test.
class timecode_playout : public ::testing::Test {
protected:
    timecode_playout() : host(document) { host.start(); }

    // Runs f on the document's root inside with_document. The wrapper returns a constant, so f
    // itself may return nothing, which ASSERT_TRUE needs because it leaves the enclosing function
    // with a plain return. A failed ASSERT therefore ends f, not the test body around it.
    template <class F>
    void under_lock(F&& f) {
        host.with_document([&](trevo::node root) {
            f(root);
            return 0;
        });
    }
    // The item starts at the host's current moment. Tests of schedule_item_at overwrite that
    // moment, so they need a new item for each call.
    item make_item(trevo::node const& root, char const* element = "/e") {
        return item(host.engine(), tu::get_entry(root, element), host.at(host.now()));
    }

    plugin_test_host host;
};

// The method is compared with case, so "scene_ab_mode" fails like an empty one. The prepare time
// may be a fraction such as 0.5, while text without a number is reported in the same words as a
// missing setting.
TEST_F(timecode_playout, settings_check_names_the_first_handler_that_fails) {
    struct row {
        char const* index;
        char const* method;
        char const* prepare;
        char const* reason; // nullptr: none
    } const rows[] = {
        {"1", "scene_AB_mode", "2", nullptr},
        {"1", "scene_AB_mode", "0.5", nullptr},
        {"", "scene_AB_mode", "2", "No \"timecode_index\" configuration in plexo_2."},
        {"1", "scene_ab_mode", "2",
         "plexo_2 is not in scene A/B mode. (The \"method\" attribute should be \"scene_AB_mode\" - Scene "
         "Transitions in the Output Profile Editor.)"},
        {"1", "", "2",
         "plexo_2 is not in scene A/B mode. (The \"method\" attribute should be \"scene_AB_mode\" - Scene "
         "Transitions in the Output Profile Editor.)"},
        {"1", "scene_AB_mode", "", "No \"frame_accurate_prepare_time\" configuration in plexo_2."},
        {"1", "scene_AB_mode", "soon", "No \"frame_accurate_prepare_time\" configuration in plexo_2."},
    };
    under_lock([&](trevo::node root) {
        trevo::node const second = tu::get_entry(root, "/scheduler/plexo_2");
        trevo::node const profile = tu::get_entry(root, "/profiles/p");
        // Each row writes all three settings, so what an earlier row left behind cannot decide a
        // later one.
        for (auto const& r : rows) {
            SCOPED_TRACE(std::string(r.index) + "|" + r.method + "|" + r.prepare);
            tu::set_simple_text(tu::get_entry(second, "timecode_index"), r.index);
            second->set_attribute("method", r.method);
            tu::set_simple_text(tu::get_entry(second, "frame_accurate_prepare_time"), r.prepare);
            auto const reason = read_plexo_timecode_settings(make_item(root), profile, tu::get_entry(root, "/e"));
            if (r.reason)
                EXPECT_EQ(reason, std::optional<std::string>(r.reason));
            else
                EXPECT_EQ(reason, std::nullopt);
        }
        // A missing child reads as empty.
        second->remove_child(tu::get_entry(second, "timecode_index"));
        EXPECT_EQ(read_plexo_timecode_settings(make_item(root), profile, tu::get_entry(root, "/e")),
                  std::optional<std::string>("No \"timecode_index\" configuration in plexo_2."));
        // The group of this element has no plexo handler at all, which is a reason of its own and
        // not a silent pass.
        EXPECT_EQ(read_plexo_timecode_settings(make_item(root, "/lonely"), profile, tu::get_entry(root, "/lonely")),
                  std::optional<std::string>("No plexo actor in this profile."));
    });
}

// A missing setting is filled in: the read gives 600 and the profile then holds "600". An entry
// that exists is left as written, even when it is empty or cannot be used and 600 is returned in
// its place. The number must take up the whole text, so "30s" gives 600, and twenty digits are too
// many for 64 bits and give 600 as well. A negative number is taken as it stands.
TEST_F(timecode_playout, interval_texts) {
    struct row {
        char const* xml; // the profile's http_element_schedule, or nothing
        std::int64_t seconds;
        char const* text_after;
    } const rows[] = {
        {nullptr, 600, "600"},
        {"<entry name='http_element_schedule'/>", 600, "600"},
        {"<entry name='http_element_schedule'><entry name='playout_clock_offset_expired_interval'/></entry>", 600, ""},
        {"<entry name='http_element_schedule'><entry name='playout_clock_offset_expired_interval'>30</entry></entry>", 30, "30"},
        {"<entry name='http_element_schedule'><entry name='playout_clock_offset_expired_interval'>ten</entry></entry>", 600, "ten"},
        {"<entry name='http_element_schedule'><entry name='playout_clock_offset_expired_interval'>30s</entry></entry>", 600, "30s"},
        {"<entry name='http_element_schedule'><entry name='playout_clock_offset_expired_interval'>-5</entry></entry>", -5, "-5"},
        {"<entry name='http_element_schedule'><entry name='playout_clock_offset_expired_interval'>99999999999999999999</entry></entry>", 600, "99999999999999999999"},
    };
    int n = 0;
    for (auto const& r : rows) {
        SCOPED_TRACE(r.xml ? r.xml : "none");
        // Each row gets a profile of its own, q0, q1 and so on, because a read may write the
        // default back and would otherwise change what the next row finds.
        std::string const name = "q" + std::to_string(n++);
        host.insert("/profiles", "<entry name='" + name + "'>" + (r.xml ? r.xml : "") + "</entry>");
        under_lock([&](trevo::node root) {
            trevo::node const profile = tu::get_entry(root, "/profiles/" + name);
            EXPECT_EQ(read_offset_expired_interval(profile), r.seconds);
            // Read after the interval, to tell a default that was written into the profile from
            // one that was only returned.
            EXPECT_EQ(tu::simple_flatten(tu::get_entry(profile, "http_element_schedule/playout_clock_offset_expired_interval")),
                      r.text_after);
        });
    }
}

// The manager keeps the interval it was made with. A change of the setting from 600 to 5 reaches
// neither the existing manager nor a provider made afterwards; it counts once the component has
// been removed and a new manager is made.
TEST_F(timecode_playout, one_poll_manager_per_profile_with_the_interval_of_its_making) {
    under_lock([&](trevo::node root) {
        trevo::node const profile = tu::get_entry(root, "/profiles/p");
        auto const first = get_tc_offset_poll_manager(host.engine(), profile, host.logger());
        EXPECT_EQ(first->interval(), timedelta::seconds(600));
        tu::set_simple_text(tu::get_entry(profile, "http_element_schedule/playout_clock_offset_expired_interval"), "5");
        // Making a provider must find the existing manager and not put a new one in its place,
        // which the next two checks confirm by pointer and by interval.
        auto const provider = create_timecode_offset_provider(host.engine(), tu::get_entry(root, "/e"), profile, 25,
                                                              "cue", host.logger());
        EXPECT_EQ(get_tc_offset_poll_manager(host.engine(), profile, host.logger()), first);
        EXPECT_EQ(first->interval(), timedelta::seconds(600));
        // Once the component is gone, the next one reads the setting anew.
        profile->remove_component("OF_POLL_MNG");
        EXPECT_EQ(get_tc_offset_poll_manager(host.engine(), profile, host.logger())->interval(), timedelta::seconds(5));
    });
}

// Collects what a provider reports, in the order of the calls. Offsets are kept as nanosecond
// counts, so 7 seconds appear as 7000000000. Both lists are compared as a whole, so a callback
// called twice fails the test too.
struct outcome {
    std::vector<std::int64_t> offsets;
    std::vector<std::string> failures;
    // The callback keeps a pointer to this object, which must therefore stay in place until the
    // last call has been made.
    plexo_util::tc_offset_callback on_offset() {
        return [this](timedelta d) { offsets.push_back(d.count()); };
    }
    plexo_util::tc_failure_callback on_failure() {
        return [this](std::string const& t) { failures.push_back(t); };
    }
};

// The two handlers hold different offsets, 7 and 9 seconds, so the single answer of 7 shows that
// the second handler is neither asked nor mixed in.
TEST_F(timecode_playout, the_provider_asks_the_first_handler_only) {
    under_lock([&](trevo::node root) {
        trevo::node const profile = tu::get_entry(root, "/profiles/p");
        // The offsets are stored with the engine's present time, which leaves them no older than
        // the moment of the question.
        kerrow::time const now = host.engine().get_timer()->now().system();
        plexo_util::write_stored_tc_offset(tu::get_entry(root, "/scheduler/plexo_1"), timedelta::seconds(7), now);
        plexo_util::write_stored_tc_offset(tu::get_entry(root, "/scheduler/plexo_2"), timedelta::seconds(9), now);
        auto provider = create_timecode_offset_provider(host.engine(), tu::get_entry(root, "/e"), profile, 25, "cue",
                                                        host.logger());
        outcome o;
        // The answer arrives during the call, as the checks follow at once without letting the
        // host run on.
        provider->get_tc_offset(make_item(root), o.on_offset(), o.on_failure());
        EXPECT_EQ(o.offsets, std::vector<std::int64_t>{7000000000});
        EXPECT_TRUE(o.failures.empty());

        // With no handler to ask, the provider is still created, and the reason comes through the
        // failure callback when an offset is requested.
        outcome none;
        create_timecode_offset_provider(host.engine(), tu::get_entry(root, "/lonely"), profile, 25, "cue", host.logger())
            ->get_tc_offset(make_item(root, "/lonely"), none.on_offset(), none.on_failure());
        EXPECT_EQ(none.failures, std::vector<std::string>{"No plexo actor in this profile."});

        // The provider holds the manager weakly.
        profile->remove_component("OF_POLL_MNG");
        outcome gone;
        // The offset of 7 seconds is still stored in the document, but without the manager it is
        // not used: the caller gets one failure and no offset.
        provider->get_tc_offset(make_item(root), gone.on_offset(), gone.on_failure());
        EXPECT_EQ(gone.failures, std::vector<std::string>{"Failed to get tc offset because resource is unavailable"});
        EXPECT_TRUE(gone.offsets.empty());
    });
}

// The renderer's clock reads now plus offset. The item moves to the moment at which that clock
// next shows the target: the wait is the target minus the renderer's time of day, with 24 hours
// added if that is negative. At 10:00 with an offset of one hour the renderer shows 11:00, so
// 12:00 is one hour away and the item lands on 11:00. With minus three hours at 02:00 it shows
// 23:00 of the day before, so 23:30 is half an hour away.
TEST_F(timecode_playout, schedule_item_at_the_renderers_timecode) {
    struct row {
        std::int64_t now_s;      // seconds after day0
        std::int64_t offset_s;
        char const* target;      // at 25 fps
        std::int64_t expected_s; // seconds after day0
    } const rows[] = {
        {10 * hour_s, hour_s, "12:00:00:00", 11 * hour_s},
        // Already past on the renderer (11:00 there): the next day.
        {10 * hour_s, hour_s, "10:30:00:00", 24 * hour_s + 9 * hour_s + 1800},
        // now + offset crosses midnight UTC.
        {23 * hour_s + 1800, hour_s, "00:45:00:00", 23 * hour_s + 2700},
        // Exactly now stays.
        {10 * hour_s, hour_s, "11:00:00:00", 10 * hour_s},
        {10 * hour_s, -2 * hour_s, "07:59:59:24", 24 * hour_s + 10 * hour_s - 1},
        {2 * hour_s, -3 * hour_s, "23:30:00:00", 2 * hour_s + 1800},
        {10 * hour_s, 0, "10:00:00:01", 10 * hour_s}, // 40 ms checked below
    };
    under_lock([&](trevo::node root) {
        for (auto const& r : rows) {
            SCOPED_TRACE(r.target);
            timecode::location const target(r.target, 25);
            // A new item for each row, so that the timecode map checked below can hold only what
            // this call put there.
            item const i = make_item(root);
            item const back = schedule_item_at(host.engine(), kerrow::time::from_seconds(day0 + r.now_s), target,
                                               timedelta::seconds(r.offset_s), i);
            // The item is changed in place and also returned; the checks below read the moment
            // through i, not through the returned value.
            EXPECT_EQ(back, i);
            kerrow::time const at = i.when().system();
            // Compares whole seconds, since the division drops the part below one. For 07:59:59:24
            // the item lands 40 ms before 10:00 on the next day, which is 0.96 s after the
            // expected second and so gives 0.
            EXPECT_EQ((at - kerrow::time::from_seconds(day0 + r.expected_s)).count() / 1000000000, 0);
            EXPECT_EQ(i.variable("frame_accurate_tc_source"), schedule::sequencer::internal_framepulse_name);
            // The first part of the clock's answer is the key under which the moment holds the
            // timecode of that clock.
            auto const clock = host.engine().get_framepulse(schedule::sequencer::internal_framepulse_name)();
            ASSERT_TRUE(clock);
            auto const* map = i.when().all_timecodes().map();
            ASSERT_TRUE(map);
            // The moment carries the target for the internal clock and for no other.
            EXPECT_EQ(map->size(), 1u);
            auto const code = i.when().timecode(clock->first);
            ASSERT_TRUE(code);
            EXPECT_EQ(code->get_position(), target.get_position());
            // The prepare library reads the timecode back through the variable.
            auto const read = prepare::frame_accurate_timecode(host.engine(), i);
            ASSERT_TRUE(read);
            EXPECT_EQ(read->get_position(), target.get_position());
        }
        // The whole-second comparison cannot see a single frame, so this case is checked exactly:
        // one frame at 25 fps is 1000 / 25 = 40 ms.
        item const j = make_item(root);
        schedule_item_at(host.engine(), kerrow::time::from_seconds(day0 + 10 * hour_s), timecode::location("10:00:00:01", 25),
                         timedelta::zero(), j);
        EXPECT_EQ(j.when().system(), kerrow::time::from_seconds(day0 + 10 * hour_s) + timedelta::milliseconds(40));
    });
}

// Three steps must all succeed before there is a timecode: the variable names a clock, the engine
// knows that clock, and the item's moment holds a timecode for it. The test lets them fail in that
// order, and each failure gives an empty result, not an exception.
TEST_F(timecode_playout, frame_accurate_timecode_without_a_clock_is_nothing) {
    under_lock([&](trevo::node root) {
        item const i = make_item(root);
        EXPECT_EQ(prepare::frame_accurate_timecode(host.engine(), i), std::nullopt);
        i.set_variable("frame_accurate_tc_source", "no such clock");
        EXPECT_EQ(prepare::frame_accurate_timecode(host.engine(), i), std::nullopt);
        // The clock is there but the moment carries none of its timecodes.
        i.set_variable("frame_accurate_tc_source", schedule::sequencer::internal_framepulse_name);
        // Rebuilding the moment from its system time alone keeps the time and leaves out the
        // timecodes.
        i.when(schedule::moment(i.when().system()));
        EXPECT_EQ(prepare::frame_accurate_timecode(host.engine(), i), std::nullopt);
    });
}

// Here the missing clock is an error with a message, unlike in frame_accurate_timecode, which
// answers with nothing.
TEST_F(timecode_playout, schedule_item_at_without_the_internal_clock_names_it) {
    under_lock([&](trevo::node root) {
        // The clock is removed from this test's own engine only.
        host.engine().unregister_framepulse(schedule::sequencer::internal_framepulse_name);
        item const i = make_item(root);
        try {
            schedule_item_at(host.engine(), kerrow::time::from_seconds(day0), timecode::location(0, 25),
                             timedelta::zero(), i);
            ADD_FAILURE() << "no error";
        } catch (std::runtime_error const& e) {
            EXPECT_EQ(std::string(e.what()),
                      "The engine's internal timecode clock \"" + schedule::sequencer::internal_framepulse_name +
                          "\" is not available.");
        }
        // The failed call must leave the item unmarked; otherwise a later reader would look for a
        // clock that does not exist.
        EXPECT_EQ(i.variable("frame_accurate_tc_source"), "");
    });
}

} // namespace
} // namespace tollary::plugin::element_scheduling
