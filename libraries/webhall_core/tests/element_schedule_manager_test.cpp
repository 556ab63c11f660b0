// The element schedule manager: the pre-schedule setting, one manager per
// profile node, rows that live as long as their element item, the errors
// clients see, and the timing record's stamps and report.

#include "webhall_core/element_schedule_manager.hpp"

#include "element_test_support.hpp"

#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tollary::plugin::webhall;
using namespace webhall_test;
namespace es = tollary::plugin::element_scheduling;
namespace tu = tollary::trevo::treeutil;

std::string const schedule_doc =
    "<es:element-schedule xmlns:es=\"http://www.morvane.com/schema/element-schedule\">"
    "<es:element src=\"/element_collection/p/elements/1\"/>"
    "<es:timeofday framecount=\"100\" num=\"25\" den=\"1\"/></es:element-schedule>";

TEST(element_schedule_manager, pre_schedule_seconds) {
    tollary::schedule::testing::plugin_test_host host{show_xml()};
    host.start();
    tollary::trevo::document_lock lock(host.document());
    EXPECT_EQ(read_pre_schedule(host.document()), 5u) << "missing";
    EXPECT_TRUE(tu::get_entry(host.document().as_node(), "/scheduler/pre_schedule")) << "created when missing";
    struct row {
        std::string text;
        std::uint64_t seconds;
    } const rows[] = {{"", 5}, {"abc", 5}, {"12", 12}, {"0", 0}, {"-1", 5}, {"12x", 5}, {" 12", 5},
                      {"99999999999999999999999", 5}};
    for (auto const& r : rows) {
        SCOPED_TRACE(r.text);
        tu::set_simple_text(tu::get_entry(host.document().as_node(), "/scheduler/pre_schedule"), r.text);
        EXPECT_EQ(read_pre_schedule(host.document()), r.seconds);
    }
}

TEST(element_schedule_manager, one_per_profile_node) {
    tollary::schedule::testing::plugin_test_host host{show_xml()};
    host.start();
    memory_logger log;
    tollary::trevo::document_lock lock(host.document());
    auto const p = tu::get_entry(host.document().as_node(), "/p");
    auto const s = tu::get_entry(host.document().as_node(), "/s");
    EXPECT_FALSE(find_element_schedule_manager(p));
    auto const m = acquire_element_schedule_manager(p, host.engine().get_weak_reference(), log.logger);
    ASSERT_TRUE(m);
    EXPECT_EQ(acquire_element_schedule_manager(p, host.engine().get_weak_reference(), log.logger), m);
    EXPECT_EQ(find_element_schedule_manager(p), m);
    EXPECT_FALSE(find_element_schedule_manager(s));
    auto const other = acquire_element_schedule_manager(s, host.engine().get_weak_reference(), log.logger);
    EXPECT_NE(other, m);
    EXPECT_EQ(find_element_schedule_manager(s), other);

    for (auto const& id : {std::string("nope"), std::string()}) {
        try {
            m->get_schedule_info(id);
            ADD_FAILURE() << "found " << id;
        } catch (scheduled_element_error const& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot find the scheduled element of : " + id);
        }
        EXPECT_THROW(m->cancel(id), scheduled_element_error);
    }
    EXPECT_TRUE(m->listable_ids().empty());
}

// Without a renderer for the element's channel the offset request fails:
// the id was handed out, the failure is logged, and the row goes with the
// element item.
TEST(element_schedule_manager, a_failed_offset_request_forgets_the_row) {
    tollary::schedule::testing::plugin_test_host host{show_xml()};
    host.start();
    memory_logger log;
    std::string a, b;
    {
        tollary::trevo::document_lock lock(host.document());
        auto const p = tu::get_entry(host.document().as_node(), "/p");
        auto const m = acquire_element_schedule_manager(p, host.engine().get_weak_reference(), log.logger);
        element_schedule const parsed = parse_element_schedule(host.document(), schedule_doc, log.logger);
        a = m->schedule("take", parsed);
        b = m->schedule("take", parsed);
        EXPECT_EQ(a.size(), 36u);
        EXPECT_EQ(a[8], '-');
        EXPECT_NE(a, b);
        // Waiting for the offset: listed in the order placed, shown as sent.
        EXPECT_EQ(m->listable_ids(), (std::vector<std::string>{a, b}));
        schedule_info const& info = m->get_schedule_info(b);
        EXPECT_EQ(info.command, "take");
        EXPECT_EQ(info.document, schedule_doc);
        EXPECT_EQ(info.scheduled_at, host.clock()->now());
    }
    EXPECT_TRUE(host.settle_until([&] { return log.text().find("Failed to poll tc offset :(") != std::string::npos; }))
        << log.text();
    EXPECT_NE(log.text().find("Failed to poll tc offset :(No plexo actor in this profile.)\n"), std::string::npos)
        << log.text();
    host.settle();
    tollary::trevo::document_lock lock(host.document());
    auto const m = find_element_schedule_manager(tu::get_entry(host.document().as_node(), "/p"));
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->listable_ids().empty());
    EXPECT_THROW(m->get_schedule_info(a), scheduled_element_error);
}

TEST(element_schedule_manager, item_destructing_callback_runs_when_the_item_goes) {
    tollary::schedule::testing::plugin_test_host host{show_xml()};
    host.start();
    int calls = 0;
    {
        tollary::trevo::document_lock lock(host.document());
        auto const root = host.document().as_node();
        tollary::schedule::item const context = host.engine().create_context(root);
        tollary::schedule::item const i(context, root);
        i.set_actor_data(std::make_shared<item_destructing_callback>([&] { ++calls; }));
        EXPECT_EQ(calls, 0);
    }
    host.settle();
    EXPECT_EQ(calls, 1);
}

TEST(element_schedule_manager, timing_marks_and_report) {
    tollary::schedule::testing::plugin_test_host host{show_xml()};
    host.start();
    tollary::trevo::document_lock lock(host.document());
    auto const root = host.document().as_node();
    struct row {
        bool renderer_stamped;
        bool reported;
    } const rows[] = {{true, true}, {false, false}};
    for (auto const& r : rows) {
        memory_logger log;
        auto const clock = std::make_shared<kerrow::manual_clock>();
        auto const timing = std::make_shared<es::operation_timing>(clock, log.logger);
        tollary::schedule::item const context(host.engine(), root, host.at(0));
        context.set_actor_data(timing);
        tollary::schedule::item const child(context, root);
        EXPECT_EQ(es::find_operation_timing(child), timing);
        es::mark(0, child);
        ASSERT_TRUE(timing->handed_to_renderer);
        EXPECT_EQ(*timing->handed_to_renderer, clock->now());
        if (r.renderer_stamped) {
            timing->sent_to_engine = clock->now() + kerrow::timedelta::milliseconds(3);
            timing->answered_by_engine = clock->now() + kerrow::timedelta::milliseconds(10);
        }
        clock->advance(kerrow::timedelta::milliseconds(17));
        es::mark(3, child);
        ASSERT_TRUE(timing->returned_to_front_end);
        if (r.reported) {
            std::string const text = log.text();
            EXPECT_NE(text.find("3 ms"), std::string::npos) << text;
            EXPECT_NE(text.find("plexo actor <-> Plexo Engine (network and Plexo Engine): 7 ms"), std::string::npos)
                << text;
            EXPECT_NE(text.find("webhall actor <- plexo actor (QOR item queue propagation/processing): 7 ms"),
                      std::string::npos)
                << text;
        } else {
            EXPECT_EQ(log.text().find(" ms"), std::string::npos) << log.text();
        }
    }
    // An item without a record is stamped nowhere.
    tollary::schedule::item const bare(host.engine(), root, host.at(0));
    EXPECT_FALSE(es::find_operation_timing(bare));
    es::mark(0, bare);
}

} // namespace
