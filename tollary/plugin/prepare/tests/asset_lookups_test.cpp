/*
 * Checks how a clip record is turned into a reference string, how a clip is resolved from an Atom
 * entry, and how an image name is mapped to the identifier known on a handler's device. The
 * scheduler fragment gives handler gfx its device ids, and the Atom entry supplies the id, file
 * name, rotation and media link read by resolve_clip. The lookups take a collection node, and each
 * lookup test registers its assets in a document of its own.
 */
#include "prepare/asset_lookups.hpp"

#include <gtest/gtest.h>

#include "cuecard/identifiers.hpp"
#include "cuecard/resources.hpp"
#include "test_support.hpp"

using namespace tollary::plugin::prepare;
using tollary::plugin::testing::test_document;
namespace cuecard = tollary::cuecard;
namespace trevo = tollary::trevo;

namespace {

// The image id dev1 and the video id vdev differ, so a lookup that picked the wrong one would miss
// the registered asset. The handler bare has neither.
std::string const scheduler = "<scheduler><gfx><image_publishing_point_uri>http://p</image_publishing_point_uri>"
                              "<image_publishing_point_atom_id>dev1</image_publishing_point_atom_id>"
                              "<publishing_point_atom_id>vdev</publishing_point_atom_id></gfx><bare/></scheduler>";

std::string const atom = "<entry xmlns='http://www.w3.org/2005/Atom' xmlns:mam='http://www.morvane.com/schema/mam' "
                         "xmlns:media='http://search.yahoo.com/mrss/'><id>urn:c1</id>"
                         "<mam:derivativefilename>intro.mxf</mam:derivativefilename><mam:rotation>90</mam:rotation>"
                         "<media:group><media:content url='http://m/i.mp4' type='video/mp4'/></media:group></entry>";

} // namespace

TEST(asset_lookups, clip_references) {
    struct clip_case {
        clip_record clip;
        std::string reference;
    };
    // An empty second member adds no bar, and the rotation 90 does not show up in the reference. A
    // drive letter or two leading backslashes mark an absolute path, which gets no root prefix;
    // a\b contains a backslash but is still relative.
    clip_case const cases[] = {
        {{"clip01", "", ""}, "<clip_root>clip01"},
        {{"news/intro", "low.mp4", "90"}, "<clip_root>news/intro|low.mp4"},
        {{"C:\\clips\\a", "", ""}, "C:\\clips\\a"},
        {{"\\\\smb\\a", "", ""}, "\\\\smb\\a"},
        {{"a\\b", "", ""}, "<clip_root>a\\b"},
        {{"", "", ""}, "<clip_root>"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(clip_reference(c.clip), c.reference) << c.clip.clip_path;
}

TEST(asset_lookups, a_clip_from_its_atom_entry) {
    test_document d("<entry>" + scheduler + "<coll/></entry>");
    auto const coll = d.at("/coll");
    clip_record const fallback = resolve_clip(coll, atom, "gfx");
    EXPECT_EQ(fallback.clip_path, "intro.mxf");
    EXPECT_EQ(fallback.extra, "http://m/i.mp4");
    EXPECT_EQ(fallback.rotation, "90");
    auto const asset = cuecard::acquire_video_asset(coll, cuecard::device_identifier("vdev"),
                                                    cuecard::media_identifier("urn:c1"));
    // Registered under vdev and urn:c1, this name now wins over the entry's intro.mxf. Handler
    // path gfx/x still leads to gfx's device, while bare has no device and falls back to the
    // entry.
    asset->set_clip_name("registered.mxf");
    EXPECT_EQ(resolve_clip(coll, atom, "gfx/x").clip_path, "registered.mxf");
    EXPECT_EQ(resolve_clip(coll, atom, "bare").clip_path, "intro.mxf");
    // Empty text, plain text, an entry without content and broken XML all give an empty record,
    // not an exception.
    for (std::string const bad : {"", "clip01", "<entry xmlns='http://www.w3.org/2005/Atom'/>", "<oops"}) {
        clip_record const none = resolve_clip(coll, bad, "gfx");
        EXPECT_TRUE(none.clip_path.empty() && none.extra.empty() && none.rotation.empty()) << bad;
    }
    // Without a collection even the entry's own file name is not used, unlike the fallback for
    // bare.
    clip_record const no_collection = resolve_clip(trevo::node(), atom, "gfx");
    EXPECT_TRUE(no_collection.clip_path.empty());
}

TEST(asset_lookups, the_image_identifier_on_the_handlers_device) {
    test_document d("<entry>" + scheduler + "<coll/></entry>");
    auto const coll = d.at("/coll");
    EXPECT_EQ(image_identifier_for(coll, "logo.png", "gfx"), "logo.png"); // nothing registered
    auto const asset = cuecard::acquire_image_asset(coll, cuecard::device_identifier("dev1"), "logo.png");
    // With 42 registered, logo.png becomes IMAGE*42. An unregistered image, an unknown handler or
    // a null collection returns the name unchanged.
    asset->set_image_identifier(d.doc, "42");
    EXPECT_EQ(image_identifier_for(coll, "logo.png", "gfx"), "IMAGE*42");
    EXPECT_EQ(image_identifier_for(coll, "other.png", "gfx"), "other.png");
    EXPECT_EQ(image_identifier_for(coll, "logo.png", "nobody"), "logo.png");
    EXPECT_EQ(image_identifier_for(trevo::node(), "logo.png", "gfx"), "logo.png");
}
