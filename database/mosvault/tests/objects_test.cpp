// The parsers and the object texts of mosvault: element data, queue
// message fields, objects from rows and from messages, subscriber names.

#include <gtest/gtest.h>

#include "kerrow/testing/xmllint.hpp"
#include "mos_text_judges.hpp"
#include "mosvault/mosdb.hpp"
#include "mosvault/mosnotifier.hpp"
#include "mosvault/parsers.hpp"

namespace {

using namespace plexogateway;
using namespace plexogateway::plugin;
using mosbureau::ncs_entry;

// Runs one text through a new parser, so nothing carries over between calls. The collected text is
// returned even when parsing fails; a caller that needs to tell an empty result from a failure
// passes `ok`, which may be null.
std::string extract(std::string const& xml, bool* ok = nullptr) {
    elementparser p("UTF-8");
    bool const good = p.parse(xml);
    if (ok) *ok = good;
    return p.text();
}

TEST(mosvault_element_data, the_data_entry_alone_written_again) {
    // The entry is written anew and not copied. The attribute in single quotes comes back in
    // double quotes with its inner quote as &quot;, and <empty/> becomes a start and an end tag.
    std::string const content =
        "<element><entry name=\"data\" kind='a\"b'><entry name=\"f\">short &lt;text&gt; &amp; more</entry><empty/>"
        "</entry><entry name=\"other\"><x>no</x></entry></element>";
    bool ok = false;
    EXPECT_EQ(extract(content, &ok),
              "<entry name=\"data\" kind=\"a&quot;b\"><entry name=\"f\">short &lt;text&gt; &amp; more</entry>"
              "<empty></empty></entry>");
    EXPECT_TRUE(ok);
    // Finding no data entry is a success with an empty text, not a failure.
    EXPECT_EQ(extract("<element><entry name=\"other\"/></element>", &ok), "");
    EXPECT_TRUE(ok);
    // A later data entry outside the first one is appended; one inside is part of it.
    EXPECT_EQ(extract("<r><entry name=\"data\">1<entry name=\"data\">2</entry></entry><entry name=\"data\">3</entry></r>"),
              "<entry name=\"data\">1<entry name=\"data\">2</entry></entry><entry name=\"data\">3</entry>");
    // Names as they are; comments and instructions left out; white space kept.
    EXPECT_EQ(extract("<r><entry name=\"data\"><a:b x:y=\"1\"> <!-- c --><?p i?>t\n</a:b></entry></r>"),
              "<entry name=\"data\"><a:b x:y=\"1\"> t&#10;</a:b></entry>");
}

TEST(mosvault_element_data, bad_and_hostile_texts_fail_or_pass_without_harm) {
    bool ok = true;
    // Each text breaks well-formedness in its own way: nothing at all, no markup, crossed tags, an
    // entity that was never declared, and two root elements.
    for (std::string const bad : {"", "not xml", "<a><b></a>", "<a>&undefined;</a>", "<a/><b/>"}) {
        extract(bad, &ok);
        EXPECT_FALSE(ok) << bad;
    }
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<entry name=\"data\">";
    deep += "x";
    for (int i = 0; i < 100000; ++i) deep += "</entry>";
    std::string const out = extract(deep, &ok);
    EXPECT_TRUE(ok);
    // Sizes can be compared because the input is already in the form the parser writes, with
    // double quotes and separate end tags, so not one level may be lost or added.
    EXPECT_EQ(out.size(), deep.size());
    EXPECT_EQ(kerrow::testing::xmllint_errors(out, true), "");
}

TEST(mosvault_db_messages, fields_by_element_name) {
    dbparser p("UTF-8");
    ASSERT_TRUE(p.parse("<ROW><ACTION>U</ACTION><TABLE>t</TABLE><DNR>4711</DNR><PID>p</PID>"
                        "<TEMPLATE_NAME>tn</TEMPLATE_NAME><KONSEPT>k</KONSEPT><GRUPPE>g</GRUPPE>"
                        "<DESCRIPTION>Weather &amp; more</DESCRIPTION><SAVED_DATE>2024-03-05T07:08:09</SAVED_DATE>"
                        "<VARIANT>v</VARIANT><STATUS>s</STATUS><LIB_TEMPLATE>l</LIB_TEMPLATE>"
                        "<STOP_POINTS>3</STOP_POINTS><DUR>12.5</DUR><UNKNOWN>u</UNKNOWN></ROW>"));
    auto const& f = p.fields();
    EXPECT_EQ(f.action, "U");
    EXPECT_EQ(f.table, "t");
    EXPECT_EQ(f.dnr, "4711");
    EXPECT_EQ(f.pid, "p");
    EXPECT_EQ(f.template_name, "tn");
    EXPECT_EQ(f.konsept, "k");
    EXPECT_EQ(f.gruppe, "g");
    EXPECT_EQ(f.description, "Weather & more");
    EXPECT_EQ(f.saved_date, "2024-03-05T07:08:09");
    EXPECT_EQ(f.variant, "v");
    EXPECT_EQ(f.status, "s");
    EXPECT_EQ(f.lib_template, "l");
    EXPECT_EQ(f.stop_points, "3");
    EXPECT_EQ(f.dur, "12.5");
    // The row parser leaves this field empty, because element data comes from a separate text in
    // extended messages. The UNKNOWN element above is skipped without failing the parse.
    EXPECT_EQ(f.element_data, "");

    dbparser q("UTF-8");
    // The field takes "before" and "bold", </b> ends it, and "after" is dropped. The second
    // DESCRIPTION is appended and does not replace the first. Names are matched with their case,
    // so <action> fills nothing.
    ASSERT_TRUE(q.parse("<R><DESCRIPTION>before<b>bold</b>after</DESCRIPTION><DESCRIPTION>-second</DESCRIPTION>"
                        "<action>lower case</action></R>"));
    EXPECT_EQ(q.fields().description, "beforebold-second") << "an inner end tag ends the field";
    EXPECT_EQ(q.fields().action, "");
    dbparser bad("UTF-8");
    EXPECT_FALSE(bad.parse("<R><DNR>1</R>"));
}

TEST(mosvault_db_messages, deep_or_marked_up_messages) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<DNR>";
    deep += "1";
    for (int i = 0; i < 100000; ++i) deep += "</DNR>";
    dbparser p("UTF-8");
    // Every level restarts the same field, and the first end tag closes it. The text of the
    // innermost element is therefore all that remains.
    EXPECT_TRUE(p.parse(deep));
    EXPECT_EQ(p.fields().dnr, "1");
}

TEST(mosvault_subscriber_names, host_and_identifier_within_thirty_characters) {
    // Dashes and dots in the host become underscores.
    EXPECT_EQ(subscriber_name("mosnotifier", "ab-cd.ef"), "GW_ab_cd_ef_mosnotifier");
    std::string const seventeen(17, 'i');
    // Of the 30 characters, 3 go to GW_, 1 to the separator and 17 to the identifier, which leaves
    // 9 for the host: "abcdefghi". The identifier is never shortened to make room.
    EXPECT_EQ(subscriber_name(seventeen, "abcdefghijklmnop"), "GW_abcdefghi_" + seventeen) << "nine characters left";
    EXPECT_EQ(subscriber_name(seventeen, "h"), "GW_h_" + seventeen);
    EXPECT_EQ(subscriber_name("x", std::string(40, 'h'))->size(), 30u);
    // The limit applies to the identifier itself: GW_h_ with 18 characters would come to only 23,
    // and it is still refused. A refusal is an empty optional, so callers must test the result
    // before using it.
    EXPECT_FALSE(subscriber_name(std::string(18, 'i'), "h"));
    EXPECT_FALSE(subscriber_name(std::string(300, 'i'), "h"));
    // An empty identifier is accepted, and the separator stays at the end.
    EXPECT_EQ(subscriber_name("", "a.b"), "GW_a_b_");
}

// Sets only names and version. The include options keep their defaults, which are off, so a test
// switches on just the blocks it wants to see.
ncs_entry system(mos_version v) {
    ncs_entry e;
    e.name = "NCS1";
    e.mosid = "tollary.mos";
    e.mos_protocol_version = v;
    return e;
}

// column7 and column8 differ so that a test can tell which of them supplied the continue count.
// The content is a whole element, from which object_from_row() has to extract the data entry.
tollary::storeback::db_element row42() {
    tollary::storeback::db_element r;
    r.id = 42;
    r.slug = "Rain & wind";
    r.duration = 10.0f;
    r.created = "2024-03-05T07:08:09";
    r.column7 = 3;
    r.column8 = 7;
    r.content = "<el><entry name=\"data\"><entry name=\"f\">v</entry></entry></el>";
    return r;
}

TEST(mosvault_objects, an_element_row_as_a_mos_object) {
    ncs_entry const rec = system({2, 8, 3});
    mosbuilder const env(rec.mosid, rec.name, rec.mos_protocol_version, "");
    // Starts as true to prove that a successful call clears the flag and does not merely leave it
    // alone.
    bool failed = true;
    mos_list_all list(env);
    // The duration of 10 seconds at a time base of 25 gives objDur 250.
    list.add_object(object_from_row(env, row42(), rec, "25", failed));
    EXPECT_FALSE(failed);
    std::string const text = list.to_text();
    EXPECT_NE(text.find("<mosListAll>\n<mosObj>\n<objID>42</objID>\n<objSlug>Rain &amp; wind</objSlug>\n"
                        "<mosAbstract>Rain &amp; wind</mosAbstract>\n<objType>QUENBY</objType>\n<objTB>25</objTB>"
                        "<objDur>250</objDur><objRev>1</objRev>\n <status>UPDATED</status><objAir></objAir>\n"
                        "<createdBy>QUENBY</createdBy>\n<created>2024-03-05T07:08:09</created>\n<changedBy></changedBy>\n"
                        "<changed></changed>\n<description>Rain &amp; wind</description>\n</mosObj>\n</mosListAll>"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("mosExternalMetadata"), std::string::npos) << "no options, no blocks";
    EXPECT_NE(text.find("<messageID>__GATEWAY_INJECT_MESSAGE_ID__</messageID>"), std::string::npos);

    // The object is built with the 2.8.3 envelope but added to a 2.6 list. The list's own version
    // decides whether the mosObj wrapper and the messageID are written.
    mos_list_all bare(mosbuilder(rec.mosid, rec.name, {2, 6, 0}, ""));
    bare.add_object(object_from_row(env, row42(), rec, "25", failed));
    EXPECT_EQ(bare.to_text().find("<mosObj>"), std::string::npos) << "2.6 lists are bare";
    EXPECT_NE(bare.to_text().find("<objID>42</objID>"), std::string::npos);
    EXPECT_EQ(bare.to_text().find("<messageID>"), std::string::npos);
}

TEST(mosvault_objects, continue_counts_and_data_blocks_by_the_systems_options) {
    ncs_entry rec = system({2, 8, 0});
    mosbuilder const env(rec.mosid, rec.name, rec.mos_protocol_version, "");
    bool failed = false;
    auto row = row42();
    rec.mosobj_include_continue = true;
    EXPECT_EQ(object_from_row(env, row, rec, "25", failed).continue_count, "7");
    // A negative column8 means that it holds no count, and column7 takes over: 7 becomes 3.
    row.column8 = -1;
    EXPECT_EQ(object_from_row(env, row, rec, "25", failed).continue_count, "3");
    rec.mosobj_include_continue = false;
    EXPECT_EQ(object_from_row(env, row, rec, "25", failed).continue_count, "");
    rec.mosobj_include_data = true;
    std::string text = object_from_row(env, row, rec, "25", failed).str();
    EXPECT_NE(text.find("<mosScope>OBJECT</mosScope>\n<mosSchema>http://plexogateway.tollary.local/mosObj/data"
                        "</mosSchema>\n<mosPayload>\n<data>\n  <entry name=\"data\"><entry name=\"f\">v</entry>"
                        "</entry>\n</data>\n"),
              std::string::npos)
        << text;
    // An element without a data entry still gives a data block, with an empty entry in it. The
    // broken XML further down gives the same block, so only `failed` tells the two apart.
    row.content = "<el><entry name=\"other\"/></el>";
    text = object_from_row(env, row, rec, "25", failed).str();
    EXPECT_FALSE(failed);
    EXPECT_NE(text.find("<data>\n<entry name=\"data\"></entry>\n</data>\n"), std::string::npos) << text;
    row.content = "not <xml";
    text = object_from_row(env, row, rec, "25", failed).str();
    EXPECT_TRUE(failed);
    EXPECT_NE(text.find("<data>\n<entry name=\"data\"></entry>\n</data>\n"), std::string::npos);
}

TEST(mosvault_objects, every_text_is_well_formed_for_every_judge) {
    mosvault_test::xml2js_judge judge;
    std::vector<std::string> texts;
    // The versions cover the bare list form of 2.6 as well as the wrapped form, and all options
    // are on so that each block is written.
    for (mos_version v : {mos_version{2, 6, 0}, mos_version{2, 8, 4}, mos_version{4, 0, 0}}) {
        ncs_entry rec = system(v);
        rec.mosobj_include_continue = rec.mosobj_include_data = rec.mosobj_include_media = true;
        mosbuilder const env(rec.mosid, rec.name, v, "");
        auto row = row42();
        // Markup and both kinds of quotes go into every place that takes free text: the slug, an
        // attribute, element text, a CDATA section and even the time base.
        row.slug = "</objSlug><x>\"'&";
        row.content = "<el><entry name=\"data\" a=\"&lt;&quot;\">&lt;/data&gt;<![CDATA[<b>]]></entry></el>";
        bool failed = false;
        mos_obj const o = object_from_row(env, row, rec, "<tb>", failed);
        mos_list_all list(env);
        list.add_object(o);
        // The object alone and the list around it are judged separately, since a fault in one need
        // not show in the other.
        texts.push_back(o.str());
        texts.push_back(list.to_text());
    }
    for (auto const& t : texts) {
        EXPECT_EQ(kerrow::testing::xmllint_errors(t), "") << t;
        std::string reply;
        EXPECT_TRUE(judge.accepts(t, reply)) << t << "\n" << reply;
    }
    // A counter-check: a judge that accepted everything would let the loop above pass without
    // testing anything.
    std::string reply;
    EXPECT_FALSE(judge.accepts("<mos><mosObj></mos>", reply)) << "the judge bites";
}

} // namespace
