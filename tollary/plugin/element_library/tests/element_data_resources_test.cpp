/*
 * Turns the data values of show elements into resource records and compares the records as text.
 * The fixture looks up an element in one shared tree, lets the finder resolve its templates, and
 * runs the collector into a fresh sink that summary() flattens to lines. The later tests skip the
 * collector and hand single values to add_field_resource(), to fix which type and value give which
 * record, or none. Records are filed under the key "k", which gains a layer in front when layered
 * keys are asked for and the template names one.
 */
#include "element_library/element_data_resources.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "test_support.hpp"

namespace tollary::plugin {
namespace {

using testing::memory_logger;
using testing::test_document;

// The templates differ on purpose: t1 has a scene and a location but no layer, t2 is heavyweight
// with layer L2 and no location, and t3 has no scene. Under /show, e fills the fields of both t1
// and t2 and adds stray, which neither declares; seq has a data sequence, bare has no templates
// and nodata has no data.
std::string const TREE =
    R"(<entry><entry name="lib">)"
    R"(<entry name="t1"><entry name="plexo"><entry name="front"><entry name="scene">scenes/one</entry></entry>)"
    R"(<entry name="location">obj1</entry></entry><entry name="data">)"
    R"(<entry name="img" type="image" image_prefix="pics"/><entry name="geo" type="geom"/>)"
    R"(<entry name="mat" type="material"/><entry name="fnt" type="font"/><entry name="map" type="plexomap"/>)"
    R"(<entry name="txt"/></entry></entry>)"
    R"(<entry name="t2"><entry name="plexo"><entry name="layer">L2</entry><entry name="is_heavyweight">yes</entry>)"
    R"(<entry name="front"><entry name="scene">scenes/two</entry></entry></entry>)"
    R"(<entry name="data"><entry name="map" type="plexomap"/><entry name="w" type="wendleweather_x"/></entry></entry>)"
    R"(<entry name="t3"><entry name="plexo"/><entry name="data"><entry name="map" type="plexomap"/></entry></entry>)"
    R"(</entry><entry name="show">)"
    R"(<entry name="e"><entry name="templates"><t>/lib/t1</t><t>/lib/t2</t></entry>)"
    R"(<entry name="quenby_command_string">CMD</entry>)"
    R"(<entry name="data"><entry name="img">"a.png"</entry><entry name="geo">GEOM*#3</entry>)"
    R"(<entry name="mat">M1</entry><entry name="fnt">Sans</entry><entry name="map">c:\m</entry>)"
    R"(<entry name="txt">plain</entry><entry name="w">W</entry><entry name="stray">s</entry></entry></entry>)"
    R"(<entry name="seq"><entry name="templates"><t>/lib/t1</t><t>/lib/t2</t></entry>)"
    R"(<entry name="data"><entry name="map">own</entry></entry>)"
    R"(<entry name="data_sequence"><item value="no"/><item value="no"/><item value="no"/><item value="no"/>)"
    R"(<item>seq</item></entry></entry>)"
    R"(<entry name="bare"><entry name="quenby_command_string">Q</entry><entry name="data"><entry name="x">1</entry>)"
    R"(<entry name="y">2</entry></entry></entry>)"
    R"(<entry name="nodata"><entry name="templates"><t>/lib/t1</t></entry><entry name="quenby_command_string">N</entry></entry>)"
    R"(</entry></entry>)";

// Commas stand between targets, not after them, and an empty set gives an empty text.
std::string join(cuecard::target_set const& targets) {
    std::string out;
    for (auto const& t : targets) out += (out.empty() ? "" : ",") + t;
    return out;
}

// Every record, one line each, in a fixed order.
std::string summary(cuecard::prepare_information const& p) {
    std::ostringstream out;
    // These kinds share one container type, a name mapped to its set of targets, so one lambda
    // prints them. Clips and maps have composite keys and are written out by hand below.
    auto list = [&](char const* kind, cuecard::resource_targets const& m) {
        for (auto const& [name, targets] : m) out << kind << ":" << name << "@" << join(targets) << "\n";
    };
    list("quenby", p.quenby_commands_strings());
    list("image", p.referenced_images());
    list("geom", p.referenced_geoms());
    list("material", p.referenced_materials());
    list("font", p.referenced_fonts());
    for (auto const& [clip, targets] : p.referenced_clips())
        out << "clip:" << clip.identifier << "|" << clip.asset_path << "|" << clip.by_name << "@" << join(targets)
            << "\n";
    // A map record is paired with a single key instead of a set of targets, so it is printed
    // without join().
    for (auto const& [m, key] : p.referenced_maps())
        out << "map:" << m.scene << "|" << m.is_heavyweight << "|" << m.field << "|" << m.data << "|" << m.location
            << "@" << key << "\n";
    return out.str();
}

struct collector_fixture {
    std::string run(std::string const& name, bool layered = false) {
        trevo::node e = doc.at("/show/" + name);
        prepare::template_finder finder;
        // The finder is prepared with the same element and root before it is asked for the
        // templates.
        finder.prepare({}, e, doc.at("/show"));
        auto templates = finder.find_templates({}, e, doc.at("/show"));
        auto snapshot = std::make_shared<prepare::detail::element_snapshot>(schedule::item(), e);
        element_data_resources collector({}, snapshot, templates);
        // A new sink for each run, so a test that runs several elements does not see the records
        // of the earlier ones.
        cuecard::prepare_information sink;
        collector.collect(sink, "k", layered);
        return summary(sink);
    }
    test_document doc{TREE};
    memory_logger log;
    // Declared after the log because its initializer uses the log's logger; it is also destroyed
    // first, while that logger still exists.
    kerrow::scoped_logger_context context{log.logger};
};

TEST(element_data_resources, collects_command_and_fields_by_type) {
    collector_fixture f;
    // The image value loses its quotes and gains the prefix pics from the template field. GEOM*#3
    // and the untyped txt give no record. The map field exists in both templates, so it gives a
    // record for each scene; t2 has no location and gets $object. The backslash of the map value
    // is doubled in the record.
    EXPECT_EQ(f.run("e"), "quenby:CMD@k\n"
                          "image:pics/a.png@k\n"
                          "material:M1@k\n"
                          "font:Sans@k\n"
                          "map:scenes/one|0|map|c:\\\\m|obj1@k\n"
                          "map:scenes/two|1|map|c:\\\\m|$object@k\n"
                          "map:scenes/two|1|w|W|$object@k\n");
    // A value that no template declares is reported in the log, and the other fields are still
    // collected.
    EXPECT_NE(f.log.text().find("The field: \"stray\" is not found. Some mismatches between a scene and template.\n"),
              std::string::npos)
        << f.log.text();
}

TEST(element_data_resources, layered_keys_use_the_template_layer) {
    collector_fixture f;
    std::string const s = f.run("e", true);
    EXPECT_NE(s.find("quenby:CMD@k\n"), std::string::npos) << s;
    EXPECT_NE(s.find("map:scenes/one|0|map|c:\\\\m|obj1@k\n"), std::string::npos) << s;
    // Layer L2 of t2 goes in front of the key. t1 names no layer, so its map stays under the plain
    // key, as does the command, which belongs to the element and not to a template.
    EXPECT_NE(s.find("map:scenes/two|1|map|c:\\\\m|$object@L2/k\n"), std::string::npos) << s;
    EXPECT_NE(s.find("map:scenes/two|1|w|W|$object@L2/k\n"), std::string::npos) << s;
}

TEST(element_data_resources, a_sequence_value_overrides_for_every_template) {
    collector_fixture f;
    // Items with value "no" are passed over. The fifth item falls on map, the fifth field of t1
    // after img, geo, mat and fnt, and replaces the element's "own". In t2 map is the first field,
    // yet its record carries the same value.
    EXPECT_EQ(f.run("seq"), "map:scenes/one|0|map|seq|obj1@k\n"
                            "map:scenes/two|1|map|seq|$object@k\n");
}

TEST(element_data_resources, without_templates_or_data_only_the_command) {
    collector_fixture f;
    EXPECT_EQ(f.run("bare"), "quenby:Q@k\n");
    std::string const line = "Cannot collect resources from element data because element has zero template "
                             "references:\n  Element: /show/bare\n";
    std::string const log = f.log.text();
    // An ASSERT, because the next check searches on from this hit: starting one character further,
    // it must find no second one.
    ASSERT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << "logged once: " << log;

    // This element has a template but no data entry, so the command is the sole record.
    EXPECT_EQ(f.run("nodata"), "quenby:N@k\n");
}

// One row of the table below; an empty expected text means that the value gives no record.
struct field_case {
    char const* type;
    char const* value;
    char const* expected;
};

TEST(add_field_resource, one_record_by_type) {
    test_document doc(TREE);
    memory_logger log;
    kerrow::scoped_logger_context context(log.logger);
    prepare::scene_info_element const t1(doc.at("/lib/t1"), {}, std::string());
    // The image_prefix attribute sits on this template field. The image rows use it and the other
    // rows take the plain field, so a prefix can appear in image records alone.
    auto prefixed = doc.at("/lib/t1/data/img")->create_snapshot();
    auto plain = doc.at("/lib/t1/data/geo")->create_snapshot();
    // Must outlive the table, since a row keeps the pointer from c_str().
    std::string const entry = "<entry xmlns='http://www.w3.org/2005/Atom'><id>urn:clip:1</id>"
                              "<content type='video/mp4' src='x.mp4'/></entry>";
    // Quotes are removed only as a pair, and a value starting with IMAGE* or a drive letter gets
    // no prefix. A bare MATERIAL* is dropped while a bare GEOM* is recorded. Type names are
    // compared with their case; wendleweather also matches with a suffix, plexomap does not. A
    // video value must parse as an Atom entry, so plain text and a feed give nothing.
    field_case const cases[] = {
        {"image", "", ""},
        {"image", "\"a.png\"", "image:pics/a.png@k\n"},
        {"image", "\"a.png", "image:pics/\"a.png@k\n"},
        {"image", "a.png\"", "image:pics/a.png\"@k\n"},
        {"image", "IMAGE*/x", "image:IMAGE*/x@k\n"},
        {"image", "C:\\x.png", "image:C:\\x.png@k\n"},
        {"geom", "GEOM*#1", ""},
        {"geom", "ERROR bad", ""},
        {"geom", "GEOM*", "geom:GEOM*@k\n"},
        {"geom", "cube", "geom:cube@k\n"},
        {"material", "MATERIAL*", ""},
        {"material", "MATERIAL*x", "material:MATERIAL*x@k\n"},
        {"font", "Sans", "font:Sans@k\n"},
        {"plexomap", "a\\b\\\\c", "map:scenes/one|0|f|a\\\\b\\\\\\\\c|obj1@k\n"},
        {"plexowendlemaps", "m", "map:scenes/one|0|f|m|obj1@k\n"},
        {"wendleweather", "m", "map:scenes/one|0|f|m|obj1@k\n"},
        {"wendleweather_3d", "m", "map:scenes/one|0|f|m|obj1@k\n"},
        {"plexomap2", "m", ""},
        {"Plexomap", "m", ""},
        {"video", entry.c_str(), "clip:urn:clip:1|/show/e/data/v|0@k\n"},
        {"video", "not xml", ""},
        {"video", "<feed xmlns='http://www.w3.org/2005/Atom'/>", ""},
        {"text", "t", ""},
        {"", "t", ""},
    };
    for (auto const& c : cases) {
        prepare::field_record const field(c.type == std::string("image") ? prefixed : plain, nullptr, "f", c.type);
        cuecard::prepare_information sink;
        add_field_resource(c.value, "/show/e/data/v", field, t1, "k", {}, sink);
        EXPECT_EQ(summary(sink), c.expected) << c.type << " " << c.value;
    }
}

TEST(add_field_resource, a_map_without_scene_records_nothing) {
    test_document doc(TREE);
    memory_logger log;
    kerrow::scoped_logger_context context(log.logger);
    // t3 has a plexo entry without a scene below it, so there is nothing to tie the map to.
    prepare::scene_info_element const t3(doc.at("/lib/t3"), {}, std::string());
    prepare::field_record const field(doc.at("/lib/t3/data/map")->create_snapshot(), nullptr, "map", "plexomap");
    cuecard::prepare_information sink;
    add_field_resource("m", "", field, t3, "k", {}, sink);
    EXPECT_EQ(summary(sink), "");
    // A field without name cannot be located either.
    prepare::scene_info_element const t1(doc.at("/lib/t1"), {}, std::string());
    // t1 does have a scene, which leaves the empty field name as the one reason for the missing
    // record.
    prepare::field_record const unnamed(doc.at("/lib/t1/data/map")->create_snapshot(), nullptr, "", "plexomap");
    add_field_resource("m", "", unnamed, t1, "k", {}, sink);
    EXPECT_EQ(summary(sink), "");
}

} // namespace
} // namespace tollary::plugin
