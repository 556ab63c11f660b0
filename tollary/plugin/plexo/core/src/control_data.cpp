/*
 * Builds the ControlObject command for an element from its "data" entry, and preloads the images
 * named in its "uses" entry. control_command drives the work: fields become SET commands joined
 * into one text, which is queued first, followed by the image preloads. Both walks share one
 * reference_walk, so they draw on the same budget. Engine answers come back later through handlers
 * that hold weak references and update the state of the resources concerned.
 */
#include "plexo/control_data.hpp"

#include "plexo/references.hpp"

#include "cuecard/playlist_functions.hpp"
#include "cuecard/resources.hpp"
#include "prepare/asset_lookups.hpp"
#include "prepare/handler_name.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::plexocmd {

namespace {

bool is_element_named(trevo::node_impl const* n, char const* name) {
    return n && n->type() == trevo::node_types::element_node && n->name() == name;
}

std::string doubled_backslashes(std::string const& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out.push_back(c);
        if (c == '\\')
            out.push_back('\\');
    }
    return out;
}

std::string plexo_handler_name(schedule::item const& item) { return prepare::resolve_handler_name(item, "plexo", ""); }

// An answer shorter than five characters is compared as it is, so "ERR" or an empty answer does
// not count as an error.
bool starts_with_error(std::string const& answer) { return answer.compare(0, 5, "ERROR") == 0; }

void apply_answer(cuecard::resource_on_engine& resource, std::string const& answer) {
    if (starts_with_error(answer)) {
        resource.set_state(cuecard::resource_on_engine::not_loaded);
        resource.set_error(answer);
    } else {
        resource.set_state(cuecard::resource_on_engine::loaded);
    }
}

// With the override set to "yes" the reference is built from the raw clip path: path "a/b" with
// extra "x" gives "a/b|x", and without extra just "a/b". Otherwise prepare::clip_reference decides
// the form.
std::string clip_reference_text(trevo::node const& field, prepare::clip_record const& clip) {
    trevo::node const off = trevo::treeutil::get_entry(field, "/config/override/disable_gfx_clip_root");
    if (trevo::treeutil::simple_flatten(off) != "yes")
        return prepare::clip_reference(clip);
    return clip.extra.empty() ? clip.clip_path : clip.clip_path + "|" + clip.extra;
}

} // namespace

// Finds the element whose collection is used to look up clips and images. An item marked "cuecard"
// wins, and from it the search goes on to the top marked one; without a mark, the item's "element"
// variable is taken as a path from the given node.
trevo::node data_element_of(schedule::item const& item, trevo::node const& node) {
    schedule::item const marked = cuecard::find_first_marked_item(item, "cuecard");
    if (marked)
        return cuecard::find_top_marked_item(marked, "cuecard").element();
    return trevo::treeutil::get_entry(node, item.variable("element"));
}

std::string field_value_text(schedule::item const& item, trevo::node const& field, std::string const& type) {
    // A list keeps its content in a "value" child, so only that child is flattened, not the
    // entries beside it.
    if (type == "list")
        return trevo::treeutil::simple_flatten(trevo::node(field->child("value")));
    return item.flatten_children(field);
}

std::string field_set_command(schedule::item const& item, trevo::node const& given) {
    // A field whose first child is an entry stands for that entry (a loop:
    // client data may nest deeply).
    trevo::node field = given;
    std::string type = field->get_attribute("type");
    // The type is read again at each level, so the descent stops at the first list, whose entries
    // are its own content and not a replacement for the field.
    while (is_element_named(field->first_child(), "entry") && type != "list") {
        field = trevo::node(field->first_child());
        type = field->get_attribute("type");
    }
    std::string const name = field->get_attribute("name");
    if (name.empty())
        return std::string();
    std::string command = name + " SET ";
    std::string const value = field_value_text(item, field, type);
    // An empty value skips the clip and image lookups but still yields "name SET ", so the field
    // is sent with nothing after SET. Only a missing name or, for clips, a missing collection
    // leaves the field out.
    if (!value.empty()) {
        if (type == "dif" || type == "video") {
            trevo::node const collection = cuecard::find_collection_for_node(data_element_of(item, field));
            if (!collection)
                return std::string(); // the field is left out
            command += clip_reference_text(field, prepare::resolve_clip(collection, value, plexo_handler_name(item)));
        } else if (type == "image") {
            trevo::node const collection = cuecard::find_collection_for_node(data_element_of(item, field));
            command += prepare::image_identifier_for(collection, value, plexo_handler_name(item));
        } else {
            command += value;
        }
    }
    // Doubling covers the whole command, name included: a\b becomes a\\b. It has to happen before
    // field_commands adds its separators, whose single backslash must stay single.
    return doubled_backslashes(command);
}

std::string field_commands(schedule::item const& item, trevo::node const& data, reference_walk& references) {
    trevo::node_impl* start = data->first_child();
    if (!start)
        return std::string();
    // Only the first child is checked for a reference. When it is one, the children of its target
    // replace the whole list, and siblings after the "ref" are not read.
    if (is_element_named(start, "ref")) {
        trevo::node const resolved = references.resolve(item, trevo::node(start));
        if (!resolved || !resolved->first_child())
            return std::string();
        start = resolved->first_child();
    }
    std::string text;
    for (trevo::node_impl* n = start; n; n = n->next_sibling()) {
        if (n->type() == trevo::node_types::text_node)
            continue; // text has no attributes, so no field name
        std::string const c = field_set_command(item, trevo::node(n));
        if (c.empty())
            continue;
        // The separator is two characters, a backslash and a zero, not a null byte. It goes in
        // only between non-empty commands, so skipped fields leave no gap.
        if (!text.empty())
            text += "\\0";
        text += c;
    }
    return text;
}

std::string control_data_text(schedule::item const& item, trevo::node const& element, reference_walk& references) {
    trevo::node const data = trevo::treeutil::get_entry(element, "data");
    if (!data)
        return std::string();
    std::string const text = field_commands(item, data, references);
    // Fields a = 1 and b = 2 give "ON a SET 1\0b SET 2". Without any field command the result is
    // empty, not a bare "ON ", and control_command relies on that to stop.
    return text.empty() ? std::string() : "ON " + text;
}

void resource_lists(schedule::item const& item, trevo::node const& uses, std::vector<std::string>& images,
                    std::vector<std::string>& others, reference_walk& references) {
    trevo::node_impl* const first = uses->first_child();
    if (!first)
        return;
    trevo::node base = uses;
    if (is_element_named(first, "ref")) {
        base = references.resolve(item, trevo::node(first));
        if (!base)
            return;
    }
    // The collection is looked up from the resolved base, so a "uses" reference takes its images
    // from where the target lives.
    trevo::node const collection = cuecard::find_collection_for_node(data_element_of(item, base));
    std::string const handler = plexo_handler_name(item);
    for (char const* category : {"images", "geoms", "materials", "fonts"}) {
        trevo::node const list = trevo::treeutil::get_entry(base, "handlers/" + handler + "/" + category);
        if (!list)
            continue;
        bool const is_images = std::string(category) == "images";
        for (trevo::node_impl* c = list->first_child(); c; c = c->next_sibling()) {
            std::string const text = item.flatten_children(trevo::node(c));
            if (is_images)
                images.push_back(prepare::image_identifier_for(collection, text, handler));
            else
                others.push_back(text);
        }
    }
}

// One answer settles all the names, since they belong to a single command. The names are moved
// into the closure because it outlives the caller; if the handler element is gone by then, the
// answer is ignored.
answer_handler resource_answer_handler(trevo::node const& handler_element, std::vector<std::string> names) {
    trevo::weak_node weak = handler_element;
    return [weak, names = std::move(names)](std::string const& answer) {
        auto const handler = weak.lock();
        if (!handler)
            return;
        for (auto const& name : names)
            if (auto const r =
                    cuecard::acquire_resource_on_engine(handler, cuecard::resource_on_engine_key(handler, name)))
                apply_answer(*r, answer);
    };
}

void preload_image(trevo::node const& handler_element, std::string const& image, plexo_directives& d) {
    auto const resource = cuecard::acquire_resource_on_engine(
        handler_element, cuecard::resource_on_engine_key(handler_element, image));
    if (cuecard::already_loaded_on_engine(resource))
        return;
    // The state is set before the commands are queued, and the answer to IMAGE SET later turns it
    // into loaded or not_loaded.
    resource->set_state(cuecard::resource_on_engine::loading);
    // A plain name is put in quotes; text that already contains "IMAGE*" is passed on unquoted.
    std::string const text = image.find("IMAGE*") == std::string::npos ? "\"" + image + "\"" : image;
    std::weak_ptr<cuecard::resource_on_engine> weak = resource;
    add_directive(d, "SCENE*qor_initialize*TREE*1*IMAGE SET " + text, [weak](std::string const& answer) {
        if (auto const r = weak.lock())
            apply_answer(*r, answer);
    });
    add_directive(d, "SCENE*qor_initialize*TREE*1 ADD TOP");
}

void control_command(standard_command_builder& builder, trevo::node const& element) {
    schedule::item const& item = builder.item();
    reference_walk references(builder.walk_budget());
    std::string const data = control_data_text(item, element, references);
    if (data.empty())
        return;
    std::vector<std::string> images;
    std::vector<std::string> others;
    if (trevo::node const uses = trevo::treeutil::get_entry(element, "uses"))
        resource_lists(item, uses, images, others, references);
    std::string const object = schedule::get_string(item, element, "object");
    std::string const target = builder.locator().scene_path(item);
    answer_handler handler;
    // Images are left out here because each preload has its own answer handler. With no other
    // resources the handler stays empty.
    if (!others.empty())
        handler = resource_answer_handler(builder.handler_element(), others);
    add_control_object_command(target, object, data, builder.directives(), handler);
    for (auto const& image : images)
        preload_image(builder.handler_element(), image, builder.directives());
}

} // namespace tollary::plugin::plexocmd
