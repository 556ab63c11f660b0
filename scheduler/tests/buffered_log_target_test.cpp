/*
 * Drives buffered_log_target between a test thread that queues messages and a writer thread that
 * passes them to an inner target. The gated_target stands at the inner end: it can hold the writer
 * in the middle of a write, so the tests can check queue counts that would otherwise change under
 * them. The fixture joins the two and starts the writer only on request, which lets a test fill
 * the queue first. Messages labelled "fill" are counted instead of stored, so the message lists
 * hold just the ones a test cares about.
 */
#include "scheduler/buffered_log_target.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <stdexcept>
#include <thread>

#include "scheduler/logging.hpp"

namespace {

using kerrow::buffered_log_target;
using kerrow::log_message;

// The fixed default stamp lets a test tell its own stamp apart, and level 50 differs from the
// truncation notice's 15.
log_message make_message(std::string text, std::string labels = "x", bool flush = false,
                         kerrow::time stamp = kerrow::time::from_seconds(1700000000)) {
    log_message m;
    m.timestamp = stamp;
    m.labels = std::move(labels);
    m.text = std::move(text);
    m.level = 50;
    m.flush = flush;
    return m;
}

// An inner target that can hold the writer inside write_message. Messages
// labelled "fill" are only counted.
class gated_target : public kerrow::log_message_stream_base {
public:
    void write_message(log_message const& m) override {
        std::unique_lock lock(mutex_);
        // Counted before the gate, so wait_entered can report a write that is still being held. A
        // write that goes on to throw is counted too.
        ++entered_;
        changed_.notify_all();
        // Waiting releases mutex_, which is what allows set_open and the other methods to run
        // while the writer is held here.
        changed_.wait(lock, [&] { return open_; });
        if (throw_next_) {
            // Cleared before the throw, so exactly one write fails. That message is neither stored
            // nor counted as fill.
            throw_next_ = false;
            throw std::runtime_error("disk on fire");
        }
        if (m.labels == "fill")
            ++fill_count_;
        else
            messages_.push_back(m);
        changed_.notify_all();
    }
    void set_open(bool open) {
        std::lock_guard lock(mutex_);
        open_ = open;
        changed_.notify_all();
    }
    void throw_on_next() {
        std::lock_guard lock(mutex_);
        throw_next_ = true;
    }
    void wait_entered(std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_ >= n; });
    }
    // Counts stored messages alone; "fill" messages never satisfy this wait.
    void wait_messages(std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return messages_.size() >= n; });
    }
    std::vector<log_message> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::size_t fill_count() {
        std::lock_guard lock(mutex_);
        return fill_count_;
    }

private:
    std::mutex mutex_;
    // Shared by waiters with different conditions (gate open, writes entered, messages stored),
    // hence notify_all at each change.
    std::condition_variable changed_;
    bool open_ = true;
    bool throw_next_ = false;
    std::size_t entered_ = 0;
    std::size_t fill_count_ = 0;
    std::vector<log_message> messages_;
};

class buffered_target : public testing::Test {
protected:
    buffered_target()
        : inner(std::make_shared<gated_target>()),
          target(std::make_shared<buffered_log_target>(inner, nullptr, [this](auto const& tones) {
              // The tests call check_writer on their own thread and read alarms after it returns,
              // without taking this lock.
              std::lock_guard lock(alarm_mutex);
              alarms.push_back(tones);
          })) {}
    // The order matters: interrupt tells the writer loop to end, and opening the gate frees a
    // writer held inside the inner target. Without the second step join could block forever, and
    // destroying a thread that is still joinable would end the process.
    ~buffered_target() override {
        target->interrupt();
        inner->set_open(true);
        if (writer.joinable()) writer.join();
    }
    void start_writer() {
        writer = std::thread([this] { target->write_queued_messages(); });
    }
    // Queues exactly the most the target takes without dropping.
    void fill_to_limit() {
        // The loop runs to i == queue_limit, so it queues 0x40000 + 1 = 262145 messages. A message
        // is still taken when exactly queue_limit are waiting; dropping starts above that.
        for (std::size_t i = 0; i <= buffered_log_target::queue_limit; ++i) target->write_message(make_message("m\n", "fill"));
        // A failed ASSERT leaves this helper only; the calling test goes on.
        ASSERT_EQ(target->queued(), buffered_log_target::queue_limit + 1);
        ASSERT_FALSE(target->truncated());
    }

    std::shared_ptr<gated_target> inner;
    std::shared_ptr<buffered_log_target> target;
    std::thread writer;
    std::mutex alarm_mutex;
    std::vector<std::vector<buffered_log_target::tone>> alarms;
};

TEST(truncation_notice, text_is_the_notice_and_a_rule_of_26_hyphens) {
    std::string rule;
    // Hyphens are joined by single spaces: 26 hyphens and 25 spaces make a rule of 51 characters.
    for (int i = 0; i < 26; ++i) rule += i ? " -" : "-";
    EXPECT_EQ(std::string(buffered_log_target::truncation_notice),
              "Log buffers exceeded.  Log truncated.\n" + rule + "\n");
    EXPECT_EQ(buffered_log_target::queue_limit, 0x40000u);
}

TEST_F(buffered_target, overflow_drops_then_queues_notice_before_the_next_message_that_fits) {
    fill_to_limit();
    target->write_message(make_message("dropped\n"));
    EXPECT_TRUE(target->truncated());
    EXPECT_EQ(target->queued(), buffered_log_target::queue_limit + 1);

    // Let the writer take one message and hold it there.
    inner->set_open(false);
    start_writer();
    // The writer takes a message off the queue before it hands it on, so once it has entered the
    // inner target the count is down by one and stays there while the gate is shut.
    inner->wait_entered(1);
    EXPECT_EQ(target->queued(), buffered_log_target::queue_limit);

    kerrow::time const stamp = kerrow::time::from_seconds(1800000000);
    target->write_message(make_message("after\n", "x", false, stamp));
    EXPECT_FALSE(target->truncated());
    // queue_limit were waiting, so the message fits; the notice goes in ahead of it without being
    // held to the limit itself, which adds two.
    EXPECT_EQ(target->queued(), buffered_log_target::queue_limit + 2);

    inner->set_open(true);
    while (target->queued() > 0) std::this_thread::yield(); // below the limit again
    // An empty queue does not mean the last message has been written, as the writer may still hold
    // it. The flush makes this call wait for that, so the counts below are final.
    target->write_message(make_message("last\n", "x", true));
    EXPECT_EQ(inner->fill_count(), buffered_log_target::queue_limit + 1);
    auto got = inner->messages();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].text, buffered_log_target::truncation_notice);
    EXPECT_EQ(got[0].level, 15);
    // The notice carries the time of the message it precedes, not that of the dropped one.
    EXPECT_EQ(got[0].timestamp, stamp);
    EXPECT_EQ(got[0].labels, "");
    EXPECT_FALSE(got[0].flag);
    EXPECT_FALSE(got[0].flush);
    EXPECT_EQ(got[1].text, "after\n");
    EXPECT_EQ(got[2].text, "last\n");
    EXPECT_FALSE(got[2].flush); // the writer clears it
}

// A batch (the console's lines of a piece) is kept or dropped message by
// message as single messages are, the notice before the first that fits;
// one with a flag to flush returns once all of it is written.
TEST_F(buffered_target, a_batch_is_kept_or_dropped_as_its_messages_one_by_one) {
    fill_to_limit();
    target->write_messages({make_message("dropped 1\n"), make_message("dropped 2\n")});
    EXPECT_TRUE(target->truncated());
    EXPECT_EQ(target->queued(), buffered_log_target::queue_limit + 1);

    start_writer();
    while (target->queued() > 0) std::this_thread::yield();
    target->write_messages({make_message("kept 1\n"), make_message("kept 2\n", "x", true)});
    EXPECT_FALSE(target->truncated());
    auto got = inner->messages();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].text, buffered_log_target::truncation_notice);
    EXPECT_EQ(got[1].text, "kept 1\n");
    EXPECT_EQ(got[2].text, "kept 2\n");
    EXPECT_FALSE(got[2].flush);
    EXPECT_EQ(inner->fill_count(), buffered_log_target::queue_limit + 1);
}

TEST_F(buffered_target, flush_returns_once_the_message_is_written) {
    start_writer();
    for (int round = 0; round < 50; ++round) {
        target->write_message(make_message("plain\n"));
        target->write_message(make_message("flushed\n", "x", true));
        auto got = inner->messages();
        // Round 0 expects 2 messages, round 49 expects 100. A flush that returned too early would
        // show up as a missing last message.
        ASSERT_EQ(got.size(), 2u * (round + 1));
        EXPECT_EQ(got.back().text, "flushed\n");
        EXPECT_FALSE(got.back().flush);
    }
}

TEST_F(buffered_target, dropped_flush_message_still_waits_for_the_queue_to_empty) {
    fill_to_limit();
    std::atomic<bool> returned{false};
    std::thread flusher([&] {
        target->write_message(make_message("dropped flush\n", "x", true));
        returned = true;
    });
    // Gives the flusher time to offer its message while the queue is full; once the writer made
    // room, the message would be kept instead of dropped.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load()); // nobody is writing yet
    start_writer();
    flusher.join();
    EXPECT_EQ(target->queued(), 0u);
    EXPECT_EQ(inner->fill_count(), buffered_log_target::queue_limit + 1);
    EXPECT_TRUE(inner->messages().empty());
}

TEST_F(buffered_target, check_writer_flushes_an_idle_inner_target) {
    // No writer thread runs in this test, so the marker has to come from check_writer itself, past
    // the queue.
    target->check_writer();
    auto got = inner->messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].timestamp, kerrow::time::zero);
    EXPECT_EQ(got[0].labels, "");
    EXPECT_EQ(got[0].text, "");
    EXPECT_EQ(got[0].level, 0);
    EXPECT_TRUE(got[0].flush);
    EXPECT_TRUE(alarms.empty());
}

TEST_F(buffered_target, check_writer_sounds_the_alarm_while_messages_wait) {
    target->write_message(make_message("waiting\n"));
    target->check_writer();
    EXPECT_TRUE(inner->messages().empty());
    ASSERT_EQ(alarms.size(), 1u);
    std::vector<unsigned> frequencies;
    for (auto const& t : alarms[0]) {
        frequencies.push_back(t.frequency_hz);
        EXPECT_EQ(t.duration_ms, 60u);
    }
    // Nine tones of 60 ms, compared in playing order.
    EXPECT_EQ(frequencies, (std::vector<unsigned>{659, 622, 659, 622, 659, 494, 587, 523, 440}));
}

TEST_F(buffered_target, a_throwing_inner_target_does_not_end_the_writer) {
    // Set before the writer starts, so the failure is sure to hit "lost". The flush on "kept" then
    // returns only if the writer survived it.
    inner->throw_on_next();
    start_writer();
    target->write_message(make_message("lost\n"));
    target->write_message(make_message("kept\n", "x", true));
    auto got = inner->messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "kept\n");
}

TEST(make_buffered_log_target, logger_flush_and_watchdog_reach_the_inner_target) {
    auto inner = std::make_shared<gated_target>();
    // A short time-out so the idle writer is reported soon.
    auto dog = std::make_shared<kerrow::watchdog_impl>(kerrow::timedelta::milliseconds(20),
                                                       kerrow::timedelta::milliseconds(5));
    auto logger = std::make_shared<kerrow::line_logger>(std::string(), 50);
    logger->set_log_target(tollary::make_buffered_log_target(inner, dog));
    logger->stream(50) << "through the writer\n";
    logger->flush();
    auto got = inner->messages();
    // A lower bound, because the watchdog may already have added markers by now.
    ASSERT_GE(got.size(), 1u);
    EXPECT_EQ(got[0].text, "through the writer\n");
    // The idle writer makes the watchdog send a flush marker straight through.
    inner->wait_messages(3);
    bool marker = false;
    // The writer clears the flush flag on queued messages, so an empty text with the flag still
    // set shows a marker that did not pass through the queue.
    for (auto const& m : inner->messages()) marker = marker || (m.flush && m.text.empty());
    EXPECT_TRUE(marker);
    dog->stop();
    logger->set_log_target(nullptr);
}

} // namespace
