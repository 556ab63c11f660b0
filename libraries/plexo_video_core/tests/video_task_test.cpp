/*
 * Checks how an element in the document, together with the variables set on its item, becomes clip
 * fields and then a finished video task. Each test writes its elements as XML text, lets the
 * fixture load and lock them in a host document, builds items from them and compares the strings
 * that come out. Much of it pins precedence: the same value is given in two places with different
 * contents, so the result shows which one won. Assets are looked up in the show collection, so a
 * test gives them their clip names before it asks for the clip.
 */
#include "plexo_video_core/clip_source.hpp"
#include "plexo_video_core/video_task.hpp"

#include <gtest/gtest.h>

#include "cuecard/playlist_functions.hpp"
#include "cuecard/resources.hpp"
#include "kerrow/testing/test_log.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "sequencer/testing/plugin_test_host.hpp"

using namespace tollary;
using namespace tollary::plugin::plexo_video_util;

namespace {

// Starts with a space so that it can be appended straight after "<entry" in entry_xml.
std::string const NS = R"( xmlns="http://www.w3.org/2005/Atom" xmlns:media="http://search.yahoo.com/mrss/")"
                       R"( xmlns:mam="http://www.morvane.com/schema/mam")";

// Makes an XML document usable as the text of an asset_xml entry: "<feed/>" becomes "&lt;feed/>".
// Escaping "<" and "&" is enough in element text, where quotes and ">" may stand as they are.
std::string escape(std::string const& s) {
    std::string out;
    for (char c : s) out += c == '<' ? std::string("&lt;") : c == '&' ? std::string("&amp;") : std::string(1, c);
    return out;
}

// The two media:content children differ in the letter case of their type, "video/MP4" first and
// "video/mp4" second; the tests expect the second one, low.mp4, as the proxy. The id has to equal
// the media identifier of an acquired asset for the registered clip name to be found.
std::string entry_xml(std::string const& id) {
    return "<entry" + NS + "><id>" + id + "</id><mam:derivativefilename>derived.mxf</mam:derivativefilename>"
           "<mam:rotation>90</mam:rotation><media:group>"
           R"(<media:content url="upper.mp4" type="video/MP4"/><media:content url="low.mp4" type="video/mp4"/>)"
           "</media:group></entry>";
}

// A show collection with its elements, and a playout handler whose
// publishing point is "dev1", in the plug-in test host's document (locked
// while the fixture lives); items are the engine's.
struct fixture {
    explicit fixture(std::string const& elements)
        : host("<entry><entry name='scheduler'><entry name='playout1'>"
               "<entry name='publishing_point_atom_id'>dev1</entry></entry></entry>"
               "<entry name='show'><entry name='elements'>" + elements + "</entry></entry>"
               "<entry name='profiles'><entry name='p1'><entry name='effect_duration'>7</entry></entry>"
               "<entry name='p2'/></entry></entry>") {
        host.start();
        lock.emplace(host.document());
    }
    ~fixture() { lock.reset(); }

    // The path starts below the document's outer entry, so "/show" is the collection that the
    // asset tests pass on.
    trevo::node at(std::string const& path) const { return trevo::treeutil::get_entry(host.document().as_node(), path); }
    // The variables are set on the item only and leave the element's child entries untouched,
    // which lets a test give one name two competing values.
    schedule::item item(std::string const& name, std::map<std::string, std::string> const& vars = {}) {
        schedule::item i(host.engine(), at("/show/elements/" + name), host.at(0));
        for (auto const& [k, v] : vars) i.set_variable(k, v);
        return i;
    }

    // Declared before the lock, so it is destroyed after it: the lock refers to this host's
    // document.
    schedule::testing::plugin_test_host host;
    std::optional<trevo::document_lock> lock;
};

// For tests without a timecode source; tasks built with it are expected to have has_timecode
// false.
tc_of_item_function const no_tc = [](schedule::item const&) { return std::optional<timecode::location>(); };

} // namespace

// A name that starts with a drive ("D:\") or with two backslashes is kept as it is, while others
// get the "<clip_root>" prefix; a single backslash inside a name, as in "a\b", does not count as
// absolute. A proxy that is not empty follows after "|". An empty name still gives the bare prefix
// here, so the empty clip expected for element 'd' further down has to be decided before or
// outside clip_path.
TEST(clip_source, clip_paths) {
    struct row {
        std::string name, proxy, path;
    };
    for (auto const& r : std::vector<row>{{"clip01", "", "<clip_root>clip01"},
                                          {"news/intro", "lowres/intro.mp4", "<clip_root>news/intro|lowres/intro.mp4"},
                                          {"D:\\clips\\a.mxf", "", "D:\\clips\\a.mxf"},
                                          {"\\\\server\\share\\a.mxf", "p", "\\\\server\\share\\a.mxf|p"},
                                          {"a\\b", "", "<clip_root>a\\b"},
                                          {"", "", "<clip_root>"}})
        EXPECT_EQ(clip_path(r.name, r.proxy), r.path) << r.name;
}

// The two precedences are opposite: for the command the element's child entry wins over the
// variable, for the marks the variable wins over the child. Item a carries both kinds, so swapping
// either order turns "cue" into "take" or 00:00:02:00 into 00:00:01:00.
TEST(clip_source, command_child_over_variable_and_mark_variable_over_child) {
    fixture f("<video name='a'><entry name='command'>cue</entry><entry name='mark_in'>00:00:01:00</entry>"
              "<entry name='mark_out'>00:00:09:00</entry></video><video name='b'/>");
    auto a = f.item("a", {{"command", "take"}, {"mark_in", "00:00:02:00"}});
    EXPECT_EQ(command_of_item(a), "cue");
    EXPECT_EQ(mark_in_of_item(a), "00:00:02:00");
    EXPECT_EQ(mark_out_of_item(a), "00:00:09:00");
    // Without child entries the command falls back to the variable, and a mark given nowhere is an
    // empty string rather than an error.
    auto b = f.item("b", {{"command", "take"}});
    EXPECT_EQ(command_of_item(b), "take");
    EXPECT_EQ(mark_in_of_item(b), "");
    EXPECT_EQ(get_command(b), "take");
}

// A plain name is used directly. A name that is an asset address needs a usable asset_xml entry,
// and the clip name then comes from the registered asset, or from the XML's derivative file name
// when there is no such name.
TEST(clip_source, clip_of_item_from_names_and_asset_entries) {
    std::string const uri = "http://assets/1";
    fixture f("<video name='plain'><entry name='name'>clip01</entry></video>"
              "<video name='noxml'><entry name='name'>" + uri + "</entry></video>"
              "<video name='bad'><entry name='name'>" + uri + "</entry><entry name='asset_xml'>&lt;feed/&gt;</entry></video>"
              "<video name='reg'><entry name='name'>" + uri + "</entry><entry name='asset_xml'>" +
              escape(entry_xml("urn:a1")) + "</entry></video>"
              "<video name='unreg'><entry name='name'>" + uri + "</entry><entry name='asset_xml'>" +
              escape(entry_xml("urn:a2")) + "</entry></video>");
    trevo::node const collection = f.at("/show");
    // "dev1" is the publishing point that the fixture gives playout1. The item's "video" variable
    // leads to that handler, the handler to the device, and the device with the entry's id to this
    // asset.
    auto asset = cuecard::acquire_video_asset(collection, cuecard::device_identifier("dev1"),
                                              cuecard::media_identifier("urn:a1"));
    asset->set_clip_name("registered.mxf");
    // The same device with another id, and deliberately no clip name: finding the asset is not
    // enough for its name to be used.
    auto empty_name = cuecard::acquire_video_asset(collection, cuecard::device_identifier("dev1"),
                                                   cuecard::media_identifier("urn:a2"));

    auto plain = clip_of_item(collection, f.item("plain"));
    EXPECT_EQ(plain.name, "clip01");
    EXPECT_EQ(plain.proxy, "");
    for (char const* n : {"noxml", "bad"}) {
        // The text after the slash does not stop playout1 from being found, as the 'reg' case with
        // the same value shows. Joining the three fields checks in one step that they are all
        // empty.
        auto info = clip_of_item(collection, f.item(n, {{"video", "playout1/extra"}}));
        EXPECT_EQ(info.name + info.proxy + info.rotation, "") << n;
    }
    auto reg = clip_of_item(collection, f.item("reg", {{"video", "playout1/extra"}}));
    EXPECT_EQ(reg.name, "registered.mxf");
    EXPECT_EQ(reg.proxy, "low.mp4");
    EXPECT_EQ(reg.rotation, "90");
    // An asset without a clip name, an unknown handler, no collection: the
    // derivative file name.
    EXPECT_EQ(clip_of_item(collection, f.item("unreg", {{"video", "playout1"}})).name, "derived.mxf");
    EXPECT_EQ(clip_of_item(collection, f.item("reg", {{"video", "other"}})).name, "derived.mxf");
    EXPECT_EQ(clip_of_item(trevo::node(), f.item("reg", {{"video", "playout1"}})).name, "derived.mxf");
}

// Follows single elements through make_plexo_video_task, including the order of the low-resolution
// sources and the messages logged when a clip or its proxy is missing.
TEST(video_task, clip_command_fields_in_order) {
    std::string const uri = "http://assets/1";
    fixture f("<video name='a' description='Intro'><entry name='name'>news/intro</entry>"
              "<entry name='lowres_smb'>\\\\smb\\intro.mp4</entry><entry name='lowres_uri'>http://u</entry>"
              "<entry name='mark_out'>00:00:09:00</entry><entry name='rate'>50</entry>"
              "<entry name='start'>00:00:01:00</entry><entry name='end'>3</entry></video>"
              "<video name='b'><entry name='name'>x</entry><entry name='lowres_uri'>http://u</entry></video>"
              "<video name='c'><entry name='name'>x</entry></video>"
              "<video name='d'/>"
              "<video name='asset'><entry name='name'>" + uri + "</entry><entry name='asset_xml'>" +
              escape(entry_xml("urn:a1")) + "</entry></video>");
    kerrow::testing::test_log log;
    // The speed variable is given although the command is "read", to show that it is not taken
    // over for this command. Passes "0" means looping.
    auto a = make_plexo_video_task(f.item("a", {{"command", "read"}, {"plexo_layer", "MAIN"}, {"speed", "2"},
                                                {"passes", "0"}, {"rotation", "180"}}),
                                   no_tc, log.logger);
    EXPECT_EQ(a->command, "read");
    EXPECT_EQ(a->clip, "<clip_root>news/intro|\\\\smb\\intro.mp4");
    EXPECT_EQ(a->description, "Intro");
    EXPECT_EQ(a->layer, "MAIN");
    EXPECT_EQ(a->mark_out, "00:00:09:00");
    EXPECT_EQ(a->speed, "");
    EXPECT_TRUE(a->loop);
    EXPECT_EQ(a->rotation, "180");
    EXPECT_EQ(a->element_path, "/show/elements/a");
    // Stops the test here if either is empty, because the next check dereferences start.
    ASSERT_TRUE(a->start && a->end);
    // The start 00:00:01:00 at the element's rate of 50 is one second, so frame 50.
    EXPECT_EQ(a->start->get_position(), 50u);
    EXPECT_FALSE(a->has_timecode);

    // Element 'a' has both low-resolution entries and takes lowres_smb; 'b' has lowres_uri alone
    // and takes that.
    EXPECT_EQ(make_plexo_video_task(f.item("b", {{"command", "take"}}), no_tc, log.logger)->clip,
              "<clip_root>x|http://u");
    // Has to run before the task for 'c' is made, since the log keeps what earlier calls wrote and
    // 'c' is the one that triggers this message.
    EXPECT_FALSE(log.contains("Missing lowres"));
    EXPECT_EQ(make_plexo_video_task(f.item("c", {{"command", "take"}}), no_tc, log.logger)->clip, "<clip_root>x");
    EXPECT_EQ(log.level_of("Missing lowres path for clip: x\n"), 20);
    // An element without a name gives an empty clip, not a bare "<clip_root>", and the message
    // names the element by its path.
    auto d = make_plexo_video_task(f.item("d", {{"command", "cue"}}), no_tc, log.logger);
    EXPECT_EQ(d->clip, "");
    EXPECT_TRUE(log.contains("Empty clip name: /show/elements/d - the clip might not be available at the "
                             "playout device yet.\n"));
    trevo::node const collection = f.at("/show");
    auto asset = cuecard::acquire_video_asset(collection, cuecard::device_identifier("dev1"),
                                              cuecard::media_identifier("urn:a1"));
    asset->set_clip_name("registered.mxf");
    // This element has no lowres entries: both halves of the clip come from the asset, the name
    // from its registration and the proxy from the XML.
    EXPECT_EQ(make_plexo_video_task(f.item("asset", {{"command", "take"}, {"video", "playout1"}}), no_tc, log.logger)
                  ->clip,
              "<clip_root>registered.mxf|low.mp4");
}

// Speed is filled for shuttle only, frames for jog only and timecode for goto only, even when the
// other variables are set. "TAKE" gets no clip although "take" does in the test above, so commands
// are compared with their letter case.
TEST(video_task, per_command_fields_and_passes) {
    fixture f("<video name='a' description='d'><entry name='name'>x</entry></video>");
    struct row {
        std::string command;
        std::map<std::string, std::string> vars;
        std::string speed, frames, timecode, clip;
    };
    for (auto const& r : std::vector<row>{
             {"TAKE", {}, "", "", "", ""},
             {"shuttle", {{"speed", "-2"}, {"frames", "3"}}, "-2", "", "", ""},
             {"shuttle", {}, "", "", "", ""},
             {"jog", {{"speed", "-2"}, {"frames", "3"}}, "", "3", "", ""},
             {"goto", {{"timecode", "00:00:01:00"}, {"frames", "3"}}, "", "", "00:00:01:00", ""},
             {"cue_append", {{"speed", "1"}}, "", "", "", "<clip_root>x"},
             {"prepare", {}, "", "", "", "<clip_root>x"},
         }) {
        auto vars = r.vars;
        vars["command"] = r.command;
        auto t = make_plexo_video_task(f.item("a", vars), no_tc, nullptr);
        EXPECT_EQ(t->speed, r.speed) << r.command;
        EXPECT_EQ(t->frames, r.frames) << r.command;
        EXPECT_EQ(t->timecode, r.timecode) << r.command;
        EXPECT_EQ(t->clip, r.clip) << r.command;
        // Description and clip go together: a command that carries no clip carries no description
        // either.
        EXPECT_EQ(t->description.empty(), r.clip.empty()) << r.command;
    }
    // Only the exact text "0" loops. It is not read as a number, so "00" and " 0" do not count.
    for (auto const& [passes, loop] : std::vector<std::pair<std::string, bool>>{
             {"0", true}, {"00", false}, {" 0", false}, {"1", false}, {"", false}})
        EXPECT_EQ(make_plexo_video_task(f.item("a", {{"passes", passes}}), no_tc, nullptr)->loop, loop) << passes;
}

// The item's variable comes first (3), then the element's attribute (5), then the entry in the
// profile named by the variable (7). A profile without the entry, a missing profile and no profile
// at all each give an empty string.
TEST(video_task, effect_duration_order) {
    fixture f("<video name='attr' effect_duration='5'/><video name='none'/>");
    EXPECT_EQ(effect_duration_of_item(f.item("attr", {{"effect_duration", "3"}})), "3");
    EXPECT_EQ(effect_duration_of_item(f.item("attr", {{"profile", "/profiles/p1"}})), "5");
    EXPECT_EQ(effect_duration_of_item(f.item("none", {{"profile", "/profiles/p1"}})), "7");
    EXPECT_EQ(effect_duration_of_item(f.item("none", {{"profile", "/profiles/p2"}})), "");
    EXPECT_EQ(effect_duration_of_item(f.item("none", {{"profile", "/profiles/missing"}})), "");
    EXPECT_EQ(effect_duration_of_item(f.item("none")), "");
}

TEST(video_task, frame_accurate_timecode_on_a_registered_clock) {
    schedule::testing::plugin_test_host host("<entry><video name='v'/></entry>");
    host.start();
    // The clock's position 90000 and the moment's 1234 differ on purpose, so the result shows that
    // the moment's code is returned and not the clock's own reading.
    host.engine().register_framepulse("house", [] { return timecode::location(90000, 50.0); });
    auto const reading = host.engine().get_framepulse("house")();
    ASSERT_TRUE(reading);
    host.with_document([&](trevo::node const& root) {
        trevo::node const v = root->child("v");
        // Keyed by the first part of the clock's reading, which ties the code to the clock named
        // "house".
        auto codes = schedule::timecode_locations::from_pairs({{reading->first, timecode::location(1234, 50.0)}});
        schedule::item with(host.engine(), v, schedule::moment(host.origin(), codes));
        schedule::item without(host.engine(), v, schedule::moment(host.origin()));
        with.set_variable("frame_accurate_tc_source", "house");
        without.set_variable("frame_accurate_tc_source", "house");
        auto tc = frame_accurate_tc_source(host.engine(), with);
        ASSERT_TRUE(tc);
        EXPECT_EQ(tc->get_position(), 1234u);
        // Both halves are needed: this item names the source but its moment has no codes, and the
        // unnamed one below has the codes but names no source.
        EXPECT_FALSE(frame_accurate_tc_source(host.engine(), without));
        schedule::item unnamed(host.engine(), v, schedule::moment(host.origin(), codes));
        EXPECT_FALSE(frame_accurate_tc_source(host.engine(), unnamed));

        tc_of_item_function fn = [&](schedule::item const& i) { return frame_accurate_tc_source(host.engine(), i); };
        auto t = make_plexo_video_task(with, fn, nullptr);
        EXPECT_TRUE(t->has_timecode);
        EXPECT_EQ(t->tc->get_position(), 1234u);
        EXPECT_FALSE(make_plexo_video_task(unnamed, fn, nullptr)->has_timecode);
    });
}
