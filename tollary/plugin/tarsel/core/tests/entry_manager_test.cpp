// The entry manager of one playlist and profile, over the playlist-entry
// library's real entries (cuecards with the clips and images given here)
// and a plan entry that records what it is asked: pending elements,
// renames, failures and their notes, what a clip field posts, what is
// deleted and when.

#include "tarsel_core/distribution_plan_entry_manager.hpp"

#include "playlist_support.hpp"
#include "plan_support.hpp"

#include "cuecard/cuecard.hpp"
#include "cuecard/handler_resources.hpp"
#include "trevo/refgraph/refgraph_service.hpp"
#include "trevo/treeutil/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <stdexcept>

namespace {

using namespace tarsel_test;
using namespace tollary::plugin::dramsey3;
using tollary::schedule::item;
namespace cc = tollary::cuecard;
namespace tu = tollary::trevo::treeutil;

inline availability_entry_ptr created(std::string const& edit) {
    auto e = std::make_shared<availability_entry>();
    e->edit_uri = edit;
    return e;
}

class entry_manager : public playlist_test {
protected:
    entry_manager() {
        graph = host.with_document(
            [&](auto const&) { return std::make_shared<tollary::trevo::refgraph::refgraph_service>(host.document()); });
    }
    ~entry_manager() override {
        locked([&] {
            for (auto const& p : carded) cc::erase_cuecard(tu::get_entry(host.document().as_node(), p));
            manager.reset();
            plan.reset();
        });
        host.settle();
        locked([&] { graph.reset(); });
    }
    void make(std::string const& media = "video", std::string const& profile = profile_path) {
        locked([&] {
            manager = std::make_shared<distribution_plan_entry_manager>(playlist_path, profile, media, settings,
                                                                         serializer, host.engine().shared_asyncore(),
                                                                         host.logger());
            manager->set_subscription(noted_disposable(events, "subscription"));
        });
    }
    // An element below the playlist with a cuecard that uses the clips
    // (id, field path, by name) and images.
    std::string element(std::string const& xml_name, std::string const& name,
                        std::vector<cc::video_clip_asset> const& clips, std::vector<std::string> const& images = {}) {
        std::string const path = playlist_path + "/elements/" + name;
        host.insert(playlist_path + "/elements", "<" + xml_name + " name=\"" + name + "\"><entry name=\"field\"/></" +
                                                     xml_name + ">");
        auto info = std::make_shared<cc::prepare_information>();
        for (auto const& c : clips) info->add_clip(c, settings_path);
        for (auto const& i : images) info->add_image(i, settings_path);
        auto factory = [info](item const&, tollary::trevo::node const&, kerrow::logger_ptr) {
            return std::shared_ptr<cc::prepare_information const>(info);
        };
        locked([&] {
            auto root = host.document().as_node();
            auto provider = std::make_shared<cc::get_resources_for_plexo_handlers>(
                tu::get_entry(root, profile_path), host.document(), playlist_path, host.logger());
            auto* entry = cc::acquire_cuecard(factory, provider, host.engine(), tu::get_entry(root, path),
                                              tu::get_entry(root, playlist_path), graph);
            cc::schedule_update(graph, *host.engine().get_low_pri_task_serializer(), entry);
        });
        host.settle();
        carded.push_back(path);
        return path;
    }
    void set_text(std::string const& path, std::string const& text) {
        locked([&] { tu::set_simple_text(tu::get_entry(host.document().as_node(), path), text); });
    }
    item context() {
        return host.with_document([&](auto const&) { return host.engine().create_context(settings); });
    }
    template <class F>
    void on_manager(F f) {
        locked([&] { f(*manager); });
    }
    void create_plan() {
        on_manager([&](auto& m) { m.plan_entry_created(context(), plan); });
    }
    std::vector<std::string> asset_lines() {
        std::vector<std::string> out;
        for (auto const& l : events->all())
            if (l.rfind("add ", 0) == 0 || l.rfind("delete", 0) == 0) out.push_back(l);
        return out;
    }
    // The service created the nth posted asset's entry.
    void answer(std::size_t n, std::string const& edit) {
        locked([&] { plan->observers.at(n)->asset_added(plan->items.at(n), created(edit)); });
    }

    std::shared_ptr<tollary::trevo::refgraph::refgraph_service> graph;
    std::vector<std::string> carded;
    std::shared_ptr<distribution_plan_entry_manager> manager;
    std::shared_ptr<fake_plan_entry> plan = std::make_shared<fake_plan_entry>(events);
};

TEST_F(entry_manager, elements_wait_for_the_plan_in_arrival_order_each_once) {
    make();
    auto a = element("element", "A", {{"a", playlist_path + "/elements/A/field"}});
    auto b = element("element", "B", {{"b", playlist_path + "/elements/B/field"}});
    auto c = element("element", "C", {{"c", playlist_path + "/elements/C/field"}});
    item const i = context();
    on_manager([&](auto& m) {
        m.entry_added(i, b);
        m.entry_added(i, a);
        m.entry_added(i, b);
        m.entry_added(i, c);
        m.entry_removed(i, c, tollary::trevo::node());
    });
    EXPECT_EQ(manager->pending_paths(), (std::vector<std::string>{b, a}));
    EXPECT_TRUE(asset_lines().empty());
    create_plan();
    EXPECT_EQ(asset_lines(), (std::vector<std::string>{"add b kind 0", "add a kind 0"}));
    EXPECT_TRUE(manager->pending_paths().empty());
    // Later events go straight to the plan.
    on_manager([&](auto& m) { m.entry_added(i, c); });
    EXPECT_EQ(asset_lines().back(), "add c kind 0");
}

// The pieces the waiting elements are posted in, for one test.
struct plan_reply_pieces_for_test {
    plan_reply_pieces_for_test(std::chrono::microseconds piece, std::function<void()> between) {
        plan_reply_pieces.piece_time = piece;
        plan_reply_pieces.between = std::move(between);
    }
    ~plan_reply_pieces_for_test() { plan_reply_pieces = {}; }
};

TEST_F(entry_manager, many_waiting_elements_are_posted_in_arrival_order_in_pieces_as_at_once) {
    make();
    constexpr int count = 40;
    std::vector<std::string> paths;
    for (int n = 0; n < count; ++n) {
        std::string const name = "W" + std::to_string(n);
        paths.push_back(element("element", name, {{"w" + std::to_string(n), playlist_path + "/elements/" + name + "/field"}}));
    }
    // Heard in a scrambled order, some twice; each waits once, at its
    // first place.
    std::vector<int> heard;
    for (int k = 0; k < count; ++k) {
        heard.push_back((k * 7) % count);
        if (k % 5 == 0) heard.push_back((k * 7 + 21) % count);
    }
    std::vector<std::string> expected;
    std::set<int> seen;
    for (int n : heard)
        if (seen.insert(n).second) expected.push_back("add w" + std::to_string(n) + " kind 0");
    item const i = context();
    on_manager([&](auto& m) {
        for (int n : heard) m.entry_added(i, paths[n]);
    });
    ASSERT_EQ(manager->pending_paths().size(), static_cast<std::size_t>(count));

    int pieces = 1;
    plan_reply_pieces_for_test const one_a_piece(std::chrono::microseconds(0), [&] { ++pieces; });
    create_plan();
    host.settle();
    EXPECT_EQ(asset_lines(), expected);
    EXPECT_EQ(pieces, count) << "one element a piece";
    EXPECT_TRUE(manager->pending_paths().empty());
    // Later events go straight to the plan again.
    on_manager([&](auto& m) { m.entry_added(i, paths[0]); });
    EXPECT_EQ(asset_lines().back(), "add w0 kind 0");
}

TEST_F(entry_manager, what_changes_between_the_pieces_is_posted_as_it_is_then) {
    std::vector<std::string> const names{"A", "B", "C", "D", "E", "F"};
    struct row {
        std::string what;
        // Run after the first piece (A posted), under the lock.
        std::function<void(distribution_plan_entry_manager&, item const&)> change;
        std::vector<std::string> posted;
    };
    auto const path_of = [](std::string const& name) { return playlist_path + "/elements/" + name; };
    std::vector<row> const rows{
        {"nothing", nullptr, {"add a kind 0", "add b kind 0", "add c kind 0", "add d kind 0", "add e kind 0"}},
        {"C removed: never posted",
         [&](auto& m, item const& i) { m.entry_removed(i, path_of("C"), tollary::trevo::node()); },
         {"add a kind 0", "add b kind 0", "add d kind 0", "add e kind 0"}},
        {"F new, B again (still waiting), A again (posted): F and A wait behind the rest, B keeps its place",
         [&](auto& m, item const& i) {
             m.entry_added(i, path_of("F"));
             m.entry_added(i, path_of("B"));
             m.entry_added(i, path_of("A"));
         },
         {"add a kind 0", "add b kind 0", "add c kind 0", "add d kind 0", "add e kind 0", "add f kind 0",
          "add a kind 0"}},
        {"C modified: posted once, after the rest",
         [&](auto& m, item const& i) { m.entry_modified(i, path_of("C")); },
         {"add a kind 0", "add b kind 0", "add d kind 0", "add e kind 0", "add c kind 0"}},
        {"D renamed to G: posted under its new name, after the rest",
         [&](auto& m, item const& i) {
             tu::get_entry(host.document().as_node(), path_of("D"))->set_attribute("name", "G");
             std::replace(carded.begin(), carded.end(), path_of("D"), path_of("G"));
             m.entry_attribute_changed(i, path_of("G"), "name", "D", "G");
         },
         {"add a kind 0", "add b kind 0", "add c kind 0", "add e kind 0", "add d kind 0"}},
        {"withdrawn: nothing more posted", [&](auto& m, item const& i) { m.withdraw_plan_entry(i); },
         {"add a kind 0", "delete plan"}},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        make();
        events->clear();
        plan = std::make_shared<fake_plan_entry>(events);
        carded.clear();
        for (auto const& name : names) {
            std::string lower = name;
            lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
            element("element", name, {{lower, path_of(name) + "/field"}});
        }
        item const i = context();
        on_manager([&](auto& m) {
            for (auto const& name : {"A", "B", "C", "D", "E"}) m.entry_added(i, path_of(name));
        });
        bool changed = false;
        plan_reply_pieces_for_test const one_a_piece(std::chrono::microseconds(0), [&] {
            if (changed || !r.change) return;
            changed = true;
            r.change(*manager, i);
        });
        create_plan();
        host.settle();
        EXPECT_EQ(asset_lines(), r.posted);
        EXPECT_TRUE(manager->pending_paths().empty());
        // The next row's playlist anew.
        locked([&] {
            for (auto const& p : carded) cc::erase_cuecard(tu::get_entry(host.document().as_node(), p));
            for (auto const& p : carded) {
                auto n = tu::get_entry(host.document().as_node(), p);
                if (n) n->parent()->remove_child(n);
            }
            manager.reset();
        });
        carded.clear();
        host.settle();
    }
}

// A piece of the posts made to fail (the hook between pieces throws after
// the first): logged once, noted in the playlist as a failed request is,
// and the elements still waiting are posted after it, in order; then the
// posts are over and a later element goes straight to the plan.
TEST_F(entry_manager, a_failed_piece_of_the_posts_is_noted_and_the_waiting_elements_go_on) {
    make();
    std::vector<std::string> paths;
    for (char const* name : {"A", "B", "C", "D", "E", "F"}) {
        std::string lower(1, static_cast<char>(name[0] - 'A' + 'a'));
        paths.push_back(element("element", name, {{lower, playlist_path + "/elements/" + name + "/field"}}));
    }
    item const i = context();
    on_manager([&](auto& m) {
        for (std::size_t n = 0; n < 5; ++n) m.entry_added(i, paths[n]);
    });
    int pieces = 0;
    plan_reply_pieces_for_test const one_a_piece(std::chrono::microseconds(0), [&] {
        if (++pieces == 1) throw std::runtime_error("a piece failed");
    });
    create_plan();
    host.settle();
    EXPECT_EQ(asset_lines(), (std::vector<std::string>{"add a kind 0", "add b kind 0", "add c kind 0", "add d kind 0",
                                                       "add e kind 0"}));
    EXPECT_TRUE(manager->pending_paths().empty());
    EXPECT_EQ(host.text(playlist_path + "/errors/media/error"),
              "Failed to post the media of a playlist element to the distribution plan on Halvard. a piece failed");
    EXPECT_EQ(host.log_count("Exception in a piece of the posts of the elements waiting for " + playlist_path +
                             "'s plan in pieces: a piece failed"),
              1u)
        << host.log();
    on_manager([&](auto& m) { m.entry_added(i, paths[5]); });
    EXPECT_EQ(asset_lines().back(), "add f kind 0");
}

// The manager let go of between the pieces of its posts: the elements
// still waiting are not posted, and the pieces' end, called once the
// manager is gone, touches nothing of it.
TEST_F(entry_manager, a_manager_let_go_of_between_the_pieces_of_its_posts_ends_them) {
    make();
    std::vector<std::string> paths;
    for (char const* name : {"A", "B", "C", "D", "E"}) {
        std::string lower(1, static_cast<char>(name[0] - 'A' + 'a'));
        paths.push_back(element("element", name, {{lower, playlist_path + "/elements/" + name + "/field"}}));
    }
    item const i = context();
    on_manager([&](auto& m) {
        for (auto const& p : paths) m.entry_added(i, p);
    });
    // After the second piece (the first is within the plan's reply).
    int pieces = 0;
    plan_reply_pieces_for_test const one_a_piece(std::chrono::microseconds(0), [&] {
        if (++pieces == 2) manager.reset();
    });
    create_plan();
    host.settle();
    EXPECT_EQ(pieces, 2);
    std::vector<std::string> adds;
    for (auto const& l : asset_lines())
        if (l.rfind("add ", 0) == 0) adds.push_back(l);
    EXPECT_EQ(adds, (std::vector<std::string>{"add a kind 0", "add b kind 0"}));
}

TEST_F(entry_manager, removal_renames_and_modifications_delete_what_was_recorded) {
    make();
    auto a = element("element", "A", {{"a1", playlist_path + "/elements/A/field"}, {"a2", playlist_path + "/elements/A/field"}});
    create_plan();
    item const i = context();
    on_manager([&](auto& m) { m.entry_added(i, a); });
    ASSERT_EQ(plan->posts.size(), 2u);
    answer(0, "http://mam/av/1");
    answer(1, "http://mam/av/2");
    ASSERT_EQ(manager->registry().availability_entries(a).size(), 2u);

    // Another attribute: nothing. A rename from A to B: A's entries go, B
    // is added (its cuecard is the renamed node's).
    on_manager([&](auto& m) { m.entry_attribute_changed(i, a, "style", "x", "y"); });
    EXPECT_EQ(asset_lines().size(), 2u);
    std::string const b = playlist_path + "/elements/B";
    locked([&] { tu::get_entry(host.document().as_node(), a)->set_attribute("name", "B"); });
    carded = {b};
    events->clear();
    on_manager([&](auto& m) { m.entry_attribute_changed(i, b, "name", "A", "B"); });
    EXPECT_EQ(asset_lines(), (std::vector<std::string>{"delete http://mam/av/1", "delete http://mam/av/2",
                                                       "add a1 kind 0", "add a2 kind 0"}));
    EXPECT_TRUE(manager->registry().availability_entries(a).empty());

    // Modified without recorded entries: nothing deleted, added again.
    events->clear();
    on_manager([&](auto& m) { m.entry_modified(i, b); });
    EXPECT_EQ(asset_lines(), (std::vector<std::string>{"add a1 kind 0", "add a2 kind 0"}));

    // Removed: each recorded entry deleted once; an entry the service
    // creates after the removal is deleted again through the callback.
    answer(4, "http://mam/av/5");
    events->clear();
    on_manager([&](auto& m) { m.entry_removed(i, b, tollary::trevo::node()); });
    EXPECT_EQ(asset_lines(), (std::vector<std::string>{"delete http://mam/av/5"}));
    events->clear();
    answer(5, "http://mam/av/6");
    EXPECT_EQ(asset_lines(), (std::vector<std::string>{"delete http://mam/av/6"}));
    on_manager([&](auto& m) { m.entry_removed(i, b, tollary::trevo::node()); });
    EXPECT_EQ(asset_lines().size(), 1u);
}

TEST_F(entry_manager, three_hundred_clips_are_posted_and_deleted_once_each) {
    make();
    std::vector<cc::video_clip_asset> clips;
    for (int n = 0; n < 300; ++n) clips.emplace_back("clip" + std::to_string(n), playlist_path + "/elements/M/field");
    auto m = element("element", "M", clips);
    create_plan();
    item const i = context();
    on_manager([&](auto& mgr) { mgr.entry_added(i, m); });
    ASSERT_EQ(plan->posts.size(), 300u);
    for (std::size_t n = 0; n < 300; ++n) answer(n, "http://mam/av/" + std::to_string(n));
    events->clear();
    on_manager([&](auto& mgr) { mgr.entry_removed(i, m, tollary::trevo::node()); });
    auto const lines = asset_lines();
    EXPECT_EQ(lines.size(), 300u);
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), 300u);
}

TEST_F(entry_manager, clips_named_only_by_name_and_video_elements_without_a_video_playout_point_add_nothing) {
    // No video publishing point of playout type video on this profile.
    make("video", "/profiles/none");
    EXPECT_FALSE(manager->has_video_playout_points());
    auto v = element("video", "V", {{"v", playlist_path + "/elements/V/field"}});
    auto g = element("element", "G", {{"g", playlist_path + "/elements/G/field"}, {"n", "", 1}});
    create_plan();
    item const i = context();
    on_manager([&](auto& m) {
        m.entry_added(i, v);
        m.entry_added(i, g);
    });
    EXPECT_EQ(asset_lines(), (std::vector<std::string>{"add g kind 0"}));
}

TEST_F(entry_manager, a_clip_field_posts_its_xml_before_a_bar) {
    struct row {
        std::string field;
        std::string posted;
    };
    std::vector<row> const rows{
        {"<atom:entry xmlns:atom=\"http://www.w3.org/2005/Atom\"/>|clip.mxf",
         "<atom:entry xmlns:atom=\"http://www.w3.org/2005/Atom\"/>"},
        {"<e/>|", "<e/>|"},
        {"not xml|more", "not xml|more"},
        {"<e/>", "<e/>"},
        {"<a/>|b|c", "<a/>"},
        {"|after", "|after"},
        {"", ""},
    };
    for (auto const& r : rows) EXPECT_EQ(clip_entry_xml(r.field), r.posted) << r.field;

    make();
    auto f = element("element", "F", {{"f", playlist_path + "/elements/F/field"}});
    set_text(f + "/field", rows[0].field);
    create_plan();
    on_manager([&](auto& m) { m.entry_added(context(), f); });
    ASSERT_EQ(plan->posts.size(), 1u);
    EXPECT_EQ(plan->posts[0].entry_xml, rows[0].posted);
}

TEST_F(entry_manager, images_post_their_staging_entries) {
    make("image");
    auto p = element("element", "P", {{"c", playlist_path + "/elements/P/field"}}, {"http://img/a.png"});
    create_plan();
    on_manager([&](auto& m) { m.entry_added(context(), p); });
    EXPECT_EQ(asset_lines(), (std::vector<std::string>{"add http://img/a.png kind 1"}));
    EXPECT_NE(plan->posts.at(0).entry_xml.find("<atom:content src=\"http://img/a.png\" type=\"image/*\"/>"),
              std::string::npos);
}

TEST_F(entry_manager, failures_leave_notes_in_the_playlist) {
    make();
    auto missing = playlist_path + "/elements/E";
    create_plan();
    // No cuecard.
    on_manager([&](auto& m) { m.entry_added(context(), missing); });
    EXPECT_TRUE(host.log_contains("unable to get cuecard for " + missing + "\n"));
    EXPECT_TRUE(asset_lines().empty());

    // A failed deletion names the element's last step.
    locked([&] {
        delete_asset_reporter(playlist_path, playlist_path + "/elements/clip7", "http://mam/av/7", host.logger(),
                              settings)
            .report_failure("the response is 500 Broken");
    });
    std::string const note = host.text(playlist_path + "/errors/media/error");
    EXPECT_EQ(note, "Asset of the element: clip7 is not deleted from the playlist properly. the response is 500 Broken");
    EXPECT_TRUE(host.log_contains("Asset is not deleted for playlist: " + playlist_path + ", element: " + playlist_path +
                                  "/elements/clip7, edit_uri: http://mam/av/7, Reason: the response is 500 Broken\n"));
}

TEST_F(entry_manager, a_creation_failure_is_noted_and_ends_the_subscription) {
    make();
    on_manager([&](auto& m) { m.plan_entry_creation_failed("Failed to post distribution_plan_entry (x)"); });
    EXPECT_EQ(events->count("disposed subscription"), 1u);
    EXPECT_EQ(host.text(playlist_path + "/errors/media/error"),
              "Failed to create distribution plan and initiate transfer of media to Halvard. Failed to post "
              "distribution_plan_entry (x)");
    EXPECT_EQ(host.attribute(playlist_path + "/notifications/media/message", "severity"), "error");
}

TEST_F(entry_manager, a_creation_failure_after_the_withdrawal_is_noted_too) {
    make();
    on_manager([&](auto& m) { m.withdraw_plan_entry(context()); });
    on_manager([&](auto& m) { m.plan_entry_creation_failed("Failed to post distribution_plan_entry (x)"); });
    EXPECT_EQ(host.text(playlist_path + "/errors/media/error"),
              "Failed to create distribution plan and initiate transfer of media to Halvard. Failed to post "
              "distribution_plan_entry (x)");
    EXPECT_TRUE(host.log_contains("Distribution_plan_entry not created for playlist: " + playlist_path));
    EXPECT_TRUE(asset_lines().empty());
}

TEST_F(entry_manager, a_plan_created_after_the_withdrawal_is_deleted_at_once) {
    make();
    auto a = element("element", "A", {{"a", playlist_path + "/elements/A/field"}});
    on_manager([&](auto& m) {
        m.entry_added(context(), a);
        m.withdraw_plan_entry(context());
    });
    EXPECT_EQ(events->count("disposed subscription"), 1u);
    EXPECT_TRUE(asset_lines().empty()) << "no plan yet: nothing to delete";
    create_plan();
    EXPECT_EQ(asset_lines(), (std::vector<std::string>{"delete plan"})) << "and nothing posted";
    EXPECT_FALSE(manager->has_plan_entry());
}

TEST_F(entry_manager, withdrawing_deletes_an_existing_plan) {
    make();
    create_plan();
    on_manager([&](auto& m) { m.withdraw_plan_entry(context()); });
    EXPECT_EQ(asset_lines(), (std::vector<std::string>{"delete plan"}));
    EXPECT_EQ(events->count("disposed subscription"), 1u);
    on_manager([&](auto& m) { m.plan_entry_deleted("http://mam/plans/1"); });
    EXPECT_TRUE(host.log_contains("Distribution plan entry: http://mam/plans/1 is deleted for playlist: " +
                                  playlist_path));
    on_manager([&](auto& m) { m.plan_entry_deletion_failed("why"); });
    EXPECT_EQ(host.text(playlist_path + "/errors/media/error"),
              "Failed to delete distribution plan and cleanup media files on Halvard. why");
}

} // namespace
