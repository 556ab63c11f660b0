// ID lists: pages of ten, change detection by comparing snapshots, fixed
// and variable-length IDs.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "session_support.hpp"

namespace {

using namespace vdcp_test;
namespace bits = vdcp::status_bits;

// 25 probes whose attribute `vid` is the VDCP ID: I00 .. I24.
std::string many_ids(int n, std::string const& prefix = "I") {
    std::string out;
    for (int i = 0; i < n; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "%02d", i);
        out += "<varprobe name=\"e" + std::string(id) + "\" vid=\"" + prefix + id + "\"/>";
    }
    return out;
}

struct id_lists : testing::Test, session_host {
    explicit id_lists(std::string const& elements = many_ids(22))
        : session_host(session_document("<element_id_attribute><id>vid</id></element_id_attribute>", "",
                                        elements)) {}
    // A page reply: count and IDs.
    static std::pair<int, std::vector<std::string>> page(std::string const& reply, bool variable = false) {
        std::string const data = reply.substr(4, reply.size() - 5);
        int const count = static_cast<unsigned char>(data[0]) * 256 + static_cast<unsigned char>(data[1]);
        std::vector<std::string> ids;
        for (std::size_t at = 2; at < data.size();) {
            if (variable) {
                std::size_t const n = static_cast<unsigned char>(data[at]);
                ids.push_back(data.substr(at + 1, n));
                at += 1 + n;
            } else {
                std::string id = data.substr(at, 8);
                while (!id.empty() && id.back() == ' ') id.pop_back();
                ids.push_back(id);
                at += 8;
            }
        }
        return {count, ids};
    }
    void set_vid(std::string const& element, std::string const& vid) {
        host.with_document([&](tollary::trevo::node const& root) {
            tu::get_entry(root, "/s/p/elements/" + element)->set_attribute("vid", vid);
            return 0;
        });
    }
};

// The three probes of the document have no `vid` and are left out.
TEST_F(id_lists, twenty_five_ids_in_pages_counting_15_5_0) {
    host.insert("/s/p/elements", "<varprobe name=\"x1\" vid=\"I22\"/>");
    host.insert("/s/p/elements", "<varprobe name=\"x2\" vid=\"I23\"/>");
    host.insert("/s/p/elements", "<varprobe name=\"x3\" vid=\"I24\"/>");
    auto const first = page(send(0x30, 0x11));
    EXPECT_EQ(first.first, 15);
    ASSERT_EQ(first.second.size(), 10u);
    EXPECT_EQ(first.second[0], "I00");
    auto const second = page(send(0x30, 0x02));
    EXPECT_EQ(second.first, 5);
    EXPECT_EQ(second.second.size(), 10u);
    auto const third = page(send(0x30, 0x02));
    EXPECT_EQ(third.first, 0);
    ASSERT_EQ(third.second.size(), 5u);
    EXPECT_EQ(third.second[4], "I24");
    auto const after = page(send(0x30, 0x02));
    EXPECT_EQ(after.first, 0);
    EXPECT_TRUE(after.second.empty());
}

TEST_F(id_lists, the_first_detection_finds_every_id_added) {
    EXPECT_EQ(send(0x30, 0x05, bytes({0x02})), vdcp::make_vdcp_frame(0x30, 0x85, bytes({0x02, 0x02})));
    auto const a = page(send(0x30, 0x18));
    EXPECT_EQ(a.first, 12);
    EXPECT_EQ(a.second.size(), 10u);
    EXPECT_TRUE(word() & bits::ids_added);
    auto const b = page(send(0x30, 0x02));
    EXPECT_EQ(b.first, 2);
    EXPECT_EQ(b.second.size(), 10u);
    auto const c = page(send(0x30, 0x02));
    EXPECT_EQ(c.first, 0);
    EXPECT_EQ(c.second.size(), 2u);
    EXPECT_FALSE(word() & bits::ids_added);
    // Nothing new: an empty added list ends at once.
    auto const d = page(send(0x30, 0x18));
    EXPECT_EQ(d.first, 0);
    EXPECT_TRUE(d.second.empty());
}

TEST_F(id_lists, reordering_is_no_change_and_renaming_is_a_deletion_and_an_addition) {
    send(0x30, 0x11);
    host.clear_log();
    host.with_document([&](tollary::trevo::node const& root) {
        auto a = tu::get_entry(root, "/s/p/elements/e00"), b = tu::get_entry(root, "/s/p/elements/e01");
        a->set_attribute("vid", "I01");
        b->set_attribute("vid", "I00");
        return 0;
    });
    EXPECT_TRUE(detect());
    EXPECT_EQ(word() & (bits::ids_added | bits::ids_deleted), 0u);
    set_vid("e05", "R05");
    EXPECT_EQ(send(0x30, 0x05, bytes({0x02})), vdcp::make_vdcp_frame(0x30, 0x85, bytes({0x02, 0x06})));
    EXPECT_EQ(page(send(0x30, 0x18)).second, std::vector<std::string>{"R05"});
    EXPECT_EQ(page(send(0x30, 0x19)).second, std::vector<std::string>{"I05"});
    EXPECT_EQ(word() & (bits::ids_added | bits::ids_deleted), 0u);
}

TEST_F(id_lists, a_nine_byte_id_is_only_in_the_variable_form) {
    set_vid("e03", "NINEBYTES");
    auto const fixed = page(send(0x30, 0x11));
    EXPECT_EQ(fixed.first + fixed.second.size(), 21u);
    auto const variable = page(send(0xb0, 0x11), true);
    EXPECT_EQ(variable.first + variable.second.size(), 22u);
    EXPECT_EQ(variable.second[3], "NINEBYTES");
}

struct long_ids : id_lists {
    long_ids() : id_lists(many_ids(12, std::string(60, 'L'))) {}
};

TEST_F(long_ids, long_variable_length_ids_are_paged_within_a_frame) {
    std::size_t total = 0;
    int pages = 0;
    std::string reply = send(0xb0, 0x11);
    for (;;) {
        ASSERT_LE(reply.size(), vdcp::max_frame_size);
        EXPECT_EQ(static_cast<unsigned char>(reply[1]) + 3u, reply.size());
        auto const p = page(reply, true);
        for (auto const& id : p.second) EXPECT_EQ(id.size(), 62u);
        total += p.second.size();
        ++pages;
        if (p.first == 0 || pages > 10) break;
        EXPECT_EQ(p.first + total, 12u);
        reply = send(0xb0, 0x02);
    }
    EXPECT_EQ(total, 12u);
    EXPECT_EQ(pages, 4);
}

// -- readings in pieces ---------------------------------------------------------------

// 300 IDs: the reading takes several pieces (a piece looks at 64 nodes at
// least); between the first two, another thread changes the tree when a
// test asks.
struct id_reading_in_pieces : id_lists {
    id_reading_in_pieces() : id_lists(many_ids(300)) {
        vdcp::vdcp_session::id_reading_pace pace;
        pace.piece = std::chrono::microseconds(0);
        pace.between_pieces = [this] {
            if (++pieces != 1 || !change) return;
            // Would wait for ever if the engine thread held the lock here.
            std::thread([this] {
                host.with_document([this](tollary::trevo::node const& root) {
                    change(root);
                    return 0;
                });
            }).join();
        };
        session->set_id_reading_pace(pace);
    }
    // Every page of a list, the first reply's and NEXT's.
    std::vector<std::string> all_pages(std::string first) {
        std::vector<std::string> ids;
        for (int n = 0; n < 100; ++n) {
            auto const p = page(first);
            ids.insert(ids.end(), p.second.begin(), p.second.end());
            if (p.first == 0) break;
            first = send(0x30, 0x02);
        }
        return ids;
    }
    static std::vector<std::string> ids_but(std::vector<int> const& left_out) {
        std::vector<std::string> out;
        for (int k = 0; k < 300; ++k) {
            char id[16];
            std::snprintf(id, sizeof id, "I%02d", k);
            if (std::find(left_out.begin(), left_out.end(), k) == left_out.end()) out.push_back(id);
        }
        return out;
    }
    int pieces = 0;
    std::function<void(tollary::trevo::node const&)> change;
};

// The reading lets the document lock go between its pieces: another
// thread changes the tree there. A member removed before the reading
// reached it is not listed, one added is not either: the next reading
// finds it added.
TEST_F(id_reading_in_pieces, another_thread_changes_the_tree_between_two_pieces) {
    change = [&](tollary::trevo::node const& root) {
        tu::get_entry(root, "/s/p/elements")->remove_child(tu::get_entry(root, "/s/p/elements/e290"));
        host.insert("/s/p/elements", "<varprobe name=\"late\" vid=\"LATE\"/>");
    };
    std::vector<std::string> const listed = all_pages(send(0x30, 0x11));
    EXPECT_GT(pieces, 2);
    EXPECT_FALSE(host.exists("/s/p/elements/e290"));
    EXPECT_EQ(listed, ids_but({290}));
    EXPECT_EQ(send(0x30, 0x05, bytes({0x02})), vdcp::make_vdcp_frame(0x30, 0x85, bytes({0x02, 0x02})));
    EXPECT_EQ(page(send(0x30, 0x18)).second, std::vector<std::string>{"LATE"});
}

// The pages of a reading in pieces are those of one read whole: the same
// bytes, the count cut to two bytes as ever.
TEST_F(id_reading_in_pieces, pages_equal_those_of_one_piece) {
    std::string const first = send(0x30, 0x11);
    std::string expected = bytes({0x01, 0x22});
    for (int k = 0; k < 10; ++k) expected += "I0" + std::to_string(k) + "     ";
    EXPECT_EQ(first, vdcp::make_vdcp_frame(0x30, 0x91, expected));
    EXPECT_EQ(all_pages(first), ids_but({}));
    EXPECT_GT(pieces, 2);
    vdcp::vdcp_session::id_reading_pace whole;
    whole.piece = std::chrono::hours(1);
    session->set_id_reading_pace(whole);
    EXPECT_EQ(send(0x30, 0x11), first);
}

// One command, one reply: frames that come right after an ID LIST, in the
// same chunk, are answered after it, in their order, though its reply
// waits for its pieces and the pool thread.
TEST_F(id_reading_in_pieces, frames_after_an_id_list_are_answered_after_it_in_order) {
    session_wire wire{host.logger(), session, [this] { engine_turn(); }};
    std::string const list = vdcp::make_vdcp_frame(0x30, 0x11, ""), type = vdcp::make_vdcp_frame(0x30, 0x08, ""),
                      status = vdcp::make_vdcp_frame(0x30, 0x05, bytes({0x02})),
                      next = vdcp::make_vdcp_frame(0x30, 0x02, "");
    std::string const replies = wire.exchange(list + type + status + next + list);
    std::string page_one = bytes({0x01, 0x22}), page_two = bytes({0x01, 0x18});
    for (int k = 0; k < 10; ++k) page_one += "I0" + std::to_string(k) + "     ";
    for (int k = 10; k < 20; ++k) page_two += "I" + std::to_string(k) + "     ";
    EXPECT_EQ(hex(replies), hex(vdcp::make_vdcp_frame(0x30, 0x91, page_one) +
                                vdcp::make_vdcp_frame(0x30, 0x88, "Morvane:QOR") +
                                vdcp::make_vdcp_frame(0x30, 0x85, bytes({0x02, 0x00})) +
                                vdcp::make_vdcp_frame(0x30, 0x82, page_two) +
                                vdcp::make_vdcp_frame(0x30, 0x91, page_one)));
}

// A reading whose piece throws fails: its command answers NAK, the frame
// after it is answered, and the next reading lists the IDs.
TEST_F(id_reading_in_pieces, a_reading_that_throws_answers_nak_and_the_next_frame_is_answered) {
    session_wire wire{host.logger(), session, [this] { engine_turn(); }};
    std::string const list = vdcp::make_vdcp_frame(0x30, 0x11, ""), type = vdcp::make_vdcp_frame(0x30, 0x08, "");
    std::string const type_reply = vdcp::make_vdcp_frame(0x30, 0x88, "Morvane:QOR");
    std::string const first_page = send(0x30, 0x11);
    for (auto const& c : unexpected_throws()) {
        SCOPED_TRACE(c.name);
        bool fail = true;
        vdcp::vdcp_session::id_reading_pace pace;
        pace.piece = std::chrono::microseconds(0);
        pace.between_pieces = [&] {
            if (std::exchange(fail, false)) c.raise();
        };
        session->set_id_reading_pace(pace);
        EXPECT_EQ(hex(wire.exchange(list + type)), hex(vdcp::nak_failed_command + type_reply));
        EXPECT_FALSE(fail) << "the reading went in pieces";
        EXPECT_TRUE(host.log_contains(c.text)) << host.log();
        EXPECT_EQ(hex(wire.exchange(list)), hex(first_page));
    }
}

TEST(id_list_helpers, join_sort_same) {
    std::vector<std::string> ids{"b", "ab", "a"};
    EXPECT_EQ(vdcp::join_ids(ids), "b, ab, a, ");
    vdcp::sort_ids(ids);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "ab", "b"}));
    EXPECT_FALSE(vdcp::same_ids(ids, {"a", "b", "ab"}));
}

} // namespace
