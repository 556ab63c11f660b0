/*
 * Checks how time code text turns into a time or a number of seconds, and what a video element
 * answers from its own entries and the XML of its clip. The first tests call the conversion
 * functions directly. The element tests build a small document, put an element on one of its video
 * nodes and compare the getters; they rest on the same conversions, since marks are written as
 * time codes and read in seconds at the clip's frame rate.
 */
#include "element_library/video_element.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "test_support.hpp"

using namespace tollary::plugin;
using tollary::plugin::testing::test_document;
namespace timecode = tollary::timecode;

namespace {

double seconds(kerrow::time t) { return kerrow::as_nanoseconds(t) / 1e9; }

// Turns each "<" into an entity, so that the clip's markup becomes the text of the asset_xml entry
// and not child nodes of the test document. The clip text has no ampersand, so nothing else needs
// replacing.
std::string escape(std::string const& s) {
    std::string out;
    for (char c : s) out += c == '<' ? std::string("&lt;") : std::string(1, c);
    return out;
}

// A clip that starts at 2 and lasts 3 seconds, so its end is 5. The argument is the complete
// attribute, name and quotes included.
std::string clip_entry(std::string const& rate_attribute) {
    return escape(R"(<entry xmlns="http://www.w3.org/2005/Atom" xmlns:media="http://search.yahoo.com/mrss/">)"
                  R"(<media:group><media:content url="a" type="video/mp4" )" +
                  rate_attribute + R"( startTimecode="2" duration="3"/></media:group></entry>)");
}


} // namespace

// Fields are counted from the left, so "01:02:03" is 3600 + 120 + 3 = 3723 seconds and has no
// frames. A rate of 0 or -3 gives the result of 25. One frame at 30 is cut to 33333333 ns, and 15
// of them make 499999995 ns, hence 1.499999995 and not 1.5.
TEST(time_code, parse_time_code_is_positional_from_the_hours) {
    struct row {
        char const* text;
        int rate;
        double seconds;
    } const rows[] = {
        {"00:00:10:12", 25, 10.48}, {"01:02:03", 25, 3723}, {"00:00:00:00", 25, 0}, {"", 25, 0},
        {"00:00:01;15", 30, 1.499999995},   {"00:00:10:12", 0, 10.48}, {"00:00:10:12", -3, 10.48},
    };
    for (auto const& r : rows) EXPECT_NEAR(seconds(parse_time_code(r.text, r.rate)), r.seconds, 1e-9) << r.text;
}

// Four fields are the limit, and a colon at the end already opens a fifth, though it is empty.
TEST(time_code, too_many_fields_throw) {
    for (char const* text : {"00:00:00:00:01", "00:00:00:00:"}) {
        try {
            parse_time_code(text, 25);
            ADD_FAILURE() << text;
        } catch (std::runtime_error const& e) {
            EXPECT_STREQ(e.what(), "Too long time code.");
        }
    }
}

TEST(time_code, long_digit_runs_do_not_overflow) {
    // Wraps as the 32-bit field it is; the sanitizer build proves no
    // undefined behaviour.
    for (char const* text : {"99999999999999999999", "99999999999:99999999999:99999999999:99999999999"}) {
        // The returned value is left open: a wrapped number and this one range error both pass,
        // any other message fails.
        try {
            parse_time_code(text, 25);
        } catch (std::runtime_error const& e) {
            EXPECT_STREQ(e.what(), "Time code out of range.");
        }
    }
}

TEST(time_code, location_to_seconds) {
    timecode::location drop = timecode::make_location("00:00:10;12", 29.97);
    ASSERT_EQ(timecode::make_timecode(drop), "00:00:10;12");
    EXPECT_DOUBLE_EQ(location_to_seconds(drop, 29.97), 10.413);
    // 262 frames are ten seconds of 25 frames and 12 more: 262 / 25 = 10.48.
    EXPECT_DOUBLE_EQ(location_to_seconds(timecode::location(262, 25), 25), 10.48);
    // Text with a decimal point is read as seconds: 1.5 * 25 = 37.5 frames, the half frame is
    // dropped, and 37 / 25 = 1.48.
    EXPECT_DOUBLE_EQ(time_code_to_seconds("1.5", 25), 1.48); // 37 whole frames
    EXPECT_DOUBLE_EQ(time_code_to_seconds("00:01:00:05", 25), 60.2);
    EXPECT_THROW(time_code_to_seconds("nonsense", 25), timecode::make_location_bad_input);
    // A rate below 1 counts as 25.
    EXPECT_DOUBLE_EQ(location_to_seconds(timecode::location(262, 0), 0), 10.48);
    EXPECT_DOUBLE_EQ(time_code_to_seconds("00:00:10:12", 0.5), 10.48);
    // A rate that has no time code text is the timecode library's error.
    EXPECT_THROW(location_to_seconds(timecode::location(0, 1e12), 1e12), timecode::failed_conversion);
}

class video_element_test : public ::testing::Test {
protected:
    // The action map is empty and the last argument null; the getters tested here need neither.
    std::shared_ptr<video_element> video(test_document& d, std::string const& name) {
        return std::make_shared<video_element>(d.at("/" + name), std::make_shared<qor_action_command_map>(), "",
                                               nullptr);
    }
};

// v takes its times from the clip, w from its own start and end entries, and x has neither and
// answers with zeros and empty text.
TEST_F(video_element_test, answers_its_clip) {
    test_document d("<entry><video name='v' author='' passes='0'>"
                    "<entry name='asset_xml'>" + clip_entry("framerate=\"50\"") + "</entry>"
                    "<entry name='mark_in'>00:00:01:25</entry><entry name='mark_out'>4</entry></video>"
                    "<video name='w' author='Ann' passes='00'><entry name='start'>5</entry><entry name='end'>3</entry></video>"
                    "<video name='x' passes='1'/></entry>");
    auto v = video(d, "v");
    EXPECT_EQ(v->get_name(), "v");
    EXPECT_EQ(v->get_author(), "Unknown Author");
    // Only the exact text "0" means looping; "00" on w and "1" on x do not.
    EXPECT_TRUE(v->is_looping());
    EXPECT_EQ(v->get_frame_rate(), 50);
    EXPECT_TRUE(v->has_mark_in());
    // 25 frames at the clip's rate of 50 are half a second, so 00:00:01:25 is 1.5.
    EXPECT_DOUBLE_EQ(v->get_mark_in_seconds(), 1.5);
    EXPECT_DOUBLE_EQ(v->get_mark_out_seconds(), 4);
    EXPECT_DOUBLE_EQ(v->get_start_seconds(), 2);
    EXPECT_DOUBLE_EQ(v->get_end_seconds(), 5);
    EXPECT_DOUBLE_EQ(v->get_clip_duration(), 3);
    EXPECT_NE(v->get_asset_xml().find("media:content"), std::string::npos);
    // The document gives neither guid nor updated, so the element itself must have supplied them.
    EXPECT_FALSE(v->get_attribute("guid").empty());
    EXPECT_FALSE(v->get_attribute("updated").empty());
    v->set_description("d");
    EXPECT_EQ(v->get_attribute("description"), "d");

    auto w = video(d, "w");
    EXPECT_EQ(w->get_author(), "Ann");
    EXPECT_FALSE(w->is_looping());
    EXPECT_DOUBLE_EQ(w->get_start_seconds(), 5);
    EXPECT_DOUBLE_EQ(w->get_clip_duration(), 0); // start after end

    auto x = video(d, "x");
    EXPECT_FALSE(x->is_looping());
    EXPECT_FALSE(x->has_mark_in());
    EXPECT_FALSE(x->has_mark_out());
    EXPECT_EQ(x->get_asset_xml(), "");
    EXPECT_DOUBLE_EQ(x->get_start_seconds(), 0);
    EXPECT_DOUBLE_EQ(x->get_end_seconds(), 0);
}

// An entry whose frame rate holds no number (or is below 1) must not end
// the server with a division by zero: it counts as 25.
TEST_F(video_element_test, a_rate_below_one_counts_as_25) {
    for (char const* rate : {"x", "0", "0.5"}) {
        test_document d(std::string("<entry><video name='v'><entry name='asset_xml'>") +
                        clip_entry(std::string("framerate=\"") + rate + "\"") +
                        "</entry><entry name='mark_in'>00:00:01:05</entry><entry name='mark_out'>3</entry></video></entry>");
        auto v = video(d, "v");
        // Five frames at the substitute rate of 25 are 0.2 seconds.
        EXPECT_DOUBLE_EQ(v->get_mark_in_seconds(), 1.2) << rate;
        EXPECT_DOUBLE_EQ(v->get_mark_out_seconds(), 3) << rate;
        EXPECT_GE(v->get_start_seconds(), 0) << rate;
        EXPECT_GE(v->get_clip_duration(), 0) << rate;
    }
}
