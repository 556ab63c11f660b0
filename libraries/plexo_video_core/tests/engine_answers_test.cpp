/*
 * Checks the functions that read the engine's text answers: scene lists, owner markers, peer lists
 * and numeric status fields. Scene lines and owner markers must match in full, whereas peer and
 * status lookups search within the text. A text that does not match gives an empty result, except
 * for status fields, which throw.
 */
#include "plexo_video_core/engine_answers.hpp"

#include <gtest/gtest.h>

#include "plexo_engine/plexo_exception.hpp"

using namespace tollary::plugin::plexo_video_util;

namespace {

std::string const zero = "<00000000-0000-0000-0000000000000000>";

} // namespace

TEST(engine_answers, scene_info_keeps_only_unowned_scenes_with_one_reference) {
    std::string const answer = "#12, " + zero + ", #ref=1\n" +   // kept
                               "#13, " + zero + ", #ref=2\n" +   // two references
                               "#14, <00000000-0000-0000-0000000000000001>, #ref=1\n" +
                               "#015, " + zero + ", #ref=1\n" +  // leading zero
                               "#16, " + zero + ", #ref=1 \n" +  // blank after
                               " #17, " + zero + ", #ref=1\n" +  // blank before
                               "#, " + zero + ", #ref=1\n" +
                               "#18, " + zero + ", #ref=1";      // last line without LF
    // A line has to match from end to end, so a stray blank on either side or a missing number
    // drops that line alone and the others still count. The result keeps the order of the answer.
    EXPECT_EQ(parse_scene_info(answer), (std::vector<std::string>{"#12", "#18"}));
    EXPECT_TRUE(parse_scene_info("").empty());
    EXPECT_TRUE(parse_scene_info("ERROR no scenes").empty());
}

TEST(engine_answers, owner_markers) {
    struct row {
        std::string text;
        bool marker;
        std::string address;
        std::string port;
    };
    // The whole text must fit the pattern, with no blank or line feed after the port. A port of 0
    // or with a leading zero is refused, and so is an address with colons. Two blanks after
    // TOLLARY read as an empty address, but two blanks before the port do not match.
    for (auto const& r : std::vector<row>{
             {"USED BY TOLLARY 127.0.0.1 6100", true, "127.0.0.1", "6100"},
             {"USED BY TOLLARY  6100", true, "", "6100"},  // empty address
             {"USED BY TOLLARY 10.0.0.1 6100 ", false, "", ""},
             {"USED BY TOLLARY 10.0.0.1 6100\n", false, "", ""},
             {"USED BY TOLLARY 10.0.0.1 0", false, "", ""},
             {"USED BY TOLLARY 10.0.0.1 06100", false, "", ""},
             {"USED BY TOLLARY 10.0.0.1 ", false, "", ""},
             {"USED BY TOLLARY ::1 6100", false, "", ""},
             {" USED BY TOLLARY 10.0.0.1 6100", false, "", ""},
             {"USED BY TOLLARY 10.0.0.1  6100", false, "", ""},
             {"", false, "", ""},
         }) {
        SCOPED_TRACE(r.text);
        auto const m = parse_owner_marker(r.text);
        ASSERT_EQ(m.has_value(), r.marker);
        if (m) {
            EXPECT_EQ(m->address, r.address);
            EXPECT_EQ(m->port, r.port);
        }
    }
    EXPECT_EQ(owner_marker_text("127.0.0.1", 50123), "USED BY TOLLARY 127.0.0.1 50123");
}

TEST(engine_answers, peer_info_needs_address_and_port_on_one_line) {
    EXPECT_TRUE(peer_info_contains("10.0.0.1", "80", "peer 10.0.0.1:8080 connected"));  // 80 inside 8080
    EXPECT_TRUE(peer_info_contains("10.0.0.1", "6100", "a\n10.0.0.1 6100\nb"));
    // Address and port both occur in this text, but on different lines, so they do not describe
    // one peer.
    EXPECT_FALSE(peer_info_contains("10.0.0.1", "6100", "10.0.0.1 1\n10.0.0.2 6100"));
    EXPECT_FALSE(peer_info_contains("10.0.0.1", "6100", ""));
}

TEST(engine_answers, status_fields) {
    std::string const status = "markin 10\nmarkout +250\ncurrent_position -1\nempty \nword x1\nbig 99999999999999999999";
    // A leading plus sign is accepted, and -1 wraps to 2^32 - 1 = 4294967295 instead of failing.
    EXPECT_EQ(status_field(status, "markin"), 10u);
    EXPECT_EQ(status_field(status, "markout"), 250u);
    EXPECT_EQ(status_field(status, "current_position"), 4294967295u);  // the engine's unsigned reading
    EXPECT_EQ(status_field("x markin 7", "markin"), 7u);                // first occurrence, anywhere
    // A call that returns normally is recorded as a failure too, so a missing exception cannot
    // slip through.
    auto fails = [&](std::string const& name, std::string const& text) {
        try {
            status_field(status, name);
            ADD_FAILURE() << name;
        } catch (tollary::plexo_engine::plexo_exception const& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
    };
    fails("speed", " Missing field 'speed' in status returned by Plexo Engine is invalid");
    // Three present but unusable values: nothing after the blank, a letter before the digit, and a
    // number too large even for 64 bits.
    for (char const* name : {"empty", "word", "big"})
        fails(name, std::string("Value for field '") + name +
                        "' in status returned by Plexo Engine is invalid (not unsigned integer)");
}
