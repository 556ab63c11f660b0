/*
 * Checks how messages take their ids, share their extract lists, copy their flags and render as
 * log text. Ids come from a counter shared by the whole process, so the tests compare against a
 * start value or the message's own id, except the first, which needs a fresh counter. The tests
 * that touch tree nodes hold a document scope and its lock throughout.
 */
#include "plexogateway/message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"

namespace {

using plexogateway::message;

// The fixed values here are repeated in expected_head(), so the two must change together.
message nine(std::string const& text = {}, std::string const& source_ip = {}) {
    return message("NCS-RO-server", "ctx", text, "ncs", "mos", "chan", "ro1", source_ip, "roCreate");
}

// Kept first: the first message of the process takes id 0 (each CTest case
// runs in a process of its own).
TEST(message_ids, first_is_zero_then_one_and_copies_share_them) {
    message first("", "", "", "", "", "", "", "", "");
    message second("text", plexogateway::make_extractlist());
    EXPECT_EQ(first.id(), 0);
    EXPECT_EQ(second.id(), 1);

    message copy(first);
    EXPECT_EQ(copy.id(), 0);
    message assigned = nine();
    assigned = second;
    EXPECT_EQ(assigned.id(), 1);
    message moved(std::move(copy));
    EXPECT_EQ(moved.id(), 0);
    // Three messages were built: first, second and the one from nine(). Copying, assigning and
    // moving take no number.
    EXPECT_EQ(message::id_count.load(), 3);
}

TEST(message_ids, are_unique_across_threads) {
    std::int32_t const start = message::id_count.load();
    // Sized before the threads start, so the reference each thread holds stays valid and no two
    // threads write to the same list.
    std::vector<std::vector<std::int32_t>> ids(4);
    std::vector<std::thread> threads;
    for (auto& list : ids)
        threads.emplace_back([&list] {
            for (int i = 0; i < 1000; ++i) list.push_back(message("x", nullptr).id());
        });
    for (auto& t : threads) t.join();
    // Four threads of 1000 messages must fill exactly the 4000 ids from start on; an id outside
    // that range or seen twice means the counter lost a step.
    std::vector<bool> seen(4000);
    for (auto const& list : ids)
        for (std::int32_t id : list) {
            ASSERT_GE(id, start);
            ASSERT_LT(id, start + 4000);
            EXPECT_FALSE(seen[id - start]) << id;
            seen[id - start] = true;
        }
}

TEST(message_extracts, nine_texts_give_nine_extracts) {
    message m("a", "c", "text", "n", "o", "ch", "r", "ip", "t");
    EXPECT_EQ(m.msg(), "text");
    EXPECT_EQ(m.actor_type(), "a");
    EXPECT_EQ(m.message_context(), "c");
    EXPECT_EQ(m.get_extract("msg"), "text");
    EXPECT_EQ(m.ncsid(), "n");
    EXPECT_EQ(m.mosid(), "o");
    EXPECT_EQ(m.ro_channel(), "ch");
    EXPECT_EQ(m.ro_id(), "r");
    EXPECT_EQ(m.source_ip(), "ip");
    EXPECT_EQ(m.message_type(), "t");
    EXPECT_FALSE(m.low_priority());
    EXPECT_FALSE(m.send_to_all());
    EXPECT_FALSE(m.inject_message_id());
    EXPECT_FALSE(m.get_data());
}

TEST(message_extracts, nine_empty_texts_and_an_absent_key) {
    message m("", "", "", "", "", "", "", "", "");
    for (char const* key :
         {"actor_type", "message_context", "msg", "ncsid", "mosid", "ro_channel", "ro_id", "source_ip", "message_type"})
        EXPECT_EQ(m.get_extract(key), "") << key;
    EXPECT_EQ(m.get_extract("no such key"), "");
    // The list a message makes for itself is the stock implementation behind the interface
    // pointer.
    auto const* list = dynamic_cast<plexogateway::extractlist_impl const*>(m.extracts().get());
    ASSERT_NE(list, nullptr);
}

TEST(message_extracts, replacing_the_text_leaves_the_msg_extract) {
    message m = nine("original");
    m.msg("replaced");
    EXPECT_EQ(m.msg(), "replaced");
    EXPECT_EQ(m.get_extract("msg"), "original");
}

TEST(message_extracts, messages_over_one_list_share_extracts_and_data) {
    tollary::trevo::scoped_document scope;
    // The node work below runs under the document's lock, which is released only after the
    // messages and the list are gone.
    tollary::trevo::document_lock lock(scope.document());
    auto list = plexogateway::make_extractlist();
    message a("one", list);
    message b("two", list);
    a.add_extract("ro_id", "R7");
    EXPECT_EQ(b.ro_id(), "R7");
    auto element = scope.document()->create_element("data");
    b.set_data(element);
    EXPECT_EQ(a.get_data(), element);
    EXPECT_EQ(list->get_data(), element);

    // A copied message points to the same list, so what is added through the copy shows in the
    // original.
    message copy(a);
    copy.add_extract("mosid", "M");
    EXPECT_EQ(a.mosid(), "M");
    // Clears the node for all holders of the list at once.
    a.set_data(tollary::trevo::node::null);
}

TEST(message_extracts, a_later_add_replaces_the_value) {
    auto list = plexogateway::make_extractlist();
    list->add("k", "1");
    list->add("k", "2");
    EXPECT_EQ(list->get("k"), "2");
}

// Flags are held by each message, unlike extracts: changing the original afterwards leaves the
// copy as it was.
TEST(message_flags, copies_keep_the_flags) {
    message m = nine();
    m.set_low_priority(true);
    m.set_send_to_all(true);
    m.set_inject_message_id(true);
    message copy(m);
    EXPECT_TRUE(copy.low_priority());
    EXPECT_TRUE(copy.send_to_all());
    EXPECT_TRUE(copy.inject_message_id());
    m.set_send_to_all(false);
    EXPECT_TRUE(copy.send_to_all());
}

// With with_ip false the whole source_ip part is missing, not just its value.
std::string expected_head(message const& m, bool with_ip) {
    return "message: {id='" + std::to_string(m.id()) +
           "', from_actor_type='NCS-RO-server', message_type='roCreate', message_context='ctx" +
           (with_ip ? "', source_ip='10.1.2.3" : "") + "', msg='";
}

TEST(message_str, cuts_only_above_2500_bytes_when_asked) {
    struct str_case {
        std::size_t length;
        bool cut;
        bool cut_expected;
    };
    for (auto c : {str_case{2500, true, false}, str_case{2501, true, true}, str_case{2501, false, false},
                   str_case{0, true, false}}) {
        std::string text(c.length, 'x');
        // The closing 'y' shows where the cut falls: at 2500 bytes it must survive, at 2501 it is
        // the one byte dropped. An empty string has no last character to set.
        if (c.length) text.back() = 'y';
        message m = nine(text, "10.1.2.3");
        std::string const body = c.cut_expected ? std::string(2500, 'x') + "..." : text;
        EXPECT_EQ(m.str(c.cut), expected_head(m, true) + body + "'}\n") << c.length << " cut=" << c.cut;
    }
    // Without an argument str() does not cut.
    message m = nine(std::string(3000, 'z'), "10.1.2.3");
    EXPECT_EQ(m.str(), m.str(false));
}

TEST(message_str, leaves_out_an_empty_source_ip) {
    message m = nine("<a/>");
    EXPECT_EQ(m.str(true), expected_head(m, false) + "<a/>'}\n");
}

// A peer's text never breaks the line the message is logged on.
TEST(message_str, escapes_what_a_peer_sent) {
    // Control characters and a byte that is not valid UTF-8 sit in several fields, since each is
    // escaped on its own. The empty context is still written, while the empty source_ip is left
    // out.
    message m("NCS\r\n", "", "<a>\n\t\x01\xff</a>", "", "", "", "", "", "ro\nCreate");
    EXPECT_EQ(m.str(), "message: {id='" + std::to_string(m.id()) +
                           "', from_actor_type='NCS\\r\\n', message_type='ro\\nCreate', message_context='', "
                           "msg='<a>\\n\\t\\x01\\xff</a>'}\n");
}

TEST(message_construction, null_list_gets_a_new_one) {
    message m("text", nullptr);
    m.add_extract("actor_type", "QOR-client");
    EXPECT_EQ(m.actor_type(), "QOR-client");
    EXPECT_EQ(m.msg(), "text");
    // The list constructor stored the text only as the message's own, so the extract is absent.
    EXPECT_EQ(m.get_extract("msg"), "");
}

} // namespace
