/*
 * Builds the commands that set and switch toggle objects and preload layers. set_toggle_object
 * appends its command to the directives, whereas scene_command and preload_layer return theirs as
 * text. Toggles and layers are also tracked as resources under a key made of scene, layer and
 * object name run together, so the order of these parts must be kept wherever such a key is built.
 */
#include "plexo/toggles.hpp"

#include "plexo/control_data.hpp"

#include "cuecard/resources.hpp"

#include <vector>

namespace tollary::plugin::plexocmd {

namespace {

void log_line(kerrow::logger_ptr const& logger, int level, std::string const& text) {
    if (logger && logger->should_log(level))
        logger->stream(level) << text;
}

} // namespace

void set_toggle_object(standard_command_builder& builder, trevo::node const& child) {
    trevo::node const background_node(child->child("background_scene"));
    trevo::node const layer_node(child->child("layer"));
    trevo::node const object_node(child->child("object_scene"));
    if (!background_node || !layer_node || !object_node)
        return;
    schedule::item const& item = builder.item();
    std::string const background = "SCENE*" + item.flatten_children(background_node);
    std::string const layer = item.flatten_children(layer_node);
    std::string const object = "GEOM*" + item.flatten_children(object_node);
    // The command goes to the scene path of the item; the background scene appears only in the
    // resource key. For bg, L1 and cube that key is SCENE*bgL1GEOM*cube.
    std::string const command =
        builder.locator().scene_path(item) + "*TREE*$" + layer + "*FUNCTION*Toggle*object SET " + object;
    add_directive(builder.directives(), command,
                  resource_answer_handler(builder.handler_element(), {background + layer + object}));
}

std::string scene_command(standard_command_builder& builder, trevo::node const& child, coro::yield_context yield) {
    auto document = child->get_document();
    // Works on a copy, so the element itself keeps its placeholders for the next run.
    trevo::node const copy = document->import_node(child);
    std::vector<trevo::node> placeholders;
    // The placeholders are collected first because replacing them during the walk would break the
    // chain of siblings being followed. Only direct children are looked at.
    for (trevo::node_impl* c = copy->first_child(); c; c = c->next_sibling())
        if (c->type() == trevo::node_types::element_node && c->name() == "toggleswitch")
            placeholders.emplace_back(c);
    for (auto const& p : placeholders) {
        // The new node goes in while p is still a child, since p marks the position; removing p
        // first would lose it.
        copy->insert_before(builder.toggle_switch_node(copy), p);
        copy->remove_child(p);
    }
    return builder.address_command(builder.item().flatten_children(copy), yield);
}

std::string preload_layer(standard_command_builder& builder, trevo::node const& child) {
    schedule::item const& item = builder.item();
    trevo::node const scene_node(child->child("scene"));
    if (!scene_node) {
        log_line(builder.logger(), 20, "preload_layer: no scene node found\n");
        return std::string();
    }
    std::string const scene = item.flatten_children(scene_node);
    if (scene.empty()) {
        log_line(builder.logger(), 20, "preload_layer: no scene name found\n");
        return std::string();
    }
    trevo::node const layer_node(child->child("layer"));
    if (!layer_node) {
        log_line(builder.logger(), 20, "preload_layer: no layer node found\n");
        return std::string();
    }
    // Unlike the scene, the layer may be empty: only a missing node stops the command.
    std::string const layer = item.flatten_children(layer_node);
    trevo::node const geometries_node(child->child("geometries"));
    if (!geometries_node) {
        log_line(builder.logger(), 20, "preload_layer: no geom node found\n");
        return std::string();
    }
    std::string const geometries = item.flatten_children(geometries_node);
    std::size_t begin = 0;
    // Marks one resource per line, leaving out empty lines and those starting with "#":
    // "g1\n#c\ng3" marks g1 and g3. The last line needs no line break, as end is then the text's
    // size and the next begin lies past it.
    while (begin <= geometries.size()) {
        std::size_t end = geometries.find('\n', begin);
        if (end == std::string::npos)
            end = geometries.size();
        std::string const line = geometries.substr(begin, end - begin);
        if (!line.empty() && line[0] != '#')
            builder.directives().scene_marks.emplace_back(scene + layer + line, cuecard::resource_on_engine::loaded);
        begin = end + 1;
    }
    // The geometries are sent as they were given, with the "#" lines still in them; the filter
    // above concerns the marks only.
    return scene + "*TREE*$" + layer + "*FUNCTION*Toggle*preload SET " + geometries;
}

} // namespace tollary::plugin::plexocmd
