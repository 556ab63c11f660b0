// Event elements as "msg_event_add" builds them: graphics elements,
// client-product references, CGH groups and clip references.

#include <gtest/gtest.h>

#include "newsroom_steps.hpp"
#include "shapewright/clip_refs.hpp"
#include "shapewright/event_elements.hpp"

namespace tollary::plugin::shapewright::testing {
namespace {

// -- the pieces -----------------------------------------------------------------------

TEST(event_pieces, split_time_info_cuts_the_first_value_that_holds_a_separator) {
    struct row {
        std::string primary, alternative;
        std::vector<std::string> data;
        std::string info;
        std::vector<std::string> rest;
    };
    std::vector<row> const rows{
        {"|", "", {"Headline|10:00-10:30", "Sub"}, "10:00-10:30", {"Headline", "Sub"}},
        {"|", "#", {"A#1|2", "B|3"}, "1|2", {"A", "B|3"}},
        {"|", "#", {"A|1#2"}, "1#2", {"A"}},
        {"||", "|", {"A||B"}, "B", {"A"}}, // a tie: the primary
        {"|", "", {"A", "B"}, "", {"A", "B"}},
        {"|", "", {"A", "B|x|y"}, "x|y", {"A", "B"}},
        {"", "", {"A|1", "B"}, "A|1", {"", "B"}},
        {"|", "", {}, "", {}},
    };
    for (auto const& r : rows) {
        device_context_impl device("D", trevo::node());
        device.time_info_seperator = r.primary;
        device.alt_time_info_seperator = r.alternative;
        std::vector<std::string> data = r.data;
        EXPECT_EQ(split_time_info(data, device), r.info) << r.primary << r.alternative;
        EXPECT_EQ(data, r.rest);
    }
}

TEST(event_pieces, client_product_fields_need_their_prefix_and_a_value) {
    EXPECT_EQ(zarn_id_from_field("ZARNID=9"), "9");
    EXPECT_EQ(zarn_id_from_field("ZARNID="), "-1");
    EXPECT_EQ(zarn_id_from_field("zarnid=9"), "-1");
    EXPECT_EQ(zarn_id_from_field(""), "-1");
    EXPECT_EQ(continue_count_from_field("ContinueCount=3"), "3");
    EXPECT_EQ(continue_count_from_field("ContinueCount="), "1");
    EXPECT_EQ(continue_count_from_field("3"), "1");
    EXPECT_EQ(encode_clip_name("a#b/c d%"), "a%23b%2Fc d%");
    EXPECT_EQ(encode_clip_name(".."), "%2E%2E");
    EXPECT_EQ(encode_clip_name("."), "%2E");
    EXPECT_EQ(encode_clip_name("..."), "...");
}

// -- graphics elements -------------------------------------------------------------------

struct built : newsroom_host {
    std::string story;
    // CG1 with the settings; a playlist being loaded, story S1.
    explicit built(fields settings = {}, std::string const& body = "") : newsroom_host(document(body)) {
        set_up_device(*this, "CG1", settings);
        start_load(*this, "CG1");
        add_story(*this, "CG1", "S1", "0");
        playlist_context_impl const c = playlist("CG1", "1");
        story = c.playlist_path + (device("CG1").use_old_show_structure ? "" : "/elements") + "/S1";
    }
    std::string event_xml(std::string const& name = "C1") { return host.xml(story + "/" + name); }
};

TEST(graphics_elements, an_old_structure_element_holds_its_template_data_and_decoded_time) {
    built h({{"extract_time_info", "true"}, {"use_inews_timeinfo", "true"}, {"timecode_mask", "mm:ss"},
             {"iterate_skip_element", "true"}, {"element_category", "news"}});
    add_event(h, "CG1", {.data = {"Headline|0:15-0:30", "Sub & more"}});
    expect_no_failure(h);
    // Complete at once (no reference is pending): the data update ran.
    EXPECT_EQ(h.event_xml(),
              R"(<element complete="false" description="Headline/Sub &amp; more" event_id="E1" ext_template="T1" )"
              R"(iterate="skip" showautodescription="true" take_duration="15" template="T1" )"
              R"(time="0:15-0:30" timecode="00:00:15:00" name="C1"><entry name="template">T1</entry>)"
              R"(<entry integrated="yes" name="data_sequence"><entry name="item">Headline</entry>)"
              R"(<entry name="item#2">Sub &amp; more</entry></entry><entry name="data"/></element>)");
}

TEST(graphics_elements, zero_timecodes_are_written_unless_ignored) {
    for (bool ignore : {true, false}) {
        built h({{"use_inews_timeinfo", "true"},
                 {"ignore_zero_timecodes", ignore ? "true" : "false"},
                 {"default_take_duration", "7"}});
        add_event(h, "CG1", {.data = {"A|00:00:00:00"}});
        std::string const e = h.story + "/C1";
        EXPECT_EQ(h.attribute(e, "timecode"), ignore ? "" : "00:00:00:00");
        EXPECT_EQ(h.attribute(e, "take_duration"), ignore ? "" : "7");
        // Without extract_time_info no time attribute, but the value is cut.
        EXPECT_EQ(h.attribute(e, "time"), "");
        EXPECT_EQ(h.attribute(e, "description"), "A");
    }
}

TEST(graphics_elements, the_new_structure_refers_to_the_ext_id_or_to_the_show) {
    built h({{"use_old_show_structure", "false"},
             {"element_category", "news"},
             {"element_sub_category", "sport"},
             {"EXTIDMAPPING_1234", "77"}});
    add_event(h, "CG1", {.id = "E1", .callup = "C1", .template_id = "1234", .data = {"A"}});
    add_event(h, "CG1", {.id = "E2", .previous = "E1", .callup = "C2", .template_id = "999", .data = {"B"}});
    expect_no_failure(h);
    EXPECT_EQ(h.children(h.story), (std::vector<std::string>{"C1", "C2"}));
    // The ext-id template is not in the tree: the completion waits.
    EXPECT_EQ(h.event_xml("C1"),
              R"(<element category="news" complete="false" description="A" event_id="E1" ext_template="1234" )"
              R"(group_name="CG1" showautodescription="true" sub_category="sport" name="C1">)"
              R"(<ref name="templates">/external/quenbydb/extid/77</ref><quenby/>)"
              R"(<entry name="data_sequence"><entry name="item">A</entry></entry></element>)");
    std::string const show = h.playlist("CG1", "1").show_element_path;
    EXPECT_EQ(h.host.xml(h.story + "/C2/templates"),
              "<entry name=\"templates\"><ref>" + show + "/999</ref></entry>");
    EXPECT_EQ(h.attribute(h.story + "/C2", "template"), "");

    // The template arrives: the completion runs, once.
    h.host.insert("/external/quenbydb/extid",
                  R"(<entry name="77" plexo_program="P1" continue_count="4"/>)");
    EXPECT_EQ(h.attribute(h.story + "/C1/data_sequence", "integrated"), "yes");
    EXPECT_EQ(h.attribute(h.story + "/C1", "plexo_program"), "P1");
    EXPECT_EQ(h.attribute(h.story + "/C1", "ext_continue_count"), "4");
    h.host.with_document([](trevo::node const& root) {
        tu::get_entry(root, "/external/quenbydb/extid/77")->set_attribute("plexo_program", "P2");
        return 0;
    });
    EXPECT_EQ(h.attribute(h.story + "/C1", "plexo_program"), "P1");
}

TEST(graphics_elements, a_show_with_master_templates_names_the_master_template) {
    built h({}, R"(<cg><entry name="P"><entry name="NEWS.show">/shows/s</entry></entry></cg>)"
                R"(<shows><entry name="s"><entry name="element_path">/shows/s/list</entry>)"
                R"(<entry name="mastertemplates"/></entry></shows>)");
    add_event(h, "CG1", {.template_id = "L3", .data = {"A"}});
    expect_no_failure(h);
    EXPECT_EQ(h.host.xml(h.story + "/C1/master_template"),
              R"(<entry name="master_template">/shows/s/mastertemplates/L3</entry>)");
    EXPECT_EQ(h.attribute(h.story + "/C1", "template"), "L3");
}

TEST(graphics_elements, client_product_references_and_their_errors) {
    struct row {
        std::vector<std::string> data;
        std::string xml;
    };
    std::vector<row> const rows{
        {{"X", "ZARNID=9", "ContinueCount=3"},
         R"(<ref continue_count="3" description="X/ZARNID=9/ContinueCount=3" event_id="E1" ext_template="Q" )"
         R"(status="unknown" name="C1">/external/quenbydb/elements/9</ref>)"},
        {{"X", "ZARNID=9", "3"},
         R"(<ref continue_count="1" description="X/ZARNID=9/3" event_id="E1" ext_template="Q" )"
         R"(status="unknown" name="C1">/external/quenbydb/elements/9</ref>)"},
        {{"X", "ZARNID=", "ContinueCount=3"},
         R"(<ref external_status="Missing ZARN DB ID in quenbydata template with iNews template id: 'Q'." )"
         R"(name="C1"><entry name="data"/></ref>)"},
        {{"X", "ZARNID=9"},
         R"(<ref external_status="Unexpected format in quenbydata template with iNews template id: 'Q'." )"
         R"(name="C1"><entry name="data"/></ref>)"},
    };
    for (auto const& r : rows) {
        built h(fields{{"quenbydata_template_id", "Q"}});
        add_event(h, "CG1", {.template_id = "Q", .data = r.data});
        expect_no_failure(h);
        EXPECT_EQ(h.event_xml(), r.xml);
    }
    // With extract_time_info the list is cut first (the id is read before).
    built h({{"quenbydata_template_id", "Q"}, {"extract_time_info", "true"}, {"use_old_show_structure", "false"},
             {"element_category", "c"}});
    add_event(h, "CG1", {.template_id = "Q", .data = {"X|1:00", "ZARNID=9", "ContinueCount=2"}});
    EXPECT_EQ(h.event_xml(),
              R"(<ref category="c" continue_count="2" description="X/ZARNID=9/ContinueCount=2" event_id="E1" )"
              R"(ext_template="Q" group_name="CG1" status="unknown" time="1:00" name="C1">)"
              R"(/external/quenbydb/elements/9</ref>)");
}

TEST(graphics_elements, an_empty_template_id_is_no_client_product_template) {
    built h(fields{{"quenbydata_template_id", ""}});
    add_event(h, "CG1", {.template_id = "", .data = {"A"}});
    EXPECT_EQ(h.shape(h.story + "/C1")["<tag>"], "element");
}

// -- clip references ---------------------------------------------------------------------

TEST(clip_refs, video_events_are_clip_references) {
    struct row {
        fields settings;
        std::vector<std::string> data;
        std::string xml;
    };
    std::vector<row> const rows{
        {{}, {"CLIP01", "2"},
         R"(<ref category="video" channel_preferred="2" description="CLIP01" event_id="E1" group_name="V1" )"
         R"(video="*">/external/mvcp/clips/CLIP01</ref>)"},
        {{{"preferred_channel_seperator", "::"}}, {"NEWS::3", "9"},
         R"(<ref category="video" channel_preferred="3" description="NEWS" event_id="E1" group_name="V1" )"
         R"(video="*">/external/mvcp/clips/NEWS</ref>)"},
        {{{"enforce_uppercase_clipnames", "true"}, {"video_fallback_ref", "/fallback"},
          {"default_timecode", "00:00:10:00"}},
         {"news_a"},
         R"(<ref category="video" description="NEWS_A" event_id="E1" ext_clip_name="NEWS_A" )"
         R"(ext_playlist="/storage/playlists/1" fallback_ref="/fallback" group_name="V1" timecode="00:00:10:00" )"
         R"(video="*">/external/mvcp/clips/NEWS_A</ref>)"},
        {{}, {"a/b#c"},
         R"(<ref category="video" description="a/b#c" event_id="E1" group_name="V1" )"
         R"(video="*">/external/mvcp/clips/a%2Fb%23c</ref>)"},
        {{}, {}, R"(<ref category="video" event_id="E1" group_name="V1" video="*">/external/mvcp/clips/</ref>)"},
    };
    for (auto const& r : rows) {
        newsroom_host h;
        set_up_device(h, "V1", r.settings, "video");
        start_load(h, "V1");
        add_story(h, "V1", "S1", "0");
        add_event(h, "V1", {.data = r.data});
        expect_no_failure(h);
        EXPECT_EQ(h.host.xml("/storage/playlists/1/elements/S1/ref"), r.xml);
        // No completion for clips: no data was added.
        EXPECT_FALSE(h.exists("/storage/playlists/1/elements/S1/ref/data"));
    }
}

TEST(clip_refs, a_placeholder_becomes_a_reference_of_its_children_and_attributes) {
    newsroom_host h;
    trevo::node const ref = h.host.with_document([](trevo::node const& root) {
        trevo::node const p = tu::xml_to_element(
            root->get_document(),
            R"(<entry name="ph" placeholder="true" type="video" clip_name="Intro" channel="B">)"
            R"(<entry name="layer">front</entry><entry name="channel">A</entry><entry name="name">x</entry></entry>)");
        return make_placeholder_clip_ref(p, "a/b");
    });
    EXPECT_EQ(h.host.with_document([&](trevo::node const&) { return tu::simple_flatten(ref); }),
              "/external/mvcp/clips/a%2Fb");
    auto const attributes = h.host.with_document([&](trevo::node const&) {
        std::map<std::string, std::string> out;
        for (auto const& [k, v] : ref->plain_attributes()) out[k] = v;
        return out;
    });
    EXPECT_EQ(attributes, (std::map<std::string, std::string>{{"category", "video"}, {"channel", "B"}, {"clip_name", "Intro"},
                                {"description", "Intro"}, {"layer", "front"}, {"video", "*"}}));
    trevo::node const own = h.host.with_document([](trevo::node const& root) {
        return make_placeholder_clip_ref(
            tu::xml_to_element(root->get_document(), R"(<entry placeholder="true" type="video" video="A"/>)"), "c");
    });
    EXPECT_EQ(h.host.with_document([&](trevo::node const&) { return own->get_attribute("video"); }), "A");
}

// -- CGH templates ----------------------------------------------------------------------

std::string const cgh_library =
    R"(<cghlib>)"
    R"(<entry name="t1" externalid="T1" description="Two lines"><group name="top">)"
    R"(<element name="first" description="L1"><entry name="template">Lower3</entry><entry name="data">)"
    R"(<entry name="a"><entry name="a" type="text">  @@@a@@@ </entry></entry>)"
    R"(<entry name="b"><entry name="b" type="text">@@@b@@@</entry></entry>)"
    R"(<entry name="c"><entry name="c" type="text">@@c@@</entry></entry>)"
    R"(<entry name="d"><entry name="d" type="image">@@@d@@@</entry></entry>)"
    R"(</entry></element>)"
    R"(<element name="second" description="L2"><entry name="templates"><ref>/x</ref></entry><entry name="data">)"
    R"(<entry name="a"><entry name="a" type="text">@@@a@@@</entry></entry>)"
    R"(<entry name="b"><entry name="b" type="text">@@@b@@@</entry></entry>)"
    R"(</entry></element>)"
    R"(<entry name="clip" placeholder="true" type="video" clip_name="Intro"/>)"
    R"(<entry name="other">kept</entry>)"
    R"(</group></entry>)"
    R"(<entry name="t2" externalid="T2"/>)"
    R"(<entry name="t3" externalid="T3"><group name="top"><element name="bad" description="B">)"
    R"(<entry name="data"/></element></group></entry>)"
    R"(</cghlib>)";

struct cgh_host : built {
    explicit cgh_host(std::string const& path = "/cghlib") : built({{"cgh_path", path}}, cgh_library) {}
};

TEST(cgh_elements, values_flow_across_the_elements_and_the_placeholder) {
    cgh_host h;
    add_event(h, "CG1", {.template_id = "T1", .data = {"A", "B", "C", "D", "E"}});
    expect_no_failure(h);
    std::string const e = h.story + "/C1";
    EXPECT_EQ(h.attribute(e, "description"), "Two lines");
    EXPECT_EQ(h.attribute(e, "event_id"), "E1");
    // Still waiting for /x, the template and the clip: not completed yet.
    EXPECT_EQ(h.children(e), (std::vector<std::string>{"first", "second", "ref", "other"}));
    EXPECT_EQ(h.attribute(e + "/first", "description"), "L1-A/B");
    EXPECT_EQ(h.attribute(e + "/second", "description"), "L2-C/D");
    EXPECT_EQ(h.text(e + "/first/data/a/a"), "A");
    EXPECT_EQ(h.text(e + "/first/data/c/c"), "@@c@@");
    EXPECT_EQ(h.text(e + "/first/data/d/d"), "@@@d@@@");
    EXPECT_EQ(h.text(e + "/second/data/b/b"), "D");
    EXPECT_EQ(h.text(e + "/ref"), "/external/mvcp/clips/E");
    EXPECT_EQ(h.attribute(e + "/ref", "description"), "Intro");
    // `template` became a `templates` reference into the show.
    std::string const show = h.playlist("CG1", "1").show_element_path;
    EXPECT_FALSE(h.exists(e + "/first/template"));
    EXPECT_EQ(h.host.xml(e + "/first/templates"), "<entry name=\"templates\"><ref>" + show + "/Lower3</ref></entry>");
    EXPECT_EQ(h.host.xml(e + "/second/templates"), R"(<entry name="templates"><ref>/x</ref></entry>)");
    // The library is untouched.
    EXPECT_EQ(h.text("/cghlib/t1/top/first/data/a/a"), "  @@@a@@@ ");
}

TEST(cgh_elements, fields_and_placeholders_without_a_value_stay_as_copied) {
    cgh_host h;
    h.clear();
    add_event(h, "CG1", {.template_id = "T1", .data = {"A", "B", "C"}});
    expect_no_failure(h);
    std::string const e = h.story + "/C1";
    EXPECT_EQ(h.attribute(e + "/second", "description"), "L2-C");
    EXPECT_EQ(h.text(e + "/second/data/b/b"), "@@@b@@@");
    EXPECT_EQ(h.children(e), (std::vector<std::string>{"first", "second", "clip", "other"}));
    auto warnings = h.at(95);
    warnings.erase(std::remove_if(warnings.begin(), warnings.end(),
                                  [](auto const& l) { return l.find("No data for cgh") == std::string::npos; }),
                   warnings.end());
    EXPECT_EQ(warnings, (std::vector<std::string>{"shapewright: Warning: No data for cgh tabfield nr: '3'.\n",
                                                  "shapewright: Warning: No data for cgh tabfield nr: '3'.\n"}));

    // Two values: the second element is reached with none left.
    h.clear();
    add_event(h, "CG1", {.id = "E2", .previous = "E1", .callup = "C2", .template_id = "T1", .data = {"A", "B"}});
    EXPECT_EQ(h.attribute(h.story + "/C2/second", "description"), "L2");
    EXPECT_TRUE(h.logged(95, "shapewright: Warning: No data for cgh tabfield nr: '2'.\n"));
}

TEST(cgh_elements, missing_templates_groups_and_entries_fail_the_message) {
    struct row {
        std::string template_id;
        std::string path;
        std::string line;
    };
    std::vector<row> const rows{
        {"T9", "/cghlib", "Couldn't find cgh template with id: T9 in path: /cghlib"},
        {"T1", "/nolib", "Couldn't find cgh template with id: T1 in path: /nolib"},
        {"T2", "/cghlib", "Couldn't find required top group of cgh template with id: T2 in path: /cghlib"},
        {"T3", "/cghlib", "Failed to update playlist. CGH element doesn'tcontain element or elements entry."},
    };
    for (auto const& r : rows) {
        cgh_host h(r.path);
        h.clear();
        add_event(h, "CG1", {.template_id = r.template_id, .data = {"A"}});
        EXPECT_EQ(h.at(20), std::vector<std::string>{"Failed to execute task: 'msg_event_add'. Details: " + r.line +
                                                     "\n"});
        EXPECT_TRUE(h.children(h.story).empty());
    }
}

} // namespace
} // namespace tollary::plugin::shapewright::testing
