// The logic-filters group of route_stalls_bench: tree logic whose work
// grows with a text or the tree, run by items a control command schedules:
// a styleshift of a playlist of 10,000 entries, and `set`s whose value a
// filter makes of a 3.5 MB text (swapeach, jsontext of a ref) or of that
// playlist's XML (xml, markupio).
//
// Each entry's last item is a small `set` of the try's mark: the items of
// one entry keep their order, so it comes once the large one is done, and
// the try is answered when that mark can be read.

#include "route_stalls.hpp"

#include <stdexcept>
#include <string>
#include <vector>

namespace route_stalls {

namespace {

constexpr int playlist_entries = 10000;
constexpr std::size_t text_bytes = 3500000;
constexpr int text_matches = 100000;

// A playlist of 10,000 graphic entries, about 360 bytes each.
std::string playlist() {
    std::string s = "<pl round=\"0\">";
    for (int i = 0; i < playlist_entries; ++i) {
        std::string const k = std::to_string(i);
        s += "<element name=\"e" + k +
             "\" template=\"lower_third\" kind=\"graphic\" duration=\"00:00:10:00\">"
             "<title>Title of the story number " +
             k +
             "</title><fields><f name=\"line1\">The first line of the "
             "graphic, number " +
             k +
             "</f><f name=\"line2\">The second line, a little longer than the first one"
             "</f><f name=\"line3\">and a third</f></fields><status/></element>";
    }
    return s + "</pl>";
}

// 3.5 MB of lines, 100,000 of them with one "Q" each (what swapeach
// finds), with quotes, tabs and line ends for jsontext to escape.
std::string large_text() {
    std::string const line = "\tThe \"quick\" brown fox jumps: Q\n";
    std::string text;
    text.reserve(text_bytes);
    for (int i = 0; i < text_matches; ++i) text += line;
    while (text.size() < text_bytes) text += "padding and more padding\n";
    return text;
}

// A list of the playlist's titles.
std::string const titles_sheet =
    R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">)"
    R"(<xsl:template match="/pl"><titles round="{@round}"><xsl:for-each select="element">)"
    R"(<t id="{@name}"><xsl:value-of select="title"/></t></xsl:for-each></titles></xsl:template>)"
    R"(</xsl:stylesheet>)";

// An entry of `large` and then the set of the try's mark into
// /out/done_NAME.
std::string run_entry(std::string const& name, std::string const& large) {
    return "<entry name=\"" + name + "\">" + large + "<set><path>/out/done_" + name +
           "</path><value><var>round</var></value></set></entry>";
}

std::string set_of(std::string const& name, std::string const& value) {
    return "<set><path>/out/" + name + "</path><value>" + value + "</value></set>";
}

std::string logic_filters_body() {
    std::string s = "<a k=\"0\">text</a><show>" + playlist() + "</show>";
    s += "<sheets><entry name=\"titles\">" + titles_sheet + "</entry></sheets><styled/>";
    s += "<texts><entry name=\"big\">" + large_text() + "</entry></texts><out/>";
    s += "<runs>";
    s += run_entry("styleshift", "<styleshift from=\"/show\" style=\"/sheets/titles\" to=\"/styled\"/>");
    s +=
        run_entry("swapeach",
                  set_of("swapped", "<swapeach><in><ref>/texts/big</ref></in><find>Q</find><with>R</with></swapeach>"));
    s += run_entry("jsontext", set_of("json", "<jsontext><ref>/texts/big</ref></jsontext>"));
    s += run_entry("xml", set_of("xml", "<xml ref=\"/show/pl\"/>"));
    s += run_entry("markupio", set_of("markupio", "<markupio>/show/pl</markupio>"));
    return s + "</runs>";
}

// The entry scheduled with `mark`: answered when the mark can be read
// (the large item done and its change made).
timing logic_run(servers const& s, std::string const& entry, std::string const& mark) {
    worker w(s.control);
    timing t;
    t.from = clock_type::now();
    w.must("schedule /runs/" + entry + " {0} {0} {0} {0} round " + mark);
    poll_until(
        w, "get /out/done_" + entry,
        [&](std::vector<std::string> const& r) {
            return r.size() > 1 && r[1].find(">" + mark + "<") != std::string::npos;
        },
        "the run of " + entry + " never ended");
    t.answered = clock_type::now();
    return t;
}

// Each try the entry with a mark of its own. Two unmeasured runs first:
// the heaps of the engine's two pool threads grow on their first large
// work, as the engine thread's did while the document was read.
bench_case logic_case(std::string name, std::string entry) {
    bench_case c = named(std::move(name), "logic_filters");
    c.warm_up = [entry](servers const& s) {
        for (int k = 0; k < 2; ++k) logic_run(s, entry, entry + "_warm" + std::to_string(k));
        let_settle(s);
    };
    c.run = [entry](servers const& s, int k) {
        timing t = logic_run(s, entry, entry + "_r" + std::to_string(k));
        // What the change left to let go of (the old value) is in the window.
        hold_window(t, t.answered);
        let_settle(s);
        return t;
    };
    return c;
}

std::vector<bench_case> logic_filter_cases() {
    return {logic_case("styleshift_titles_10k", "styleshift"), logic_case("swapeach_set_3_5mb", "swapeach"),
            logic_case("jsontext_set_3_5mb", "jsontext"), logic_case("xml_set_10k", "xml"),
            logic_case("markupio_set_10k", "markupio")};
}

} // namespace

group logic_filters_group() {
    return {"logic_filters", logic_filters_body, nullptr, false, false, seconds(120), logic_filter_cases()};
}

} // namespace route_stalls
