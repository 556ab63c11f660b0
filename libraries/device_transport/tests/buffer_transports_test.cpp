/*
 * Checks the in-memory transports, which collect written bytes in a shared buffer instead of
 * sending them to a device. In the paired case, bytes written to the source half reach a receiver,
 * whose bracketed reply goes through the sink half into the buffer both halves share.
 */
#include <gtest/gtest.h>

#include "device_transport/buffer_transports.hpp"
#include "support.hpp"

namespace {

using namespace device_transport_test;

// Answers every write with "<" + bytes + ">" into the byte transport it is
// given, the way the framing layer answers frames.
class echo_receiver : public dt::transport {
public:
    echo_receiver() : transport(kerrow::logger_ptr()) {}
    void write(std::string const& bytes) override {
        ++calls;
        received += bytes;
        if (reply_to) reply_to->write("<" + bytes + ">");
    }
    void close() override {}

    int calls = 0;
    std::string received;
    dt::transport* reply_to = nullptr;
};

TEST(buffer_transports, to_buffer_appends_in_order_with_any_byte) {
    auto buffer = std::make_shared<dt::shared_bytes>();
    dt::to_buffer_transport t(buffer, kerrow::logger_ptr());
    t.write("");
    EXPECT_EQ(buffer->contents(), "");
    t.write(bytes({0x02, 0x00, 0x10}));
    // The explicit length keeps the leading null byte; built from the bare literal, the string
    // would be empty.
    t.write(std::string("\0x", 2));
    EXPECT_EQ(buffer->contents(), std::string("\x02\x00\x10\0x", 5));
    t.close();
    // A write after close still appends: five bytes become six, and take then hands them over and
    // leaves the buffer empty.
    t.write("y");
    EXPECT_EQ(buffer->take(), std::string("\x02\x00\x10\0xy", 6));
    EXPECT_EQ(buffer->contents(), "");
}

TEST(buffer_transports, simulated_pair_passes_bytes_on_and_collects_the_replies) {
    echo_receiver receiver;
    auto [sink, source] = dt::make_simulated_transport(receiver, kerrow::logger_ptr());
    // Set only now because the pair needs the receiver first.
    receiver.reply_to = sink.get();
    ASSERT_EQ(sink->buffer(), source->buffer());

    source->write(std::string("a\0b", 3));
    EXPECT_EQ(receiver.calls, 1);
    EXPECT_EQ(receiver.received, std::string("a\0b", 3));
    EXPECT_EQ(source->buffer()->contents(), std::string("<a\0b>", 5));

    // Closing both halves stops neither direction: "c" still arrives and adds three bytes to the
    // five.
    source->close();
    sink->close();
    source->write("c");
    EXPECT_EQ(receiver.calls, 2);
    EXPECT_EQ(source->buffer()->contents(), std::string("<a\0b><c>", 8));
}

} // namespace
