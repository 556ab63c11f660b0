// The feed of every profile's element schedules and its entity tag, made
// in pieces on a loop: the bytes and the tag of the feed made at once, and
// one instant (the tag's) whatever changes between the pieces.

#include "webhall_core/element_helpers.hpp"
#include "webhall_core/element_schedule.hpp"
#include "webhall_core/element_schedule_manager.hpp"
#include "webhall_core/element_schedule_resources.hpp"

#include "element_test_support.hpp"

#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace tollary::plugin::webhall;
using namespace webhall_test;
namespace http = kerrow::http;
namespace trevo = tollary::trevo;
namespace tu = tollary::trevo::treeutil;

std::string const schedule_doc =
    "<es:element-schedule xmlns:es=\"http://www.morvane.com/schema/element-schedule\">"
    "<es:element src=\"/element_collection/p/elements/1\"/>"
    "<es:timeofday framecount=\"100\" num=\"25\" den=\"1\"/></es:element-schedule>";

struct answer {
    std::string tag, body;
    int status = 0;
};

class element_schedule_feed : public ::testing::Test {
protected:
    element_schedule_feed() {
        host.start();
        host.with_document([&](trevo::node const& root) {
            for (char const* name : {"s1", "s2", "empty"}) tu::acquire_entry(root, std::string("/config/profiles/") + name);
            return 0;
        });
    }

    // Rows waiting for their offset, until the host runs its tasks (the
    // offset request then fails: no renderer, and the rows go).
    step_a_piece const sizes;

    std::vector<std::string> schedule(std::string const& profile, int n) {
        std::vector<std::string> ids;
        host.with_document([&](trevo::node const& root) {
            auto const m = acquire_element_schedule_manager(tu::get_entry(root, "/config/profiles/" + profile),
                                                            host.engine().get_weak_reference(), log.logger);
            element_schedule const parsed = parse_element_schedule(host.document(), schedule_doc, log.logger);
            for (int i = 0; i < n; ++i) ids.push_back(m->schedule(i % 2 ? "take" : "cue", parsed));
            return 0;
        });
        return ids;
    }

    // The tag (asked first, as the server does), then the GET's answer;
    // with a loop the pieces run there, `between` after the first.
    answer ask(boost::asio::io_context* loop, std::function<void()> const& between = {}) {
        auto const r = make_element_schedule_feed(log.logger, host.document(), loop, sizes);
        auto const req = std::make_shared<fake_request>("http://h/", "http://h/element_schedules/");
        std::optional<std::string> tag;
        r->async_etag(req, [&](std::string text, std::exception_ptr error) {
            EXPECT_FALSE(error);
            tag = std::move(text);
        });
        if (loop) {
            EXPECT_FALSE(tag) << "in pieces";
            if (between) between();
            pieces = 1;
            while (!tag && loop->run_one()) ++pieces;
            loop->restart();
        }
        answer a;
        EXPECT_TRUE(tag);
        a.tag = tag.value_or("");
        auto const rep = std::make_shared<recording_reply>();
        r->reply(req, rep);
        a.status = rep->status_code;
        a.body = rep->body_stream.str();
        return a;
    }

    tollary::schedule::testing::plugin_test_host host{show_xml()};
    memory_logger log;
    int pieces = 0;
};

std::string between(std::string const& text, std::string const& from, std::string const& to) {
    std::size_t const a = text.find(from);
    if (a == std::string::npos) return {};
    std::size_t const b = text.find(to, a + from.size());
    return b == std::string::npos ? std::string() : text.substr(a + from.size(), b - a - from.size());
}

TEST_F(element_schedule_feed, in_pieces_it_is_the_feed_and_tag_made_at_once) {
    std::vector<std::string> ids = schedule("s1", 3);
    for (auto const& id : schedule("s2", 2)) ids.push_back(id);
    answer const whole = ask(nullptr);
    ASSERT_EQ(whole.status, 200);
    for (auto const& id : ids) EXPECT_NE(whole.body.find("<id>" + id + "</id>"), std::string::npos) << whole.body;
    EXPECT_EQ(xmllint_errors(whole.body), "") << whole.body;
    // The tag is that of the feed's id, the profiles' time and the entries.
    std::string const entries =
        whole.body.substr(whole.body.find("<entry"), whole.body.rfind("</feed>") - whole.body.find("<entry"));
    EXPECT_EQ(whole.tag, crc32_text(between(whole.body, "<id>", "</id>") + " " +
                                    between(whole.body, "<updated>", "</updated>") + entries));

    boost::asio::io_context loop;
    answer const pieced = ask(&loop);
    EXPECT_GT(pieces, 5) << "an entry a piece";
    EXPECT_EQ(pieced.status, 200);
    EXPECT_EQ(pieced.tag, whole.tag);
    EXPECT_EQ(pieced.body, whole.body);
}

// Between two pieces rows come and every row goes, a profile with them:
// the tag and the feed are still those of the instant the tag was asked
// for, and a feed asked for afterwards lists what there is then.
TEST_F(element_schedule_feed, a_change_between_pieces_leaves_the_instant_of_the_tag) {
    std::vector<std::string> const ids = schedule("s1", 3);
    std::vector<std::string> const others = schedule("s2", 2);
    answer const whole = ask(nullptr);
    boost::asio::io_context loop;
    std::vector<std::string> newcomers;
    answer const pieced = ask(&loop, [&] {
        newcomers = schedule("s1", 2);
        // The offset requests fail: the rows go with their items.
        host.settle();
        host.with_document([&](trevo::node const& root) {
            trevo::node const gone = tu::get_entry(root, "/config/profiles/s2");
            trevo::node(gone->parent())->remove_child(gone);
            return 0;
        });
    });
    EXPECT_EQ(pieced.tag, whole.tag);
    EXPECT_EQ(pieced.body, whole.body);
    for (auto const& id : newcomers) EXPECT_EQ(pieced.body.find(id), std::string::npos) << id;

    answer const after = ask(nullptr);
    EXPECT_NE(after.tag, whole.tag);
    for (auto const& id : ids) EXPECT_EQ(after.body.find(id), std::string::npos) << id;
    for (auto const& id : others) EXPECT_EQ(after.body.find(id), std::string::npos) << id;
}

} // namespace
