// The readers of the media asset service's documents: availability
// entries, distribution bundles and plan-entry replies, with what the
// service may send by mistake or on purpose; and the progress ratio.

#include "tarsel_core/availability_entry.hpp"
#include "tarsel_core/distribution_plan_entry.hpp"
#include "tarsel_core/published_derivative.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace tollary::plugin::dramsey3;
using tarsel_test::memory_logger;

// Starts with a blank, so it can be spliced straight after an element name. It declares prefixes
// but no default namespace, so an element written without a prefix in these documents belongs to
// no namespace at all; the link tests depend on that.
std::string const namespaces = R"( xmlns:atom="http://www.w3.org/2005/Atom" xmlns:mam="http://www.morvane.com/schema/mam")"
                               R"( xmlns:media="http://search.yahoo.com/mrss/" xmlns:bgfx="http://www.morvane.com/schema/bgfx")"
                               R"( xmlns:app="http://www.w3.org/2007/app")";

// An availability entry around the given derivatives' inner XML.
std::string entry_with(std::string const& derivatives, std::string const& asset = "urn:asset:1") {
    // Both arguments go in unescaped. The derivatives must be well-formed XML of their own and the
    // asset must not contain a quote, or the case would test a broken document instead of the one
    // it describes.
    return "<atom:entry" + namespaces + "><atom:id>urn:entry:1</atom:id>" +
           R"(<atom:link rel="edit" href="http://mam/e/1"/><atom:content type="application/xml"><mam:availability>)" +
           R"(<mam:asset href=")" + asset + R"("/>)" + derivatives + "</mam:availability></atom:content></atom:entry>";
}

// The wrapper has no attributes, so the inner text alone decides what the reader finds in a
// derivative.
std::string derivative(std::string const& inner) { return "<mam:publishedderivative>" + inner + "</mam:publishedderivative>"; }

// Parses a document holding one derivative and returns a copy of it, which stays valid after the
// entry is gone. The reader's log lines end up in the caller's logger, where they can be checked
// afterwards.
published_derivative only_derivative(std::string const& inner, memory_logger& log) {
    auto entry = parse_availability_entry(entry_with(derivative(inner)), log.logger);
    EXPECT_EQ(entry->published_derivatives.size(), 1u);
    // The size check above records a failure but does not stop, since a fatal assertion cannot be
    // used in a function that returns a value. This stand-by object keeps front() from being
    // called on an empty vector.
    if (entry->published_derivatives.empty()) return published_derivative("", "", "", "", "", "", "", "", 0, 0);
    return *entry->published_derivatives.front();
}

// One document that fills the fields of the entry and of its first derivative, while the second
// derivative shows the defaults. The alternate link is there to be passed over: its href must not
// turn up in a URI field. The id inside the publishing point is unprefixed and so takes the Atom
// default namespace, as the entry's own id does.
TEST(availability_entry_reader, reads_every_field_by_namespace_not_prefix) {
    memory_logger log;
    // Other prefixes than the service's own, and the Atom namespace as the
    // default one.
    std::string const text = R"(<entry xmlns="http://www.w3.org/2005/Atom" xmlns:m="http://www.morvane.com/schema/mam")"
                             R"( xmlns:r="http://search.yahoo.com/mrss/" xmlns:g="http://www.morvane.com/schema/bgfx">)"
                             R"(<id>urn:entry:7</id><link rel="edit" href="http://mam/e/7"/><link rel="self" href="http://mam/s/7"/>)"
                             R"(<link rel="distributionplan" href="http://mam/p/1"/><link rel="monitor" href="stomp://h:61613/?destination=/q/7"/>)"
                             R"(<link rel="alternate" href="http://mam/other"/><content><m:availability><m:asset href="urn:asset:7"/>)"
                             R"(<m:publishedderivative><m:publishingpoint href="http://mam/pp/1"><id>urn:pp:1</id></m:publishingpoint>)"
                             R"(<m:progress total="200">50</m:progress><m:state description="moving">transferring</m:state>)"
                             R"(<m:warning>slow</m:warning><m:error>none</m:error><r:content url="clip.mxf"/><g:image uuid="u-1"/>)"
                             R"(</m:publishedderivative><m:publishedderivative><m:publishingpoint href="http://mam/pp/2"/>)"
                             R"(</m:publishedderivative></m:availability></content></entry>)";
    auto e = parse_availability_entry(text, log.logger);
    EXPECT_EQ(e->id, "urn:entry:7");
    EXPECT_EQ(e->edit_uri, "http://mam/e/7");
    EXPECT_EQ(e->self_uri, "http://mam/s/7");
    EXPECT_EQ(e->distribution_plan_uri, "http://mam/p/1");
    EXPECT_EQ(e->monitor_uri, "stomp://h:61613/?destination=/q/7");
    EXPECT_EQ(e->asset_uri, "urn:asset:7");
    // Fatal on purpose, because the lines below index both elements.
    ASSERT_EQ(e->published_derivatives.size(), 2u);
    auto const& d = *e->published_derivatives[0];
    EXPECT_EQ(d.publishing_point_uri, "http://mam/pp/1");
    EXPECT_EQ(d.publishing_point_id, "urn:pp:1");
    // The total comes from the attribute of the progress element and the progress from its text.
    // With the state "transferring" both stay as sent: 50 of 200.
    EXPECT_FLOAT_EQ(d.total, 200.0f);
    EXPECT_FLOAT_EQ(d.progress, 50.0f);
    EXPECT_EQ(d.state, "transferring");
    EXPECT_EQ(d.state_description, "moving");
    EXPECT_EQ(d.warning, "slow");
    EXPECT_EQ(d.error, "none");
    EXPECT_EQ(d.content_url, "clip.mxf");
    EXPECT_EQ(d.image_uuid, "u-1");
    // Defaults of a derivative that says nothing more.
    auto const& bare = *e->published_derivatives[1];
    EXPECT_EQ(bare.publishing_point_uri, "http://mam/pp/2");
    EXPECT_EQ(bare.publishing_point_id, "");
    // A total of 100 lets a bare progress be read as a percentage. The progress of -1 stands for
    // nothing reported yet; progress_ratio() answers it with an error instead of a number.
    EXPECT_FLOAT_EQ(bare.total, 100.0f);
    EXPECT_FLOAT_EQ(bare.progress, -1.0f);
    // Neither the link with an unused rel nor the sparse second derivative is worth a log line.
    EXPECT_EQ(log.text(), "");
}

// One row of the table: the XML inside a derivative, and the four fields it must lead to once the
// reader has applied its rules.
struct derivative_case {
    char const* name;
    std::string inner;
    // These are the values after normalising, which can differ from the ones in the XML: a
    // progress of 3 in the state "available" is expected here as 100.
    float total;
    float progress;
    std::string warning;
    std::string error;
};

class derivative_rules : public ::testing::TestWithParam<derivative_case> {};

// Checks the fields of the parsed derivative first and then, for the rows about unreadable
// numbers, that the same text also reached the log.
TEST_P(derivative_rules, normalise_and_progress_texts) {
    auto const& c = GetParam();
    memory_logger log;
    auto d = only_derivative(c.inner, log);
    // NaN compares unequal to everything, itself included, so the float comparison would fail even
    // on the right result.
    if (std::isnan(c.progress))
        EXPECT_TRUE(std::isnan(d.progress));
    else
        EXPECT_FLOAT_EQ(d.progress, c.progress);
    EXPECT_FLOAT_EQ(d.total, c.total);
    EXPECT_EQ(d.warning, c.warning);
    EXPECT_EQ(d.error, c.error);
    // Unreadable numbers are logged at level 50, one line each.
    if (c.warning.rfind("A published derivative", 0) == 0) {
        // The log line is the warning text itself with a newline added, so the expected warning
        // serves for both checks. Rows whose warning concerns the missing clip name do not start
        // with the tested words and skip this part.
        EXPECT_NE(log.text().find(c.warning + "\n"), std::string::npos) << log.text();
        EXPECT_EQ(log.messages().front().level, 50);
    }
}

// Left without its ending, because the ending varies: a full stop when the derivative has no
// warning of its own, or ", Reason: " and that warning when it has one.
std::string const no_clip = "Cannot resolve the clip name for a published derivative due to no content URL";
// Used both as values the reader must accept from text and as inputs to the ratio further down.
float const inf = std::numeric_limits<float>::infinity();
float const nan_ = std::numeric_limits<float>::quiet_NaN();

// "available" sets the progress to 100 and warns if no content URL came; "held" sets it to 0 and
// copies the state's description into the error. The state must match exactly, so " available"
// leaves 20 alone. A bad number falls back to the default, 100 for the total and -1 for the
// progress, and its message replaces an earlier warning. A leading blank, an empty text and 1e40,
// which is beyond a float, are bad numbers; "infinity" and "nan" are accepted.
INSTANTIATE_TEST_SUITE_P(
    table, derivative_rules,
    ::testing::Values(
        derivative_case{"available_without_content", "<mam:state>available</mam:state>", 100, 100, no_clip + ".", ""},
        derivative_case{"available_with_warning", "<mam:state>available</mam:state><mam:warning>W</mam:warning>", 100,
                        100, no_clip + ", Reason: W", ""},
        derivative_case{"available_with_content",
                        "<mam:progress>3</mam:progress><mam:state>available</mam:state><media:content url=\"c\"/>", 100,
                        100, "", ""},
        derivative_case{"held_copies_description",
                        "<mam:progress>70</mam:progress><mam:state description=\"D\">held</mam:state>", 100, 0, "",
                        "D"},
        derivative_case{"blank_before_available", "<mam:progress>20</mam:progress><mam:state> available</mam:state>",
                        100, 20, "", ""},
        derivative_case{"letters_in_total", "<mam:progress total=\"abc\">50</mam:progress>", 100, 50,
                        "A published derivative contains an invalid total progress value: abc", ""},
        derivative_case{"blank_before_progress", "<mam:progress> 50</mam:progress>", 100, -1,
                        "A published derivative contains an invalid progress value:  50", ""},
        derivative_case{"empty_progress", "<mam:progress/>", 100, -1,
                        "A published derivative contains an invalid progress value: ", ""},
        derivative_case{"progress_infinity", "<mam:progress>infinity</mam:progress>", 100, inf, "", ""},
        derivative_case{"progress_nan", "<mam:progress>nan</mam:progress>", 100, nan_, "", ""},
        derivative_case{"progress_out_of_range", "<mam:progress>1e40</mam:progress>", 100, -1,
                        "A published derivative contains an invalid progress value: 1e40", ""},
        derivative_case{"later_warning_wins",
                        "<mam:warning>first</mam:warning><mam:progress total=\"x\">5</mam:progress>", 100, 5,
                        "A published derivative contains an invalid total progress value: x", ""},
        derivative_case{"state_in_cdata", "<mam:state><![CDATA[held]]></mam:state>", 100, 0, "", ""}),
    [](auto const& info) { return std::string(info.param.name); });

// A link lacking rel or href is skipped as a whole, so the second edit link does not wipe the
// first one's URI. Among complete links with the same rel the last stands, here s/2 over s/1. The
// plan entry reader treats an edit link without href differently; see its table.
TEST(availability_entry_reader, links_need_rel_and_href_and_later_ones_win) {
    memory_logger log;
    std::string const text = "<atom:entry" + namespaces + ">" +
                             R"(<atom:link rel="edit" href="http://mam/e/1"/><atom:link rel="edit"/>)"
                             R"(<atom:link href="http://mam/none"/><atom:link rel="self" href="http://mam/s/1"/>)"
                             R"(<atom:link rel="self" href="http://mam/s/2"/><link rel="monitor" href="x"/></atom:entry>)";
    auto e = parse_availability_entry(text, log.logger);
    EXPECT_EQ(e->edit_uri, "http://mam/e/1");
    EXPECT_EQ(e->self_uri, "http://mam/s/2");
    EXPECT_EQ(e->monitor_uri, "") << "a link in no namespace is not an Atom link";
}

// The reader neither trims nor validates. A caller that compares or opens these values gets them
// with their blanks and odd ports included.
TEST(availability_entry_reader, texts_are_taken_as_they_stand) {
    memory_logger log;
    // An id in CDATA, hrefs with a port that is no number: records, not
    // errors (the users of the URIs judge them).
    std::string const text = "<atom:entry" + namespaces + "><atom:id><![CDATA[urn:cdata]]></atom:id>" +
                             R"(<atom:link rel="edit" href="http://mam:12a/e/1"/><atom:content><mam:availability>)"
                             R"(<mam:asset href=" urn:spaced "/><mam:publishedderivative>)"
                             R"(<mam:publishingpoint href="http://mam:12a/pp"><atom:id> urn:pp </atom:id></mam:publishingpoint>)"
                             R"(</mam:publishedderivative></mam:availability></atom:content></atom:entry>)";
    auto e = parse_availability_entry(text, log.logger);
    EXPECT_EQ(e->id, "urn:cdata");
    EXPECT_EQ(e->edit_uri, "http://mam:12a/e/1");
    // The blanks around the asset URI survive. " urn:spaced " and "urn:spaced" are therefore
    // different strings to whoever compares them.
    EXPECT_EQ(e->asset_uri, " urn:spaced ");
    ASSERT_EQ(e->published_derivatives.size(), 1u);
    EXPECT_EQ(e->published_derivatives[0]->publishing_point_uri, "http://mam:12a/pp");
    EXPECT_EQ(e->published_derivatives[0]->publishing_point_id, " urn:pp ");
}

// A text that gives no record, for one of two reasons: it is not well-formed XML, or it is
// well-formed but a document of another kind.
struct unreadable_case {
    char const* name;
    std::string text;
    // True for the malformed texts. A well-formed document with the wrong root is passed over in
    // silence.
    bool logged; // a level-20 record
};

class unreadable_documents : public ::testing::TestWithParam<unreadable_case> {};

// Builds a feed with the given number of elements nested inside it. The root is a genuine Atom
// feed, so the bundle reader accepts it and finds no entries, while the other two readers see a
// foreign root. A reader that called itself once per level could exhaust the stack here.
std::string deeply_nested(int depth) {
    std::string text = "<atom:feed" + namespaces + ">";
    for (int i = 0; i < depth; ++i) text += "<a>";
    for (int i = 0; i < depth; ++i) text += "</a>";
    return text + "</atom:feed>";
}

// Gives the same text to the three readers in a fixed order. The order matters, because the log is
// checked by position further down: entry first, then bundle, then plan entry.
TEST_P(unreadable_documents, give_empty_records_without_throwing) {
    auto const& c = GetParam();
    memory_logger log;
    availability_entry_ptr entry;
    distribution_bundle_ptr bundle;
    distribution_plan_entry_info info;
    ASSERT_NO_THROW(entry = parse_availability_entry(c.text, log.logger));
    ASSERT_NO_THROW(bundle = parse_distribution_bundle(c.text, log.logger));
    ASSERT_NO_THROW(info = parse_distribution_plan_entry(c.text, log.logger));
    // Even a failed parse returns an object and not a null pointer, so callers may dereference the
    // result without a check.
    ASSERT_TRUE(entry);
    ASSERT_TRUE(bundle);
    // The joined string is empty only if all six fields are, which saves six comparisons.
    EXPECT_EQ(entry->id + entry->edit_uri + entry->asset_uri + entry->self_uri + entry->monitor_uri +
                  entry->distribution_plan_uri,
              "");
    EXPECT_TRUE(entry->published_derivatives.empty());
    EXPECT_TRUE(bundle->empty());
    EXPECT_EQ(info.bundle_uri + info.edit_uri + info.expires, "");
    // Rows without a log line end here, as the rest reads messages by index.
    if (!c.logged) {
        EXPECT_EQ(log.text(), "");
        return;
    }
    // Entry: one record; bundle: one record; plan entry: three, the last
    // the body itself.
    auto messages = log.messages();
    // One from the entry, one from the bundle and three from the plan entry make five. The check
    // is fatal because indexes up to 4 follow.
    ASSERT_EQ(messages.size(), 5u) << log.text();
    for (auto const& m : messages) EXPECT_EQ(m.level, 20);
    EXPECT_EQ(messages[0].text.rfind("Internal errors/warnings of parsing availability entry fetched from dramsey3: ", 0),
              0u);
    // This is the bundle reader's record although its wording speaks of a plan entry. It ends in a
    // colon and the description, whereas the plan entry reader's heading, next in the log, ends in
    // a full stop.
    EXPECT_EQ(messages[1].text.rfind(
                  "Internal errors/warnings of parsing distribution plan entry fetched from dramsey3: ", 0),
              0u);
    EXPECT_EQ(messages[2].text, "Internal errors/warnings of parsing distribution plan entry fetched from dramsey3.\n");
    // The body is logged unchanged with a newline added, so for the empty text this record is a
    // lone newline.
    EXPECT_EQ(messages[4].text, c.text + "\n");
    // The reader's description of what is wrong ends the first record.
    pugi::xml_document doc;
    // Parses the text again with pugixml to learn the wording of the error, so that the test does
    // not fix the library's messages itself. The empty text fails as well, because pugixml demands
    // a document element.
    std::string const description = doc.load_string(c.text.c_str()).description();
    EXPECT_EQ(messages[0].text.substr(messages[0].text.size() - description.size()), description);
    EXPECT_EQ(messages[3].text, description + "\n");
}

// The first three rows are malformed. In "truncated" the parser has already met an id when the
// text breaks off, yet the record must stay empty: nothing is taken from a half-read document. The
// other three are well-formed; the last nests 100,000 levels.
INSTANTIATE_TEST_SUITE_P(
    table, unreadable_documents,
    ::testing::Values(unreadable_case{"not_xml", "this is { not xml", true},
                      unreadable_case{"truncated", "<atom:entry" + namespaces + "><atom:id>x", true},
                      unreadable_case{"empty", "", true},
                      unreadable_case{"another_root", "<html><body>502 Bad Gateway</body></html>", false},
                      unreadable_case{"atom_root_in_wrong_namespace",
                                      R"(<entry xmlns="urn:other"><link rel="edit" href="x"/></entry>)", false},
                      unreadable_case{"deeply_nested", deeply_nested(100000), false}),
    [](auto const& info) { return std::string(info.param.name); });

// Five entries go in and three come out. e2 repeats asset A and is dropped in favour of e1, e3
// names no asset and is dropped too, and e4 and e5 follow in the order of the feed.
TEST(distribution_bundle_reader, keeps_the_first_entry_of_each_asset_in_document_order) {
    memory_logger log;
    // An empty asset leaves the asset element out altogether, so e3 tests a missing element and
    // not an empty href.
    auto entry = [](std::string const& edit, std::string const& asset) {
        std::string a = asset.empty() ? "" : R"(<mam:asset href=")" + asset + R"("/>)";
        return R"(<atom:entry><atom:link rel="edit" href=")" + edit +
               R"("/><atom:content><mam:availability>)" + a + "</mam:availability></atom:content></atom:entry>";
    };
    std::string const text = "<atom:feed" + namespaces + "><atom:id>urn:b</atom:id>" + entry("e1", "A") +
                             entry("e2", "A") + entry("e3", "") + entry("e4", "B") + entry("e5", "C") +
                             "</atom:feed>";
    auto bundle = parse_distribution_bundle(text, log.logger);
    ASSERT_EQ(bundle->size(), 3u);
    EXPECT_EQ((*bundle)[0]->edit_uri, "e1");
    EXPECT_EQ((*bundle)[1]->edit_uri, "e4");
    EXPECT_EQ((*bundle)[2]->edit_uri, "e5");
    EXPECT_EQ(log.text(), "");
    // A single entry is no bundle, a feed is no entry.
    EXPECT_TRUE(parse_distribution_bundle(entry_with(""), log.logger)->empty());
    // The feed does contain entries with edit links, but the entry reader looks at the root and
    // does not descend to find one.
    EXPECT_EQ(parse_availability_entry(text, log.logger)->edit_uri, "");
}

// One reply of the service to the creation or reading of a plan, reduced to what stands inside the
// entry element, and the three strings expected from it.
struct plan_case {
    char const* name;
    std::string content; // inside atom:entry
    // The rows fill this by position: bundle URI, edit URI, expiry.
    distribution_plan_entry_info expected;
};

class plan_entry_reader : public ::testing::TestWithParam<plan_case> {};

// Wraps the row's content in an Atom entry and compares the three fields. A field that is not
// found comes back as an empty string.
TEST_P(plan_entry_reader, reads_bundle_edit_link_and_expiry) {
    auto const& c = GetParam();
    memory_logger log;
    auto info = parse_distribution_plan_entry("<atom:entry" + namespaces + ">" + c.content + "</atom:entry>", log.logger);
    EXPECT_EQ(info.bundle_uri, c.expected.bundle_uri);
    EXPECT_EQ(info.edit_uri, c.expected.edit_uri);
    EXPECT_EQ(info.expires, c.expected.expires);
    // Missing parts are not logged either, so a caller has to look for empty fields itself.
    EXPECT_EQ(log.text(), "");
}

// The collection belongs to the Atom publishing namespace and the expiry to the service's own; the
// table shows that a collection in the plain Atom namespace does not count.
std::string const plan = R"(<atom:content type="application/xml"><mam:distributionplan>)"
                         R"(<app:collection href="http://mam/bundles/1"/><mam:expires>2030-01-01T00:00:00Z</mam:expires>)"
                         R"(</mam:distributionplan></atom:content>)";

// With two plans the first alone is read: its missing expiry stays empty and is not filled from
// the second. An edit link without href empties the URI found before it, unlike in the
// availability reader. Links with another rel, or with none, leave the edit URI untouched.
INSTANTIATE_TEST_SUITE_P(
    table, plan_entry_reader,
    ::testing::Values(
        plan_case{"whole_reply", R"(<atom:link rel="edit" href="http://mam/plans/1"/>)" + plan,
                  {"http://mam/bundles/1", "http://mam/plans/1", "2030-01-01T00:00:00Z"}},
        plan_case{"collection_in_atom_namespace",
                  R"(<atom:content><mam:distributionplan><atom:collection href="http://mam/b"/></mam:distributionplan></atom:content>)",
                  {"", "", ""}},
        plan_case{"only_the_first_plan",
                  R"(<atom:content><mam:distributionplan><app:collection href="first"/></mam:distributionplan>)"
                  R"(<mam:distributionplan><app:collection href="second"/><mam:expires>x</mam:expires></mam:distributionplan></atom:content>)",
                  {"first", "", ""}},
        plan_case{"edit_link_without_href_empties_it",
                  R"(<atom:link rel="edit" href="http://mam/plans/1"/><atom:link rel="edit"/>)", {"", "", ""}},
        plan_case{"other_links_ignored",
                  R"(<atom:link rel="self" href="s"/><atom:link href="h"/><atom:link rel="edit" href="e"/>)",
                  {"", "e", ""}},
        plan_case{"nothing_of_interest", "<atom:title>plan</atom:title>", {"", "", ""}}),
    [](auto const& info) { return std::string(info.param.name); });

// Inputs and outcome of one call of progress_ratio(), which either returns progress divided by
// total or throws.
struct ratio_case {
    char const* name;
    float total;
    float progress;
    float ratio;          // when no error
    // Decides which half of the test runs. When it is set, the ratio in the row is a filler and is
    // not compared.
    char const* error;    // the progress_error text, or null
};

class progress_ratio : public ::testing::TestWithParam<ratio_case> {};

TEST_P(progress_ratio, quotient_or_error) {
    auto const& c = GetParam();
    // The constructor takes the total before the progress, the same order as in the table.
    published_derivative d("", "", "", "", "", "", "", "", c.total, c.progress);
    if (c.error) {
        // Caught by hand and not with EXPECT_THROW, because the two errors share a type and differ
        // only in their text.
        try {
            d.progress_ratio();
            FAIL() << "no error";
        } catch (progress_error const& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    } else {
        EXPECT_FLOAT_EQ(d.progress_ratio(), c.ratio);
    }
}

// The first text means that nothing has been reported, the second that the numbers give no finite
// quotient.
char const* const none_yet = "No progress information yet.";
char const* const invalid = "Invalid progress or total value";

// 0/0 and 7/0 give no finite quotient and are invalid. A finite quotient is returned as it is: 150
// of 100 gives 1.5 and 50 of -100 gives -0.5, so a caller wanting 0 to 1 must clamp. Minus
// infinity counts as no progress yet, like -1, while plus infinity is invalid, so the test for a
// negative progress comes before the one for a finite result.
INSTANTIATE_TEST_SUITE_P(table, progress_ratio,
                         ::testing::Values(ratio_case{"defaults", 100, -1, 0, none_yet},
                                           ratio_case{"half", 100, 50, 0.5f, nullptr},
                                           ratio_case{"zero", 100, 0, 0, nullptr},
                                           ratio_case{"zero_over_zero", 0, 0, 0, invalid},
                                           ratio_case{"over_zero", 0, 7, 0, invalid},
                                           ratio_case{"unclamped", 100, 150, 1.5f, nullptr},
                                           ratio_case{"negative_total", -100, 50, -0.5f, nullptr},
                                           ratio_case{"nan_progress", 100, nan_, 0, invalid},
                                           ratio_case{"infinite_progress", 100, inf, 0, invalid},
                                           ratio_case{"negative_infinite_progress", 100, -inf, 0, none_yet}),
                         [](auto const& info) { return std::string(info.param.name); });

// Joins the two halves: the reader stores infinity without a warning, and the refusal comes only
// when the ratio is asked for.
TEST(progress_ratio_from_the_reader, infinity_read_is_reported_invalid) {
    memory_logger log;
    auto d = only_derivative("<mam:progress>infinity</mam:progress>", log);
    EXPECT_THROW(d.progress_ratio(), progress_error);
}

} // namespace
