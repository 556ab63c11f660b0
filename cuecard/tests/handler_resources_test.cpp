// Resource discovery over small profile trees.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cuecard/handler_resources.hpp"
#include "kerrow/log/logger.hpp"
#include "test_document.hpp"

namespace tollary::cuecard {
namespace {

using testing::test_document;

std::string const scheduler = R"(<scheduler>
    <entry name="re1" type="plexo" resolved_ip="10.0.0.1"><entry name="host">ignored</entry>
      <entry name="image_publishing_point_uri">http://img/1</entry><entry name="image_publishing_point_atom_id">img-atom</entry></entry>
    <entry name="re2" type="plexo"><entry name="host"/><entry name="hostname">re2-host</entry>
      <entry name="image_publishing_point_uri">http://img/2</entry><entry name="image_publishing_point_atom_id">img-atom</entry></entry>
    <entry name="re3"><entry name="renderer"><entry name="box7"/></entry>
      <entry name="image_publishing_point_uri">http://only-one</entry></entry>
    <entry name="vid1" type="plexo_video"><entry name="host">v1</entry>
      <entry name="publishing_point_uri">http://pp/1</entry><entry name="publishing_point_atom_id">atom1</entry></entry>
    <entry name="vid_nopp" type="video"><entry name="host">v2</entry></entry>
    <entry name="mvcp_host_a" type="mvcp_host"><entry name="host">mvcp1:5250</entry>
      <entry name="publishing_point_uri">http://pp/m</entry><entry name="publishing_point_atom_id">atom-m</entry></entry>
    <entry name="noaddress" type="plexo"/>
  </scheduler>
  <config><global_publishing_points><image><entry name="uri">http://global</entry><entry name="atom_id">global-atom</entry></image></global_publishing_points></config>)";

std::string document_with(std::string const& profiles) {
    return "<entry>" + scheduler + "<profiles>" + profiles + "</profiles><show><entry name=\"pl\"/></show></entry>";
}

// Exposes the handler table.
struct provider : get_resources_for_plexo_handlers {
    using get_resources_for_plexo_handlers::get_groups_and_handlers;
    using get_resources_for_plexo_handlers::get_resources_for_plexo_handlers;
};

struct fixture {
    explicit fixture(std::string const& profiles) : d(document_with(profiles)) {
        logger->set_log_target(log);
    }
    provider make(std::string const& resource_path = "/show/pl") {
        return provider(d.at("/profiles/p"), d.doc, resource_path, logger);
    }
    test_document d;
    std::shared_ptr<kerrow::memory_log_target> log = std::make_shared<kerrow::memory_log_target>();
    std::shared_ptr<kerrow::line_logger> logger = std::make_shared<kerrow::line_logger>("test", 100);
};

std::vector<std::string> names(std::vector<playout_handler> const& handlers) {
    std::vector<std::string> out;
    for (auto const& h : handlers) out.push_back(h.name + ":" + h.address);
    return out;
}

std::string const one_group = R"(<entry name="p"><execution_groups><entry name="main">
      <entry name="m1"><entry name="plexo">re1</entry><entry name="video">vid1</entry></entry>
      <entry name="empty_member"/>
      <entry name="m2"><entry name="plexo">missing</entry></entry></entry></execution_groups>
    <handlers><entry name="plexo_program">re2</entry></handlers>
    <program><entry name="plexo">main</entry><entry name="video">main</entry></program></entry>)";

TEST(handler_discovery, groups_come_before_the_handler_list) {
    fixture f(one_group);
    auto p = f.make();
    auto table = p.get_groups_and_handlers();
    ASSERT_EQ(table->size(), 1u);
    auto const& main = table->at("main");
    EXPECT_EQ(names(main), (std::vector<std::string>{"re1:10.0.0.1", "vid1:v1"}));
    EXPECT_EQ(main[0].type, plexo);
    EXPECT_EQ(main[1].type, video);
    EXPECT_EQ(main[1].handler_type, "plexo_video");
    EXPECT_TRUE(f.log->contains("Could not find hostname for handler: 'missing'.\n"));
    EXPECT_EQ(p.get_program_channel("plexo"), "main");
    EXPECT_EQ(p.get_profile_path(), "/profiles/p");
}

TEST(handler_discovery, the_handler_list_files_the_program_under_the_empty_name) {
    fixture f(R"(<entry name="p"><handlers><entry name="plexo_program">re2/more/parts</entry>
        <entry name="other">re3</entry><entry name="gone">noaddress</entry></handlers></entry>)");
    auto p = f.make();
    auto table = p.get_groups_and_handlers();
    EXPECT_EQ(names(table->at("")), std::vector<std::string>{"re2:re2-host"});
    EXPECT_EQ(names(table->at("plexo_program")), std::vector<std::string>{"re2:re2-host"});
    EXPECT_EQ(names(table->at("other")), std::vector<std::string>{"re3:box7"}); // the renderer's first child
    EXPECT_FALSE(table->count("gone"));
    EXPECT_TRUE(f.log->contains("get_groups_and_handlers: handler has IP address: \n"));

    // No program entry: the empty channel finds the group of the empty name.
    auto staged = p.acquire_image_staging_resource({"a.png"}, "");
    ASSERT_EQ(staged.size(), 1u);
    EXPECT_EQ(staged.begin()->image->get_name(), "a.png@img-atom");
}

TEST(handler_discovery, image_publishing_points) {
    fixture f(R"(<entry name="p"><execution_groups><entry name="g">
        <entry name="m1"><entry name="plexo">re1</entry></entry>
        <entry name="m2"><entry name="plexo">re2</entry></entry>
        <entry name="m3"><entry name="plexo">re3</entry></entry></entry></execution_groups></entry>)");
    auto p = f.make();
    auto const points = p.get_image_publishing_points();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points.begin()->uri, "http://global"); // re3 names only one of its two entries
    EXPECT_EQ(std::next(points.begin())->uri, "http://img/1"); // re1 before re2 with the same atom id
    EXPECT_EQ(lookup_image_publishing_point(f.d.at("/scheduler/re1")).atom_id, "img-atom");
    EXPECT_TRUE(lookup_image_publishing_point(trevo::node()).uri.empty());
}

TEST(handler_discovery, clips_by_name_on_mvcp_hosts_use_the_host_and_live_on_the_handler) {
    fixture f(R"(<entry name="p"><execution_groups><entry name="main">
        <entry name="m1"><entry name="video">mvcp_host_a</entry></entry></entry></execution_groups></entry>)");
    auto p = f.make();
    clip_set const clips{video_clip_asset("byname", "", 1), video_clip_asset("plain", "/a", 0)};
    auto resources = p.get_progress_set("main", clips, video);
    ASSERT_EQ(resources.size(), 2u);
    auto const handler_entry = f.d.at("/scheduler/mvcp_host_a");
    auto const on_handler = get_video_asset(handler_entry, device_identifier("mvcp1"), media_identifier("byname"));
    ASSERT_NE(on_handler, nullptr);
    EXPECT_TRUE(resources.count(on_handler));
    auto const on_playlist = get_video_asset(f.d.at("/show/pl"), device_identifier("atom-m"), media_identifier("plain"));
    ASSERT_NE(on_playlist, nullptr);
    EXPECT_TRUE(resources.count(on_playlist));
    EXPECT_EQ(p.acquire_video_resources_for_all_groups(clips).size(), 2u);
}

TEST(handler_discovery, a_channel_without_handlers_of_the_type_gives_the_error_progress) {
    fixture f(one_group);
    auto p = f.make();
    clip_set const clips{video_clip_asset("c", "")};
    // The group "main" has one handler of each type; "other" is no group.
    auto result = p.get_progress_set("other", clips, video);
    ASSERT_EQ(result.size(), 1u);
    auto const& error = *result.begin();
    EXPECT_EQ(error->get_status(), status(0, false));
    ASSERT_EQ(error->get_errors()->size(), 1u);
    EXPECT_EQ(**error->get_errors()->begin(),
              "No plexo/video program for this entry. Please check the plexo/video program output configuration.");
    EXPECT_TRUE(f.log->contains("Cannot initialize video resources set because there is no plexo/video program "
                                "channel configured."));
    // A renderer handler has no video publishing point: that pair fails, so no error progress.
    EXPECT_TRUE(p.get_progress_set("main", clips, plexo).empty());
    // "video_program" reads the program channel.
    auto found = p.get_progress_set("video_program", clips, video);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ((*found.begin())->get_name(), "c@atom1");
}

TEST(handler_discovery, a_handler_without_publishing_point_gives_an_empty_set) {
    fixture f(R"(<entry name="p"><execution_groups><entry name="main">
        <entry name="m1"><entry name="video">vid_nopp</entry></entry></entry></execution_groups></entry>)");
    auto p = f.make();
    EXPECT_TRUE(p.get_progress_set("main", {video_clip_asset("c", "")}, video).empty());
    EXPECT_TRUE(p.get_video_publishing_points().empty());
}

TEST(handler_discovery, the_table_is_read_once) {
    fixture f(R"(<entry name="p"><execution_groups><entry name="main">
        <entry name="m1"><entry name="video">vid1</entry></entry></entry></execution_groups></entry>)");
    auto p = f.make();
    EXPECT_EQ(p.get_video_publishing_points().size(), 1u);
    auto copy = p; // shares the table
    trevo::treeutil::insert_xml(f.d.at("/profiles/p/execution_groups/main"),
                                R"(<entry name="m2"><entry name="video">mvcp_host_a</entry></entry>)", "append");
    EXPECT_EQ(p.get_video_publishing_points().size(), 1u);
    EXPECT_EQ(copy.get_video_publishing_points().size(), 1u);
    EXPECT_EQ(f.make().get_video_publishing_points().size(), 2u);
    EXPECT_EQ(f.make().get_video_publishing_points(plexo).size(), 0u);
}

TEST(playout_type_enum, stream_forms) {
    auto read = [](std::string const& text) {
        std::istringstream in(text);
        playout_type_enum t = video;
        in >> t;
        return t;
    };
    EXPECT_EQ(read("video"), video);
    EXPECT_EQ(read("Video"), plexo);
    EXPECT_EQ(read("plexo"), plexo);
    std::ostringstream out;
    out << plexo << "," << video << "," << static_cast<playout_type_enum>(2);
    EXPECT_EQ(out.str(), "plexo,video,");
}

} // namespace
} // namespace tollary::cuecard
