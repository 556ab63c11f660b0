// Entries and collection statuses in a real engine whose low-priority tasks
// the test runs by hand, with the real reference graph.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>
#include <memory>
#include <string>

#include "cuecard/collection_status.hpp"
#include "cuecard/cuecard.hpp"
#include "cuecard/handler_resources.hpp"
#include "cuecard/resources.hpp"
#include "test_engine.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::cuecard {
namespace {

using testing::test_engine;

std::string const xml = R"(<entry><scheduler>
      <entry name="vid1" type="plexo_video"><entry name="host">v1</entry>
        <entry name="publishing_point_uri">http://pp/1</entry><entry name="publishing_point_atom_id">atom1</entry></entry>
    </scheduler>
    <e><entry name="A"/></e>
    <profiles><entry name="p"><execution_groups><entry name="main">
        <entry name="m1"><entry name="video">vid1</entry></entry></entry></execution_groups>
      <program><entry name="video">main</entry></program><preview><entry name="video">prev</entry></preview></entry></profiles>
    <storage><shows><entry name="elements"><element name="top"/></entry>
      <entry name="news"><entry name="elements"><element name="n1"/></entry></entry></shows></storage>
    <show><entry name="pl"><entry name="elements">
      <element name="one"><default_alternatives><entry name="x">1</entry></default_alternatives></element>
      <group name="G"><element name="two"/></group>
      <video name="clip"/><video name="clip2" channel="video_preview"/><video name="clip3" channel="elsewhere"/>
      <element name="three" channel="ch3"/><element name="four" plexo_program="pp4"/>
      <ref name="gone" exists="no"/>
      <group name="G2"><group name="G1"><element name="deep"/></group></group>
    </entry></entry></show></entry>)";

class entries : public ::testing::Test {
protected:
    entries() : t(xml) {
        plan["/show/pl/elements/one"].add_scene("S", "/e/A");
        plan["/show/pl/elements/G/two"].add_scene("T", "/e/A");
        plan["/show/pl/elements/clip"].add_clip(video_clip_asset("c1", ""), "/e/A");
        plan["/show/pl/elements/gone"].add_scene("S", "/e/A");
    }

    prepare_information_factory_type factory() {
        return [this](schedule::item const& context, trevo::node const& entry, kerrow::logger_ptr) {
            ++asked[trevo::treeutil::path(entry)];
            profile_seen = context.variable("profile");
            show_seen = context.variable("show");
            return std::make_shared<prepare_information const>(plan[trevo::treeutil::path(entry)]);
        };
    }
    std::shared_ptr<progress_set_provider> provider() {
        return std::make_shared<get_resources_for_plexo_handlers>(t.at("/profiles/p"), t.d.doc, "/show/pl",
                                                                  kerrow::get_logger_context());
    }
    cuecard* add(std::string const& path) {
        cuecard* c = acquire_cuecard(factory(), provider(), t.engine, t.at(path), t.at("/show/pl"), t.graph);
        schedule_update(t.graph, *t.engine.get_low_pri_task_serializer(), c);
        return c;
    }
    std::shared_ptr<resource_on_engine> on_engine(std::string const& name) {
        return acquire_resource_on_engine(t.at("/e/A"), resource_on_engine_key(t.at("/e/A"), name));
    }
    std::string attr(std::string const& path, std::string const& name) { return t.at(path)->get_attribute(name); }

    test_engine t;
    std::map<std::string, prepare_information> plan;
    std::map<std::string, int> asked;
    std::string profile_seen;
    std::string show_seen;
};

std::string const one = "/show/pl/elements/one";
std::string const two = "/show/pl/elements/G/two";

TEST_F(entries, a_new_entry_shows_nothing_before_its_first_update) {
    cuecard* c = acquire_cuecard(factory(), provider(), t.engine, t.at(one), t.at("/show/pl"), t.graph);
    EXPECT_EQ(get_cuecard(t.at(one)), c);
    EXPECT_EQ(acquire_cuecard(factory(), provider(), t.engine, t.at(one), t.at("/show/pl"), t.graph), c);
    t.drain();
    EXPECT_EQ(attr(one, "loaded"), "");
    EXPECT_EQ(attr(one, "available"), "");
    EXPECT_EQ(c->get_loaded_progress_set()->get_status(), status(0, false));
    EXPECT_EQ(c->get_loaded_progress_set()->max(), 0);
    EXPECT_TRUE(c->get_used_images_url().empty());
    EXPECT_TRUE(c->get_used_image_http_resource().empty());
    EXPECT_TRUE(asked.empty());
}

TEST_F(entries, loading_a_scene_shows_on_the_entry_and_its_collections) {
    auto* pl_status = acquire_playlist_collection_status(t.engine, t.at("/show/pl"));
    acquire_playlist_collection_status(t.engine, t.at("/show/pl/elements/G"));
    add(one);
    add(two);
    t.drain();
    EXPECT_EQ(profile_seen, "/profiles/p");
    EXPECT_EQ(attr(one, "loaded"), "0.00");
    EXPECT_EQ(attr(one, "is_loading"), "");
    EXPECT_EQ(attr(one, "loaded_errors"), "");
    EXPECT_EQ(attr(one, "available"), "1.00"); // needs nothing on playout servers
    EXPECT_EQ(attr("/show/pl", "loaded"), "0.00");
    EXPECT_EQ(pl_status->get_aggregated_loaded_progress_set()->get_observed_resources().size(), 2u);

    auto s = on_engine("S");
    s->set_state(resource_on_engine::loading);
    t.drain();
    EXPECT_EQ(attr(one, "is_loading"), "yes");
    EXPECT_EQ(attr("/show/pl", "is_loading"), "yes");
    EXPECT_EQ(attr("/show/pl/elements/G", "is_loading"), "");

    s->set_state(resource_on_engine::loaded);
    t.drain();
    EXPECT_EQ(attr(one, "loaded"), "1.00");
    EXPECT_EQ(attr(one, "is_loading"), "");
    EXPECT_EQ(attr("/show/pl", "loaded"), "0.50");
    EXPECT_EQ(attr("/show/pl/elements/G", "loaded"), "0.00");

    auto tt = on_engine("T");
    tt->add_error("no such scene");
    tt->add_error("engine busy");
    t.drain();
    std::string const errors = attr(two, "loaded_errors");
    EXPECT_TRUE(errors == "no such scene * engine busy" || errors == "engine busy * no such scene") << errors;
    EXPECT_EQ(attr("/show/pl/elements/G", "has_loaded_error"), "yes");
    EXPECT_EQ(attr("/show/pl", "has_loaded_error"), "yes");

    tt->set_state(resource_on_engine::loaded); // clears the errors
    t.drain();
    EXPECT_EQ(attr(two, "loaded_errors"), "");
    EXPECT_EQ(attr("/show/pl/elements/G", "loaded"), "1.00");
    EXPECT_EQ(attr("/show/pl", "loaded"), "1.00");
    EXPECT_EQ(attr("/show/pl", "has_loaded_error"), "");
}

TEST_F(entries, clip_availability_is_written_in_hundredths) {
    cuecard* c = add("/show/pl/elements/clip");
    t.drain();
    EXPECT_EQ(c->get_used_clips().size(), 1u);
    auto clip = get_video_asset(t.at("/show/pl"), device_identifier("atom1"), media_identifier("c1"));
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(attr("/show/pl/elements/clip", "available"), "0.00");
    for (auto const& [value, text] : std::map<int, std::string>{{5, "0.05"}, {57, "0.57"}, {100, "1.00"}}) {
        clip->set_status(status(value, false));
        t.drain();
        EXPECT_EQ(attr("/show/pl/elements/clip", "available"), text);
    }
}

TEST_F(entries, a_channel_change_schedules_exactly_one_update) {
    add(one);
    t.drain();
    EXPECT_EQ(asked[one], 1);
    t.at(one)->set_attribute("channel", "c2");
    t.drain();
    EXPECT_EQ(asked[one], 2);
    for (std::string name : {"plexo_program", "exists", "alternative_a"}) {
        t.at(one)->set_attribute(name, "v");
        t.drain();
    }
    EXPECT_EQ(asked[one], 5);
    for (std::string name : {"name2", "alternatives", "my_alternative_a"}) {
        t.at(one)->set_attribute(name, "v");
        t.drain();
    }
    EXPECT_EQ(asked[one], 5);
    trevo::treeutil::set_simple_text(t.at(one + "/default_alternatives/x"), "2");
    t.drain();
    EXPECT_EQ(asked[one], 6);
}

TEST_F(entries, the_adapters_go_to_every_collection_status_of_the_chain) {
    plan["/show/pl/elements/G2/G1/deep"].add_scene("S", "/e/A");
    auto* pl = acquire_playlist_collection_status(t.engine, t.at("/show/pl"));
    auto* g1 = acquire_playlist_collection_status(t.engine, t.at("/show/pl/elements/G2/G1"));
    auto* g2 = acquire_playlist_collection_status(t.engine, t.at("/show/pl/elements/G2"));
    add("/show/pl/elements/G2/G1/deep");
    t.drain();
    for (auto* s : {pl, g1, g2}) {
        EXPECT_EQ(s->get_aggregated_loaded_progress_set()->get_observed_resources().size(), 1u);
        EXPECT_EQ(s->get_aggregated_available_progress_set()->get_observed_resources().size(), 1u);
    }
    EXPECT_TRUE(acquire_playlist_collection_status(t.engine, t.at("/show/pl/elements/G"))
                    ->get_aggregated_loaded_progress_set()
                    ->get_observed_resources()
                    .empty());
}

TEST_F(entries, default_alternatives_added_later_are_not_watched) {
    add(one);
    t.drain();
    trevo::treeutil::insert_xml(t.at(one + "/default_alternatives"), R"(<entry name="y">1</entry>)", "append");
    t.drain();
    trevo::treeutil::set_simple_text(t.at(one + "/default_alternatives/y"), "2");
    t.drain();
    EXPECT_EQ(asked[one], 1);
}

TEST_F(entries, a_foreign_write_is_restored_and_erasing_blanks_the_attributes) {
    add(one);
    t.drain();
    t.at(one)->set_attribute("loaded", "0.99");
    EXPECT_EQ(attr(one, "loaded"), "0.99");
    t.drain();
    EXPECT_EQ(attr(one, "loaded"), "0.00");

    auto* pl_status = acquire_playlist_collection_status(t.engine, t.at("/show/pl"));
    schedule_update(t.graph, *t.engine.get_low_pri_task_serializer(), get_cuecard(t.at(one)));
    t.drain();
    EXPECT_EQ(pl_status->get_aggregated_loaded_progress_set()->get_observed_resources().size(), 1u);

    EXPECT_EQ(erase_cuecard(t.at(one)), 1);
    EXPECT_EQ(get_cuecard(t.at(one)), nullptr);
    EXPECT_EQ(attr(one, "loaded"), "");
    EXPECT_EQ(attr(one, "available"), "");
    EXPECT_EQ(attr(one, "is_loading"), "");
    EXPECT_TRUE(pl_status->get_aggregated_loaded_progress_set()->get_observed_resources().empty());
    t.drain();
    EXPECT_EQ(attr(one, "loaded_errors"), "");
    EXPECT_EQ(erase_cuecard(t.at(one)), 0);
}

TEST_F(entries, a_missing_reference_reads_as_not_ready) {
    add("/show/pl/elements/gone");
    t.drain();
    on_engine("S")->set_state(resource_on_engine::loaded);
    t.drain();
    EXPECT_EQ(attr("/show/pl/elements/gone", "loaded"), "0.00");
    EXPECT_EQ(attr("/show/pl/elements/gone", "available"), "0.00");
    EXPECT_EQ(attr("/show/pl/elements/gone", "is_loading"), "");
}

TEST_F(entries, updates_of_erased_or_detached_entries_do_nothing) {
    cuecard* c = acquire_cuecard(factory(), provider(), t.engine, t.at(one), t.at("/show/pl"), t.graph);
    bool called = false;
    schedule_update_and_notify(t.graph, *t.engine.get_low_pri_task_serializer(), c, [&] { called = true; });
    erase_cuecard(t.at(one));
    t.drain();
    EXPECT_FALSE(called);
    EXPECT_TRUE(asked.empty());

    trevo::node const entry = t.at(two);
    cuecard* d = acquire_cuecard(factory(), provider(), t.engine, entry, t.at("/show/pl"), t.graph);
    schedule_update_and_notify(t.graph, *t.engine.get_low_pri_task_serializer(), d, [&] { called = true; });
    entry->parent()->remove_child(entry);
    t.drain();
    EXPECT_FALSE(called);
    EXPECT_TRUE(asked.empty());

    cuecard* e =
        acquire_cuecard(factory(), provider(), t.engine, t.at("/show/pl/elements/clip"), t.at("/show/pl"), t.graph);
    schedule_update_and_notify(t.graph, *t.engine.get_low_pri_task_serializer(), e, [&] { called = true; });
    t.drain();
    EXPECT_TRUE(called);
}

// The reference graph's owner (a playlist's monitor) ends while the entry
// lives on: an update queued before, and one its change asks for after,
// do nothing.
TEST_F(entries, updates_after_the_reference_graph_is_gone_do_nothing) {
    cuecard* c = acquire_cuecard(factory(), provider(), t.engine, t.at(one), t.at("/show/pl"), t.graph);
    bool called = false;
    schedule_update_and_notify(t.graph, *t.engine.get_low_pri_task_serializer(), c, [&] { called = true; });
    t.graph.reset();
    t.at(one)->set_attribute("channel", "other");
    t.drain();
    EXPECT_FALSE(called);
    EXPECT_TRUE(asked.empty());
}

// The engine goes before the document at shut-down: a late change of an
// entry must neither schedule through the freed serializer nor run.
TEST_F(entries, a_change_after_the_engine_is_gone_does_nothing) {
    acquire_playlist_collection_status(t.engine, t.at("/show/pl"));
    add(one);
    t.drain();
    t.destroy_engine();
    t.at(one)->set_attribute("channel", "late");
    trevo::treeutil::set_simple_text(t.at(one + "/default_alternatives/x"), "late");
    EXPECT_EQ(asked[one], 1);
    t.graph.reset();
    t.d.doc->dispose();
    EXPECT_EQ(asked[one], 1);
}

std::set<std::string> names(progress_set const& s) {
    std::set<std::string> out;
    for (auto const& p : s) out.insert(p->get_name());
    return out;
}

TEST_F(entries, which_resources_must_be_loaded) {
    auto& none = plan[one];
    none = prepare_information();
    none.add_geom("g", "/e/A");
    none.add_font("f", "/e/A");
    none.add_image("flags/a.png", "/e/A");
    cuecard* c = add(one);
    t.drain();
    EXPECT_TRUE(c->get_loaded_progress_set()->get_observed_resources().empty()); // no scene: nothing
    EXPECT_EQ(attr(one, "loaded"), "1.00");
    EXPECT_EQ(attr(one, "is_loading"), "");

    auto& heavy = plan[two];
    heavy = prepare_information();
    heavy.add_scene("S", "/x/A");
    heavy.add_scene("S", "B");
    heavy.set_is_heavyweight("S");
    heavy.add_used_element_to_scene("S", "X", "/path/p");
    heavy.add_used_element_to_scene("S", "Y", "/path/q");
    heavy.add_scene("Z", "B");
    heavy.add_geom("g", "B");
    cuecard* h = add(two);
    t.drain();
    EXPECT_EQ(names(h->get_loaded_progress_set()->get_observed_resources()), (std::set<std::string>{"X@A", "X@B"}));

    auto& layered = plan["/show/pl/elements/three"];
    layered.add_scene("S", "/e/E1", "/k", "g");
    layered.add_geom("geo", "E1");
    layered.add_material("mat", "E1");
    layered.add_font("font", "E2");
    layered.add_image("flags/a.png", "E1");
    cuecard* l = add("/show/pl/elements/three");
    t.drain();
    EXPECT_EQ(names(l->get_loaded_progress_set()->get_observed_resources()),
              (std::set<std::string>{"S@E1", "S/kGEOM*g@E1", "geo@E1", "mat@E1", "font@E2", "flags/a.png@E1"}));
}

// Records the channels asked for, answering as the real provider.
struct recording_provider : progress_set_provider {
    explicit recording_provider(std::shared_ptr<progress_set_provider> r) : real(std::move(r)) {}
    progress_set get_progress_set(std::string const& channel, clip_set const& clips, playout_type_enum type) override {
        channels.push_back(channel);
        return real->get_progress_set(channel, clips, type);
    }
    image_staging_set acquire_image_staging_resource(std::set<std::string> const& i, std::string const& c) override {
        return real->acquire_image_staging_resource(i, c);
    }
    image_staging_set acquire_image_staging_resource(std::set<std::string> const& i) override {
        return real->acquire_image_staging_resource(i);
    }
    std::string get_program_channel(std::string const& word) const override { return real->get_program_channel(word); }
    std::string get_profile_path() const override { return real->get_profile_path(); }
    std::shared_ptr<progress_set_provider> real;
    std::vector<std::string> channels;
};

TEST_F(entries, the_effective_channel_of_video_and_renderer_entries) {
    plan["/show/pl/elements/three"].add_clip(video_clip_asset("c1", ""), "/e/A");
    plan["/show/pl/elements/four"].add_clip(video_clip_asset("c1", ""), "/e/A");
    plan["/show/pl/elements/clip2"].add_clip(video_clip_asset("c1", ""), "/e/A");
    plan["/show/pl/elements/clip3"].add_clip(video_clip_asset("c1", ""), "/e/A");
    std::vector<std::string> seen;
    for (std::string name : {"clip", "clip2", "clip3", "three", "four"}) {
        auto recorder = std::make_shared<recording_provider>(provider());
        std::string const path = "/show/pl/elements/" + name;
        cuecard* c = acquire_cuecard(factory(), recorder, t.engine, t.at(path), t.at("/show/pl"), t.graph);
        schedule_update(t.graph, *t.engine.get_low_pri_task_serializer(), c);
        t.drain();
        ASSERT_EQ(recorder->channels.size(), 1u) << name;
        seen.push_back(recorder->channels.front());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"main", "prev", "elsewhere", "ch3", "pp4"}));
    // A channel without handlers shows as an error that keeps the entry unavailable.
    EXPECT_EQ(attr("/show/pl/elements/clip3", "available"), "0.00");
    EXPECT_EQ(attr("/show/pl/elements/clip3", "available_errors"),
              "No plexo/video program for this entry. Please check the plexo/video program output configuration.");
}

TEST_F(entries, a_show_below_the_shows_folder_names_itself) {
    plan["/storage/shows/elements/top"].add_scene("S", "/e/A");
    plan["/storage/shows/news/elements/n1"].add_scene("S", "/e/A");
    cuecard* top = acquire_cuecard(factory(), provider(), t.engine, t.at("/storage/shows/elements/top"),
                                   t.at("/storage/shows"), t.graph);
    schedule_update(t.graph, *t.engine.get_low_pri_task_serializer(), top);
    t.drain();
    EXPECT_EQ(show_seen, "");
    cuecard* n1 = acquire_cuecard(factory(), provider(), t.engine, t.at("/storage/shows/news/elements/n1"),
                                  t.at("/storage/shows/news"), t.graph);
    schedule_update(t.graph, *t.engine.get_low_pri_task_serializer(), n1);
    t.drain();
    EXPECT_EQ(show_seen, "/storage/shows/news");
}

// -- collection statuses --------------------------------------------------------

TEST_F(entries, a_new_collection_status_reads_complete) {
    trevo::node const pl = t.at("/show/pl");
    EXPECT_EQ(get_playlist_collection_status(pl), nullptr);
    EXPECT_EQ(pl->get_component("playlist_collection_status"), nullptr);
    auto* s = acquire_playlist_collection_status(t.engine, pl);
    EXPECT_EQ(acquire_playlist_collection_status(t.engine, pl), s);
    EXPECT_EQ(get_playlist_collection_status(pl), s);
    EXPECT_EQ(s->node_collection(), pl);
    EXPECT_EQ(attr("/show/pl", "loaded"), ""); // written by tasks
    t.drain();
    EXPECT_EQ(attr("/show/pl", "loaded"), "1.00");
    EXPECT_EQ(attr("/show/pl", "available"), "1.00");
    EXPECT_EQ(attr("/show/pl", "is_loading"), "");
    EXPECT_EQ(attr("/show/pl", "has_loaded_error"), "");

    auto p = std::make_shared<resource_on_playout_server>("x");
    s->add_observable_available_progress(p);
    p->set_status(status(5, false));
    t.drain();
    EXPECT_EQ(attr("/show/pl", "available"), "0.05");
    p->add_error("a");
    t.drain();
    EXPECT_EQ(attr("/show/pl", "has_available_error"), "yes");
    t.at("/show/pl")->set_attribute("has_available_error", "");
    p->add_error("b"); // one text to two: nothing written, but the foreign write is restored
    t.drain();
    EXPECT_EQ(attr("/show/pl", "has_available_error"), "yes");
    p->clear_errors();
    t.drain();
    EXPECT_EQ(attr("/show/pl", "has_available_error"), "");
    s->remove_observable_available_progress(p);

    EXPECT_EQ(erase_playlist_collection_status(t.at("/show/pl/elements")), 0);
    EXPECT_EQ(erase_playlist_collection_status(pl), 1);
    EXPECT_EQ(get_playlist_collection_status(pl), nullptr);
    EXPECT_EQ(attr("/show/pl", "loaded"), "1.00");
    t.drain();
    for (std::string name : {"loaded", "available", "is_loading", "has_loaded_error", "has_available_error"})
        EXPECT_EQ(attr("/show/pl", name), "") << name;
}

} // namespace
} // namespace tollary::cuecard
