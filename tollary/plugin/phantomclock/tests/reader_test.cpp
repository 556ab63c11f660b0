// The timecode reader base in a real engine (through phantomclock without
// its clock thread): children run when samples pass their `begin`, with
// and without preparing ahead, the look-ahead boundary, changed and added
// children, shared logic, the adjustment and jumps of the stream.

#include <gtest/gtest.h>

#include <string>

#include "reader_fixture.hpp"

namespace tollary::plugin::testing {
namespace {

// Checks how children react to hand-fed timecode, judged by the `pre` and `run` counts that
// testplug elements carry as attributes. SetUp provides a host with default settings; a test that
// needs others calls `start` again, which discards that host together with its stream.
// `add_reader` registers the children and `sample` moves the stream, both running the engine until
// idle so that the counts are settled when read. The stream remembers where it was, so the order
// of samples matters: the first serves as the reference, and a begin runs when a later sample
// reaches it.
struct reader_tests : reader_fixture {};

TEST_F(reader_tests, settings_are_made_with_their_defaults) {
    add_reader(R"(<phantomclock name="r"><testplug name="a" begin="10:00:05:00"/></phantomclock>)");
    EXPECT_EQ(host->text("/scheduler/phantomclock/fps"), "25");
    EXPECT_EQ(host->text("/scheduler/phantomclock/adjustment"), "0.0");
    EXPECT_EQ(host->text("/scheduler/phantomclock/prepare"), "no");
    EXPECT_EQ(host->text("/scheduler/phantomclock/realtime_test"), "no");
    EXPECT_EQ(host->attribute("/scheduler/phantomclock", "timing"), "interval");
    EXPECT_NE(host->std_log().find("TC 10:00:05:00: /show/r/a\n"), std::string::npos) << host->std_log();
}

TEST_F(reader_tests, without_prepare_the_child_runs_at_the_first_sample_at_or_after_its_begin) {
    add_reader(R"(<phantomclock name="r"><testplug name="a" begin="10:00:05:00"/></phantomclock>)");
    sample("09:59:59:00"); // only the reference
    sample("10:00:00:00");
    EXPECT_EQ(count("/show/r/a", "pre"), 0) << "made ahead, but not scheduled";
    // One frame short of the begin at 25 fps, the closest sample that must not start the child.
    sample("10:00:04:24");
    EXPECT_EQ(count("/show/r/a", "run"), 0);
    host->run_for(1);
    double const t = host->now();
    // Two frames, or 80 ms, after the begin. The 1.5 ms tolerance below would expose a run time
    // moved back to make up for that lateness.
    sample("10:00:05:02");
    EXPECT_EQ(count("/show/r/a", "run"), 1);
    EXPECT_NEAR(at_of("/show/r/a", "last_run"), t, 0.0015) << "scheduled at the engine's current moment";
    sample("10:00:05:03");
    EXPECT_EQ(count("/show/r/a", "run"), 1) << "a passed begin runs once";
}

TEST_F(reader_tests, with_prepare_the_child_is_prepared_ahead_and_runs_at_its_exact_time) {
    start("<prepare>yes</prepare><adjustment>0.030</adjustment>");
    add_reader(R"(<phantomclock name="r"><testplug name="a" begin="10:00:05:00"/></phantomclock>)");
    sample("10:00:00:00");
    // The sample before this one is the reference. Five seconds on from this one is 10:00:05:01,
    // so the begin lies inside the look-ahead.
    sample("10:00:00:01");
    EXPECT_EQ(count("/show/r/a", "pre"), 1) << "prepared in its own queues at the look-ahead";
    EXPECT_EQ(count("/show/r/a", "run"), 0);
    // The engine clock moves 2 s while the timecode moves almost 5 s. The run time can therefore
    // match only if it is worked out from the final sample's moment, not projected from the moment
    // of preparing.
    host->run_for(2);
    double const t = host->now();
    sample("10:00:05:00");
    EXPECT_EQ(count("/show/r/a", "run"), 1);
    EXPECT_EQ(count("/show/r/a", "pre"), 1);
    EXPECT_NEAR(at_of("/show/r/a", "last_run"), t + 0.030, 0.0015) << "the sample's moment plus exact minus sample time";
}

TEST_F(reader_tests, the_look_ahead_ends_five_seconds_after_the_sample) {
    start("<prepare>yes</prepare>");
    add_reader(R"(<phantomclock name="r"><testplug name="in" begin="10:00:05:00"/>)"
               R"(<testplug name="out" begin="10:00:05:01"/></phantomclock>)");
    // Sets the reference one frame early, so that the sample under test, 10:00:00:00, is an
    // ordinary forward step.
    sample("09:59:59:24");
    sample("10:00:00:00");
    EXPECT_EQ(count("/show/r/in", "pre"), 1);
    EXPECT_EQ(count("/show/r/out", "pre"), 0);
    // One frame later the limit moves from 10:00:05:00 to 10:00:05:01 and takes in the second
    // child. The limit itself belongs to the look-ahead.
    sample("10:00:00:01");
    EXPECT_EQ(count("/show/r/out", "pre"), 1);
}

TEST_F(reader_tests, a_changed_begin_replaces_the_pending_entry) {
    trevo::node r = add_reader(R"(<phantomclock name="r"><testplug name="a" begin="10:00:02:00"/></phantomclock>)");
    host->with_document([&](trevo::node) {
        r->first_child()->set_attribute("begin", "10:00:03:00");
        return 0;
    });
    // The change must be handled before samples arrive, or they would still meet the old begin.
    host->run_until_idle();
    sample("10:00:01:00");
    // Ten frames past the old begin and still before the new one, so a leftover entry would show
    // up as a run.
    sample("10:00:02:10");
    EXPECT_EQ(count("/show/r/a", "run"), 0) << "the old begin is gone";
    sample("10:00:03:00");
    EXPECT_EQ(count("/show/r/a", "run"), 1);
}

TEST_F(reader_tests, an_inserted_child_is_registered) {
    add_reader(R"(<phantomclock name="r"><testplug name="a" begin="10:00:02:00"/></phantomclock>)");
    // The later insertion has the earlier begin, so the pending entries must follow timecode and
    // not the order of registration.
    host->insert("/show/r", R"(<testplug name="b" begin="10:00:01:00"/>)");
    host->run_until_idle();
    sample("10:00:00:00");
    sample("10:00:01:00");
    EXPECT_EQ(count("/show/r/b", "run"), 1);
    EXPECT_EQ(count("/show/r/a", "run"), 0);
}

// A missing `begin` and an empty one count alike. Checking `pre` also catches a child that was
// scheduled but did not get as far as its run.
TEST_F(reader_tests, children_without_begin_never_run) {
    add_reader(R"(<phantomclock name="r"><testplug name="a"/><testplug name="b" begin=""/></phantomclock>)");
    sample("00:00:00:01");
    sample("00:00:01:00");
    EXPECT_EQ(count("/show/r/a", "pre"), 0);
    EXPECT_EQ(count("/show/r/b", "pre"), 0);
}

TEST_F(reader_tests, logic_runs_for_each_child_with_its_path_in_the_variable_element) {
    add_reader(R"(<phantomclock name="r" logic="/logic/per_child">)"
               R"(<testplug name="a" begin="10:00:01:00"/><testplug name="b" begin="10:00:02:00"/></phantomclock>)");
    sample("10:00:00:00");
    sample("10:00:01:00");
    // Both children share this one logic element, so its count rises by one for each begin passed:
    // 1 here, 2 after the next sample.
    EXPECT_EQ(count("/logic/per_child/logic_run", "run"), 1);
    EXPECT_EQ(count("/show/r/a", "run"), 0) << "the logic runs instead of the child";
    sample("10:00:02:00");
    EXPECT_EQ(count("/logic/per_child/logic_run", "run"), 2);
}

TEST_F(reader_tests, missing_logic_is_reported_and_the_children_run_themselves) {
    add_reader(R"(<phantomclock name="r" logic="no/such"><testplug name="a" begin="10:00:01:00"/></phantomclock>)");
    // The report comes while the reader is being added, before any sample has been fed.
    EXPECT_NE(host->std_err().find("No logic at \"no/such\".\n"), std::string::npos) << host->std_err();
    sample("10:00:00:00");
    sample("10:00:01:00");
    EXPECT_EQ(count("/show/r/a", "run"), 1);
}

// The exact time is 10:00:00.430, between frames 10 (.400) and 11 (.440). Without rounding the key
// down, the sample of frame 10 would not reach it and the child would start a frame late.
TEST_F(reader_tests, an_adjustment_moves_the_key_to_the_frame_below) {
    start("<adjustment>0.030</adjustment>");
    add_reader(R"(<phantomclock name="r"><testplug name="a" begin="10:00:00:10"/></phantomclock>)");
    sample("10:00:00:00");
    sample("10:00:00:09");
    EXPECT_EQ(count("/show/r/a", "run"), 0);
    sample("10:00:00:10"); // 10:00:00.400 passes the key time 10:00:00.400 (exact .430)
    EXPECT_EQ(count("/show/r/a", "run"), 1);
    // Frames last 40 ms at 25 fps: 36000430 / 40 is 900010.75, and 900010 whole frames give
    // 36000400 ms.
    EXPECT_EQ(align_to_frame(kerrow::time::zero + kerrow::timedelta::milliseconds(36000430), 25).count(),
              (kerrow::timedelta::milliseconds(36000400)).count());
}

TEST_F(reader_tests, a_jump_back_by_an_hour_runs_children_again) {
    add_reader(R"(<phantomclock name="r"><testplug name="a" begin="10:00:01:00"/></phantomclock>)");
    sample("10:00:00:00");
    sample("10:00:01:00");
    EXPECT_EQ(count("/show/r/a", "run"), 1);
    sample("09:00:01:00"); // backwards: the new reference
    sample("09:00:01:01");
    // Walks through the hour in 4 s steps instead of one large jump. The last value of `s` is
    // 3598, which gives 09:59:58:00, so the sample after the loop is a plain step of 3 s across
    // the begin.
    for (int s = 2; s <= 60 * 60; s += 4) {
        char text[16];
        std::snprintf(text, sizeof text, "%02d:%02d:%02d:00", 9 + s / 3600, (s / 60) % 60, s % 60);
        sample(text);
    }
    sample("10:00:01:00");
    EXPECT_EQ(count("/show/r/a", "run"), 2);
}

// Midnight is not unwrapped into a 25th hour: 00:00:00:00 is smaller than 23:59:59:24 and becomes
// the new reference, from which the begin one second later is passed normally.
TEST_F(reader_tests, a_day_boundary_is_a_backward_step_and_the_new_day_runs_again) {
    add_reader(R"(<phantomclock name="r"><testplug name="a" begin="00:00:01:00"/></phantomclock>)");
    sample("23:59:59:00");
    sample("23:59:59:24");
    sample("00:00:00:00");
    EXPECT_NE(host->std_log().find("23:59:59:24--00:00:00:00: Backwards time delta."), std::string::npos) << host->std_log();
    sample("00:00:01:00");
    EXPECT_EQ(count("/show/r/a", "run"), 1);
}

TEST_F(reader_tests, test_children_feed_the_stream_in_document_order) {
    add_reader(R"(<phantomclock name="r"><test>10:00:00:00</test><testplug name="a" begin="10:00:00:05"/>)"
               R"(<test>10:00:00:04</test><test>10:00:00:05</test></phantomclock>)");
    // No call of `sample` is needed, because the `test` children move the stream while the reader
    // is being added. The first sets the reference, then the child is registered, and the last one
    // reaches its begin.
    EXPECT_EQ(count("/show/r/a", "run"), 1);
    EXPECT_NE(host->std_log().find("timecode_reader: [initial]--10:00:00:00: Forward time skip."), std::string::npos)
        << host->std_log();
}

// By the time the child is registered the stream already stands at its begin. Registration does
// not look back, so the child does not run.
TEST_F(reader_tests, a_test_child_before_the_begin_child_does_not_see_it) {
    add_reader(R"(<phantomclock name="r"><test>10:00:00:00</test><test>10:00:00:05</test>)"
               R"(<testplug name="a" begin="10:00:00:05"/></phantomclock>)");
    EXPECT_EQ(count("/show/r/a", "run"), 0);
}

TEST_F(reader_tests, an_element_with_only_test_children_gets_no_timeline) {
    // Without a child to run the element adds no timeline, yet its `test` sample still reaches the
    // stream shared by the handler's readers. That is why one sample is enough for the second
    // reader below.
    add_reader(R"(<phantomclock name="r"><test>10:00:00:00</test></phantomclock>)");
    EXPECT_EQ(reader().stream().lock()->timeline_count(), 0u);
    add_reader(R"(<phantomclock name="q"><testplug name="a" begin="10:00:01:00"/></phantomclock>)");
    EXPECT_EQ(reader().stream().lock()->timeline_count(), 1u);
    sample("10:00:01:00");
    EXPECT_EQ(count("/show/q/a", "run"), 1) << "the earlier test sample set the reference";
}

TEST_F(reader_tests, a_begin_with_five_fields_fails_the_pre_and_stops_the_registrations) {
    add_reader(R"(<phantomclock name="r"><testplug name="a" begin="10:00:00:05:01"/>)"
               R"(<testplug name="b" begin="10:00:01:00"/></phantomclock>)");
    // The message is accepted from either the engine log or standard error. The failure happens at
    // the first child, so the valid one after it is not registered and stays at zero runs.
    EXPECT_NE((host->log() + host->std_err()).find("Too long time code."), std::string::npos) << host->log();
    sample("10:00:00:00");
    sample("10:00:01:00");
    EXPECT_EQ(count("/show/r/b", "run"), 0);
}

TEST_F(reader_tests, begin_texts_with_letters_are_read_as_parse_time_code_reads_them) {
    // Letters count as digits of odd value: registered somewhere, never a crash.
    add_reader(R"(<phantomclock name="r"><testplug name="a" begin="ab:cd:ef:gh"/>)"
               R"(<testplug name="b" begin="10:00:01:00"/></phantomclock>)");
    // The log line quotes the begin as written and shows that the child was registered, not
    // refused. The second child then proves that registration went on after it.
    EXPECT_NE(host->std_log().find("TC ab:cd:ef:gh: /show/r/a\n"), std::string::npos) << host->std_log();
    sample("10:00:00:00");
    sample("10:00:01:00");
    EXPECT_EQ(count("/show/r/b", "run"), 1);
}

// `settings` is XML placed inside the handler element, and `fps` is the rate the reader must then
// report.
struct bad_setting_case {
    char const* settings;
    int fps;
};

TEST_F(reader_tests, bad_settings_fall_back) {
    // The valid 30 proves that the setting is read at all. Text, zero, a negative number and a
    // number with trailing characters each give the default of 25.
    std::vector<bad_setting_case> const cases = {
        {"<fps>30</fps>", 30}, {"<fps>abc</fps>", 25}, {"<fps>0</fps>", 25}, {"<fps>-5</fps>", 25}, {"<fps>24x</fps>", 25},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.settings);
        start(c.settings);
        EXPECT_EQ(reader().frames_per_second(), c.fps);
    }
    start("<adjustment>x</adjustment>");
    add_reader(R"(<phantomclock name="r"><testplug name="a" begin="10:00:01:00"/></phantomclock>)");
    // One frame before the begin. Together with the next sample it pins the key between
    // 10:00:00:24 and 10:00:01:00, as a zero adjustment requires.
    sample("10:00:00:24");
    EXPECT_EQ(count("/show/r/a", "run"), 0);
    sample("10:00:01:00");
    EXPECT_EQ(count("/show/r/a", "run"), 1) << "an unreadable adjustment is zero";
}

TEST_F(reader_tests, many_pending_children_at_the_full_frame_rate) {
    std::string xml = R"(<phantomclock name="r">)";
    for (int i = 0; i < 10000; ++i) {
        char begin[16];
        // 10,000 frames from 10:00:00:01: 400 s of children.
        int const frame = i + 1;
        // Frame 1 gives 10:00:00:01, and frame 10000 gives 400 s, hence 10:06:40:00.
        std::snprintf(begin, sizeof begin, "10:%02d:%02d:%02d", frame / 25 / 60, (frame / 25) % 60, frame % 25);
        xml += "<testplug name=\"c" + std::to_string(i) + "\" begin=\"" + begin + "\"/>";
    }
    xml += "</phantomclock>";
    add_reader(xml);
    // Feeds the samples in one visit to the document, all at the same engine moment. `sample`
    // would run the engine until idle after each, whereas here the work piles up and is run once
    // afterwards.
    host->with_document([&](trevo::node) {
        auto const stream = reader().stream().lock();
        schedule::moment const now = host->at(host->now());
        stream->add_sample(parse_time_code("10:00:00:00", 25), "10:00:00:00", now);
        // Sample `f` falls exactly on the begin of child `f - 1`, so one child comes due per
        // sample.
        for (int f = 1; f <= 10000; ++f)
            stream->add_sample(kerrow::time::zero + kerrow::timedelta::seconds(36000) + kerrow::timedelta::milliseconds(40 * f),
                               "frame", now);
        return 0;
    });
    host->run_until_idle();
    EXPECT_EQ(count("/show/r/c0", "run"), 1);
    EXPECT_EQ(count("/show/r/c5000", "run"), 1);
    EXPECT_EQ(count("/show/r/c9999", "run"), 1);
}

TEST_F(reader_tests, samples_after_the_handler_went_are_dropped) {
    add_reader(R"(<phantomclock name="r"><testplug name="a" begin="10:00:01:00"/></phantomclock>)");
    std::weak_ptr<active_timelines> stream = reader().stream();
    // Without this check an already empty pointer would let the last expectation pass for nothing.
    ASSERT_FALSE(stream.expired());
    host.reset();
    // Senders such as the clock thread hold only a weak pointer, so their lock fails from here on
    // and the sample is skipped. This works as long as nothing else keeps a strong reference.
    EXPECT_TRUE(stream.expired());
}

} // namespace
} // namespace tollary::plugin::testing
