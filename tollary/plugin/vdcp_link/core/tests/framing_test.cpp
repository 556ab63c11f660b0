/*
 * Feeds hand-made byte chunks to the VDCP framing layer under a hand-moved clock and checks the
 * reply bytes, the command calls, the log and what stays pending. A chunk goes in through feed(),
 * complete frames are queued for the engine's I/O context, and replies() gives the answers, so the
 * tests fetch replies before they look at the calls. The gap between chunks decides whether they
 * join: 90 ms still does, 101 ms drops what was pending. The last test posts straight to the I/O
 * thread to see that a throwing handler does not end it.
 */
#include <gtest/gtest.h>

#include <future>
#include <iostream>
#include <optional>
#include <stdexcept>

#include "support.hpp"
#include "tree_test_support.hpp"

namespace {

using namespace vdcp_test;

// STX, a byte count of 2 (CMD1 and CMD2, no data), then the checksum: 0x10 + 0x01 = 0x11, and
// 0x100 - 0x11 = 0xef.
std::string const good = bytes({0x02, 0x02, 0x10, 0x01, 0xef});

// `digits` is the first byte of the dropped run and `count` carries its unit, as in "2 bytes". The
// text must match the log to the letter.
std::string illegal_start(char const* digits, char const* count) {
    return std::string("Illegal start of vdcp command found: 0x") + digits + "; " + count +
           " skipped. Please make sure pin configuration on cable is correct.\n";
}

TEST(vdcp_checksum, sums_from_cmd1_to_the_end_index) {
    // The end index is exclusive: 4 stops before the checksum byte, which must not be part of its
    // own sum.
    EXPECT_EQ(vdcp::vdcp_checksum(good, 4), 0xef);
    EXPECT_EQ(vdcp::vdcp_checksum(bytes({0x02, 0x02, 0x10, 0x01})), 0xef);
    // 0x80 + 0x80 = 0x100 keeps only its low byte, so the checksum is 0 and not an overflow.
    EXPECT_EQ(vdcp::vdcp_checksum(bytes({0x02, 0x03, 0x80, 0x80, 0x00})), 0x00);
    EXPECT_EQ(vdcp::vdcp_checksum(bytes({0x02, 0x01, 0x01})), 0xff);
    // Summing starts at index 2, so an end of 2, or a string shorter than that, is an empty sum
    // and gives 0.
    EXPECT_EQ(vdcp::vdcp_checksum(good, 2), 0x00);
    EXPECT_EQ(vdcp::vdcp_checksum(bytes({0x02})), 0x00);
    EXPECT_EQ(vdcp::make_vdcp_frame(0x10, 0x01, ""), good);
}

struct framing_table : testing::Test, simulated_link {
    trevo_test::capture_stream err{std::cerr};
};

TEST_F(framing_table, one_chunk_gives_one_frame_and_its_reply) {
    feed(good);
    EXPECT_EQ(replies(), vdcp::ack_reply);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].cmd1, 0x10u);
    EXPECT_EQ(calls[0].data, "");
    EXPECT_EQ(calls[0].received, moment(clock->now()));
    EXPECT_EQ(framing->pending_input_size(), 0u);
    EXPECT_EQ(err.text(), "");
    EXPECT_TRUE(log.contains("===> The complete command received: 02 02 10 01 ef \n Values of command : \n"
                             " BC         = 02 \n CMD1       = 10 \n CMD2       = 01 \n"
                             " Checksum   = ef \n Correct CS = ef \n"));
    EXPECT_TRUE(log.contains("<=== The command response sent: 04 \n"));
}

TEST_F(framing_table, chunks_50_ms_apart_join_with_the_moment_of_the_first) {
    feed(good.substr(0, 2), 1000);
    moment const first(clock->now());
    feed(good.substr(2), 50);
    EXPECT_EQ(replies(), vdcp::ack_reply);
    ASSERT_EQ(calls.size(), 1u);
    // The moment belongs to the first byte of the frame, not to the chunk that completed it 50 ms
    // later.
    EXPECT_EQ(calls[0].received, first);
    EXPECT_FALSE(log.contains("Flushing"));
}

TEST_F(framing_table, chunks_150_ms_apart_flush_the_pending_bytes) {
    feed(good.substr(0, 2), 1000);
    feed(good.substr(2), 150);
    EXPECT_EQ(replies(), "");
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(log.level_of("Flushing vdcp input\n"), 100);
    // With 02 02 flushed, 10 01 ef has no STX: 10 and 01 are dropped as one run.
    EXPECT_EQ(log.level_of(illegal_start("10", "2 bytes")), 20);
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(framing->pending_input_size(), 1u); // the EF waits
}

TEST_F(framing_table, bad_checksum_answers_nak_and_rescans_after_the_stx) {
    feed(bytes({0x02, 0x02, 0x10, 0x01, 0x00}), 1000);
    EXPECT_EQ(replies(), vdcp::nak_checksum_error);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(log.level_of("Checksum test failed on command with CMD-1:10  CMD-2: 01 \n"), 20);
    // 02 10 01 00 now waits for a frame of BC 0x10.
    EXPECT_EQ(framing->pending_input_size(), 4u);
    // BC 0x10 asks for 16 + 3 = 19 bytes. Without the flush at 101 ms these five would be
    // swallowed as the body of that false frame.
    feed(good, 101);
    EXPECT_EQ(replies(), vdcp::ack_reply);
    EXPECT_TRUE(log.contains("Flushing vdcp input\n"));
}

TEST_F(framing_table, two_frames_in_one_chunk_share_one_moment) {
    feed(good + vdcp::make_vdcp_frame(0x20, 0x20, "ab"), 1000);
    EXPECT_EQ(replies(), vdcp::ack_reply + vdcp::make_vdcp_frame(0x80, 0x20, "ab"));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].data, "ab");
    EXPECT_EQ(calls[0].received, calls[1].received);
}

TEST_F(framing_table, short_byte_counts_get_no_reply) {
    // BC 0 makes a complete frame of three bytes, with 0 as the checksum of nothing. It is
    // consumed and logged with an empty reply.
    feed(bytes({0x02, 0x00, 0x00}), 1000);
    EXPECT_EQ(replies(), "");
    EXPECT_EQ(framing->pending_input_size(), 0u);
    EXPECT_TRUE(log.contains("<=== The command response sent: \n"));
    // BC 1 has a CMD1 but no CMD2; f0 is its valid checksum, so the silence is not due to a
    // checksum failure.
    feed(bytes({0x02, 0x01, 0x10, 0xf0}), 10);
    EXPECT_EQ(replies(), "");
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(framing->pending_input_size(), 0u);
}

TEST_F(framing_table, byte_count_ff_waits_for_258_bytes) {
    // 253 data bytes and two command bytes make BC 255, the largest one byte holds; STX, BC and
    // checksum bring the frame to 258.
    std::string const data(253, 'x');
    std::string const frame = vdcp::make_vdcp_frame(0x20, 0x20, data);
    ASSERT_EQ(frame.size(), 258u);
    feed(frame.substr(0, 200), 1000);
    // The two gaps of 90 ms add up to 180, yet nothing is flushed: the gap counts from the
    // previous chunk, not from the start of the frame.
    feed(frame.substr(200, 57), 90);
    EXPECT_EQ(replies(), "");
    EXPECT_EQ(framing->pending_input_size(), 257u);
    feed(frame.substr(257), 90);
    EXPECT_EQ(replies(), vdcp::make_vdcp_frame(0x80, 0x20, data));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].data, data);
}

TEST_F(framing_table, stray_bytes_are_dropped_with_one_line_for_the_run) {
    feed(bytes({0x80, 0xff}) + good, 1000);
    EXPECT_EQ(replies(), vdcp::ack_reply);
    EXPECT_EQ(log.level_of(illegal_start("80", "2 bytes")), 20);
    feed(bytes({0x80}), 10); // a single byte waits
    EXPECT_EQ(log.count("Illegal start"), 1u);
    EXPECT_EQ(framing->pending_input_size(), 1u);
    EXPECT_EQ(err.text(), "");
}

// A line full of garbage (or of broken frames) gives a line a second, each
// counting what came since the last, and the frames between still answer.
TEST_F(framing_table, floods_of_garbage_and_bad_frames_log_once_a_second) {
    // The 24 chunks after the first take 480 ms, so they stay within the second that follows the
    // first report.
    for (int i = 0; i < 25; ++i) feed(std::string(4000, 'A'), 20);
    feed(good, 20);
    EXPECT_EQ(replies(), vdcp::ack_reply);
    EXPECT_EQ(log.count("Illegal start"), 1u);
    EXPECT_EQ(log.level_of(illegal_start("41", "3999 bytes")), 20); // the last byte of a chunk waits
    feed("AAA" + good, 1000);
    EXPECT_EQ(replies(), vdcp::ack_reply);
    // 100000 bytes of garbage less the 3999 reported leave 96001, and the three new ones make
    // 96004.
    EXPECT_EQ(log.level_of(illegal_start("41", "96004 bytes")), 20) << log.text();

    // The data byte makes BC 3, so no second 02 follows the STX. The rescan after the bad checksum
    // then finds no false frame that could swallow the good one behind it.
    std::string bad = vdcp::make_vdcp_frame(0x10, 0x01, "A");
    bad.back() = static_cast<char>(bad.back() ^ 0xff);
    for (int i = 0; i < 100; ++i) feed(bad + good, 5);
    EXPECT_EQ(replies().size(), 300u) << "a NAK and an ACK for each pair";
    std::string const line = "Checksum test failed on command with CMD-1:10  CMD-2: 01 ";
    EXPECT_EQ(log.count(line), 1u);
    feed(bad, 1000);
    (void)replies();
    // The first of the 100 bad frames was logged at once; the other 99 are counted in the line of
    // the next one, a second later.
    EXPECT_EQ(log.level_of(line + "(99 more since the last report)\n"), 20) << log.text();
    EXPECT_EQ(err.text(), "");
}

TEST_F(framing_table, unknown_commands_answer_nak_undefined_and_the_low_nibble_is_ignored) {
    // 1f 01 finds the command registered as 10 01, while CMD2 must match in full: 10 02 is
    // unknown.
    feed(vdcp::make_vdcp_frame(0x1f, 0x01, "") + vdcp::make_vdcp_frame(0x10, 0x02, ""), 1000);
    EXPECT_EQ(replies(), vdcp::ack_reply + vdcp::nak_undefined_command);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(log.level_of("No VDCP command [CMD1=10 , CMD2=02 ].  Returning NAK with the \"UNDEFINED ERROR\". \n"),
              50);
}

TEST_F(framing_table, a_frame_of_the_wrong_length_is_not_answered) {
    std::optional<std::string> reply;
    framing->handle_frame(bytes({0x02, 0x05, 0x10, 0x01, 0xea}), moment(), [&](std::string r) { reply = r; });
    // The callback must still be called, with an empty string: an optional left unset would not
    // equal "".
    EXPECT_EQ(reply, "");
    EXPECT_EQ(log.level_of("Command BC invalid. BC=5, but length is 5.\n"), 20);
    EXPECT_TRUE(calls.empty());
}

TEST_F(framing_table, frames_queued_at_destruction_are_dropped) {
    feed(good + good, 1000);
    framing.reset();
    engine_io.restart();
    // Both queued handlers still run after the layer is gone, so they must notice that and touch
    // neither the session nor the transport.
    EXPECT_EQ(engine_io.poll(), 2u);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(sink->buffer()->contents(), "");
}

TEST_F(framing_table, close_ends_the_io_thread_and_closes_the_byte_transport) {
    framing->close();
    // A second close must do no harm.
    framing->close();
    feed(good, 1000);
    engine_io.restart();
    engine_io.poll();
    EXPECT_EQ(calls.size(), 1u); // the simulated pair has no device to stop
}

} // namespace

namespace {

using namespace vdcp_test;

TEST(vdcp_io_thread, an_exception_is_thrown_again_on_the_engine_strand_and_the_line_goes_on) {
    simulated_link link;
    boost::asio::post(link.framing->io_context(), [] { throw std::runtime_error("handler failed"); });
    // Wait until the I/O thread has run past it.
    std::promise<void> passed;
    // One thread runs this context in posting order, so once this handler has run, the exception
    // before it has been caught and handed to the engine.
    boost::asio::post(link.framing->io_context(), [&] { passed.set_value(); });
    passed.get_future().wait();
    EXPECT_THROW(
        {
            try {
                link.engine_io.poll();
            } catch (std::runtime_error const& e) {
                // EXPECT_THROW checks only the type, so the text is compared here and the
                // exception thrown on.
                EXPECT_STREQ(e.what(), "handler failed");
                throw;
            }
        },
        std::runtime_error);
    link.feed(bytes({0x02, 0x02, 0x10, 0x01, 0xef}), 1000);
    EXPECT_EQ(link.replies(), vdcp::ack_reply);
}

} // namespace
