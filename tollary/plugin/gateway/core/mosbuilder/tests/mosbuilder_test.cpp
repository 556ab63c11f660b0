#include "kerrow/testing/xmllint.hpp"
#include "plexogateway/mosbuilder.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace plexogateway;

// xmllint --noout on the text: true when it is well-formed.
bool well_formed(std::string const& text) {
    return kerrow::testing::xmllint_errors(text).empty();
}

TEST(mos_version, parses_three_whole_numbers_or_stays_2_6_0) {
    struct row {
        char const* text;
        mos_version v;
        bool ids;
    } const rows[] = {{"3.0.0", {3, 0, 0}, false}, {"2.8.1", {2, 8, 1}, true},    {"4.9.2", {4, 9, 2}, true},
                      {"2.8", {2, 6, 0}, false},   {"2.8.3.1", {2, 6, 0}, false}, {"x.8.1", {2, 6, 0}, false},
                      {".8.1", {2, 6, 0}, false},  {"2..1", {2, 6, 0}, false},    {"", {2, 6, 0}, false},
                      {"2.9.0", {2, 9, 0}, false}, {"2.7.5", {2, 7, 5}, false}};
    for (auto const& r : rows) {
        mos_version const v = mos_version::parse(r.text);
        EXPECT_EQ(v, r.v) << r.text;
        EXPECT_EQ(v.carries_message_id(), r.ids) << r.text;
    }
    EXPECT_EQ(mos_version::parse("2.8.4").str(), "2.8.4");
    mos_version v = mos_version::parse("2.8.4");
    EXPECT_EQ(v.patch(), 4);
    v.patch() = 0;
    EXPECT_EQ(v.str(), "2.8.0");
}

TEST(mos_envelope, message_id_only_from_2_8_1) {
    EXPECT_EQ(mosbuilder("M", "N", {2, 8, 0}, "7").build_ro_req_all(),
              "<mos>\n<mosID>M</mosID>\n<ncsID>N</ncsID>\n<roReqAll>\n</roReqAll>\n\n</mos>\n");
    EXPECT_EQ(mosbuilder("M", "N", {2, 8, 1}, "").build_push_mos_req_all(),
              "<mos>\n<mosID>M</mosID>\n<ncsID>N</ncsID>\n<messageID>__GATEWAY_INJECT_MESSAGE_ID__</messageID>\n"
              "<pushMosReqAll><pause>0</pause></pushMosReqAll>\n\n</mos>\n");
    EXPECT_EQ(mosbuilder("M", "N", {4, 0, 0}, "9").build_ro_req_all().find("messageID"), std::string::npos);
    EXPECT_NE(mosbuilder("M", "N", {2, 8, 5}, "9").build_ro_req_all().find("<messageID>9</messageID>\n"),
              std::string::npos);
}

// Every builder's text, once with plain values and once with values that
// hold markup: each must be well-formed MOS, and the plain goldens exact.
std::vector<std::pair<std::string, std::string>> all_texts(std::string const& v) {
    mosbuilder b(v, v, {2, 8, 5}, v);
    std::vector<std::pair<std::string, std::string>> out;
    out.emplace_back("mos_ack", b.build_mos_ack(v, "", v, v));
    out.emplace_back("push", b.build_push_mos_req_all());
    out.emplace_back("ro_ack", b.build_ro_ack(v, v, v, v, v, v));
    out.emplace_back("ro_req", b.build_ro_req(v));
    out.emplace_back("ro_release", b.build_ro_release(v));
    out.emplace_back("ro_req_all", b.build_ro_req_all());
    out.emplace_back("ro_item_stat", b.build_ro_item_stat(v, v, v, v, v, v, v));
    out.emplace_back("mos_item_replace", b.build_mos_item_replace(v, v, v, v, v, v));
    out.emplace_back("mos_list_all_empty", b.build_mos_list_all());
    out.emplace_back("heartbeat", b.build_heartbeat());
    out.emplace_back("ro_config_event", b.build_ro_config_event(v, v, v));
    out.emplace_back("ext_status", b.build_ext_status(v, v, v, v, v));
    auto rl = b.build_ro_list_all();
    rl.add_running_order(v, v, v, v, v, v);
    out.emplace_back("ro_list_all", rl.to_text());
    auto el = b.build_ext_list_all();
    el.add_rundown(v, v, v, true);
    out.emplace_back("ext_list_all", el.to_text());
    auto caps = b.build_capabilities();
    caps.add_active_ncs(v, v);
    caps.add_active_ncs(active_ncs_entry{v, ""});
    out.emplace_back("capabilities", caps.to_text());
    out.emplace_back("list_mach_info", b.make_list_mach_info().to_text());
    auto obj = b.make_mos_obj();
    obj.obj_id = obj.slug = obj.abstract = obj.group = obj.created = obj.description = obj.continue_count = v;
    obj.has_data = obj.has_template_info = true;
    obj.pid = obj.template_name = obj.concept_name = obj.variant = obj.lib_template = v;
    obj.data = "<entry name=\"d\">x</entry>";
    out.emplace_back("mos_obj", obj.to_text());
    mos_list_all list(b);
    list.add_object(obj);
    out.emplace_back("mos_list_all", list.to_text());
    return out;
}

TEST(mos_builders, every_text_is_well_formed_even_with_markup_in_values) {
    ASSERT_FALSE(well_formed("<mos><roID>a&b</roID></mos>")); // the check itself bites
    for (std::string const v : {"a1", "a&b", "</roID><roStatus>", "\"q\" 'a' <x>"}) {
        for (auto const& [name, text] : all_texts(v)) EXPECT_TRUE(well_formed(text)) << name << " " << v << "\n" << text;
    }
}

TEST(mos_builders, values_are_escaped_once_and_plain_ones_unchanged) {
    mosbuilder b("M", "N", {2, 6, 0});
    EXPECT_EQ(b.build_ro_ack("</roID><roStatus>", "", "", "", "", ""),
              "<mos>\n<mosID>M</mosID>\n<ncsID>N</ncsID>\n<roAck><roID>&lt;/roID&gt;&lt;roStatus&gt;</roID>\n"
              "</roAck>\n\n</mos>\n");
    EXPECT_NE(b.build_ro_config_event("a&b", "1", "2").find("roID=\"a&amp;b\" oldIP=\"1\" newIP=\"2\""),
              std::string::npos);
    auto caps = b.build_capabilities();
    caps.add_active_ncs("A&B", "2.8.3");
    EXPECT_EQ(caps.content, "<active_ncs id=\"A&amp;B\" mos_version=\"2.8.3\"></active_ncs>\n");
}

TEST(mos_builders, goldens) {
    mosbuilder b("M", "N", {2, 6, 0});
    std::string const head = "<mos>\n<mosID>M</mosID>\n<ncsID>N</ncsID>\n";
    EXPECT_EQ(b.build_mos_ack("o", "", "ACK", "d"),
              head + "  <mosAck>\n<objID>o</objID>\n<objRev>1</objRev>\n<status>ACK</status>\n"
                     "<statusDescription>d</statusDescription>\n</mosAck>\n\n</mos>\n");
    EXPECT_EQ(b.build_ro_ack("r", "", "", "", "", ""), head + "<roAck><roID>r</roID>\n</roAck>\n\n</mos>\n");
    EXPECT_EQ(b.build_capabilities().to_text(),
              head + "<mosGateway>\n<capabilities build_ncs_subtree=\"yes\"></capabilities>\n</mosGateway>\n\n</mos>\n");
    auto rl = b.build_ro_list_all();
    EXPECT_EQ(rl.to_text(), head + "<roListAll>\n</roListAll>\n</mos>\n");
    rl.add(ro_list_item{"1", "s", "dur", "start", "t", "c"});
    EXPECT_EQ(rl.to_text(), head + "<roListAll><roID>1</roID><roSlug>s</roSlug><roChannel>c</roChannel><roEdStart>"
                                   "start</roEdStart><roEdDur>dur</roEdDur><roTrigger>t</roTrigger>\n\n</roListAll>\n"
                                   "</mos>\n");
    EXPECT_EQ(b.build_ext_status("r", "1.2.3.4", "OK", "d", ""),
              head + "<mosGateway>\n<extStatus>\n<rundown roID=\"r\" ip=\"1.2.3.4\" status=\"OK\" "
                     "statusDescription=\"d\"></rundown>\n</extStatus>\n</mosGateway>\n\n</mos>\n");
}

TEST(mos_builders, machine_info_profiles_by_version) {
    EXPECT_NE(mosbuilder("M", "N", {2, 8, 3}).make_list_mach_info().to_text().find("<mosProfile7>NO</mosProfile7>\n"),
              std::string::npos);
    EXPECT_EQ(mosbuilder("M", "N", {2, 8, 1}).make_list_mach_info().to_text().find("mosProfile7"), std::string::npos);
    std::string const t = mosbuilder("M", "N", {2, 8, 4}).make_list_mach_info().to_text();
    EXPECT_NE(t.find("<supportedProfiles deviceType=\"MOS\">\n<mosProfile number=\"0\">YES</mosProfile>"),
              std::string::npos);
    EXPECT_NE(t.find("<manufacturer>Morvane AG</manufacturer>\n<model>PlexoGateway</model>"), std::string::npos);
    EXPECT_NE(t.find("<mosRev>2.8.4</mosRev>"), std::string::npos);
}

TEST(mos_builders, object_list_wrappers_by_version) {
    for (auto const& [v, wrapped] : {std::pair{mos_version{2, 6, 0}, false}, std::pair{mos_version{2, 8, 0}, true}}) {
        mos_list_all list("M", "N", v);
        mos_obj o(list);
        o.obj_id = "o";
        list.add_object(o);
        EXPECT_EQ(list.content.find("<mosObj>") != std::string::npos, wrapped);
        EXPECT_NE(list.content.find("<objID>o</objID>"), std::string::npos);
    }
    mos_obj o("M", "N", {2, 8, 0});
    struct {
        char const* time_base;
        float duration;
        char const* text;
    } const cases[] = {
        {"50", 2.5f, "<objTB>50</objTB><objDur>125</objDur>"},
        {"25", 10.0f, "<objTB>25</objTB><objDur>250</objDur>"},
        {"25", 0.5f, "<objTB>25</objTB><objDur>12</objDur>"},
        {"", 10.0f, "<objTB>0</objTB><objDur>1</objDur>"},
        {"25", -1.0f, "<objTB>0</objTB><objDur>1</objDur>"},
        {"abc", 5.0f, "<objTB>abc</objTB><objDur>1</objDur>"},
        {"a<b", 5.0f, "<objTB>a&lt;b</objTB><objDur>1</objDur>"},
    };
    for (auto const& c : cases) {
        o.time_base = c.time_base;
        o.duration = c.duration;
        EXPECT_NE(o.to_text().find(c.text), std::string::npos) << c.time_base << " " << c.duration << "\n" << o.to_text();
    }
}

TEST(mos_builders, media_file_names_and_metadata_blocks) {
    EXPECT_EQ(media_file_name("C:\\clips\\news\\a.mxf"), "a.mxf");
    EXPECT_EQ(media_file_name("/srv/clips/b.mxf"), "b.mxf");
    EXPECT_EQ(media_file_name("mixed/dir\\c.mxf"), "c.mxf");
    EXPECT_EQ(media_file_name("plain.mxf"), "plain.mxf");
    EXPECT_EQ(media_file_name("C:\\clips\\"), ".");
    EXPECT_EQ(media_file_name(""), "");
    EXPECT_EQ(write_external_metadata("OBJECT", "http://s/x", "<p/>\n"),
              "<mosExternalMetadata>\n<mosScope>OBJECT</mosScope>\n<mosSchema>http://s/x</mosSchema>\n"
              "<mosPayload>\n<p/>\n</mosPayload>\n</mosExternalMetadata>\n");
}

} // namespace
