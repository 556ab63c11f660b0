/*
 * Exercises the text operations on command strings, in which five bars separate the commands, and
 * then the function that applies them for an item. Marker removal, tag extraction and retargeting
 * edit the given string in place, so the table tests compare the string after the call. The last
 * test runs set_command_string_variables on a command node and reads its results from the item's
 * variables, showing which layer wins and when retargeting takes place.
 */
#include "prepare/command_string.hpp"

#include <gtest/gtest.h>

#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/node.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

using namespace tollary::plugin::prepare;
using tollary::schedule::item;
using tollary::schedule::testing::plugin_test_host;
namespace trevo = tollary::trevo;

TEST(command_string, remove_marker_and_extract_tag) {
    // One separator disappears with the marker only if there is one on both sides; at the start of
    // the text, or directly before B, just the marker goes. A second marker stays, so one call
    // removes one occurrence.
    struct row {
        char const* text;
        char const* marker;
        bool found;
        char const* expected;
    } rows[] = {
        {"A|||||<ZARN_SEND_AS_IS/>|||||B", "<ZARN_SEND_AS_IS/>", true, "A|||||B"},
        {"<ZARN_SEND_AS_IS/>|||||B", "<ZARN_SEND_AS_IS/>", true, "|||||B"},
        {"A|||||<M/>|||||<M/>|||||B", "<M/>", true, "A|||||<M/>|||||B"},
        {"A|||||<M/>B", "<M/>", true, "A|||||B"},
        {"A|||||B", "<M/>", false, "A|||||B"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.text);
        std::string t = r.text;
        EXPECT_EQ(remove_marker(t, r.marker), r.found);
        EXPECT_EQ(t, r.expected);
    }

    // Only the first complete pair is cut out, and a closing tag ahead of the first opening tag is
    // passed over. An unclosed tag leaves the text whole. An empty pair still counts as found, so
    // callers must look at the return value and not at the content.
    struct tag_row {
        char const* text;
        char const* tag;
        bool found;
        char const* content;
        char const* rest;
    } tags[] = {
        {"A<CUSTOM>x|||||y</CUSTOM>B", "CUSTOM", true, "x|||||y", "AB"},
        {"A<CUSTOM>open only|||||B", "CUSTOM", false, "", "A<CUSTOM>open only|||||B"},
        {"</mos>A<mos>1</mos><mos>2</mos>", "mos", true, "1", "</mos>A<mos>2</mos>"},
        {"A<ZARN_LAYER></ZARN_LAYER>B", "ZARN_LAYER", true, "", "AB"},
    };
    for (auto const& r : tags) {
        SCOPED_TRACE(r.text);
        std::string t = r.text;
        std::string content;
        EXPECT_EQ(extract_tag(t, r.tag, content), r.found);
        EXPECT_EQ(content, r.content);
        EXPECT_EQ(t, r.rest);
    }
}

TEST(command_string, retargeting) {
    // Without SET_OBJECT, RENDERER gets the layer part, unless the string already names a layer:
    // then the later RENDERER*UPDATE stays as well. With SET_OBJECT SCENE*a/b, following
    // references to that scene become RENDERER*FRONT_LAYER, or plain RENDERER for MAIN, while the
    // reference inside SET_OBJECT itself is kept. Read as a pattern, a{2} would match aa; the row
    // with SCENE*aa checks that it does not.
    struct row {
        char const* text;
        char const* layer;
        char const* expected;
    } rows[] = {
        {"RENDERER*FUNCTION", "FRONT", "RENDERER*FRONT_LAYER*FUNCTION"},
        {"RENDERER*BACK_LAYER*X|||||RENDERER*UPDATE", "FRONT", "RENDERER*BACK_LAYER*X|||||RENDERER*UPDATE"},
        {"RENDERER*FUNCTION", "MAIN", "RENDERER*FUNCTION"},
        {"SET_OBJECT SCENE*a/b|||||SCENE*a/b*TREE*$x", "FRONT", "SET_OBJECT SCENE*a/b|||||RENDERER*FRONT_LAYER*TREE*$x"},
        {"SET_OBJECT SCENE*a/b|||||SCENE*a/b*TREE*$x", "MAIN", "SET_OBJECT SCENE*a/b|||||RENDERER*TREE*$x"},
        {"SET_OBJECT SCENE*a/b|||||SCENE*a/b*TREE*$x", "BACK", "SET_OBJECT SCENE*a/b|||||RENDERER*BACK_LAYER*TREE*$x"},
        // Only the first SET_OBJECT's scene is retargeted.
        {"SET_OBJECT SCENE*a|||||SET_OBJECT SCENE*b|||||SCENE*b*X|||||SCENE*a*Y", "MAIN",
         "SET_OBJECT SCENE*a|||||SET_OBJECT SCENE*b|||||SCENE*b*X|||||RENDERER*Y"},
        // Names with pattern syntax in them are matched as they are.
        {"SET_OBJECT SCENE*a{2}|||||SCENE*a{2}*TREE*$x", "FRONT",
         "SET_OBJECT SCENE*a{2}|||||RENDERER*FRONT_LAYER*TREE*$x"},
        {"SET_OBJECT SCENE*a{2}|||||SCENE*aa*TREE*$x", "MAIN", "SET_OBJECT SCENE*a{2}|||||SCENE*aa*TREE*$x"},
        {"SET_OBJECT SCENE*x(1)+[y]|||||SCENE*x(1)+[y]*A|||||SCENE*x(1)+[y]*B", "MAIN",
         "SET_OBJECT SCENE*x(1)+[y]|||||RENDERER*A|||||RENDERER*B"},
        // A reference not right after a separator stays.
        {"SET_OBJECT SCENE*s|||||X SCENE*s*A", "MAIN", "SET_OBJECT SCENE*s|||||X SCENE*s*A"},
        {"SET_OBJECT SCENE*s", "MAIN", "SET_OBJECT SCENE*s"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(std::string(r.text) + " on " + r.layer);
        std::string t = r.text;
        retarget_command_string(t, r.layer);
        EXPECT_EQ(t, r.expected);
    }
}

TEST(command_string, variables_from_the_command_node) {
    plugin_test_host host(R"(<entry><entry name="e"/></entry>)");
    host.start();
    struct row {
        char const* what;
        char const* text;
        char const* attribute;
        char const* item_layer;
        char const* send_as_is;
        char const* layer;
        char const* command;
    } rows[] = {
        {"marker", "<ZARN_SEND_AS_IS/>|||||RENDERER*X", "", "", "yes", "", "|||||RENDERER*X"},
        {"attribute from before", "RENDERER*X", "yes", "", "yes", "", "RENDERER*X"},
        {"sections removed, layer from ZARN_LAYER",
         "<CUSTOM>c</CUSTOM>SET_OBJECT SCENE*s|||||<external>e</external>SCENE*s*A<mos>m</mos><ZARN_LAYER>BACK</ZARN_LAYER>",
         "", "", "no", "BACK", "SET_OBJECT SCENE*s|||||RENDERER*BACK_LAYER*A"},
        {"the item's layer wins", "SET_OBJECT SCENE*s|||||SCENE*s*A<ZARN_LAYER>BACK</ZARN_LAYER>", "", "FRONT", "no",
         "FRONT", "SET_OBJECT SCENE*s|||||RENDERER*FRONT_LAYER*A"},
        {"no layer, no retargeting", "SET_OBJECT SCENE*s|||||SCENE*s*A", "", "", "no", "", "SET_OBJECT SCENE*s|||||SCENE*s*A"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        host.with_document([&](trevo::node root) {
            auto e = trevo::treeutil::get_entry(root, "/e");
            auto command = trevo::treeutil::acquire_child_element(e, "quenby_command_string");
            trevo::treeutil::set_simple_text(command, r.text);
            // All rows share one document and one command node, so the attribute is written even
            // when empty. Otherwise the yes of the second row would still be there for the third.
            command->set_attribute("ZARN_SEND_AS_IS", r.attribute);
            item i(host.engine(), e, host.at(host.now()));
            // Rows without a layer leave the variable unset, so that ZARN_LAYER or nothing
            // decides.
            if (*r.item_layer) i.set_variable("plexo_layer", r.item_layer);
            // In the third row the sections have to be cut before retargeting: the external
            // section stands between the separator and SCENE*s*A, and a reference is only
            // rewritten right after a separator. In the fourth row ZARN_LAYER is cut from the
            // command although its BACK loses to the item's FRONT.
            set_command_string_variables(command, i);
            EXPECT_EQ(i.variable("ZARN_SEND_AS_IS"), r.send_as_is);
            EXPECT_EQ(i.variable("plexo_layer"), r.layer);
            EXPECT_EQ(i.variable("quenby_command_string"), r.command);
            // The node's text is left alone.
            EXPECT_EQ(trevo::treeutil::simple_flatten(command), r.text);
            return 0;
        });
    }
}
