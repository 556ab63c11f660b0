// The airlogger filter: the as-run entry's members, their order and
// selection, the JSON text rules, the timestamp and the custom format.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kerrow/testing/time_zone.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/node.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

// Each element stands for one case: "title" has an empty template and nested data, "plain" has
// nothing, "mastered" and "bare_master" name a master template with and without a path, and
// "textdata" holds text instead of entries. The template in "clip" must never show up, because it
// is a video.
std::string const document = R"(<entry>
    <show>
      <element name="title" id="T-1" description="Opening title">
        <template></template>
        <data><entry name="a">x</entry><entry name="b"><entry name="c">deep</entry></entry></data>
      </element>
      <element name="plain"/>
      <element name="mastered"><master_template>/storage/templates/lower_third</master_template></element>
      <element name="bare_master"><master_template>lower_third</master_template></element>
      <element name="textdata"><data>just text</data></element>
      <video name="clip" description="Goal!"><template>never</template></video>
    </show>
    <logic/>
  </entry>)";

// 2024-03-05 07:08:09.0459 UTC.
kerrow::time const moment_time = kerrow::time::from_nanoseconds(1709622489045900000LL);

// Whether jq reads the text as one JSON value.
bool valid_for_jq(std::string const& text) {
    // The process id keeps test processes that run side by side from sharing a file. Calls within
    // one process reuse the name one after another.
    auto const file = std::filesystem::temp_directory_path() / ("airlogger_jq_" + std::to_string(::getpid()));
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // jq opens the file. A named stream would need an explicit close.
    std::ofstream(file, std::ios::binary) << text;
    std::string const command = "/usr/bin/jq -e . < '" + file.string() + "' > /dev/null 2>&1";
    int const rc = std::system(command.c_str());
    std::filesystem::remove(file);
    // jq -e exits 1 for false/null, 0 for any other value; 2+ is an error.
    return rc == 0;
}

struct airlogger_filter : ::testing::Test {
    // Expected timestamps are written out in UTC, so the zone is fixed for each test and does not
    // depend on the machine.
    kerrow::testing::scoped_time_zone zone{"UTC"};
    // The "var" plug-in is loaded as well because the custom formats below use <var> elements.
    plugin_test_host host{document, {"airlogger", "var"}};
    void SetUp() override { host.start(); }

    // The filter element made from `filter_xml` below /logic, flattened for
    // an item at moment_time with the variables element and command.
    std::string entry(std::string const& filter_xml, std::string const& element,
                      std::vector<std::pair<std::string, std::string>> const& variables = {}) {
        trevo::node filter = host.insert("/logic", filter_xml);
        return host.with_document([&](trevo::node) {
            // The item is built on the filter's parent, and the filter is then flattened through
            // it as a child would be.
            item i(host.engine(), filter->parent(), moment(moment_time));
            i.set_variable("element", element);
            i.set_variable("command", "play");
            // Set after the defaults, so a test can replace "command" with a value of its own.
            for (auto const& [k, v] : variables) i.set_variable(k, v);
            std::string text = i.flatten(filter);
            // The filter is taken out again, so that a test calling this repeatedly starts each
            // time without the earlier filters. The text has been produced by then.
            filter->parent()->remove_child(filter);
            return text;
        });
    }
};

TEST_F(airlogger_filter, default_members_for_elements_and_videos) {
    struct golden {
        char const* element;
        std::string expected;
    };
    // The golden texts fix the order of the members as well as their values: an element has its
    // path before the description, a video after it.
    std::vector<golden> const cases = {
        // An empty template is left out; element_data never appears.
        {"/show/title", "{\n"
                        "    \"timestamp\": \"2024-03-05 07:08:09.045\",\n"
                        "    \"command\": \"play\",\n"
                        "    \"element_id\": \"title\",\n"
                        "    \"element\": \"/show/title\",\n"
                        "    \"description\": \"Opening title\"\n"
                        "}"},
        // Empty values are written.
        {"/show/plain", "{\n"
                        "    \"timestamp\": \"2024-03-05 07:08:09.045\",\n"
                        "    \"command\": \"play\",\n"
                        "    \"element_id\": \"plain\",\n"
                        "    \"element\": \"/show/plain\",\n"
                        "    \"description\": \"\"\n"
                        "}"},
        {"/show/mastered", "{\n"
                           "    \"timestamp\": \"2024-03-05 07:08:09.045\",\n"
                           "    \"command\": \"play\",\n"
                           "    \"element_id\": \"mastered\",\n"
                           "    \"element\": \"/show/mastered\",\n"
                           "    \"description\": \"\",\n"
                           "    \"template\": \"lower_third\"\n"
                           "}"},
        {"/show/clip", "{\n"
                       "    \"timestamp\": \"2024-03-05 07:08:09.045\",\n"
                       "    \"command\": \"play\",\n"
                       "    \"element_id\": \"clip\",\n"
                       "    \"description\": \"Goal!\",\n"
                       "    \"video\": \"/show/clip\"\n"
                       "}"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.element);
        std::string const text = entry("<airlogger/>", c.element);
        // The exact comparison pins the layout, and jq checks on its own that the expected text is
        // valid JSON.
        EXPECT_EQ(text, c.expected);
        EXPECT_TRUE(valid_for_jq(text));
    }
}

TEST_F(airlogger_filter, selected_members) {
    struct golden {
        char const* what;
        char const* filter;
        char const* element;
        std::string expected;
    };
    // Each case varies the filter's children: their order, allow_empty, unknown names, keys that
    // do not suit the element, and a filter with text only.
    std::vector<golden> const cases = {
        {"element data as a nested object, an empty description dropped",
         R"(<airlogger><element_data/><description allow_empty="false"/></airlogger>)", "/show/plain",
         "{\n    \"element_data\": \"\"\n}"},
        {"nested data", R"(<airlogger><element_data/><description allow_empty="false"/></airlogger>)",
         "/show/title",
         "{\n"
         "    \"element_data\": {\n"
         "        \"a\": \"x\",\n"
         "        \"b\": {\n"
         "            \"c\": \"deep\"\n"
         "        }\n"
         "    },\n"
         "    \"description\": \"Opening title\"\n"
         "}"},
        {"data holding text", "<airlogger><element_data/></airlogger>", "/show/textdata",
         "{\n    \"element_data\": \"just text\"\n}"},
        {"allow_empty left out writes the empty description", "<airlogger><description/></airlogger>",
         "/show/plain", "{\n    \"description\": \"\"\n}"},
        {"unknown children skipped, keys repeat", "<airlogger><unknown/><command/><command/></airlogger>",
         "/show/plain", "{\n    \"command\": \"play\",\n    \"command\": \"play\"\n}"},
        {"a video skips template, an element skips video", "<airlogger><template/><video/></airlogger>",
         "/show/clip", "{\n    \"video\": \"/show/clip\"\n}"},
        {"an element skips video", "<airlogger><template/><video/></airlogger>", "/show/bare_master",
         "{\n    \"template\": \"lower_third\"\n}"},
        {"context names a variable", R"(<airlogger><context var="operator"/><context/></airlogger>)",
         "/show/plain", "{\n    \"operator\": \"desk\"\n}"},
        {"element_id names the attribute", "<airlogger><element_id>id</element_id></airlogger>", "/show/title",
         "{\n    \"element_id\": \"T-1\"\n}"},
        {"text only: an object without members", "<airlogger>just text</airlogger>", "/show/plain", "{\n}"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // The variable is set for every case, but it shows up only where a `context` child names
        // it.
        std::string const text = entry(c.filter, c.element, {{"operator", "desk"}});
        EXPECT_EQ(text, c.expected);
        EXPECT_TRUE(valid_for_jq(text));
    }
}

TEST_F(airlogger_filter, values_are_escaped_and_keys_are_not) {
    host.with_document([&](trevo::node root) {
        trevo::node e = trevo::treeutil::get_entry(root, "/show/plain");
        e->set_attribute("description", "say \"hi\" \\ \t\n\x01 \xc3\xa9");
        return 0;
    });
    std::string const text = entry("<airlogger><description/></airlogger>", "/show/plain");
    EXPECT_EQ(text, "{\n    \"description\": \"say \\\"hi\\\" \\\\ \\t\\n\\u0001 \xc3\xa9\"\n}");
    EXPECT_TRUE(valid_for_jq(text));

    // A context key comes from the filter's configuration and is written as it is.
    std::string const quoted = entry(R"(<airlogger><context var="a&quot;b"/></airlogger>)", "/show/plain",
                                     {{"a\"b", "v"}});
    EXPECT_EQ(quoted, "{\n    \"a\"b\": \"v\"\n}");
}

TEST_F(airlogger_filter, every_byte_in_a_value_gives_valid_json) {
    std::string all;
    // Counting upwards puts each lead byte of a UTF-8 sequence before a byte that cannot continue
    // it. From 0x80 on, the text is therefore invalid UTF-8 throughout, on top of all control
    // characters from 1.
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    host.with_document([&](trevo::node root) {
        trevo::node e = trevo::treeutil::get_entry(root, "/show/plain");
        e->set_attribute("description", all);
        return 0;
    });
    // The same bytes come in by two routes, as an attribute of the element and as a variable of
    // the item.
    std::string const text = entry("<airlogger/>", "/show/plain", {{"command", all}});
    EXPECT_TRUE(valid_for_jq(text)) << text;
}

TEST_F(airlogger_filter, wide_data_is_written_whole) {
    host.with_document([&](trevo::node root) {
        // "plain" has no data in the document, so the entry is created here. The fixture is made
        // anew for each test, so the change does not reach the others.
        trevo::node data = trevo::treeutil::acquire_entry(root, "/show/plain/data");
        // The entries have no content, so each is written as an empty string.
        for (int n = 0; n < 10000; ++n) trevo::treeutil::acquire_entry(data, "k" + std::to_string(n));
        return 0;
    });
    std::string const text = entry("<airlogger><element_data/></airlogger>", "/show/plain");
    // Looking for the first and the last key shows that nothing was cut at either end, and jq
    // confirms that the object is closed properly.
    EXPECT_NE(text.find("\"k0\": \"\""), std::string::npos);
    EXPECT_NE(text.find("\"k9999\": \"\""), std::string::npos);
    EXPECT_TRUE(valid_for_jq(text));
}

TEST_F(airlogger_filter, custom_format_sees_the_facts_as_variables) {
    // The bars are plain text in the format and come through as they are, which makes an empty or
    // misplaced fact easy to see.
    std::string const filter =
        "<airlogger><custom_format>"
        "<var>timestamp</var>|<var>command</var>|<var>element_id</var>|<var>element</var>|"
        "<var>description</var>|<var>template</var>|<var>element_data</var>"
        "</custom_format></airlogger>";
    host.with_document([&](trevo::node root) {
        trevo::node e = trevo::treeutil::get_entry(root, "/show/title/template");
        // The template of "title" is empty in the document, so it is given text here. Otherwise
        // the format could not show that the variable is set.
        e->insert_before(root->get_document()->create_text_node("news"), trevo::node::null);
        return 0;
    });
    // In a custom format the element data is the compact JSON on one line, not the indented layout
    // of the default form.
    EXPECT_EQ(entry(filter, "/show/title"), "2024-03-05 07:08:09.045|play|title|/show/title|Opening title|news|"
                                            R"({"a":"x","b":{"c":"deep"}})");
    EXPECT_EQ(entry("<airlogger><custom_format><var>video</var>|<var>description</var></custom_format></airlogger>",
                    "/show/clip"),
              "/show/clip|Goal!");
}

TEST_F(airlogger_filter, custom_format_escapes_control_bytes_and_invalid_utf8_of_the_facts) {
    host.with_document([&](trevo::node root) {
        trevo::node e = trevo::treeutil::get_entry(root, "/show/plain");
        // Mixes a carriage return, an escape byte and a newline with \xf4\x90, which is invalid
        // UTF-8 because 0xf4 may only be followed by 0x80 to 0x8f. The valid two-byte character
        // and the quotes must stay as they are.
        e->set_attribute("description", "a\rb\x1b[31m\nforged \xf4\x90 caf\xc3\xa9 \"q\"");
        return 0;
    });
    // The brackets belong to the format and show where the value begins and ends. The command is
    // replaced through the variables, so facts from the item are covered along with those from the
    // element.
    EXPECT_EQ(entry("<airlogger><custom_format>[<var>description</var>]|<var>command</var></custom_format>"
                    "</airlogger>",
                    "/show/plain", {{"command", "play\r\n"}}),
              "[a\\rb\\x1b[31m\\nforged \\xf4\\x90 caf\xc3\xa9 \"q\"]|play\\r\\n");
}

TEST_F(airlogger_filter, timestamp_is_cut_to_milliseconds) {
    struct stamp {
        std::int64_t nanoseconds;
        char const* expected;
    };
    // 45.9 ms gives .045 and half a millisecond gives .000, so nothing is rounded up. The last
    // case ends in .999 and must not carry over into second 10.
    std::vector<stamp> const cases = {
        {1709622489045900000LL, "2024-03-05 07:08:09.045"},
        {1709622489000000000LL, "2024-03-05 07:08:09.000"},
        {1709622489000500000LL, "2024-03-05 07:08:09.000"},
        {1709622489999999999LL, "2024-03-05 07:08:09.999"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.expected);
        trevo::node filter = host.insert("/logic", "<airlogger><timestamp/></airlogger>");
        std::string const text = host.with_document([&](trevo::node) {
            // The item is built by hand because entry() always uses moment_time, while each case
            // here needs a moment of its own.
            item i(host.engine(), filter->parent(), moment(kerrow::time::from_nanoseconds(c.nanoseconds)));
            i.set_variable("element", "/show/plain");
            return i.flatten(filter);
        });
        EXPECT_EQ(text, std::string("{\n    \"timestamp\": \"") + c.expected + "\"\n}");
    }
}

TEST_F(airlogger_filter, timestamp_is_local_time) {
    // Replaces the fixture's UTC after the host has started, so the zone has to be applied when
    // the entry is written. Oslo is one hour ahead of UTC in early March, which turns 07:08:09
    // into 08:08:09.
    kerrow::testing::scoped_time_zone oslo("Europe/Oslo");
    EXPECT_EQ(entry("<airlogger><timestamp/></airlogger>", "/show/plain"),
              "{\n    \"timestamp\": \"2024-03-05 08:08:09.045\"\n}");
}

TEST_F(airlogger_filter, nothing_to_log_gives_the_empty_text) {
    // An empty path and a path to nothing both give no text at all, not even an empty object.
    EXPECT_EQ(entry("<airlogger/>", ""), "");
    EXPECT_EQ(entry("<airlogger/>", "/show/missing"), "");
}

} // namespace
} // namespace tollary::schedule::testing
