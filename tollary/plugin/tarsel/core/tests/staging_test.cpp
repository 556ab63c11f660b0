// The image staging entry: its id against python3's uuid5 of the nil
// namespace, the entry as xmllint reads it.

#include "tarsel_core/staging_entry.hpp"

#include "kerrow/testing/xmllint.hpp"
#include "local_servers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tollary::plugin::dramsey3::make_staging_entry;
using tollary::plugin::dramsey3::staging_id;

// python3's uuid5(UUID(int=0), text) for each (UTF-8) text.
std::vector<std::string> python_ids(std::vector<std::string> const& texts) {
    test_support::child_process python({"/usr/bin/python3", "-c",
                                        "import sys, uuid\n"
                                        "for line in sys.stdin:\n"
                                        "    name = bytes.fromhex(line.strip()).decode('utf-8')\n"
                                        "    print(uuid.uuid5(uuid.UUID(int=0), name), flush=True)\n"},
                                       true);
    std::vector<std::string> ids;
    for (auto const& t : texts) {
        static char const* digits = "0123456789abcdef";
        std::string hex;
        for (unsigned char c : t) {
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        python.write_line(hex);
        ids.push_back(python.read_line());
    }
    return ids;
}

TEST(staging_entry, ids_are_the_name_based_uuids_of_the_nil_namespace) {
    std::vector<std::string> const uris{"",
                                        "http://images/a.png",
                                        "http://images/b.png",
                                        "http://images/a.pnh",
                                        "http://h/x?a=1&b=2",
                                        "file:///mnt/\xc3\xa9t\xc3\xa9.jpg",
                                        std::string(5000, 'x')};
    auto const expected = python_ids(uris);
    for (std::size_t n = 0; n < uris.size(); ++n) {
        std::string const id = staging_id(uris[n]);
        EXPECT_EQ(id, expected[n]) << uris[n];
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(id[14], '5');
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        EXPECT_EQ(staging_id(uris[n]), id) << "the same each time";
    }
    // The nil namespace and the empty name, as RFC 4122 computes it.
    EXPECT_EQ(staging_id(""), "e129f27c-5103-5c5c-844b-cdf0a15e160d");
}

TEST(staging_entry, is_one_well_formed_line_with_the_uri_escaped) {
    std::string const uri = "http://h/img?a=1&b=\"2\"<3>";
    std::string const entry = make_staging_entry(uri);
    EXPECT_EQ(kerrow::testing::xmllint_errors(entry), "") << entry;
    EXPECT_EQ(entry.find('\n'), std::string::npos);
    EXPECT_EQ(entry.rfind("<atom:entry xmlns:atom=\"http://www.w3.org/2005/Atom\"><atom:title/>   <atom:summary/>   "
                          "<atom:author>       <atom:name>Tollary Engine</atom:name>   </atom:author>   <atom:updated>",
                          0),
              0u)
        << entry;
    EXPECT_NE(entry.find("<atom:id>urn:morvane:staging:" + staging_id(uri) + "</atom:id>"), std::string::npos);
    EXPECT_NE(entry.find("<atom:content src=\"http://h/img?a=1&amp;b=&quot;2&quot;&lt;3&gt;\" type=\"image/*\"/>"
                         "</atom:entry>"),
              std::string::npos)
        << entry;
    // The time in RFC 3339 UTC.
    auto const from = entry.find("<atom:updated>") + 14;
    std::string const time = entry.substr(from, entry.find("</atom:updated>") - from);
    EXPECT_EQ(time.back(), 'Z') << time;
    EXPECT_EQ(time[10], 'T') << time;
}

} // namespace
