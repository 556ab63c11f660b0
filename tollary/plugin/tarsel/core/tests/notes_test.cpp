// The asset error notes in a playlist of the host's document, the
// publishing point sets of a profile, and the last path component.

#include "tarsel_core/asset_notes.hpp"

#include "playlist_support.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tarsel_test;
using namespace tollary::plugin::dramsey3;
namespace tu = tollary::trevo::treeutil;

class notes : public playlist_test {
protected:
    notes() : playlist_test(50) {}
    std::string const element = "/show/pl/elements/E";
    void note(bool error, std::string const& message, std::string const& path, std::string const& node_path) {
        locked([&] {
            tollary::trevo::node const n = tu::get_entry(host.document().as_node(), node_path);
            if (error)
                report_asset_error(message, path, n, host.logger());
            else
                report_asset_warning(message, path, n, host.logger());
        });
    }
};

TEST_F(notes, an_error_lands_under_both_entries_of_the_collection) {
    note(true, "Disk full", playlist_path, element);
    EXPECT_EQ(host.xml("/show/pl/notifications"),
              R"(<entry name="notifications"><entry description="Halvard" name="E">)"
              R"(<entry severity="error" name="message">Disk full</entry></entry></entry>)");
    EXPECT_EQ(host.xml("/show/pl/errors"),
              R"(<entry name="errors"><entry description="Halvard" name="E">)"
              R"(<entry name="error">Disk full</entry></entry></entry>)");

    // A second note replaces the texts and the severity; a warning still
    // writes errors/E/error.
    note(false, "Disk nearly full", playlist_path, element);
    EXPECT_EQ(host.xml("/show/pl/notifications"),
              R"(<entry name="notifications"><entry description="Halvard" name="E">)"
              R"(<entry severity="warning" name="message">Disk nearly full</entry></entry></entry>)");
    EXPECT_EQ(host.text("/show/pl/errors/E/error"), "Disk nearly full");
    EXPECT_EQ(host.xml("/show/pl/errors"),
              R"(<entry name="errors"><entry description="Halvard" name="E">)"
              R"(<entry name="error">Disk nearly full</entry></entry></entry>)");

    // The handler entry as the node: its entry name keys the note.
    note(true, "Unknown storage", playlist_path, settings_path);
    EXPECT_EQ(host.text("/show/pl/errors/media/error"), "Unknown storage");
    EXPECT_EQ(host.attribute("/show/pl/notifications/media/message", "severity"), "error");
}

TEST_F(notes, no_collection_there_is_silent) {
    host.clear_log();
    std::string const before = host.xml("/");
    note(true, "Disk full", "/show/none", element);
    // The empty path names the document node, which keeps no notes.
    note(false, "Disk full", "", element);
    note(true, "Disk full", playlist_path, "/show/none");
    EXPECT_EQ(host.xml("/"), before);
    EXPECT_EQ(host.log(), "");
}

TEST_F(notes, publishing_point_sets_of_a_profile) {
    auto const document = host.document();
    host.with_document([&](auto const&) {
        // vid1 and vid3 share atom1: one id; gfx1's atom9 counts for all
        // playout types but not for the video playout points.
        EXPECT_EQ(video_publishing_point_ids(profile_path, document, host.logger()),
                  (std::set<std::string>{"atom1", "atom2", "atom9"}));
        EXPECT_EQ(image_publishing_point_ids(profile_path, document, host.logger()), std::set<std::string>{"img1"});
        std::set<std::string> video_uris;
        for (auto const& p : video_playout_publishing_points(profile_path, document, host.logger()))
            video_uris.insert(p.uri + " " + p.atom_id);
        EXPECT_EQ(video_uris, (std::set<std::string>{"http://pp/1 atom1", "http://pp/2 atom2"}));
        EXPECT_TRUE(video_publishing_point_ids("/profiles/None", document, host.logger()).empty());
        return 0;
    });
}

TEST(last_path_component, table) {
    struct path_case {
        char const* path;
        char const* last;
    };
    for (auto const& c : {path_case{"/config/profiles/Main", "Main"}, path_case{"Main", "Main"},
                          path_case{"/a/b/", ""}, path_case{"", ""}, path_case{"/", ""}, path_case{"a/b", "b"}})
        EXPECT_EQ(last_path_component(c.path), c.last) << c.path;
}

} // namespace
