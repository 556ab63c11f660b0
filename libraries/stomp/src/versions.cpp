/*
 * Reads a comma-separated list of versions, finds those also supported here and writes a list back
 * as text. The intersection walks two sorted ranges, so sort_versions has to run before
 * intersect_versions.
 */
#include "stomp/stomp_frame.hpp"

#include <boost/fusion/include/std_pair.hpp>
#include <boost/spirit/include/qi.hpp>

#include <algorithm>
#include <iterator>

namespace tollary::plugin::stomp {

// Must stay in ascending order for set_intersection.
std::vector<version> const supported_versions = {{1, 1}, {1, 2}};

// Text that does not start with a version, such as an empty one, gives an empty list.
std::vector<version> parse_accept_version(std::string_view text) {
    namespace qi = boost::spirit::qi;
    std::vector<version> result;
    auto first = text.begin();
    // The skipper allows blanks before each item and each ','; none inside
    // an item.
    if (!qi::phrase_parse(first, text.end(), qi::lexeme[qi::int_ >> '.' >> qi::int_] % ',', qi::ascii::space,
                          result))
        result.clear();
    return result;
}

void sort_versions(std::vector<version>& versions) {
    std::sort(versions.begin(), versions.end());
}

std::vector<version> intersect_versions(std::vector<version> const& sorted) {
    std::vector<version> both;
    std::set_intersection(sorted.begin(), sorted.end(), supported_versions.begin(), supported_versions.end(),
                          std::back_inserter(both));
    return both;
}

// {1, 1} and {1, 2} become "1.1 1.2"; no versions give an empty string.
std::string join_versions(std::vector<version> const& versions) {
    std::string out;
    for (auto const& [major, minor] : versions) {
        if (!out.empty())
            out += ' ';
        out += std::to_string(major) + '.' + std::to_string(minor);
    }
    return out;
}

} // namespace tollary::plugin::stomp
