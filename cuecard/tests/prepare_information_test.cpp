// The filing rules of prepare information.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cuecard/prepare_information.hpp"

namespace tollary::cuecard {
namespace {

TEST(prepare_information, a_new_record_is_empty) {
    prepare_information p;
    EXPECT_TRUE(p.used_scenes().empty());
    EXPECT_TRUE(p.referenced_images().empty());
    EXPECT_TRUE(p.referenced_geoms().empty());
    EXPECT_TRUE(p.referenced_materials().empty());
    EXPECT_TRUE(p.referenced_fonts().empty());
    EXPECT_TRUE(p.referenced_clips().empty());
    EXPECT_TRUE(p.referenced_maps().empty());
    EXPECT_TRUE(p.alternative_map().empty());
    EXPECT_TRUE(p.quenby_commands_strings().empty());
}

TEST(prepare_information, scenes_are_found_or_created) {
    prepare_information p;
    // Adding the same scene and target again changes nothing; a further target joins the existing
    // record.
    p.add_scene("s", "A");
    p.add_scene("s", "A");
    p.add_scene("s", "B");
    // This reference is read again after the scenes t and h have been added, so the container must
    // keep references valid across insertions, as std::map does.
    auto const& s = p.used_scenes().at("s");
    EXPECT_EQ(s.targets, (target_set{"A", "B"}));
    EXPECT_FALSE(s.is_heavyweight);
    EXPECT_TRUE(s.layers.empty());
    EXPECT_TRUE(s.control_object_location.empty());
    EXPECT_TRUE(s.used_elements.empty());

    // The longer form files the target twice: under the layer key and its inner name, and in the
    // scene's own target set. E1 and E2 must therefore show up in both places.
    p.add_scene("t", "E1", "/k", "g");
    p.add_scene("t", "E2", "/k", "g");
    EXPECT_EQ(p.used_scenes().at("t").layers.at("/k").at("g"), (target_set{"E1", "E2"}));
    EXPECT_EQ(p.used_scenes().at("t").targets, (target_set{"E1", "E2"}));

    p.set_is_heavyweight("h"); // a scene entry without targets
    EXPECT_TRUE(p.used_scenes().at("h").is_heavyweight);
    EXPECT_TRUE(p.used_scenes().at("h").targets.empty());

    // The two last arguments are stored the other way round, as the pair (p, k2). The pairs are
    // kept sorted and unique, so k1 comes first although it was added later, and its repeat is
    // dropped.
    p.add_used_element_to_scene("s", "k2", "p");
    p.add_used_element_to_scene("s", "k1", "p");
    p.add_used_element_to_scene("s", "k1", "p");
    // Copied into a vector so that the comparison covers the order of the pairs as well as their
    // content.
    std::vector<std::pair<std::string, std::string>> const used(s.used_elements.begin(), s.used_elements.end());
    EXPECT_EQ(used, (std::vector<std::pair<std::string, std::string>>{{"p", "k1"}, {"p", "k2"}}));

    // Here the last call wins, unlike the selected alternatives in the next test, where the first
    // value stays.
    p.add_control_object_location_to_scene("s", "one");
    p.add_control_object_location_to_scene("s", "two");
    EXPECT_EQ(s.control_object_location, "two");
}

TEST(prepare_information, the_first_selected_alternative_stands) {
    prepare_information p;
    p.add_selected_alternatives("s", {{"a", "1"}});
    // Merging goes key by key: a keeps its 1, while b is new and is added with 3.
    p.add_selected_alternatives("s", {{"a", "2"}, {"b", "3"}});
    // An empty selection still creates a record for the scene in the alternative map, yet it does
    // not make the scene a used one.
    p.add_selected_alternatives("empty", {});
    EXPECT_EQ(p.alternative_map().at("s"), (std::map<std::string, std::string>{{"a", "1"}, {"b", "3"}}));
    EXPECT_TRUE(p.alternative_map().at("empty").empty());
    EXPECT_FALSE(p.used_scenes().count("empty"));
}

TEST(prepare_information, resource_maps_clips_and_maps) {
    prepare_information p;
    p.add_image("img", "A");
    p.add_image("img", "B");
    p.add_image("img", "A");
    EXPECT_EQ(p.referenced_images(), (resource_targets{{"img", {"A", "B"}}}));
    p.add_geom("g", "A");
    p.add_material("m", "A");
    p.add_font("f", "A");
    p.add_quenby_cmd("cmd", "A");
    EXPECT_EQ(p.referenced_geoms().at("g"), target_set{"A"});
    EXPECT_EQ(p.referenced_materials().at("m"), target_set{"A"});
    EXPECT_EQ(p.referenced_fonts().at("f"), target_set{"A"});
    EXPECT_EQ(p.quenby_commands_strings().at("cmd"), target_set{"A"});

    video_clip_asset const clip("c", "/p");
    p.add_clip(clip, "A");
    p.add_clip(clip, "A");
    // Clips are not merged the way images are. Adding an equal clip twice gives two entries, each
    // with its own target set.
    EXPECT_EQ(p.referenced_clips().count(clip), 2u);
    for (auto const& [c, targets] : p.referenced_clips()) EXPECT_EQ(targets, target_set{"A"});

    located_field_data const field{"s", false, "f", "d", "l"};
    p.add_map(field, "A");
    p.add_map(field, "B");
    // Maps are kept as a list in the order they were added, so the same field for A and B gives
    // two pairs instead of one entry with two targets.
    ASSERT_EQ(p.referenced_maps().size(), 2u);
    EXPECT_EQ(p.referenced_maps()[0].second, "A");
    EXPECT_EQ(p.referenced_maps()[1].second, "B");
}

TEST(video_clip_asset, ordering_and_identity) {
    EXPECT_THROW(video_clip_asset("", "/p"), empty_identifier);
    // The identifier is compared first, then the path, then by_name. Here a sorts before b
    // although its path "/z" is the greater one.
    EXPECT_LT(video_clip_asset("a", "/z"), video_clip_asset("b", ""));
    EXPECT_LT(video_clip_asset("a", ""), video_clip_asset("a", "/p"));
    EXPECT_LT(video_clip_asset("a", "/p", 0), video_clip_asset("a", "/p", 1));
    EXPECT_EQ(video_clip_asset("a", "/p").by_name, 0);
    // Binding the base reference to the temporary extends the life of the whole clip to the end of
    // this scope, so reading identifier on the next line is valid.
    media_identifier const& as_media = video_clip_asset("clip", "");
    EXPECT_EQ(as_media.identifier, "clip");
}

TEST(prepare_information, copies_moves_and_self_assignment) {
    prepare_information p;
    p.add_scene("s", "A");
    prepare_information copy(p);
    // Changes the copy alone; p must still have one scene, which shows that the two records share
    // no maps.
    copy.add_scene("t", "A");
    EXPECT_EQ(p.used_scenes().size(), 1u);
    EXPECT_EQ(copy.used_scenes().size(), 2u);

    prepare_information moved(std::move(copy));
    EXPECT_EQ(moved.used_scenes().size(), 2u);
    EXPECT_TRUE(copy.used_scenes().empty()); // NOLINT(bugprone-use-after-move): left valid and empty

    // Going through a second name makes these real self-assignments. An operator that emptied its
    // target before reading the source would lose the scene s, and the move form is checked for
    // the same reason.
    auto& same = p;
    p = same;
    EXPECT_EQ(p.used_scenes().size(), 1u);
    p = std::move(same);
    EXPECT_EQ(p.used_scenes().size(), 1u);

    prepare_information target;
    target.add_image("x", "A");
    // Assignment replaces the old content rather than merging it: the image x is gone afterwards
    // and the two scenes of moved take its place.
    target = moved;
    EXPECT_TRUE(target.referenced_images().empty());
    EXPECT_EQ(target.used_scenes().size(), 2u);
    prepare_information other;
    other = std::move(target);
    EXPECT_TRUE(target.used_scenes().empty()); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(other.used_scenes().size(), 2u);
}

} // namespace
} // namespace tollary::cuecard
