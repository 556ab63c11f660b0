/*
 * Parses Atom entries and feeds that describe media assets and checks the members read from them,
 * the warnings, the errors and the raw XML handed back. Lenient parsing keeps what it could read
 * and logs the trouble, while the well-formed variant throws. Further tests build on parsed
 * entries to choose a media file, find the default one or work out the start and end of a schedule
 * item. The last test compares the results with those of a separate Python reader.
 */
#include "element_library/asset_entry.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_support.hpp"

namespace ae = tollary::plugin::util::asset_entry;
using tollary::plugin::testing::memory_logger;
using tollary::plugin::testing::test_document;

namespace {

// Starts with a blank so that it can directly follow an element name. Atom is the default
// namespace, so elements without a prefix in the fixtures are Atom elements.
std::string const NS = R"( xmlns="http://www.w3.org/2005/Atom" xmlns:media="http://search.yahoo.com/mrss/")"
                       R"( xmlns:ext="http://www.morvane.com/schema/atom-ext")"
                       R"( xmlns:mam="http://www.morvane.com/schema/mam")"
                       R"( xmlns:pm="http://www.morvane.com/schema/plexo/media")"
                       R"( xmlns:pa="http://www.morvane.com/schema/plexo/atom")";

// Holds a few irregular values on purpose: two self links, a category without a scheme, a missing
// frame rate and a negative width. The order of the children matters as well, because other tests
// cut the text inside mam:rotation and expect what comes before to be read and what comes after to
// be empty.
std::string const CLIP = "<entry" + NS + R"(>
  <id>urn:clip:1</id>
  <title>Clip one</title>
  <summary>About it</summary>
  <link rel="self" href="http://assets/1"/>
  <link rel="alternate" href="http://assets/alt"/>
  <link rel="self" href="http://assets/1b"/>
  <mam:derivativefilename>clip.mxf</mam:derivativefilename>
  <mam:rotation>90</mam:rotation>
  <media:thumbnail url="http://assets/1.png"/>
  <pm:media>video</pm:media>
  <content type="video/mxf" src="http://assets/1.mxf"/>
  <ext:start>1.5</ext:start>
  <ext:duration>10</ext:duration>
  <ext:mark-in>0.25</ext:mark-in>
  <ext:mark-out>9e1</ext:mark-out>
  <ext:loop>true</ext:loop>
  <pa:channel>A</pa:channel>
  <pa:alternative_concept>night</pa:alternative_concept>
  <pa:director_duration>00:00:05:00</pa:director_duration>
  <category term="news" label="News" scheme="urn:s"/>
  <category term="sport"/>
  <media:group>
    <media:content url="http://m/hd.mxf" type="video/mxf" width="1920" height="1080" framerate="25"
                   startTimecode="00:00:10:00" duration="00:00:04:00" isDefault="true"/>
    <media:content url="http://m/sd.mp4" type="video/mp4" width="720"/>
    <media:content url="http://m/still.png" type="image/png" width="-5"/>
  </media:group>
</entry>)";

} // namespace

TEST(asset_entry, reads_every_member_by_expanded_name) {
    auto e = ae::parse_asset_entry(CLIP, false);
    EXPECT_EQ(e->id, "urn:clip:1");
    EXPECT_EQ(e->title, "Clip one");
    EXPECT_EQ(e->summary, "About it");
    EXPECT_EQ(e->self_link, "http://assets/1b"); // the second self link wins
    EXPECT_EQ(e->derivative_file_name, "clip.mxf");
    EXPECT_EQ(e->rotation, "90");
    EXPECT_EQ(e->thumbnail_url, "http://assets/1.png");
    EXPECT_EQ(e->media, "video");
    EXPECT_EQ(e->content_type, "video/mxf");
    EXPECT_EQ(e->content_source, "http://assets/1.mxf");
    EXPECT_EQ(e->content_text, "");
    EXPECT_EQ(e->start, "1.5");
    EXPECT_EQ(e->duration, "10");
    EXPECT_EQ(e->mark_in, "0.25");
    EXPECT_EQ(e->mark_out, "9e1");
    EXPECT_TRUE(e->loop);
    EXPECT_EQ(e->channel, "A");
    EXPECT_EQ(e->alternative_concept, "night");
    EXPECT_EQ(e->director_duration, "00:00:05:00");
    ASSERT_EQ(e->categories.size(), 2u);
    EXPECT_EQ(e->categories[0].label, "News");
    EXPECT_EQ(e->categories[1].scheme, "");
    ASSERT_EQ(e->media_contents.size(), 3u);
    auto const& hd = e->media_contents[0];
    EXPECT_EQ(hd.width, 1920u);
    EXPECT_TRUE(hd.is_default);
    ASSERT_TRUE(hd.start && hd.duration);
    // Timecodes become frame counts at the entry's own rate: 10 seconds at 25 are position 250,
    // and the duration of 4 seconds is 100 frames.
    EXPECT_EQ(hd.start->get_position(), 250u);
    EXPECT_EQ(hd.duration->get_diff(), 100);
    EXPECT_EQ(e->media_contents[1].frame_rate, 25); // missing: 25
    EXPECT_EQ(e->media_contents[2].width, 0u);      // negative: 0
    // An entry parsed from its own text gives that text back character for character, white space
    // included.
    EXPECT_EQ(e->xml_text(), CLIP);
}

TEST(asset_entry, a_prefix_that_names_another_namespace_is_not_read) {
    // Atom is bound to the prefix a and there is no default namespace. The bare title is therefore
    // in no namespace and b:id is in another one, so neither may fill a member although the local
    // names match.
    auto e = ae::parse_asset_entry(R"(<a:entry xmlns:a="http://www.w3.org/2005/Atom" xmlns:b="urn:other">)"
                                   R"(<a:title>yes</a:title><b:id>no</b:id><title>no</title></a:entry>)",
                                   false);
    EXPECT_EQ(e->title, "yes");
    EXPECT_EQ(e->id, "");
}

TEST(asset_entry, a_cut_text_keeps_what_was_read_with_one_warning) {
    // The tag has 14 characters, so adding 16 cuts right after the value 90 and leaves both
    // mam:rotation and the root open.
    std::string cut = CLIP.substr(0, CLIP.find("<mam:rotation>") + 16);
    memory_logger log;
    auto e = ae::parse_asset_entry(cut, false, log.logger.get());
    EXPECT_EQ(e->title, "Clip one");
    EXPECT_EQ(e->derivative_file_name, "clip.mxf");
    EXPECT_EQ(e->media, "");
    std::string text = log.text();
    auto first = text.find("Internal warnings of parsing asset entry: ");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find(" near "), std::string::npos);
    // The search starts just behind the first match, so a second warning for the same cut would be
    // found.
    EXPECT_EQ(text.find("Internal warnings", first + 1), std::string::npos) << text;

    memory_logger quiet;
    // The flag set to true keeps the parser quiet about the same cut, even with a logger at hand.
    ae::parse_asset_entry(cut, true, quiet.logger.get());
    EXPECT_EQ(quiet.text(), "");
}

// What a client sends is taken whole or refused: a text cut short, or
// with a misspelt end tag, is parse_asset_error with the parser's text and
// where; the whole entry reads as the lenient parse reads it.
TEST(asset_entry, a_well_formed_parse_refuses_what_is_not_well_formed) {
    // The root is left open, so this text alone is already one of the bad cases. The others are
    // the cut clip, a misspelt end tag of the root and a misspelt end tag of a child.
    std::string const open = "<entry xmlns='http://www.w3.org/2005/Atom'><title>t</title>";
    std::string const texts[] = {CLIP.substr(0, CLIP.find("<mam:rotation>") + 16), open,
                                 open + "<summary>s</summary></entri>",
                                 "<entry xmlns='http://www.w3.org/2005/Atom'><title>t</titel></entry>"};
    for (std::string const& text : texts) {
        SCOPED_TRACE(text);
        memory_logger log;
        try {
            ae::parse_well_formed_asset_entry(text, log.logger.get());
            ADD_FAILURE() << "taken";
        } catch (ae::parse_asset_error const& e) {
            EXPECT_NE(std::string(e.what()).find(" near "), std::string::npos) << e.what();
        }
        // The failure travels in the exception alone and is not logged a second time.
        EXPECT_EQ(log.text(), "");
    }
    auto const whole = ae::parse_well_formed_asset_entry(CLIP);
    EXPECT_EQ(whole->title, "Clip one");
    EXPECT_EQ(whole->id, ae::parse_asset_entry(CLIP, true)->id);
}

TEST(asset_entry, wrong_roots_raise_their_texts) {
    // Each kind selects the function to call. The lenient parser reports text that is no XML as a
    // wrong root, just as it does an entry outside the Atom namespace. For a feed inside an entry,
    // a missing content element and content that holds something else have different messages.
    struct row {
        std::string text;
        int kind; // 0 entry, 1 feed, 2 feed in entry
        char const* error;
    } const rows[] = {
        {"<feed xmlns='http://www.w3.org/2005/Atom'/>", 0, "Root element is not an atom:entry."},
        {"<entry/>", 0, "Root element is not an atom:entry."},
        {"not xml", 0, "Root element is not an atom:entry."},
        {"<entry xmlns='http://www.w3.org/2005/Atom'/>", 1, "Root element is not an atom:feed."},
        {"<entry xmlns='http://www.w3.org/2005/Atom'><title/></entry>", 2, "Cannot find content in atom:entry."},
        {"<entry xmlns='http://www.w3.org/2005/Atom'><content><x/></content></entry>", 2,
         "Root element is not an atom:feed."},
    };
    for (auto const& r : rows) {
        try {
            if (r.kind == 0) ae::parse_asset_entry(r.text, true);
            else if (r.kind == 1) ae::parse_asset_feed(r.text);
            else ae::parse_feed_in_entry(r.text);
            ADD_FAILURE() << r.text;
        } catch (ae::parse_asset_error const& e) {
            EXPECT_STREQ(e.what(), r.error) << r.text;
        }
    }
}

TEST(asset_entry, extension_decimals_are_kept_as_written_or_emptied) {
    // Valid numbers stay as text, so 12.50 keeps its last zero and 1e3 is not expanded. A decimal
    // comma, a leading blank and an exponent or sign with no digits after it empty the member.
    struct row {
        char const* text;
        char const* kept;
    } const rows[] = {{"12.50", "12.50"}, {"-3", "-3"}, {"1e3", "1e3"}, {"1,5", ""},
                      {" 1.5", ""},       {"1.5e", ""}, {"2E", ""},     {"1+", ""}};
    for (auto const& r : rows) {
        memory_logger log;
        auto e = ae::parse_asset_entry(std::string("<entry") + NS + "><ext:start>" + r.text + "</ext:start></entry>",
                                       false, log.logger.get());
        EXPECT_EQ(e->start, r.kept) << r.text;
        // A kept value must not cause a warning, while a rejected one must be logged with the text
        // as it was received.
        if (*r.kept) EXPECT_EQ(log.text(), "") << r.text;
        else EXPECT_NE(log.text().find(std::string("ext:start has invalid value. Expects decimal but received ") + r.text),
                       std::string::npos)
                 << log.text();
    }
}

TEST(asset_entry, video_media_types) {
    // The comparison is case-sensitive, as Video/mp4 shows. The name mxf counts in application/mxf
    // but not in front of the slash, and video may also stand within a longer subtype.
    struct row {
        char const* type;
        bool video;
    } const rows[] = {{"video/mp4", true},  {"application/x-video-thing", true}, {"application/mxf", true},
                      {"mxf/other", false}, {"Video/mp4", false},                {"image/png", false}, {"", false}};
    for (auto const& r : rows) {
        ae::media_content m;
        m.type = r.type;
        EXPECT_EQ(ae::is_video_media(m), r.video) << r.type;
    }
}

TEST(asset_entry, choose_media_takes_the_narrowest_video) {
    auto e = ae::parse_asset_entry("<entry" + NS + R"(><media:group>
        <media:content url="wide" type="video/mxf" width="1920"/>
        <media:content url="small-a" type="video/mp4" width="640"/>
        <media:content url="small-b" type="video/webm" width="640"/>
        <media:content url="image" type="image/png"/>
      </media:group></entry>)",
                                   false);
    // Two videos share the smallest width of 640, and the earlier one wins. The image is no video
    // and does not compete.
    EXPECT_EQ(ae::choose_media(*e, ""), "small-a");
    // The second argument selects among the narrowest videos only. Here webm decides between the
    // two of width 640, whereas mxf below matches neither, so the first of them is returned again.
    EXPECT_EQ(ae::choose_media(*e, "webm"), "small-b");
    EXPECT_EQ(ae::choose_media(*e, "mxf"), "small-a"); // the wide one is out already

    auto none = ae::parse_asset_entry("<entry" + NS + R"(><media:group>
        <media:content url="image" type="image/png"/></media:group></entry>)",
                                      false);
    EXPECT_EQ(ae::choose_media(*none, ""), "");

    // The width -1 is read as 0, which is less than 100, so the second file counts as the
    // narrowest.
    auto negative = ae::parse_asset_entry("<entry" + NS + R"(><media:group>
        <media:content url="a" type="video/mp4" width="100"/>
        <media:content url="b" type="video/mp4" width="-1"/></media:group></entry>)",
                                          false);
    EXPECT_EQ(ae::choose_media(*negative, ""), "b");
}

TEST(asset_entry, default_media_and_its_fallback) {
    auto e = ae::parse_asset_entry("<entry" + NS + R"(><media:group>
        <media:content url="pic" type="image/png" isDefault="true"/>
        <media:content url="clip" type="video/mp4"/></media:group></entry>)",
                                   false);
    // The entry marked as default is an image, so it is passed over and the video is taken
    // although it carries no mark.
    EXPECT_EQ(e->default_media(ae::fallback_media()).url, "clip");

    auto stills = ae::parse_asset_entry("<entry" + NS + R"(><media:group>
        <media:content url="pic" type="image/png" isDefault="true"/></media:group></entry>)",
                                        false);
    auto const& m = stills->default_media(ae::fallback_media());
    // Comparing addresses shows that the very object passed in comes back and not a copy. The
    // caller's fallback must therefore live as long as the returned reference is used.
    EXPECT_EQ(&m, &ae::fallback_media());
    EXPECT_EQ(m.frame_rate, 25);
    EXPECT_FALSE(m.start);
    EXPECT_FALSE(m.duration);
}

TEST(asset_entry, bad_media_timecodes_are_logged_and_left_empty) {
    memory_logger log;
    // The first file has a start with too few numbers and a duration that is no number, and both
    // stay empty without costing the file its place in the list. The second has a frame rate that
    // cannot be read, which gives 0, unlike a missing one, which gives 25.
    auto e = ae::parse_asset_entry("<entry" + NS + R"(><media:group>
        <media:content url="a" type="video/mp4" startTimecode="1:2" duration="xx"/>
        <media:content url="b" type="video/mp4" framerate="x" startTimecode="00:00:01:00" duration="2"/>
      </media:group></entry>)",
                                   false, log.logger.get());
    ASSERT_EQ(e->media_contents.size(), 2u);
    EXPECT_FALSE(e->media_contents[0].start);
    EXPECT_FALSE(e->media_contents[0].duration);
    EXPECT_EQ(e->media_contents[1].frame_rate, 0);
    EXPECT_NE(log.text().find("Internal warnings of parsing asset entry: Found invalid start timecode \"1:2\"\n"),
              std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("Found invalid duration \"xx\"\n"), std::string::npos);
}

TEST(asset_entry, content_text_and_raw_xml_with_declarations) {
    auto text = ae::parse_asset_entry("<entry" + NS + R"(><content type="text/plain">hello &amp; bye</content></entry>)",
                                      false);
    // Plain text content is decoded, so the entity comes back as a single ampersand.
    EXPECT_EQ(text->content_text, "hello & bye");

    std::string feed = R"(<feed xmlns="http://www.w3.org/2005/Atom" xmlns:p="urn:p" xmlns:q="urn:q" xmlns:unused="urn:u">)"
                       R"(<id>urn:feed</id><title>F</title>)"
                       R"(<ext:duration xmlns:ext="http://www.morvane.com/schema/atom-ext">12.5</ext:duration>)"
                       R"(<ext:loop xmlns:ext="http://www.morvane.com/schema/atom-ext">1</ext:loop>)"
                       R"(<entry xmlns:r="urn:r"><id>urn:e1</id><content type="application/xml">)"
                       R"(<p:a q:attr="1"><r:b/><c xmlns="urn:own"/></p:a><p:z/></content></entry>)"
                       R"(<entry><id>urn:e2</id></entry></feed>)";
    auto f = ae::parse_asset_feed(feed);
    EXPECT_EQ(f->id, "urn:feed");
    EXPECT_EQ(f->title, "F");
    EXPECT_EQ(f->duration, "12.5");
    EXPECT_TRUE(f->loop);
    EXPECT_FALSE(f->videowall);
    ASSERT_EQ(f->entries.size(), 2u);
    // Each top-level node of the content gets the declarations that it and its descendants use but
    // do not declare. For p:a these are r, needed only by its child, then p and q; the entry's own
    // declaration comes before those of the feed. The node p:z gets p alone, unused appears
    // nowhere, and c keeps its own default namespace.
    EXPECT_EQ(f->entries[0]->content_text,
              R"(<p:a q:attr="1" xmlns:r="urn:r" xmlns:p="urn:p" xmlns:q="urn:q"><r:b/><c xmlns="urn:own"/></p:a>)"
              R"(<p:z xmlns:p="urn:p"/>)");
    // Entries of a feed carry no source text of their own, so xml_text has to produce it from the
    // parsed tree.
    EXPECT_EQ(f->entries[0]->source_text, "");
    // The entry's own text carries the feed's declarations.
    std::string xml = f->entries[1]->xml_text();
    EXPECT_EQ(xml, R"(<entry xmlns="http://www.w3.org/2005/Atom" xmlns:p="urn:p" xmlns:q="urn:q" xmlns:unused="urn:u">)"
                   R"(<id>urn:e2</id></entry>)");
    // Asking twice must give the same text, without the declarations being added again. The line
    // after shows why they are there: the text can be parsed by itself, outside the feed.
    EXPECT_EQ(f->entries[1]->xml_text(), xml);
    EXPECT_EQ(ae::parse_asset_entry(xml, false)->id, "urn:e2");
}

TEST(asset_entry, deeply_nested_xml_content_is_read_without_recursion) {
    // A posted entry may nest deeper than a thread's stack allows one call
    // per level.
    constexpr int depth = 100000;
    std::string body;
    for (int i = 0; i < depth; ++i) body += "<p:d>";
    for (int i = 0; i < depth; ++i) body += "</p:d>";
    auto e = ae::parse_asset_entry("<entry" + NS + R"( xmlns:p="urn:p"><content type="application/xml">)" + body +
                                       "</content></entry>",
                                   false);
    // Calling rfind with position 0 tests only the beginning of the text. The declaration of p
    // stands on the outermost element and is not repeated on the levels below.
    EXPECT_EQ(e->content_text.rfind(R"(<p:d xmlns:p="urn:p"><p:d><p:d>)", 0), 0u);
}

TEST(asset_entry, feed_inside_an_entry) {
    // The inner feed declares no namespace itself and is recognised because it inherits the Atom
    // default from the outer entry.
    auto f = ae::parse_feed_in_entry(
        R"(<entry xmlns="http://www.w3.org/2005/Atom"><title>outer</title><content type="application/atom+xml;type=feed">)"
        R"(<feed><entry><title>inner</title></entry></feed></content></entry>)");
    ASSERT_EQ(f->entries.size(), 1u);
    EXPECT_EQ(f->entries[0]->title, "inner");
}

TEST(asset_entry, timing_from_item) {
    std::string entry_with = "<entry" + NS + R"(><media:group><media:content url="a" type="video/mp4" framerate="25")"
                             R"( startTimecode="00:00:10:00" duration="00:00:02:05"/></media:group></entry>)";
    std::string entry_without = "<entry" + NS + R"(><media:group><media:content url="a" type="video/mp4" framerate="50")"
                                R"( startTimecode="00:00:10:00"/></media:group></entry>)";
    // The entry has to sit in the item as text, so its markup is escaped. A closing angle bracket
    // may stay as it is in XML text.
    auto escape = [](std::string s) {
        std::string out;
        for (char c : s) out += c == '<' ? std::string("&lt;") : c == '&' ? std::string("&amp;") : std::string(1, c);
        return out;
    };
    // Items a and b carry a readable asset entry, with and without a duration. In c the asset text
    // is not readable and in d it is absent, so both depend on the plain rate, start and end
    // entries.
    test_document d("<entry><video name='a'><entry name='asset_xml'>" + escape(entry_with) + "</entry></video>"
                    "<video name='b'><entry name='asset_xml'>" + escape(entry_without) + "</entry></video>"
                    "<video name='c'><entry name='asset_xml'>no entry</entry><entry name='rate'>50</entry><entry name='start'>00:00:01:00</entry><entry name='end'>3</entry></video>"
                    "<video name='d'><entry name='rate'>fast</entry><entry name='start'>2</entry><entry name='end'>bad</entry></video></entry>");
    auto timing = [&](char const* name) {
        return ae::timing_from_item(
            tollary::schedule::item(kerrow::weak_task_serializer(), d.at(std::string("/") + name)));
    };
    auto a = timing("a");
    ASSERT_TRUE(a.start && a.end);
    EXPECT_EQ(a.start->get_position(), 250u);
    // The end is the start plus the duration: 2 seconds and 5 frames at 25 are 55 frames, and 250
    // + 55 = 305.
    EXPECT_EQ(a.end->get_position(), 305u);
    EXPECT_EQ(a.frame_rate, 25);
    auto b = timing("b");
    ASSERT_TRUE(b.start);
    EXPECT_FALSE(b.end);
    EXPECT_EQ(b.frame_rate, 50);
    auto c = timing("c");
    EXPECT_EQ(c.frame_rate, 50);
    ASSERT_TRUE(c.start && c.end);
    EXPECT_EQ(c.start->get_position(), 50u);
    // An end given as a plain number is in seconds, so 3 at a rate of 50 is position 150.
    EXPECT_EQ(c.end->get_position(), 150u);
    auto dd = timing("d");
    // The unreadable rate falls back to 25, which puts the start of 2 seconds at position 50. The
    // unreadable end stays empty and does not affect the start.
    EXPECT_EQ(dd.frame_rate, 25);
    ASSERT_TRUE(dd.start);
    EXPECT_EQ(dd.start->get_position(), 50u);
    EXPECT_FALSE(dd.end);
}

// An independent Atom reader sees the same ids, titles, self links and
// media URLs in the fixtures.
TEST(asset_entry, feedparser_reads_the_same) {
    // Cutting after the first closing bracket removes the clip's start tag together with its
    // declarations. A bare tag replaces it, and the feed's root supplies the same namespaces. The
    // clip still brings its own end tag.
    std::string feed = "<feed" + NS + "><id>urn:f</id><title>Feed</title><entry>" + CLIP.substr(CLIP.find('>') + 1) +
           R"(<entry><id>urn:two</id><title>Second</title><link rel="self" href="http://two"/></entry></feed>)";
    // The process id keeps test runs that go on at the same time out of each other's files.
    auto dir = std::filesystem::temp_directory_path() / ("asset_entry_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the other reader opens it.
    std::ofstream(dir / "entry.xml") << CLIP;
    std::ofstream(dir / "feed.xml") << feed;

    std::ostringstream ours;
    auto line = [&](ae::asset_entry const& e) {
        std::string media;
        for (auto const& m : e.media_contents) media += (media.empty() ? "" : ",") + m.url;
        ours << e.id << "|" << e.title << "|" << e.self_link << "|" << media << "\n";
    };
    // The single entry comes first and the feed's entries follow in order, matching the order of
    // the two file arguments below, because the outputs are compared as one text.
    line(*ae::parse_asset_entry(CLIP, false));
    auto parsed = ae::parse_asset_feed(feed);
    for (auto const& e : parsed->entries) line(*e);

    std::string command = "/usr/bin/python3 " ELEMENT_LIBRARY_TEST_DIR "/read_assets.py " + (dir / "entry.xml").string() +
                          " " + (dir / "feed.xml").string();
    FILE* p = popen(command.c_str(), "r");
    ASSERT_TRUE(p);
    std::string theirs;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, p)) theirs += buffer;
    // The output has been read to its end before this waits for the reader to exit. A status other
    // than 0 fails the test even if the lines happen to agree.
    EXPECT_EQ(pclose(p), 0);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(theirs, ours.str());
}
