// The XML parser and the HTTP message parser take the same buffer_range, so
// one translation unit can use both (a reply's body parsed as XML).
#include "kerrow/protocols/http/message_parsing.hpp"
#include "kerrow/xml/xml_producer.hpp"

#include "xml_test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

TEST(buffer_range, one_range_serves_the_http_and_the_xml_parser) {
    std::string const received = "HTTP/1.1 200 OK\r\n<a>one</a>";
    auto const line_end = received.find("\r\n") + 2;

    kerrow::buffer_range version, code, reason;
    kerrow::http::parse_start_line(kerrow::buffer_range(received.data(), line_end), version, code, reason);
    EXPECT_TRUE(version == "HTTP/1.1");
    EXPECT_TRUE(code == "200");
    EXPECT_TRUE(reason == "OK");
    EXPECT_EQ(version.data(), received.data());

    kerrow::buffer_range const body(received.data() + line_end, received.size() - line_end);
    std::string copied;
    for (kerrow::buffer_range::iterator it = body.begin(); it != body.end(); ++it) copied += *it;
    EXPECT_EQ(copied, "<a>one</a>");

    xml_test::recorder events;
    kerrow::xml::xml_producer producer(&events);
    producer.start_parse();
    producer.parse_chunk(body);
    producer.end_parse();
    EXPECT_EQ(events.joined(), "sd|se a|sb|ch one|ee a|ed");
}

} // namespace
