// Newsroom items as the npm MOS library writes them, built into elements;
// frame counts and timecode texts checked against smpte-timecode's table.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "element_library/mos_item_builder.hpp"
#include "kerrow/log/logger.hpp"
#include "locked_xml_document.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::plugin {
namespace {

namespace eb = element_builder;
namespace tu = trevo::treeutil;
using trevo_test::test_document;

// MOS_ITEM_FIXTURES has to be defined by the build as the fixture directory. A file that cannot be
// opened records a failure but does not stop the test: the caller goes on with an empty string.
std::string read_fixture(std::string const& name) {
    std::ifstream in(std::string(MOS_ITEM_FIXTURES) + "/" + name);
    EXPECT_TRUE(in) << "missing fixture " << name;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// (rate, drop frame, frames) -> text
using timecode_table = std::map<std::tuple<double, bool, std::uint32_t>, std::string>;

// The table is read once, on first use, and is constant afterwards. The rate is a double inside
// the key and is compared exactly. That works because 29.97 read from the file and 29.97 written
// in a test round to the same value.
timecode_table const& table() {
    static timecode_table const rows = [] {
        timecode_table t;
        std::istringstream in(read_fixture("timecodes.tsv"));
        double rate = 0;
        // The flag is read as a number, and a value other than 0 means drop frame.
        int drop = 0;
        std::uint32_t frames = 0;
        std::string text;
        while (in >> rate >> drop >> frames >> text) t[{rate, drop != 0, frames}] = text;
        return t;
    }();
    return rows;
}

// A missing row is reported as a failure and answered with an empty string, so the end iterator is
// never dereferenced and the test can go on.
std::string text_at(double rate, bool drop, std::uint32_t frames) {
    auto it = table().find({rate, drop, frames});
    EXPECT_NE(it, table().end()) << rate << " " << frames;
    return it == table().end() ? std::string() : it->second;
}

class mos_items : public ::testing::Test {
protected:
    // log and logger are declared further down but have their initialisers run before this body,
    // so both pointers are set here.
    mos_items() {
        logger->set_log_target(log);
    }
    // The parsed message is attached to the document root and stays there, so a test that parses
    // several fixtures grows one shared tree. An empty rate leaves the choice of the frame rate to
    // the parser. The item may carry an error text, which this helper does not check.
    eb::mos_item parse(std::string const& name, std::string const& rate = "") {
        trevo::node const mos = tu::xml_to_element(d.doc, read_fixture(name + ".xml"));
        EXPECT_TRUE(mos) << name;
        d.root->insert_before(mos, trevo::node::null);
        return eb::parse_mos_item(trevo::node(mos->child("item")), rate);
    }
    // The flag decides where a duration goes: false writes take_duration, true writes duration. No
    // resolver is passed, so these builds never use a device template.
    trevo::node build(std::string const& name, bool flag = false) {
        return eb::build_mos_item_element(d.doc, parse(name), flag, nullptr, logger);
    }
    // The placeholder tells an absent node from an empty one, which the check for a dropped
    // mark_out below depends on.
    static std::string child_text(trevo::node const& n, std::string const& path) {
        trevo::node const c = tu::get_entry(n, path);
        return c ? tu::simple_flatten(c) : std::string("<none>");
    }

    test_document d{"<entry/>"};
    std::shared_ptr<kerrow::memory_log_target> log = std::make_shared<kerrow::memory_log_target>();
    std::shared_ptr<kerrow::line_logger> logger = std::make_shared<kerrow::line_logger>("mos", 100);
};

TEST_F(mos_items, timecode_texts_agree_with_the_independent_table) {
    // Without this guard an empty or shortened table would let the loop below pass while checking
    // next to nothing.
    ASSERT_GT(table().size(), 40u);
    for (auto const& [key, text] : table()) {
        auto const& [rate, drop, frames] = key;
        timecode::location const l(frames, rate);
        // Both directions are checked for each row: frames to text here, and text back to the same
        // frame count on the next line.
        EXPECT_EQ(drop ? l.df_timecode() : l.ndf_timecode(), text) << rate << " " << frames;
        EXPECT_EQ(timecode::make_location(text, rate).get_position(), frames) << rate << " " << text;
        // location_timecode_text takes no drop-frame flag and decides from the rate alone, so it
        // is compared just for the rows marked as drop frame.
        if (drop) {
            EXPECT_EQ(eb::location_timecode_text(l), text);
        }
    }
}

// The order shows in missing_all, which lacks both ids and yet reports itemID: that field is
// checked first. An objID made of dots is treated like a missing one, since it would act as a path
// step. The timing fixture is the counter-example whose error text stays empty.
TEST_F(mos_items, required_fields_in_order) {
    std::string const prefix = "Failed to create mos item. Couldn't find required ";
    struct {
        char const* fixture;
        std::string error;
    } const cases[] = {
        {"missing_item_id", prefix + "'itemID' of item."}, {"missing_all", prefix + "'itemID' of item."},
        {"missing_obj_id", prefix + "'objID' of item."},   {"dot_dot_obj_id", prefix + "'objID' of item."},
        {"dot_obj_id", prefix + "'objID' of item."},       {"timing", ""},
    };
    for (auto const& c : cases) EXPECT_EQ(parse(c.fixture).error_text, c.error) << c.fixture;
    // Built anyway, an objID that names another node is still refused.
    eb::mos_item const dots = parse("dot_dot_obj_id");
    // Parsing only records the error in the item. Building is what throws, and it must repeat the
    // recorded text word for word.
    try {
        eb::build_mos_item_element(d.doc, dots, logger);
        ADD_FAILURE() << "built";
    } catch (eb::invalid_mos_item_exception const& e) {
        EXPECT_EQ(std::string(e.what()), dots.error_text);
    }
}

TEST_F(mos_items, program_and_no_break_space_channels_are_empty) {
    // Both fixtures hold a channel text that stands for no channel. It has to become empty while
    // parsing, since the built node takes its channel from the item.
    for (char const* name : {"program_channel", "nbsp_channel"}) {
        eb::mos_item const item = parse(name);
        EXPECT_EQ(item.item_channel, "") << name;
        trevo::node const ref = eb::build_mos_item_element(d.doc, item, logger);
        EXPECT_EQ(ref->get_attribute("channel"), "") << name;
        EXPECT_EQ(ref->get_attribute("plexo_program"), "") << name;
    }
}

TEST_F(mos_items, unknown_objects_become_references) {
    trevo::node const ref = build("program_channel");
    EXPECT_EQ(ref->name(), "ref");
    EXPECT_EQ(ref->get_attribute("name"), "item1");
    EXPECT_EQ(ref->get_attribute("status"), "unknown");
    EXPECT_EQ(ref->get_attribute("description"), "Object slug");
    EXPECT_EQ(ref->get_attribute("fallback_description"), "Object slug");
    EXPECT_EQ(ref->get_attribute("mos_id"), "tollary.mos");
    // The target is a fixed prefix followed by the objID, here OBJ1. Nothing is looked up, which
    // is why the status above reads "unknown".
    EXPECT_EQ(tu::simple_flatten(ref), "/external/quenbydb/elements/OBJ1");

    // The objID EMBEDDED announces an embedded item, but without its payload there is nothing to
    // build from, so it falls back to the same kind of reference.
    trevo::node const embedded = build("embedded_without_payload");
    EXPECT_EQ(embedded->name(), "ref");
    EXPECT_EQ(tu::simple_flatten(embedded), "/external/quenbydb/elements/EMBEDDED");
}

TEST_F(mos_items, outside_ids_never_name_other_nodes) {
    trevo::node const ref = build("unsafe_ids");
    // A slash in an id would add a step to a path, so it is replaced where the id becomes a name
    // or part of a path: "a/b" turns into a_SLASH_b. The obj_id attribute keeps the text as
    // received, because it is not used as a path.
    EXPECT_EQ(ref->get_attribute("name"), "x_SLASH_y");
    EXPECT_EQ(ref->get_attribute("obj_id"), "a/b");
    EXPECT_EQ(tu::simple_flatten(ref), "/external/quenbydb/elements/a_SLASH_b");
    try {
        build("embedded_unsafe");
        ADD_FAILURE() << "built";
    } catch (eb::invalid_mos_item_exception const& e) {
        // An external_id that cannot serve as a name is reported with the same text as one that is
        // absent.
        EXPECT_EQ(std::string(e.what()),
                  "Failed to create embedded mos item. Couldn't find required 'external_id' node of item.");
    }
}

TEST_F(mos_items, frame_counts_at_the_frame_rate) {
    eb::mos_item const item = parse("timing");
    // With no rate given, 50 frames a second apply: 90000 / 50 = 1800 seconds, which is
    // 00:30:00:00.
    EXPECT_EQ(item.item_ed_start, text_at(50, false, 90000));
    EXPECT_EQ(item.item_ed_start, "00:30:00:00");
    EXPECT_EQ(item.item_ed_dur, "1.5");
    EXPECT_EQ(parse("timing", "25").item_ed_start, text_at(25, false, 90000));
    // The same frame count gives 1.5 seconds at 50 and 3 seconds at 25, so it is 75 frames.
    EXPECT_EQ(parse("timing", "25").item_ed_dur, "3");
    // A rate that is not a number falls back to 50, giving 1.5 again.
    EXPECT_EQ(parse("timing", "fast").item_ed_dur, "1.5");
    EXPECT_EQ(parse("timing", "0").item_ed_dur, "1.5"); // no rate: no division by zero

    // The two builds share one item and differ in the flag alone. The duration moves from
    // take_duration to duration, and the other attribute must stay empty so that the value is
    // never given twice.
    trevo::node const take = eb::build_mos_item_element(d.doc, item, false, nullptr, logger);
    EXPECT_EQ(take->get_attribute("timecode"), "00:30:00:00");
    EXPECT_EQ(take->get_attribute("take_duration"), "1.5");
    EXPECT_EQ(take->get_attribute("duration"), "");
    EXPECT_EQ(take->get_attribute("channel"), "B");
    trevo::node const with = eb::build_mos_item_element(d.doc, item, true, nullptr, logger);
    EXPECT_EQ(with->get_attribute("duration"), "1.5");
    EXPECT_EQ(with->get_attribute("take_duration"), "");

    // Frame counts that cannot be read give empty texts. They do not make the item invalid.
    eb::mos_item const bad = parse("bad_timing");
    EXPECT_EQ(bad.item_ed_start, "");
    EXPECT_EQ(bad.item_ed_dur, "");
}

TEST_F(mos_items, embedded_items) {
    trevo::node const e = build("embedded");
    EXPECT_EQ(e->name(), "element");
    // The attribute keeps the raw id "ext/7", while the master_template path below needs the
    // escaped form ext_SLASH_7 to remain a single step.
    EXPECT_EQ(e->get_attribute("externalid"), "ext/7");
    // The description joins the field texts with slashes. The empty middle field keeps its place,
    // hence the two slashes in a row.
    EXPECT_EQ(e->get_attribute("description"), "Head//Tail");
    EXPECT_EQ(e->get_attribute("take_duration"), "2");
    EXPECT_EQ(child_text(e, "master_template"), "/external/quenbydb/extid/ext_SLASH_7");
    trevo::node const sequence(tu::find_child_element(e, "data_sequence"));
    // The loop below dereferences the sequence, so the test has to stop here if it is absent.
    ASSERT_TRUE(sequence);
    std::vector<std::string> items;
    for (trevo::node_impl* c = sequence->first_child(); c; c = c->next_sibling())
        items.push_back(tu::simple_flatten(trevo::node(c)));
    // The empty string in the middle must survive: dropping it would move "Tail" into the position
    // of the second field.
    EXPECT_EQ(items, (std::vector<std::string>{"Head", "", "Tail"}));
}

TEST_F(mos_items, the_asset_entry_of_the_second_metadata_block) {
    // The asset entry is in the second metadata block, so the search must not give up after the
    // first one.
    trevo::node const e = build("second_metadata");
    EXPECT_EQ(e->name(), "element");
    EXPECT_EQ(e->get_attribute("type"), "image");
    EXPECT_EQ(e->get_attribute("name"), "item1");
    EXPECT_EQ(e->get_attribute("channel"), "C");
    // The channel is stored a second time under this name, next to the channel attribute itself.
    EXPECT_EQ(e->get_attribute("_last_channel_received_from_mos"), "C");
    EXPECT_EQ(e->get_attribute("description"), "Abstract");
    EXPECT_EQ(e->get_attribute("obj_id"), "OBJ1");
    EXPECT_EQ(child_text(e, "data/1/1"), "http://i/1.png");
}

TEST_F(mos_items, a_feed_becomes_a_group) {
    trevo::node const g = build("feed");
    EXPECT_EQ(g->name(), "group");
    EXPECT_EQ(g->get_attribute("name"), "item1");
    EXPECT_EQ(g->get_attribute("iterate"), "run");
    EXPECT_EQ(g->get_attribute("present"), "no");
    EXPECT_EQ(g->get_attribute("description"), "Feed abstract");
    EXPECT_EQ(g->get_attribute("duration"), "12");
    // The group carries a mark that says the builder made it, and this function reads that mark.
    EXPECT_TRUE(eb::is_created_by_element_builder(g));
    ASSERT_EQ(g->number_of_children(), 1u);
    EXPECT_EQ(trevo::node(g->first_child())->name(), "video");
}

TEST_F(mos_items, a_video_without_timeline) {
    trevo::node const v = build("video");
    EXPECT_EQ(v->name(), "video");
    EXPECT_EQ(v->get_attribute("name"), "item1");
    // Without a timeline the duration comes out as "30", while the timeline tests below expect
    // three decimals.
    EXPECT_EQ(v->get_attribute("duration"), "30");
    EXPECT_EQ(child_text(v, "start"), "00:01:00:00");
}

TEST_F(mos_items, timelines_trim_the_clip) {
    trevo::node const v = build("timeline");
    EXPECT_EQ(v->name(), "video");
    // The trimmed length is mark_out minus mark_in: 25.000 - 10.000 = 15.000.
    EXPECT_EQ(v->get_attribute("duration"), "15.000");
    EXPECT_EQ(v->get_attribute("passes"), "0");
    EXPECT_EQ(v->get_attribute("showautodescription"), "true");
    EXPECT_EQ(v->get_attribute("description"), "Trimmed");
    EXPECT_EQ(v->get_attribute("channel"), "A");
    EXPECT_EQ(child_text(v, "mark_in"), "10.000");
    EXPECT_EQ(child_text(v, "mark_out"), "25.000");
    // start and end come from timecodes and are not moved by the marks. 1500 frames at 25 are 60
    // seconds, so start is 00:01:00:00, and end lies 30 seconds later.
    EXPECT_EQ(child_text(v, "start"), text_at(25, false, 1500));
    EXPECT_EQ(child_text(v, "end"), "00:01:30:00");
    EXPECT_EQ(child_text(v, "rate"), "25");
    EXPECT_EQ(child_text(v, "name"), "http://assets/v2");
    EXPECT_NE(child_text(v, "asset_xml").find("v2"), std::string::npos);

    // Clearing the log makes sure that the warning searched for below comes from the next build
    // and not from the one above.
    log->clear();
    // The mark_out text "later" is no timecode. It is dropped with a warning and the build goes
    // on: there is no mark_out child, and passes stays unset.
    trevo::node const only_in = build("timeline_only_mark_in");
    EXPECT_EQ(only_in->get_attribute("duration"), "30.000");
    EXPECT_EQ(only_in->get_attribute("passes"), "");
    EXPECT_EQ(only_in->get_attribute("showautodescription"), "false");
    EXPECT_EQ(child_text(only_in, "mark_out"), "<none>");
    EXPECT_NE(log->text().find("Internal warnings of parsing secondary events feed: Found invalid mark_out "
                               "timecode \"later\"\n"),
              std::string::npos)
        << log->text();
}

TEST_F(mos_items, drop_frame_timelines) {
    trevo::node const v = build("timeline_df");
    EXPECT_EQ(child_text(v, "start"), text_at(29.97, true, 300));
    // Drop frame skips two frame numbers at the start of minute one, so 2100 frames read
    // 00:01:10;02 and not 00:01:10;00.
    EXPECT_EQ(child_text(v, "end"), text_at(29.97, true, 2100));
    EXPECT_EQ(child_text(v, "rate"), "29.97");
    // 300 frames at 29.97 are 10.01001 s: whole milliseconds rounded up.
    EXPECT_EQ(child_text(v, "mark_in"), "10.011");
    EXPECT_EQ(child_text(v, "mark_out"), "40.041");
    // The length is rounded from the frame count and not taken from the two rounded marks. 900
    // frames / 29.97 = 30.03003, rounded up to 30.031, while 40.041 - 10.011 would give 30.030.
    EXPECT_EQ(v->get_attribute("duration"), "30.031");
    EXPECT_EQ(v->get_attribute("showautodescription"), "true");
}

TEST_F(mos_items, timelines_with_secondary_events_become_groups) {
    trevo::node const g = build("timeline_group");
    EXPECT_EQ(g->name(), "group");
    EXPECT_EQ(g->get_attribute("name"), "item1");
    EXPECT_EQ(g->get_attribute("iterate"), "run");
    EXPECT_EQ(g->get_attribute("instance"), "relative");
    EXPECT_EQ(g->get_attribute("presentation"), "composite");
    EXPECT_EQ(g->get_attribute("loop"), "yes");
    // The group takes over the trimmed length of its video. The event below gets the same 15.000,
    // but as take_duration.
    EXPECT_EQ(g->get_attribute("duration"), "15.000");
    EXPECT_EQ(g->get_attribute("channel"), "G");
    ASSERT_EQ(g->number_of_children(), 2u); // the event with the id ".." names nothing
    trevo::node const video(g->first_child());
    EXPECT_EQ(video->name(), "video");
    // Inside the group times are relative, so the video starts at zero whatever its own start
    // timecode is.
    EXPECT_EQ(video->get_attribute("timecode"), "00:00:00:00");
    EXPECT_EQ(video->get_attribute("passes"), "0");
    EXPECT_EQ(video->get_attribute("run_once"), "yes");
    EXPECT_EQ(video->get_attribute("duration"), "15.000");
    EXPECT_EQ(child_text(video, "mark_in"), "10.000");
    trevo::node const event(g->last_child());
    EXPECT_EQ(event->name(), "ref");
    // The event's id holds a slash, which is escaped in the same way as an objID.
    EXPECT_EQ(tu::simple_flatten(event), "/external/quenbydb/elements/db_SLASH_1");
    EXPECT_EQ(event->get_attribute("take_duration"), "15.000");
    EXPECT_EQ(event->get_attribute("channel"), "G");
    EXPECT_EQ(event->get_attribute("description"), "Lower third");
}

} // namespace
} // namespace tollary::plugin
