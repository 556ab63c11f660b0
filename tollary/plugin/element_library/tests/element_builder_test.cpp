// The payload and Atom entry builders: detached element nodes, golden XML.

#include "element_library/element_builder.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kerrow_atom/namespaces.hpp"
#include "morflib/morflib.hpp"
#include "test_support.hpp"
#include "trevo/treeutil/element_to_xml.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/xml/xml_io.hpp"
#include <sstream>

namespace tollary::plugin {
namespace {

namespace eb = element_builder;
namespace ae = util::asset_entry;
using testing::memory_logger;
using testing::test_document;

// Turns markup into character data so that a whole document can sit as text inside an entry of
// another. Each source character is replaced once in a single pass, so the ampersand that begins a
// replacement is not escaped again. Quotes stay as they are: the result suits element content, not
// attribute values.
std::string escaped(std::string const& xml) {
    std::string out;
    for (char c : xml) out += c == '<' ? std::string("&lt;") : c == '>' ? std::string("&gt;") : c == '&' ? std::string("&amp;") : std::string(1, c);
    return out;
}

// Declares one field, title, with the default value T. TREE carries this text through escaped() as
// the content of a model_xml entry, so it must stay a complete document with its own namespace
// declaration.
std::string const MODEL = std::string("<model xmlns=\"") + morflib::MORF_NAMESPACE +
                          "\"><schema><fielddef name='title' mediatype='text/plain'><value>T</value></fielddef>"
                          "</schema></model>";

// Templates at /news/lower_third and /mt/m.
std::string const TREE = R"(<entry><entry name="leaves"><entry name="t1"><entry name="plexo"/></entry></entry>)"
                         R"(<entry name="news"><entry name="lower_third"><entry name="layers"><selector><ref>/leaves/t1</ref></selector></entry>)"
                         R"(<entry name="model_xml">)" + escaped(MODEL) + R"(</entry></entry></entry>)"
                         R"(<entry name="a"><entry name="b"><entry name="layers"><selector><ref>/leaves/t1</ref></selector></entry></entry></entry></entry>)";

// Both arguments are pasted in as they are: the fields must be ready XML, and the model url must
// hold no double quote or bare ampersand. The result is a document of its own, so a caller that
// puts it into an Atom content element has to pass it through escaped() first.
std::string payload(std::string const& model_url, std::string const& fields = "") {
    return std::string("<payload xmlns=\"") + morflib::MORF_NAMESPACE + "\" model=\"" + model_url + "\">" + fields +
           "</payload>";
}

// Compact XML; the tree keeps attributes in name order, `name` last.
std::string xml(trevo::node const& n) {
    std::ostringstream out;
    trevo::write_compact_xml(n, out);
    return out.str();
}

// Gives the text of the builder exception that f throws. Another exception type is not caught here
// and fails the calling test. The text returned when nothing is thrown equals none of the expected
// messages, so a missing throw shows up as a plain mismatch.
std::string message_of(std::function<void()> const& f) {
    try {
        f();
    } catch (element_builder_exception const& e) {
        return e.what();
    }
    return "<no error>";
}

// Golden texts must also be well-formed XML to an independent reader.
void expect_well_formed(std::string const& text) {
    // The process id keeps test processes that run side by side from overwriting each other's
    // file. Calls within one process reuse the name, which works because they run one after
    // another and each removes the file before it returns.
    auto const path = std::filesystem::temp_directory_path() / ("element_builder_" + std::to_string(::getpid()) + ".xml");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // xmllint opens the file.
    std::ofstream(path) << text;
    std::string const command = "xmllint --noout '" + path.string() + "' 2>&1";
    // The exit status is also non-zero when xmllint cannot be started, so the tests that come here
    // need it on the PATH. A failed EXPECT goes on, so the file is still removed.
    EXPECT_EQ(std::system(command.c_str()), 0) << text;
    std::filesystem::remove(path);
}

TEST(payload_builder, status_texts) {
    EXPECT_EQ(eb::payload_error_text(morflib::parse_status::ok), "Ok");
    EXPECT_EQ(eb::payload_error_text(morflib::parse_status::read_error), "Error reading from file/stream");
    EXPECT_EQ(eb::payload_error_text(morflib::parse_status::out_of_memory), "Could not allocate memory");
    EXPECT_EQ(eb::payload_error_text(morflib::parse_status::syntax_error), "XML syntax error");
    EXPECT_EQ(eb::payload_error_text(morflib::parse_status::semantic_error), "MORF semantic error");
    // A value other than the five above gives an empty text instead of an error. The parse failure
    // message puts this text between parentheses, as the payload test below shows.
    EXPECT_EQ(eb::payload_error_text(static_cast<morflib::parse_status>(7)), "");
}

TEST(payload_builder, model_urls_to_template_paths) {
    // The path is what follows the /models/morf part, with the query cut off:
    // /models/morf/news/lower_third?x=1 gives /news/lower_third. With nothing but the slash after
    // that part the path is "/", and without the slash it is empty. The plain a/b comes back
    // unchanged. An empty result means that no path could be read from the url.
    struct {
        char const* url;
        char const* path;
    } const cases[] = {
        {"http://host/models/morf/a/b", "/a/b"},
        {"http://host/models/morf/", "/"},
        {"/models/morf/news/lower_third?x=1", "/news/lower_third"},
        {"a/b", "a/b"},
        {"http://host/models/other/a", ""},
        {"http://host/models/morf", ""},
        {"", ""},
    };
    for (auto const& c : cases) EXPECT_EQ(eb::model_uri_to_template_path(c.url), c.path) << c.url;

    test_document d(TREE);
    // The template attribute gets the name of the node found, not its path: TREE has a template at
    // /a/b, so both the full address and the bare path give b.
    EXPECT_EQ(eb::create_element_for_model(d.doc, "http://h/models/morf/a/b")->get_attribute("template"), "b");
    EXPECT_EQ(eb::create_element_for_model(d.doc, "a/b")->get_attribute("template"), "b");
    // Two failures are told apart: a url that converts to an empty path is invalid, while a good
    // path that leads to no node lacks a template. Both messages quote the url as it was given.
    EXPECT_EQ(message_of([&] { eb::create_element_for_model(d.doc, "http://h/other/a/b"); }),
              "invalid model uri: http://h/other/a/b");
    EXPECT_EQ(message_of([&] { eb::create_element_for_model(d.doc, "http://h/models/morf/no/such"); }),
              "No template for model uri: http://h/models/morf/no/such");
}

TEST(payload_builder, payload_element_ends_with_the_payload_text) {
    test_document d(TREE);
    memory_logger log;
    // The value holds an escaped ampersand so that the stored source text and the decoded field
    // value can be told apart further down.
    std::string const text = payload("http://h/models/morf/news/lower_third",
                                     "<field name='title'><value>Hi &amp; bye</value></field>");
    trevo::node const e = eb::build_payload_element(d.doc, text, true, log.logger);
    // The builder creates the element in the document but attaches it nowhere; placing it is left
    // to the caller.
    EXPECT_FALSE(e->parent());
    // The payload entry has to come after the data entry, so it is looked up by position and not
    // by name.
    trevo::node const last(e->last_child());
    EXPECT_EQ(last->name(), "entry");
    EXPECT_EQ(last->get_attribute("name"), "payload_xml");
    EXPECT_EQ(last->get_attribute("usage"), "updating");
    // The source is kept character for character, with its escaped ampersand, while the data entry
    // on the next line holds the parsed value "Hi & bye".
    EXPECT_EQ(trevo::treeutil::simple_flatten(last), text);
    EXPECT_EQ(trevo::treeutil::simple_flatten(trevo::treeutil::get_entry(e, "data/title")), "Hi & bye");

    // A payload without fields gets the entry too.
    std::string const empty = payload("a/b");
    trevo::node const plain = eb::build_payload_element(d.doc, empty, false, log.logger);
    EXPECT_EQ(trevo::treeutil::simple_flatten(trevo::node(plain->last_child())), empty);

    EXPECT_EQ(message_of([&] { eb::build_payload_element(d.doc, "<payload", true, log.logger); }),
              "Unable to parse payload. (XML syntax error)");
    // Nothing was put into the tree.
    EXPECT_EQ(xml(d.root).find("payload_xml"), std::string::npos);
}

TEST(payload_builder, text_entries_and_names) {
    test_document d("<entry/>");
    trevo::node const e = d.doc->create_element("video");
    eb::add_text_entry(e, "rate", "");
    // An empty value adds no child at all, so a caller can hand over an optional text without
    // testing it first.
    EXPECT_EQ(e->number_of_children(), 0u);
    eb::add_text_entry(e, "rate", "25");
    EXPECT_EQ(xml(e), "<video><rate>25</rate></video>");
    eb::set_element_name(e, "a/b/c");
    // A slash separates the steps of a tree path, so a name containing one could not be reached by
    // path. Each slash is replaced, not just the first: a/b/c becomes a_SLASH_b_SLASH_c.
    EXPECT_EQ(e->get_attribute("name"), "a_SLASH_b_SLASH_c");
    eb::set_element_name(e, "plain");
    EXPECT_EQ(e->get_attribute("name"), "plain");
    EXPECT_EQ(eb::entry_name_of_identifier("a/b"), "a_SLASH_b");
    // One or two dots alone give an empty name, while three dots are an ordinary name and pass
    // unchanged.
    EXPECT_EQ(eb::entry_name_of_identifier(".."), "");
    EXPECT_EQ(eb::entry_name_of_identifier("."), "");
    EXPECT_EQ(eb::entry_name_of_identifier("...") , "...");
}

// Starts with a blank because it is joined directly to the tag name of the entry. Atom is the
// default namespace, so id, title, category and content need no prefix in the bodies below.
std::string const NS = R"( xmlns="http://www.w3.org/2005/Atom" xmlns:media="http://search.yahoo.com/mrss/")"
                       R"( xmlns:ext="http://www.morvane.com/schema/atom-ext")"
                       R"( xmlns:mam="http://www.morvane.com/schema/mam")"
                       R"( xmlns:pm="http://www.morvane.com/schema/plexo/media")"
                       R"( xmlns:pa="http://www.morvane.com/schema/plexo/atom")";

// The body is placed inside the entry as raw XML. The result is a shared pointer, while the
// builder functions take a reference, so a caller has to hold on to it during the build.
ae::asset_entry_ptr entry(std::string const& body) { return ae::parse_asset_entry("<entry" + NS + ">" + body + "</entry>", true); }

// Googletest makes a new fixture object for each test, so a test begins with a fresh document and
// an empty log. build() parses a body and returns the detached element; build_error() runs the
// same path and gives the exception text.
class atom_builder : public ::testing::Test {
protected:
    trevo::node build(std::string const& body) {
        auto e = entry(body);
        return eb::build_element(d.doc, *e, log.logger);
    }
    std::string build_error(std::string const& body) {
        return message_of([&] { build(body); });
    }
    test_document d{TREE};
    memory_logger log;
};

TEST_F(atom_builder, placeholder_is_a_video_and_the_media_case_counts) {
    EXPECT_EQ(build("<id>p</id><pm:media>placeholder</pm:media>")->name(), "video");
    // The media value is compared with its case, so a capital letter is enough to make the entry
    // unknown.
    EXPECT_EQ(build_error("<id>p</id><pm:media>Video</pm:media>"), "unknown atom entry");
}

TEST_F(atom_builder, video_golden) {
    // The content claims to be a payload but holds just the letter x. The build still succeeds,
    // because the media value video decides the kind of element here.
    std::string const body = "<id>urn:a/b</id><title>Clip</title><link rel='self' href='http://assets/1'/>"
                             "<media:thumbnail url='http://t/1.png'/><mam:rotation>90</mam:rotation>"
                             "<pm:media>video</pm:media><pa:channel>A</pa:channel>"
                             "<content type='application/vnd.morvane.payload+xml'>x</content>"
                             "<ext:mark-in>1.5</ext:mark-in><ext:mark-out>4</ext:mark-out><ext:loop>true</ext:loop>"
                             "<category term='news'/><category term='sport'/><category term='x' label='X'/>"
                             "<media:group><media:content url='http://m/hd.mp4' type='video/mp4' width='1920' "
                             "framerate='29.97' startTimecode='00:00:10;00' duration='00:00:04;00'/></media:group>";
    trevo::node const v = build(body);
    // Serialized before the asset entry is cut out, so that the well-formedness check at the end
    // also covers the embedded asset text.
    std::string const text = xml(v);
    // The asset text is long: check it apart and cut it out of the golden.
    trevo::node const asset = trevo::treeutil::get_entry(v, "asset_xml");
    // An ASSERT, because the lines below read and remove this node.
    ASSERT_TRUE(asset);
    EXPECT_NE(trevo::treeutil::simple_flatten(asset).find("urn:a/b"), std::string::npos);
    v->remove_child(asset);
    // The duration 2.5 is mark-out 4 less mark-in 1.5 and wins over the four seconds of the media
    // content. The end 00:00:14;00 is the start at ten seconds plus those four. The loop gives
    // passes 0 and run_once yes. The category with a label is left out of the keywords.
    std::string const golden =
        R"(<video channel="A" description="Clip" duration="2.5" keywords="news sport" passes="0" rotation="90" )"
        R"(run_once="yes" showautodescription="false" thumbnail_uri="http://t/1.png" name="urn:a_SLASH_b">)"
        R"(<name>http://assets/1</name><lowres_uri>http://m/hd.mp4</lowres_uri><rate>29.97</rate>)"
        R"(<start>00:00:10;00</start><end>00:00:14;00</end><mark_in>1.5</mark_in><mark_out>4</mark_out></video>)";
    EXPECT_EQ(xml(v), golden);
    expect_well_formed(golden);
    expect_well_formed(text);
}

TEST_F(atom_builder, video_timing_fallbacks) {
    // Without media content the rate falls back to 25 and the start to zero. No end entry is
    // written, since there is no length to add to the start. The loop attributes stay unset and
    // read as empty.
    trevo::node const bare = build("<id>v</id><pm:media>video</pm:media>");
    EXPECT_EQ(trevo::treeutil::simple_flatten(trevo::treeutil::get_entry(bare, "rate")), "25");
    EXPECT_EQ(trevo::treeutil::simple_flatten(trevo::treeutil::get_entry(bare, "start")), "00:00:00:00");
    EXPECT_FALSE(trevo::treeutil::get_entry(bare, "end"));
    EXPECT_EQ(bare->get_attribute("duration"), "0");
    EXPECT_EQ(bare->get_attribute("passes"), "");
    EXPECT_EQ(bare->get_attribute("run_once"), "");
    EXPECT_EQ(bare->get_attribute("showautodescription"), "true");

    // A mark-out without a mark-in does not set the duration, or the result would be 4. The media
    // length counts instead: 2 seconds and 5 frames at 25 frames a second make 2 + 5/25 = 2.2. The
    // end is that length added to the default start of zero.
    trevo::node const media = build("<id>v</id><pm:media>video</pm:media><ext:mark-out>4</ext:mark-out>"
                                    "<media:group><media:content url='u' type='video/mp4' framerate='25' "
                                    "duration='00:00:02:05'/></media:group>");
    EXPECT_EQ(media->get_attribute("duration"), "2.2");
    EXPECT_EQ(trevo::treeutil::simple_flatten(trevo::treeutil::get_entry(media, "end")), "00:00:02:05");
}

TEST_F(atom_builder, rate_texts) {
    EXPECT_EQ(eb::rate_text(25), "25");
    // At most two decimals are kept, and zeros that end the fraction are dropped: 29.97003 gives
    // 29.97 and 0.5 stays 0.5. A whole number keeps its own zeros, as 120 shows, and the sign is
    // lost, so -25 gives 25.
    EXPECT_EQ(eb::rate_text(29.97003), "29.97");
    EXPECT_EQ(eb::rate_text(0.5), "0.5");
    EXPECT_EQ(eb::rate_text(59.94), "59.94");
    EXPECT_EQ(eb::rate_text(-25), "25");
    EXPECT_EQ(eb::rate_text(120), "120");
}

TEST_F(atom_builder, image_golden) {
    trevo::node const i = build("<id>img</id><title>Still</title><pm:media>image</pm:media>"
                                "<media:thumbnail url='http://t/2.png'/><content type='image/png' src='http://i/2.png'/>"
                                "<ext:duration>5</ext:duration><pa:channel>B</pa:channel>");
    // Two inputs are each written twice: the channel also as plexo_program, the duration also as
    // take_duration. The address of the image ends up as the text at data/1/1, and the master
    // template reference is a fixed path that does not come from the entry.
    std::string const golden =
        R"(<element channel="B" description="Still" duration="5" plexo_program="B" showautodescription="false" )"
        R"(take_duration="5" thumbnail_uri="http://t/2.png" type="image" name="img">)"
        R"(<ref name="master_template">/system/default-templates/mastertemplates/stillstore</ref>)"
        R"(<entry name="default_alternatives"><concept>PROGRAM</concept></entry>)"
        R"(<entry name="data"><entry name="1"><entry name="1">http://i/2.png</entry></entry></entry></element>)";
    EXPECT_EQ(xml(i), golden);
    expect_well_formed(golden);
}

TEST_F(atom_builder, payload_content_takes_the_template_and_timing) {
    // The payload is escaped because the content element carries it as text, which the builder
    // then parses as a document of its own. No media value is given, so the content type decides.
    std::string const body = "<id>pl</id><pa:channel>C</pa:channel><ext:duration>3</ext:duration>"
                             "<content type='application/vnd.morvane.payload+xml'>" +
                             escaped(payload("http://h/models/morf/news/lower_third",
                                             "<field name='title'><value>T2</value></field>")) +
                             "</content>";
    trevo::node const e = build(body);
    EXPECT_EQ(e->name(), "element");
    EXPECT_EQ(e->get_attribute("name"), "pl");
    // Found through the model url in the payload, which leads to /news/lower_third in TREE. The
    // name, take_duration and plexo_program come from the Atom entry around it.
    EXPECT_EQ(e->get_attribute("template"), "lower_third");
    EXPECT_EQ(e->get_attribute("take_duration"), "3");
    EXPECT_EQ(e->get_attribute("plexo_program"), "C");
    EXPECT_EQ(trevo::node(e->last_child())->get_attribute("name"), "payload_xml");
}

TEST_F(atom_builder, groups_from_categories_and_feeds) {
    std::string const types = kerrow::atom::syndication::PLEXO_TYPES_NAMESPACE;
    // The term group counts only together with this scheme; with another scheme the same term
    // leaves the entry unknown, as shown two lines down. A group made this way carries neither a
    // name nor the builder's mark, although the entry has an id.
    trevo::node const g = build("<id>g</id><summary>S</summary><category term='group' scheme='" + types + "'/>");
    EXPECT_EQ(xml(g), R"(<group description="S"/>)");
    EXPECT_EQ(build_error("<id>g</id><category term='group' scheme='urn:other'/>"), "unknown atom entry");

    // The feed is nested as real XML, not as escaped text, and declares the prefixes that it uses
    // itself.
    std::string const feed = "<feed xmlns='http://www.w3.org/2005/Atom' xmlns:ext='http://www.morvane.com/schema/atom-ext' "
                             "xmlns:pm='http://www.morvane.com/schema/plexo/media'><id>inner/feed</id>"
                             "<ext:loop>true</ext:loop>"
                             "<entry><id>e1</id><pm:media>video</pm:media></entry></feed>";
    trevo::node const group = build("<id>outer/id</id><title>Outer</title><pa:channel>D</pa:channel>"
                                    "<content type='application/atom+xml;type=feed'>" + feed + "</content>");
    // The name comes from the id of the outer entry and not from inner/feed. Title and channel are
    // taken from the outer entry too, while the loop is read from the feed.
    EXPECT_EQ(group->get_attribute("name"), "outer_SLASH_id");
    EXPECT_EQ(group->get_attribute(eb::CREATED_BY_ELEMENT_BUILDER), "yes");
    EXPECT_TRUE(eb::is_created_by_element_builder(group));
    EXPECT_EQ(group->get_attribute("description"), "Outer");
    EXPECT_EQ(group->get_attribute("channel"), "D");
    EXPECT_EQ(group->get_attribute("instance"), "composite");
    EXPECT_EQ(group->get_attribute("loop"), "yes");
    EXPECT_EQ(group->get_attribute("duration"), "0");
    ASSERT_EQ(group->number_of_children(), 1u);
    EXPECT_EQ(trevo::node(group->first_child())->name(), "video");
    EXPECT_FALSE(eb::is_created_by_element_builder(g));
}

TEST_F(atom_builder, feed_groups_and_their_failures) {
    auto feed = std::make_shared<ae::asset_feed>();
    feed->id = "f";
    feed->videowall = true;
    feed->loop = true;
    // The two flags exclude each other. The build refuses the pair instead of dropping one of
    // them, so the loop has to be cleared before the next call.
    EXPECT_EQ(message_of([&] { eb::build_group_element(d.doc, *feed, log.logger); }), "videowall can not loop");
    feed->loop = false;
    feed->title = "ignored";
    trevo::node const wall = eb::build_group_element(d.doc, *feed, log.logger);
    // The title of the feed does not become a description. set_group_attributes() adds one
    // afterwards from the entry that surrounds the feed, here from its summary.
    EXPECT_EQ(xml(wall), R"(<group __created_by_element_builder_lib__="yes" instance="relative" )"
                         R"(presentation="videowall" showautodescription="false" name="f"/>)");
    auto outer = entry("<id>o</id><summary>Wall summary</summary>");
    eb::set_group_attributes(wall, *outer);
    EXPECT_EQ(wall->get_attribute("description"), "Wall summary");

    feed->videowall = false;
    feed->entries.push_back(entry("<id>bad/one</id><pm:media>nothing</pm:media>"));
    // A failing entry makes the whole group fail. Its message is wrapped with the ids of feed and
    // entry so that the culprit can be found; the ids appear as given, with the slash unreplaced,
    // and the text ends with a line break.
    EXPECT_EQ(message_of([&] { eb::build_group_element(d.doc, *feed, log.logger); }),
              "Error while creating an entry in a group from feed. Feed atom:id: \"f\". Entry atom:id: "
              "\"bad/one\". unknown atom entry\n");
}

} // namespace
} // namespace tollary::plugin
