// Timecode-triggered sending: the target of a frame count on an engine
// clock, the three timecode sources, the wrapped command texts, the clock
// check and the frame-accurate prepare offset, on an engine without
// plug-ins whose test clock `vitc` the test sets.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <variant>

#include "plexo/actor.hpp"
#include "plexo/timecode.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

using namespace tollary;
using namespace tollary::plugin;
using schedule::testing::plugin_test_host;
namespace tu = trevo::treeutil;

namespace {

// Gives the tests a handler with 50 add_frames, which is 2 s at 25 frames per second, and a clock
// they set by assigning to clock_at. Messages of the code under test go to a log in memory.
class tc_fixture : public ::testing::Test {
protected:
    tc_fixture()
        : host("<entry><scheduler><log_level>95</log_level><handler name='gfx' type='plexo' method='scene_AB_mode'>"
               "<timecode_source>vitc</timecode_source><timecode_index>1</timecode_index>"
               "<add_frames>50</add_frames></handler></scheduler>"
               "<show><gfx name='cue'>X</gfx></show></entry>") {
        host.start();
        host.with_document([&](trevo::node) {
            // The callback reads clock_at at each call, so an assignment in a test changes the
            // clock's reading at once.
            host.engine().register_framepulse("vitc", [this] { return clock_at; });
            // Reading the clock once yields its id, which make_item needs to attach a timecode to
            // the right clock.
            clock_id = host.engine().get_framepulse("vitc")()->first;
            return 0;
        });
        logger = std::make_shared<kerrow::line_logger>("tc", 100);
        logger->set_log_target(log);
    }
    // The registered callback refers to this fixture, and the host outlives clock_at because
    // members are destroyed in reverse order. The clock therefore has to be unregistered before
    // the members go.
    ~tc_fixture() override {
        host.with_document([&](trevo::node) {
            host.engine().unregister_framepulse("vitc");
            return 0;
        });
    }

    // The bodies passed in return void, as the ASSERT macros require. A failed ASSERT leaves just
    // that body; the test continues after under_lock.
    template <class F>
    void under_lock(F&& f) {
        host.with_document([&](trevo::node root) {
            f(root);
            return 0;
        });
    }
    tc_context context(trevo::node const& root) {
        return tc_context{host.engine(), tu::get_entry(root, "/scheduler/gfx"), logger};
    }
    // An item of /show/cue at the host's present time carrying `code` on vitc.
    schedule::item make_item(trevo::node const& root, std::string const& code, double rate = 25) {
        schedule::item i(host.engine(), tu::get_entry(root, "/show/cue"), host.at(host.now()));
        // Replaces the item's moment by one with the same system time and a single timecode, so a
        // test can tell a shift of the moment from a change of the code.
        i.when(schedule::moment(host.at(host.now()).system(),
                                schedule::timecode_locations::from_pairs({{clock_id, timecode::location(code, rate)}})));
        return i;
    }
    // Entries missing from the fixture's configuration, such as use_tc or preschedule, are created
    // on the way, so a test can set them as it sets the existing ones.
    void set(trevo::node const& root, std::string const& name, std::string const& text) {
        tu::set_simple_text(tu::acquire_entry(tu::get_entry(root, "/scheduler/gfx"), name), text);
    }

    plugin_test_host host;
    timecode::location clock_at{0, 25};
    schedule::timecode_clock_id clock_id{0};
    std::shared_ptr<kerrow::memory_log_target> log = std::make_shared<kerrow::memory_log_target>();
    std::shared_ptr<kerrow::line_logger> logger;
};

} // namespace

// Accepts one optional sign followed by decimal digits, up to 4294967295; leading zeros do no
// harm. Blanks, a second sign, hexadecimal and an empty text give no value instead of an
// exception, and one more than the limit is refused, not wrapped round to 0.
TEST(plexo_timecode, frame_counts) {
    struct row {
        char const* text;
        std::optional<std::int64_t> count;
    } const rows[] = {{"50", 50},         {"+50", 50},   {"-10", -10},      {"0", 0},           {"4294967295", 4294967295},
                      {"4294967296", {}}, {"word", {}},  {"", {}},          {"+", {}},          {"1 0", {}},
                      {" 5", {}},         {"5 ", {}},    {"+-5", {}},       {"0x10", {}},       {"00050", 50}};
    for (auto const& r : rows) EXPECT_EQ(read_frame_count(r.text), r.count) << r.text;
}

// The seconds flag wins over set_tc, as the two SET_SECOND rows show with equal texts. SET takes
// the code apart at the colons and quotes the command, while SET_TC joins the parts with colons
// and leaves it unquoted. An empty part is dropped without a replacement: "10::02:00" yields three
// numbers, not four.
TEST(plexo_timecode, wrapped_command_texts) {
    struct row {
        bool set_tc, seconds;
        char const* code;
        char const* text;
    } const rows[] = {
        {false, false, "10:00:02:00", "TC*TC_COMMAND SET 1 10 00 02 00 \"-1 PLAY\" 1"},
        {true, false, "10:00:02:00", "TC*TC_COMMAND SET_TC 1 10:00:02:00 -1 PLAY"},
        {true, true, "14 05 09.25", "TC*TC_COMMAND SET_SECOND 1 14 05 09.25 \"-1 PLAY\" 1"},
        {false, true, "14 05 09.25", "TC*TC_COMMAND SET_SECOND 1 14 05 09.25 \"-1 PLAY\" 1"},
        // Empty parts go; SET_TC joins blank-separated parts.
        {false, false, "10::02:00", "TC*TC_COMMAND SET 1 10 02 00 \"-1 PLAY\" 1"},
        {true, false, "10  00 02 00", "TC*TC_COMMAND SET_TC 1 10:00:02:00 -1 PLAY"},
    };
    for (auto const& r : rows) EXPECT_EQ(format_tc_command(r.set_tc, r.seconds, "1", r.code, "PLAY"), r.text) << r.code;
}

TEST(plexo_timecode, preschedule_texts_are_local_times_of_day) {
    char const* const old = std::getenv("TZ");
    // The value is copied because the pointer from getenv may become invalid once setenv changes
    // the variable.
    std::string const saved = old ? old : "";
    // POSIX counts zone offsets westward, so "CET-1" is one hour ahead of UTC.
    setenv("TZ", "CET-1", 1);
    tzset();
    // 2024-01-01T13:05:09Z is 14:05:09 at UTC+1.
    kerrow::time const t = kerrow::time::from_seconds(1704067200 + 13 * 3600 + 5 * 60 + 9);
    // The fraction is cut to hundredths, not rounded: 5 ms gives .00, and 999999999 ns gives .99
    // without carrying into the next second.
    EXPECT_EQ(preschedule_timecode_text(t + kerrow::timedelta::milliseconds(250)), "14 05 09.25");
    EXPECT_EQ(preschedule_timecode_text(t + kerrow::timedelta::milliseconds(5)), "14 05 09.00");
    EXPECT_EQ(preschedule_timecode_text(t + kerrow::timedelta::nanoseconds(999999999)), "14 05 09.99");
    // The zone belongs to the whole process, so it is put back for later tests, and a variable
    // that was unset is removed instead of being set to an empty text. The checks above use EXPECT
    // so that a failure cannot skip this.
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// The target is the item's code plus the frames: 10:00:00:00 and 50 frames at 25 per second make
// 10:00:02:00, and 23:59:59:00 wraps round midnight to 00:00:01:00. A clock that stands exactly on
// the target already counts as passed. With -10 the target is 09:59:59:15, which is 400 ms
// earlier. The refused rows leave the item's moment where it was.
TEST_F(tc_fixture, targets_of_frame_counts) {
    struct row {
        char const* item_code;
        char const* clock;
        char const* frames;
        char const* target;   // nullptr: the message below
        char const* message;
        std::int64_t shift_ms; // the item's moment moves by it
    } const rows[] = {
        {"10:00:00:00", "09:59:59:00", "50", "10:00:02:00", nullptr, 2000},
        {"10:00:00:00", "09:59:59:00", "+50", "10:00:02:00", nullptr, 2000},
        {"23:59:59:00", "23:59:58:00", "50", "00:00:01:00", nullptr, 2000},
        {"10:00:00:00", "10:00:02:10", "50", nullptr, "Timecode already passed. Use a bigger value for 'add_frames'\n", 0},
        {"10:00:00:00", "10:00:02:00", "50", nullptr, "Timecode already passed. Use a bigger value for 'add_frames'\n", 0},
        // A signed count moves the target and the moment back alike.
        {"10:00:00:00", "09:59:58:00", "-10", "09:59:59:15", nullptr, -400},
        {"10:00:00:00", "10:00:00:00", "-10", nullptr, "Timecode already passed. Use a bigger value for 'add_frames'\n", 0},
        {"10:00:00:00", "09:59:59:00", "word", nullptr,
         "Bad configuration in '/scheduler/gfx/add_frames'. An integral number was expected.\n", 0},
        {"10:00:00:00", "09:59:59:00", "4294967296", nullptr,
         "Bad configuration in '/scheduler/gfx/add_frames'. An integral number was expected.\n", 0},
    };
    under_lock([&](trevo::node root) {
        for (auto const& r : rows) {
            SCOPED_TRACE(std::string(r.item_code) + " " + r.clock + " " + r.frames);
            clock_at = timecode::location(r.clock, 25);
            schedule::item const i = make_item(root, r.item_code);
            kerrow::time const before = i.when().system();
            // Moves the moment of the item, const though it is, because the item acts as a handle
            // to shared state. The time is therefore read beforehand.
            auto const outcome = compute_tc_target(context(root), i, "add_frames", r.frames);
            // The difference counts nanoseconds, so -400 ms is expected as -400000000.
            EXPECT_EQ((i.when().system() - before).count(), r.shift_ms * 1000000);
            if (r.target) {
                auto const* result = std::get_if<tc_source_result>(&outcome);
                // The streamed std::get runs just when the assertion fails, and then the outcome
                // does hold the message.
                ASSERT_TRUE(result) << std::get<std::string>(outcome);
                EXPECT_EQ(result->timecode, r.target);
                EXPECT_EQ(result->index, "1");
                ASSERT_TRUE(result->check);
                auto const code = i.when().timecode(clock_id);
                ASSERT_TRUE(code);
                // The item's own timecode must now equal the target. The map size of 1 shows that
                // the old code was replaced and not kept beside the new one.
                EXPECT_EQ(code->ndf_timecode(), r.target);
                EXPECT_EQ(i.when().all_timecodes().map()->size(), 1u);
            } else {
                ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
                EXPECT_EQ(std::get<std::string>(outcome), r.message);
            }
        }
    });
}

TEST_F(tc_fixture, short_leads_warn_with_the_milliseconds) {
    under_lock([&](trevo::node root) {
        // Eight frames are left at 40 ms each, which makes 320 ms.
        clock_at = timecode::location("10:00:01:17", 25); // 0.32 s before 10:00:02:00
        (void)compute_tc_target(context(root), make_item(root, "10:00:00:00"), "add_frames", "50");
        EXPECT_TRUE(log->contains("Only 320ms before timecode expires.\nConsider using a bigger value for 'add_frames'\n"))
            << log->text();
        log->clear();
        // At 50 frames per second the same count is one second, so the target is 10:00:01:00 and a
        // frame lasts 20 ms. A lead computed with a fixed 25 would come out wrong.
        clock_at = timecode::location("10:00:00:35", 50); // 15 frames at 50 fps: 300 ms
        (void)compute_tc_target(context(root), make_item(root, "10:00:00:00", 50), "add_frames", "50");
        EXPECT_TRUE(log->contains("Only 300ms before timecode expires.\n")) << log->text();
        log->clear();
        // Thirteen frames at 40 ms are 520 ms. The log was cleared before, so a warning from an
        // earlier call cannot be found here.
        clock_at = timecode::location("10:00:01:12", 25); // exactly 0.52 s: no warning
        (void)compute_tc_target(context(root), make_item(root, "10:00:00:00"), "add_frames", "50");
        EXPECT_FALSE(log->contains("Only "));
    });
}

TEST_F(tc_fixture, drop_frame_text_and_refusals) {
    under_lock([&](trevo::node root) {
        set(root, "timecode_drop_frame", "yes");
        // The clock stands at zero, ten hours before the target, so neither a warning nor a
        // refusal gets in the way.
        clock_at = timecode::location(0, 29.97);
        schedule::item const i = make_item(root, "10:00:00;00", 29.97);
        auto const outcome = compute_tc_target(context(root), i, "add_frames", "30");
        auto const* result = std::get_if<tc_source_result>(&outcome);
        ASSERT_TRUE(result) << std::get<std::string>(outcome);
        // Thirty frames at 29.97 per second are just over a second, hence the 10:00:01. The text
        // separates the frames with a colon although the item's code was given with a semicolon.
        // The frame digits themselves are left open.
        EXPECT_EQ(result->timecode.size(), 11u);
        EXPECT_EQ(result->timecode[8], ':');
        EXPECT_EQ(result->timecode.substr(0, 8), "10:00:01");
        set(root, "timecode_drop_frame", "Yes");

        // use_tc other than "yes": refused, the moment moved all the same.
        set(root, "use_tc", "no");
        clock_at = timecode::location("09:59:59:00", 25);
        schedule::item const j = make_item(root, "10:00:00:00");
        kerrow::time const before = j.when().system();
        auto const refused = compute_tc_target(context(root), j, "add_frames", "50");
        EXPECT_EQ(std::get<std::string>(refused), "Use of timecode was disabled explicitly through/scheduler/gfx/use_tc'\n");
        // A caller that gives up the timecode on this refusal still gets an item that runs 2 s
        // later, unlike the refusals for a bad frame count or a passed target.
        EXPECT_EQ(j.when().system() - before, kerrow::timedelta::seconds(2));
        set(root, "use_tc", "yes");
        EXPECT_TRUE(std::holds_alternative<tc_source_result>(
            compute_tc_target(context(root), make_item(root, "10:00:00:00"), "add_frames", "50")));

        set(root, "timecode_source", "");
        EXPECT_EQ(std::get<std::string>(compute_tc_target(context(root), make_item(root, "10:00:00:00"), "add_frames", "50")),
                  "Not using timecode since 'timecode_source' is not given.");
        set(root, "timecode_source", "nowhere");
        // A name that no clock is registered under is reported differently from an empty setting.
        EXPECT_EQ(std::get<std::string>(compute_tc_target(context(root), make_item(root, "10:00:00:00"), "add_frames", "50")),
                  "Timecode source 'nowhere' did not give any timecode.");
        set(root, "timecode_source", "vitc");
        // This item carries no timecode at all. The source is back at vitc by now, so the refusal
        // stems from the item and not from the setting.
        schedule::item const bare(host.engine(), tu::get_entry(root, "/show/cue"), host.at(host.now()));
        EXPECT_EQ(std::get<std::string>(compute_tc_target(context(root), bare, "add_frames", "50")),
                  "No timecode for this execution matching the configured clock 'vitc'.");
    });
}

TEST_F(tc_fixture, sources_in_order) {
    under_lock([&](trevo::node root) {
        trevo::node const element = tu::get_entry(root, "/show/cue");
        // Preschedule: at least 2 s ahead gives the local time of day.
        set(root, "preschedule", "yes");
        // A lead of exactly 2 s is enough for prescheduling; the item at 1.9 s shows the other
        // side of the limit.
        schedule::item const ahead(host.engine(), element, host.at(host.now() + 2));
        auto const given = tc_from_variables(context(root), ahead);
        ASSERT_TRUE(given);
        EXPECT_EQ(given->timecode, preschedule_timecode_text(ahead.when().system()));
        // The index comes from the handler's timecode_index, since the item has no variables yet.
        EXPECT_EQ(given->index, "1");
        // 1.9 s ahead falls through to the variables.
        schedule::item const near(host.engine(), element, host.at(host.now() + 1.9));
        // Preschedule is still switched on, but the lead is too short and no variable is set, so
        // there is no timecode.
        EXPECT_FALSE(tc_from_variables(context(root), near));
        near.set_variable("timecode", "01:00:00:00");
        EXPECT_FALSE(tc_from_variables(context(root), near)); // without timecode_index
        // The timecode variable counts only together with its own index. Without it, the handler's
        // index is not used as a substitute.
        near.set_variable("timecode_index", "7");
        auto const by_variables = tc_from_variables(context(root), near);
        ASSERT_TRUE(by_variables);
        EXPECT_EQ(by_variables->timecode, "01:00:00:00");
        EXPECT_EQ(by_variables->index, "7");
        // This variable takes precedence over timecode and goes with the handler's index: the
        // result has 1, although timecode_index is still set to 7 on the item.
        near.set_variable("plexo_timecode", "02:00:00:00");
        EXPECT_EQ(tc_from_variables(context(root), near)->timecode, "02:00:00:00");
        EXPECT_EQ(tc_from_variables(context(root), near)->index, "1");

        // with_tc takes the frame-accurate timecode in scene A/B mode.
        element->set_attribute("with_tc", "yes");
        schedule::item const framed = make_item(root, "11:00:00:05");
        // The with_tc attribute alone is not enough; the item must also name the clock whose
        // timecode is to be used.
        EXPECT_FALSE(tc_from_with_tc(context(root), framed));
        framed.set_variable("frame_accurate_tc_source", "vitc");
        auto const with_tc = tc_from_with_tc(context(root), framed);
        ASSERT_TRUE(with_tc);
        EXPECT_EQ(with_tc->timecode, "11:00:00:05");
        // The item's own code is passed on as it is, without a frame count added, and no clock
        // check is attached, unlike the results of compute_tc_target.
        EXPECT_FALSE(with_tc->check);
        // The item and its variable stay the same; the change of method alone makes the source
        // give nothing.
        tu::get_entry(root, "/scheduler/gfx")->set_attribute("method", "scene_copy_mode");
        EXPECT_FALSE(tc_from_with_tc(context(root), framed));
    });
}

TEST_F(tc_fixture, frame_offsets_and_constant_delay) {
    under_lock([&](trevo::node root) {
        trevo::node const element = tu::get_entry(root, "/show/cue");
        clock_at = timecode::location("09:59:59:00", 25);
        auto const plain = tc_from_frame_offset(context(root), make_item(root, "10:00:00:00"));
        ASSERT_TRUE(plain);
        EXPECT_EQ(plain->timecode, "10:00:02:00");

        // A message outside constant-delay mode: logged, no timecode.
        auto const passed = tc_from_frame_offset(context(root), make_item(root, "09:00:00:00"));
        EXPECT_FALSE(passed);
        EXPECT_TRUE(log->contains("Not using timecodes. Reason:  Timecode already passed. Use a bigger value for "
                                  "'add_frames'\n.\n"))
            << log->text();
        set(root, "add_frames", "");
        // An empty setting is reported as missing, not as a bad number. It stays empty for the
        // rest of this test, so the constant-delay results below cannot depend on add_frames.
        EXPECT_FALSE(tc_from_frame_offset(context(root), make_item(root, "10:00:00:00")));
        EXPECT_TRUE(log->contains("'/scheduler/gfx/add_frames' configuration is missing. Not using timecodes.\n"));

        // Constant delay without with_tc on the element: nothing, no error.
        schedule::item const vdcp = make_item(root, "10:00:00:00");
        vdcp.set_variable("vdcp_constant_delay", "yes");
        EXPECT_FALSE(tc_from_frame_offset(context(root), vdcp));
        element->set_attribute("with_tc", "yes");
        // Each row blanks one setting while the other two keep valid values, so the reason can be
        // traced to that one.
        struct requirement {
            char const* setting;
            char const* value;
            char const* reason;
        } const requirements[] = {
            {"constant_delay_frames", "", "Missing \"constant_delay_frames\" configuration."},
            {"timecode_source", "", "Missing 'timecode_source'."},
            {"timecode_index", "", "Missing 'timecode_index'."},
        };
        set(root, "constant_delay_frames", "25");
        for (auto const& r : requirements) {
            SCOPED_TRACE(r.setting);
            // The old text is kept and written back after the row; otherwise the next row would
            // meet two missing settings.
            std::string const old = tu::simple_flatten(tu::acquire_entry(tu::get_entry(root, "/scheduler/gfx"), r.setting));
            set(root, r.setting, r.value);
            try {
                tc_from_frame_offset(context(root), vdcp);
                ADD_FAILURE() << "no error";
            } catch (not_meet_requirement_exception const& e) {
                // In constant-delay mode a missing setting is an exception, where the ordinary
                // mode logs a line and goes on without a timecode.
                EXPECT_EQ(std::string(e.what()),
                          std::string("Failed to generate TC command for vdcp constant delay. Reason:  ") + r.reason + "\n");
            }
            set(root, r.setting, old);
        }
        tu::get_entry(root, "/scheduler/gfx")->set_attribute("method", "");
        // The method is a requirement as well: with it emptied the call throws even though the
        // three settings are complete.
        EXPECT_THROW(tc_from_frame_offset(context(root), vdcp), not_meet_requirement_exception);
        tu::get_entry(root, "/scheduler/gfx")->set_attribute("method", "scene_AB_mode");
        clock_at = timecode::location("09:59:59:00", 25);
        auto const delayed = tc_from_frame_offset(context(root), vdcp);
        ASSERT_TRUE(delayed); // constant_delay_frames, 25 frames
        // The 25 frames add one second to 10:00:00:00. The same item went through the failed calls
        // above, so this also shows that none of them had moved its timecode.
        EXPECT_EQ(delayed->timecode, "10:00:01:00");
        // The target 08:00:01:00 lies far behind the clock, so the settings are complete but the
        // time has passed.
        schedule::item const late = make_item(root, "08:00:00:00");
        late.set_variable("vdcp_constant_delay", "yes");
        try {
            tc_from_frame_offset(context(root), late);
            // The handler for not_meet_requirement_exception comes first so that a wrong type is
            // reported as such and not taken for the expected process_command_exception.
            ADD_FAILURE() << "no error";
        } catch (not_meet_requirement_exception const&) {
            ADD_FAILURE() << "a message of the target is no requirement";
        } catch (process_command_exception const& e) {
            // The name of the setting in the message follows the mode: constant_delay_frames here,
            // add_frames elsewhere.
            EXPECT_EQ(std::string(e.what()), "Failed to generate TC command for vdcp constant delay. Reason:  Timecode "
                                             "already passed. Use a bigger value for 'constant_delay_frames'\n.\n");
        }
    });
}

// An answer is in time while the clock lies between the moment of computing and the target,
// counted forward through midnight. From 23:59:58:00 to 00:00:01:00 that includes 23:59:59:00 and
// 00:00:00:10 but not 00:00:02:00. One frame past the target is late, and so is a reading before
// the moment of computing.
TEST_F(tc_fixture, clock_check_reports_late_answers) {
    struct row {
        char const* target;
        char const* computed_at;
        char const* now;
        bool late;
    } const rows[] = {
        {"10:00:02:00", "09:59:59:00", "10:00:01:00", false},
        {"10:00:02:00", "09:59:59:00", "10:00:02:01", true},
        {"10:00:02:00", "09:59:59:00", "09:59:58:00", true}, // the clock went back
        {"00:00:01:00", "23:59:58:00", "23:59:59:00", false}, // after midnight
        {"00:00:01:00", "23:59:58:00", "00:00:00:10", false},
        {"00:00:01:00", "23:59:58:00", "00:00:02:00", true},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(std::string(r.target) + " " + r.now);
        log->clear();
        // The check reads the clock when it runs, so the reading has to be in place before run()
        // is called.
        clock_at = timecode::location(r.now, 25);
        // The fields are filled by position: the target comes before the clock id and the time of
        // computing after it. Two of them have the same type, so the compiler would not notice a
        // swap.
        tc_clock_check const check{logger, host.engine().get_framepulse("vitc"), timecode::location(r.target, 25), clock_id,
                                   timecode::location(r.computed_at, 25)};
        check.run();
        EXPECT_EQ(log->contains("Plexo response was given after timecode was passed."), r.late) << log->text();
    }
    // No clock is registered under this name, and the check has to report that in the log without
    // failing.
    tc_clock_check const gone{logger, host.engine().get_framepulse("nothing"), timecode::location(0, 25), clock_id,
                              timecode::location(0, 25)};
    gone.run();
    EXPECT_TRUE(log->contains("Clock disappeared!\n"));
    // The clock still answers, but its id differs from the one remembered, so its timecodes cannot
    // be compared with the target.
    tc_clock_check const other{logger, host.engine().get_framepulse("vitc"), timecode::location(0, 25),
                               schedule::timecode_clock_id(clock_id.value() + 1000), timecode::location(0, 25)};
    other.run();
    EXPECT_TRUE(log->contains("Clock changed ID!\n"));
}

// An offset needs three things together: the element's frame_accurate_prepare attribute, a clock
// named in the item's variable and a numeric prepare time. The test takes them away one at a time.
TEST_F(tc_fixture, frame_accurate_prepare_offset_moves_the_run_earlier) {
    under_lock([&](trevo::node root) {
        trevo::node const element = tu::get_entry(root, "/show/cue");
        schedule::item const i = make_item(root, "10:00:00:00");
        i.set_variable("frame_accurate_tc_source", "vitc");
        set(root, "frame_accurate_prepare_time", "1.5");
        EXPECT_FALSE(frame_accurate_prepare_offset(context(root), i)); // no frame_accurate_prepare
        element->set_attribute("frame_accurate_prepare", "yes");
        // The 1.5 is in seconds and the result is negative, so adding it to the run's time moves
        // it earlier.
        EXPECT_EQ(frame_accurate_prepare_offset(context(root), i), kerrow::timedelta::milliseconds(-1500));
        set(root, "frame_accurate_prepare_time", "soon");
        // A text that is no number gives no offset and leaves a line in the log; it does not
        // throw.
        EXPECT_FALSE(frame_accurate_prepare_offset(context(root), i));
        EXPECT_TRUE(log->contains("Invalid frame_accurate_prepare_time: soon\n"));
        set(root, "frame_accurate_prepare_time", "");
        EXPECT_FALSE(frame_accurate_prepare_offset(context(root), i));
        set(root, "frame_accurate_prepare_time", "1.5");
        i.set_variable("frame_accurate_tc_source", "");
        // The prepare time is valid again, so this result comes from the variable: an empty name
        // counts as no clock.
        EXPECT_FALSE(frame_accurate_prepare_offset(context(root), i));
    });
}
