// The line layer without a device: blocks as the device transport hands
// them over, the passes they start, the tasks they post, the cap on bytes
// without a CR, and tasks that outlive the layer.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "device_transport/buffer_transports.hpp"
#include "pbus/pbus_session.hpp"
#include "pbus/pbus_transport.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace {

namespace tu = tollary::trevo::treeutil;
namespace dt = tollary::device_transport;
using tollary::plugin::pbus_session;
using tollary::plugin::pbus_transport;
using tollary::schedule::testing::plugin_test_host;

std::string const entry = "/scheduler/pbus";

struct layer_host {
    plugin_test_host host{"<entry><scheduler><log_level>100</log_level><handler name=\"pbus\" type=\"pbus\"/>"
                          "</scheduler></entry>"};
    std::unique_ptr<pbus_transport> layer;
    dt::shared_bytes_ptr replies = std::make_shared<dt::shared_bytes>();

    layer_host() {
        host.start();
        host.with_document([&](tollary::trevo::node const& root) {
            auto session = std::make_shared<pbus_session>(tu::get_entry(root, entry), host.engine(), 0, host.logger());
            layer = std::make_unique<pbus_transport>(host.logger(), session,
                                                     kerrow::weak_task_serializer(host.engine().get_task_serializer()),
                                                     host.engine().asio());
            layer->set_device_transport(std::make_shared<dt::to_buffer_transport>(replies, host.logger()));
            return 0;
        });
        host.clear_log();
    }
    // A block from the device, and the tasks it posts run.
    void receive(std::string const& bytes) {
        layer->write(bytes);
        host.settle();
    }
    std::size_t passes() { return host.log_count("TASK pbus - processing input\n"); }
    std::size_t responses() { return host.log_count("TASK pbus - sending response\n"); }
    std::string learned() { return host.text(entry + "/last_learned"); }
};

TEST(pbus_transport, two_lines_in_one_block_are_one_pass) {
    layer_host h;
    h.receive("L0000010A3\r\nR000001FFF\r\n");
    EXPECT_EQ(h.passes(), 1u);
    EXPECT_EQ(h.responses(), 2u);
    EXPECT_EQ(h.learned(), "/config/pbus/recalls/0A3");
    EXPECT_EQ(h.host.text(entry + "/last_recalled"), "/config/pbus/recalls/FFF");
    // The LF after the last CR went with the search that ended the pass.
    EXPECT_EQ(h.layer->buffered(), 0u);
    // No line is ever answered with bytes.
    EXPECT_EQ(h.replies->contents(), "");
    EXPECT_FALSE(h.host.log_contains("PBUS command")) << h.host.log();
}

// No pass starts before a line has ended.
TEST(pbus_transport, a_split_line_is_processed_once_after_its_end) {
    layer_host h;
    h.receive("L00000");
    EXPECT_EQ(h.passes(), 0u);
    EXPECT_EQ(h.responses(), 0u);
    EXPECT_EQ(h.learned(), "");
    h.receive("10A3\r");
    EXPECT_EQ(h.passes(), 1u);
    EXPECT_EQ(h.responses(), 1u);
    EXPECT_EQ(h.learned(), "/config/pbus/recalls/0A3");
}

// Empty lines are skipped: the commands behind them run in the same pass
// and empty lines get no response task.
TEST(pbus_transport, empty_lines_are_skipped_within_the_pass) {
    struct {
        std::string block, learned;
        std::size_t responses;
    } const cases[] = {
        {"\rL0000010A3\r", "/config/pbus/recalls/0A3", 1},
        {"\r\n\r\nL0000010A4\r\n", "/config/pbus/recalls/0A4", 1},
        {"L0000010A5\r\r\rR0000010A6\r", "/config/pbus/recalls/0A5", 2},
        {"\r\r\r", "", 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.block);
        layer_host h;
        h.receive(c.block);
        EXPECT_EQ(h.passes(), 1u);
        EXPECT_EQ(h.learned(), c.learned);
        EXPECT_EQ(h.responses(), c.responses);
        EXPECT_EQ(h.layer->buffered(), 0u);
    }
}

TEST(pbus_transport, every_line_gets_one_response_task) {
    layer_host h;
    // Refused, unaddressed and unknown lines are answered too.
    h.receive("L0000010a3\rL0000020A3\rX0000010A3\rT0000019\r");
    EXPECT_EQ(h.passes(), 1u);
    EXPECT_EQ(h.responses(), 4u);
    EXPECT_EQ(h.replies->contents(), "");
}

TEST(pbus_transport, bytes_without_cr_are_capped) {
    layer_host h;
    std::string const warning = "pbus: more than 4096 bytes arrived without a CR; the oldest bytes are dropped.\n";
    std::string const noise(3000, 'A');
    h.receive(noise);
    EXPECT_EQ(h.layer->buffered(), 3000u);
    h.receive(noise);
    h.receive(noise);
    EXPECT_EQ(h.layer->buffered(), pbus_transport::max_buffered);
    EXPECT_EQ(h.host.log_count(warning), 1u);
    // The 4096 bytes kept end as a line (mask AAAAAA lacks bit 0: silent).
    h.receive("\r");
    EXPECT_EQ(h.layer->buffered(), 0u);
    EXPECT_EQ(h.responses(), 1u);
    // After a line, the next overflow is said again, once.
    h.receive(std::string(5000, 'C'));
    h.receive(std::string(5000, 'C'));
    EXPECT_EQ(h.host.log_count(warning), 2u);
    // The newest bytes stay: the line ends with what came last.
    h.receive("L0000010A3\r");
    EXPECT_EQ(h.host.log_count("PBUS command [" + std::string(4085, 'C') + "L0000010A3] - invalid format."), 1u);
    EXPECT_EQ(h.host.log_count(warning), 2u);
}

// Learn lines of registers 000, 001, ...: `count` of them in one block.
std::string learn_lines(int count) {
    std::string block;
    for (int i = 0; i < count; ++i) {
        char reg[4];
        std::snprintf(reg, sizeof reg, "%03X", i);
        block += std::string("L000001") + reg + "\r";
    }
    return block;
}

// Many lines in one block, past the cap of bytes without a CR: each is
// processed, in order (the cap dropped the oldest lines of the block).
TEST(pbus_transport, a_burst_of_lines_is_processed_whole_and_in_order) {
    layer_host h;
    h.receive(learn_lines(2000));
    EXPECT_EQ(h.responses(), 2000u);
    EXPECT_EQ(h.learned(), "/config/pbus/recalls/7CF");
    EXPECT_EQ(h.layer->buffered(), 0u);
    EXPECT_FALSE(h.host.log_contains("the oldest")) << h.host.log();
}

// Whole lines waiting are bounded too: past max_waiting bytes of them the
// oldest go, with one warning; the newest are processed.
TEST(pbus_transport, lines_waiting_past_their_bound_drop_the_oldest) {
    layer_host h;
    std::string const line = "L" + std::string(3999, 'Z') + "\r";
    std::string block;
    for (int i = 0; i < 300; ++i) block += line;
    h.receive(block);
    std::size_t const kept = pbus_transport::max_waiting / line.size();
    EXPECT_EQ(h.responses(), kept);
    EXPECT_EQ(h.host.log_count("pbus: more than 1048576 bytes of lines wait to be processed; the oldest lines are "
                               "dropped.\n"),
              1u);
    EXPECT_EQ(h.layer->buffered(), 0u);
}

// The sizes of the line layer's pieces for one test: a line a piece.
struct line_pieces {
    kerrow::piece_sizes const saved = tollary::plugin::pbus_pieces;
    line_pieces() {
        tollary::plugin::pbus_pieces.steps_per_look = 1;
        tollary::plugin::pbus_pieces.piece_time = std::chrono::microseconds(0);
    }
    ~line_pieces() { tollary::plugin::pbus_pieces = saved; }
};

// Lines that arrive at once go a piece at a time, in order: the tree
// changed between two pieces is what the next line finds (the recalls
// location moved), and a layer that goes between two pieces leaves the
// rest unprocessed.
TEST(pbus_transport, lines_in_pieces_see_the_tree_as_it_is_at_their_piece) {
    for (bool const layer_goes : {false, true}) {
        SCOPED_TRACE(layer_goes);
        layer_host h;
        line_pieces sizes;
        std::vector<std::string> seen;
        tollary::plugin::pbus_pieces.between = [&] {
            seen.push_back(h.learned());
            if (seen.size() == 2)
                h.host.with_document([&](tollary::trevo::node const& root) {
                    tu::set_simple_text(tu::get_entry(root, entry + "/recalls"), "/moved");
                    return 0;
                });
            if (layer_goes && seen.size() == 3) h.layer.reset();
        };
        h.receive(learn_lines(5));
        if (layer_goes) {
            EXPECT_EQ(seen,
                      (std::vector<std::string>{"/config/pbus/recalls/000", "/config/pbus/recalls/001", "/moved/002"}));
            EXPECT_EQ(h.learned(), "/moved/002");
            // The answers of the lines before (they ran, and did nothing).
            EXPECT_EQ(h.responses(), 3u);
        } else {
            EXPECT_EQ(seen, (std::vector<std::string>{"/config/pbus/recalls/000", "/config/pbus/recalls/001",
                                                      "/moved/002", "/moved/003"}));
            EXPECT_EQ(h.learned(), "/moved/004");
            EXPECT_EQ(h.responses(), 5u);
            EXPECT_EQ(h.layer->buffered(), 0u);
        }
    }
}

// A piece that fails (the hook after it throws) is logged once; the lines
// after it are still processed, in order.
TEST(pbus_transport, a_failing_piece_leaves_the_next_lines_processed) {
    layer_host h;
    line_pieces sizes;
    int pieces = 0;
    tollary::plugin::pbus_pieces.between = [&] {
        if (++pieces == 2) throw std::runtime_error("piece failed");
    };
    h.receive(learn_lines(5));
    EXPECT_EQ(h.host.log_count("Exception in a piece of pbus - processing input in pieces: piece failed\n"), 1u)
        << h.host.log();
    EXPECT_EQ(h.learned(), "/config/pbus/recalls/004");
    EXPECT_EQ(h.responses(), 5u);
    EXPECT_EQ(h.layer->buffered(), 0u);
}

TEST(pbus_transport, tasks_queued_for_a_layer_that_went_do_nothing) {
    layer_host h;
    h.layer->write("L0000010A3\r");
    h.layer.reset();
    h.host.settle();
    EXPECT_EQ(h.learned(), "");
    EXPECT_EQ(h.passes(), 1u);  // it ran, and did nothing
    EXPECT_EQ(h.responses(), 0u);
}

TEST(pbus_transport, without_device_transport_answers_are_dropped) {
    layer_host h;
    h.host.with_document([&](tollary::trevo::node const& root) {
        auto session = std::make_shared<pbus_session>(tu::get_entry(root, entry), h.host.engine(), 0, h.host.logger());
        h.layer = std::make_unique<pbus_transport>(h.host.logger(), session,
                                                   kerrow::weak_task_serializer(h.host.engine().get_task_serializer()),
                                                   h.host.engine().asio());
        return 0;
    });
    EXPECT_FALSE(h.layer->has_device_transport());
    h.receive("L0000010A3\r");
    EXPECT_EQ(h.learned(), "/config/pbus/recalls/0A3");
    EXPECT_EQ(h.responses(), 1u);
}

TEST(pbus_transport, without_serializer_bytes_stay_buffered) {
    layer_host h;
    h.host.with_document([&](tollary::trevo::node const& root) {
        auto session = std::make_shared<pbus_session>(tu::get_entry(root, entry), h.host.engine(), 0, h.host.logger());
        h.layer = std::make_unique<pbus_transport>(h.host.logger(), session, kerrow::weak_task_serializer(),
                                                   h.host.engine().asio());
        return 0;
    });
    h.receive("L0000010A3\r");
    EXPECT_EQ(h.layer->buffered(), 11u);
    h.host.with_document([&](tollary::trevo::node const&) {
        h.layer->process_input();
        return 0;
    });
    EXPECT_EQ(h.learned(), "");
}

} // namespace
