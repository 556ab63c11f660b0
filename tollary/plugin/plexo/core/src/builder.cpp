/*
 * Turns the XML body of a schedule item into the engine commands and state marks collected in a
 * plexo_directives object. A factory picks a builder by the handler element's method, and its
 * build() either hands a scene block to a do_group_scheduler or walks the item's children, queuing
 * one command per known element and gathering loose text into another. The item variables "scene"
 * and "effective_scene" carry the scene choice between steps, so scene selection has to run before
 * commands that address the scene. Builders for copy modes can suspend the coroutine while the
 * name of a scene copy is still awaited.
 */
#include "plexo/builder.hpp"
#include "plexo/prepare_scene.hpp"
#include "plexo/quenby_commands.hpp"

#include "plexo/control_data.hpp"
#include "plexo/data_writer.hpp"
#include "plexo/stage.hpp"
#include "plexo/timing_marks.hpp"
#include "plexo/toggles.hpp"
#include "plexo_engine/renderer.hpp"

#include "prepare/asset_lookups.hpp"
#include "prepare/handler_name.hpp"

#include "cuecard/resources.hpp"
#include "plexo/do_group_scheduler.hpp"
#include "trevo/document.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/treeutil/paths.hpp"

#include <ostream>

namespace tollary::plugin {

namespace plexocmd {

// With plexo_layer set to FRONT this gives "RENDERER*FRONT_LAYER"; with the variable empty it
// gives "RENDERER*MAIN_LAYER".
std::string scene_locator::layer_path(schedule::item const& i) const { return "RENDERER*" + layer_name(i); }

std::string scene_locator::layer_name(schedule::item const& i) const {
    std::string layer = i.variable("plexo_layer");
    return (layer.empty() ? std::string("MAIN") : layer) + "_LAYER";
}

// Falls back in steps: effective_scene wins because it may name a copy, then the plain scene
// variable, and with neither set the path addresses whatever sits on the layer.
std::string scene_locator::scene_path(schedule::item const& i) const {
    std::string name = i.variable("effective_scene");
    if (name.empty())
        name = i.variable("scene");
    return name.empty() ? layer_path(i) : scene_path_for_name(name);
}

// The playing path is chosen only by the attribute on="playing" of the item's element. An item
// without an element, or with another value, gets the plain renderer path. The plexo_layer
// variable plays no part here.
std::string megalane_scene_locator::layer_path(schedule::item const& i) const {
    auto const element = i.element();
    return element && element->get_attribute("on") == "playing" ? "MEGALANE*PLAYING*SCENE" : "RENDERER";
}

std::string megalane_scene_locator::layer_name(schedule::item const&) const { return "MAIN_LAYER"; }

} // namespace plexocmd

namespace {

// A null handler element matches no method, so the mode predicates below can be called without
// checking it first.
bool method_is(trevo::node const& handler_element, char const* method) {
    return handler_element && handler_element->get_attribute("method") == method;
}

void log_line(kerrow::logger_ptr const& logger, int level, std::string const& text) {
    if (logger && logger->should_log(level))
        logger->stream(level) << text;
}

// Marks the engine resource of a scene command loaded, or not loaded with
// the answer as its error.
answer_handler resource_answer_handler(trevo::node const& handler_element, std::string const& name) {
    return plexocmd::resource_answer_handler(handler_element, {name});
}

} // namespace

bool is_scene_AB_mode(trevo::node const& h) { return method_is(h, "scene_AB_mode"); }
bool is_scene_copy_mode(trevo::node const& h) { return method_is(h, "scene_copy_mode"); }
bool is_targa_still(trevo::node const& h) { return method_is(h, "targa_still"); }
bool is_targa_still_tamber(trevo::node const& h) { return method_is(h, "targa_still_tamber"); }
bool has_megalane(trevo::node const& h) { return h && trevo::treeutil::get_entry(h, "megalane"); }
// Only the exact text "true" counts; an unset variable or a value such as "1" means not scene
// based.
bool is_scene_based(schedule::item const& i) { return i.variable("scenebased") == "true"; }
bool is_scene_based_AB(trevo::node const& h, schedule::item const& i) { return is_scene_AB_mode(h) && is_scene_based(i); }

// Writes the scene variables for the handler's mode. "scene" keeps the name the item asked for,
// except in the still mode with copies, where both variables get the copy name. "effective_scene"
// is what scene paths use first. In the last branch "scene" is left untouched, so a value set
// earlier survives.
void assign_scene_variables(schedule::item const& item, std::string const& scene, std::string const& copy_name,
                            trevo::node const& handler_element, std::map<std::string, bool> const& scene_toggles) {
    if (is_scene_based_AB(handler_element, item)) {
        // A scene missing from the map counts as toggle off. For a scene "news" with copy
        // "news_2", off or missing makes news_2 effective and on makes news effective, while
        // "scene" stays news in both cases.
        auto const toggle = scene_toggles.find(scene);
        bool const on = toggle != scene_toggles.end() && toggle->second;
        item.set_variable("effective_scene", on ? scene : copy_name);
        item.set_variable("scene", scene);
    } else if (is_scene_copy_mode(handler_element)) {
        item.set_variable("effective_scene", copy_name);
        item.set_variable("scene", scene);
    } else if (is_targa_still(handler_element)) {
        item.set_variable("scene", copy_name);
        item.set_variable("effective_scene", copy_name);
    } else if (is_targa_still_tamber(handler_element)) {
        item.set_variable("scene", scene);
        item.set_variable("effective_scene", scene);
    } else {
        item.set_variable("effective_scene", scene);
    }
}

// Lets callers accept names with or without the prefix: "SCENE*news" and "news" both give "news".
// Text shorter than six characters simply fails the comparison and is returned unchanged.
std::string strip_scene_prefix(std::string const& text) {
    return text.compare(0, 6, "SCENE*") == 0 ? text.substr(6) : text;
}

std::string scene_name_of_node(schedule::item const& item, trevo::node const& node) {
    return strip_scene_prefix(item.flatten_children(node));
}

// Rebuilds the list with each command wrapped exactly once and in its old order. The cast test
// makes repeated calls harmless, which matters because finish() runs at every br element and again
// at the end of the walk.
void wrap_commands_latin1(plexo_directives& d) {
    command_list wrapped;
    wrapped.reserve(d.commands.size());
    for (auto const& c : d.commands) {
        if (std::dynamic_pointer_cast<plexocmd::utf8_to_latin1_command_wrapper>(c))
            wrapped.push_back(c);
        else
            wrapped.push_back(std::make_shared<plexocmd::utf8_to_latin1_command_wrapper>(c));
    }
    d.commands = std::move(wrapped);
}

// Looks up the node named by the item's "logic" path, relative to the item's own element. The
// result is assigned in every case, so an empty or unresolvable path resets response_logic to
// null; only the unresolvable one is logged.
void set_response_logic(plexo_directives& d, schedule::item const& item, kerrow::logger_ptr const& logger) {
    std::string const path = schedule::get_string(item, "logic");
    trevo::node found;
    if (!path.empty()) {
        found = trevo::treeutil::get_entry(item.element(), path);
        if (!found && logger && logger->should_log(20))
            logger->stream(20) << item << " specifies bad path " << path << "\n";
    }
    d.response_logic = found;
}

// The directives and the renderer are kept as plain pointers and not owned. Both must outlive the
// builder's work, including the time build() spends suspended. The renderer may be null, in which
// case scene names are used without looking for copies; directives are always dereferenced.
standard_command_builder::standard_command_builder(schedule::item item, trevo::node handler_element,
                                                   plexo_directives& directives, plexo_util::plexo_renderer* renderer,
                                                   kerrow::logger_ptr logger)
    : item_(std::move(item)), handler_element_(std::move(handler_element)), renderer_(renderer),
      directives_(&directives), logger_(std::move(logger)) {}

// Tries three routes in order. A withscene together with a do is handled as a block and ends the
// build without walking the children or calling finish(). A preparescene with a do may be taken
// over by take_preparescene(). Otherwise the children are walked. A command_builder_exception,
// such as one for a copy that was given up, is logged here and not passed on; directives queued
// before it stay in place.
void standard_command_builder::build(coro::yield_context yield) {
    try {
        auto const element = item_.element();
        auto const with_scene_node = trevo::treeutil::get_entry(element, "withscene");
        auto const do_node = trevo::treeutil::get_entry(element, "do");
        if (with_scene_node && do_node) {
            with_scene(with_scene_node, do_node, scene_name_of_node(item_, with_scene_node), yield);
            set_response_logic(*directives_, item_, logger_);
            return;
        }
        // A false result from take_preparescene() falls through to the normal walk, where the
        // preparescene and do children are skipped by name.
        if (trevo::treeutil::get_entry(element, "preparescene") && do_node && take_preparescene(*this, yield))
            return;
        set_response_logic(*directives_, item_, logger_);
        for (trevo::node_impl* c = element->first_child(); c; c = c->next_sibling()) {
            // Text nodes are only collected here. Text on both sides of an unknown element
            // therefore joins that element's flattened content into one command, which is queued
            // when finish() runs.
            trevo::node const child(c);
            if (child->type() == trevo::node_types::element_node)
                dispatch_body_child(child, yield);
            else if (child->type() == trevo::node_types::text_node)
                pending_text_ += child->value();
        }
        finish();
    } catch (command_builder_exception const& e) {
        if (logger_ && logger_->should_log(30))
            logger_->stream(30) << "Error while processing the SCENE NEW command " << e.what() << "\n";
    }
}

// Flushing must come before wrapping, or the command made from the last pending text would miss
// the Latin-1 conversion. Called at each br and at the end of the walk, so a br splits loose text
// into separate commands.
void standard_command_builder::finish() {
    flush_pending_text();
    if (schedule::acquire_string(item_, handler_element_, "encoding", "UTF-8") == "ISO-8859-1")
        wrap_commands_latin1(*directives_);
}

// Turns the collected text into at most one command. The buffer is cleared before the checks, so
// text that is blank or rejected does not leak into the next command. Text starting with '-', for
// example "-1 FOO", is dropped with a warning and never queued.
void standard_command_builder::flush_pending_text() {
    if (pending_text_.empty())
        return;
    std::string const text = trim_command(pending_text_);
    pending_text_.clear();
    if (text.empty())
        return;
    if (text[0] == '-') {
        log_line(logger_, 20, "Warning: bogus numeric plexo command prefix in '" + text + "'\n");
        return;
    }
    add_directive(*directives_, text);
}

// Records in the directives that this scene is on its way: the state and the path where it is
// kept, plus a loading mark on its engine resource. It queues no command itself, so callers add
// the matching load or create command as well.
void standard_command_builder::mark_scene_loading(std::string const& scene) {
    directives_->prepared_scene = scene;
    directives_->scene_state = "LOADING";
    directives_->state_entry_path = scene_state_path(handler_element_, scene);
    directives_->loading_scene = scene;
    directives_->scene_marks.emplace_back("SCENE*" + scene, cuecard::resource_on_engine::loading);
}

void standard_command_builder::select_scene(std::string const& scene, coro::yield_context) {
    item_.set_variable("effective_scene", scene);
}

// Puts a scene on the item's layer. An empty name sends SET_OBJECT without an argument, which is
// how clear_scene empties the layer, and needs no answer handler because there is no scene
// resource to mark. scene_set is raised in both cases.
void standard_command_builder::set_scene(std::string const& scene) {
    std::string const path = locator().layer_path(item_);
    if (!scene.empty())
        add_directive(*directives_, path + " SET_OBJECT SCENE*" + scene,
                      resource_answer_handler(handler_element_, "SCENE*" + scene));
    else
        add_directive(*directives_, path + " SET_OBJECT ");
    directives_->scene_set = true;
}

// The scene has to be set before its stage is shown at 0.0. Going through address_command() lets
// each mode direct the second command to its own target, such as a scene copy instead of the
// layer.
void standard_command_builder::cue_scene(std::string const& scene, coro::yield_context yield) {
    set_scene(scene);
    add_directive(*directives_, address_command("*STAGE SHOW 0.0", yield));
}

// The tail is appended as it is and must bring its own separator: "*STAGE SHOW 0.0" becomes
// "RENDERER*MAIN_LAYER*STAGE SHOW 0.0" for an item using the default locator and layer.
std::string standard_command_builder::address_command(std::string const& tail, coro::yield_context) {
    return locator().layer_path(item_) + tail;
}

std::string standard_command_builder::scene_stage_command(std::string const&, std::string const&) {
    return std::string();
}

void standard_command_builder::with_scene(trevo::node const&, trevo::node const& do_element, std::string const& scene,
                                          coro::yield_context yield) {
    select_scene(scene, yield);
    do_group_scheduler(do_element, scene).schedule(item_);
}

// The new text node is created in the document of the given node but not attached to it here;
// placing it is up to the caller.
trevo::node standard_command_builder::toggle_switch_node(trevo::node const& node) {
    return node->get_document()->create_text_node("Toggle*switch INVOKE");
}

// Gives the name of the scene's copy, or the scene's own name when there is no renderer or no copy
// was registered. If the copy is registered but its name is not known yet, the coroutine suspends
// at get(). A wait that ends without a result becomes a command_builder_exception, which build()
// catches.
std::string standard_command_builder::scene_copy_name(std::string const& scene, coro::yield_context yield) {
    if (!renderer_)
        return scene;
    auto const& table = renderer_->copied_scenes();
    auto const it = table.find(scene);
    if (it == table.end())
        return scene;
    // Only the future: a table emptied meanwhile (connection lost, copy
    // given up) ends the wait instead of keeping it for good.
    auto const name = it->second->name.get_future();
    try {
        return name.get(yield);
    } catch (coro::no_result_exception const&) {
        throw command_builder_exception("the copy of scene " + scene + " was given up");
    }
}

// ---- copy methods ------------------------------------------------------------

copy_support_builder::copy_support_builder(schedule::item item, trevo::node handler_element,
                                           std::map<std::string, bool>& scene_toggles, plexo_directives& directives,
                                           plexo_util::plexo_renderer* renderer, kerrow::logger_ptr logger)
    : standard_command_builder(std::move(item), std::move(handler_element), directives, renderer, std::move(logger)),
      scene_toggles_(&scene_toggles) {}

// Resolves the copy first, possibly waiting, and leaves it to the mode's apply_scene_copy() to
// decide which variables receive the copy name.
void copy_support_builder::select_scene(std::string const& scene, coro::yield_context yield) {
    apply_scene_copy(scene, scene_copy_name(scene, yield), true);
}

void copy_support_builder::with_scene(trevo::node const& with_scene, trevo::node const& do_element,
                                      std::string const& scene, coro::yield_context yield) {
    copy_scene(with_scene, do_element, scene, true, yield);
}

// Runs the do block against a copy of the scene. If the copy is already registered, its name is
// awaited, the variables are set and the block is scheduled at once. Otherwise a SCENE NEW command
// is queued and the block is stored as deferred_work, with toggle_or_copy kept alongside it. The
// variables are not touched in that second case, since the copy has no name yet.
void copy_support_builder::copy_scene(trevo::node const& with_scene, trevo::node const& do_element,
                                      std::string const& scene, bool mark, coro::yield_context yield) {
    auto const deferred = std::make_shared<do_group_scheduler>(do_element, scene);
    bool const toggle_or_copy = with_scene->get_attribute("do_toggle_or_copy") == "yes";
    if (renderer_ && renderer_->has_scene_copy(scene)) {
        std::string const copy_name = scene_copy_name(scene, yield);
        apply_scene_copy(scene, copy_name, toggle_or_copy);
        deferred->schedule(item_);
        return;
    }
    // Registering the copy while the creation command is being queued lets a later item for the
    // same scene find it and wait for its name instead of creating a second copy.
    if (renderer_)
        renderer_->add_scene_copy(scene);
    add_scene_creation(*directives_, "SCENE NEW SCENE*" + scene);
    directives_->deferred_work = deferred;
    directives_->toggle_or_copy = toggle_or_copy;
    if (mark)
        mark_scene_loading(scene);
}

std::string scene_AB_mode_builder::scene_stage_command(std::string const& scene, std::string const& stage_text) {
    return "SCENE*" + scene + stage_text;
}

// For a scene-based item whose toggle is on, commands go to the scene's copy, while
// effective_scene names the original in that state. With the toggle off or unknown, or for other
// items, they go to the layer as in the standard builder.
std::string scene_AB_mode_builder::address_command(std::string const& tail, coro::yield_context yield) {
    std::string const scene = item_.variable("scene");
    auto const toggle = scene_toggles_->find(scene);
    if (is_scene_based(item_) && toggle != scene_toggles_->end() && toggle->second)
        return "SCENE*" + scene_copy_name(scene, yield) + tail;
    return standard_command_builder::address_command(tail, yield);
}

// Passes false for mark, so creating the copy does not put the scene in the LOADING state, unlike
// the with_scene() of the shared copy builder.
void scene_AB_mode_builder::with_scene(trevo::node const& with_scene, trevo::node const& do_element,
                                       std::string const& scene, coro::yield_context yield) {
    copy_scene(with_scene, do_element, scene, false, yield);
}

// Items that are not scene based keep using the original scene and never set ab_scene; "scene" is
// left alone for them. For the others the toggle decides between original and copy, and ab_scene
// is recorded only when the caller asks for it.
void scene_AB_mode_builder::apply_scene_copy(std::string const& scene, std::string const& copy_name, bool mark) {
    if (!is_scene_based(item_)) {
        item_.set_variable("effective_scene", scene);
        return;
    }
    assign_scene_variables(item_, scene, copy_name, handler_element_, *scene_toggles_);
    if (mark)
        directives_->ab_scene = scene;
}

std::string scene_copy_mode_builder::scene_stage_command(std::string const& scene, std::string const& stage_text) {
    return "SCENE*" + scene + stage_text;
}

// Addresses the copy directly and not through the layer. It reads "scene", which holds the
// original name, because the table of copies is keyed by that name.
std::string scene_copy_mode_builder::address_command(std::string const& tail, coro::yield_context yield) {
    return "SCENE*" + scene_copy_name(item_.variable("scene"), yield) + tail;
}

// Left empty on purpose of the mode's rules: a load request queues no command and sets no loading
// mark here.
void scene_copy_mode_builder::load_scene(std::string const&) {}

void scene_copy_mode_builder::apply_scene_copy(std::string const& scene, std::string const& copy_name, bool) {
    item_.set_variable("effective_scene", copy_name);
    item_.set_variable("scene", scene);
}

std::string targa_preview_mode_builder::scene_stage_command(std::string const& scene, std::string const&) {
    return "RENDERER PREVIEW SCENE*" + scene + " TARGA";
}

// Nothing is put on a layer in this mode, so scene_set is not raised either. A cue_scene element
// then yields only the STAGE SHOW command, addressed to the scene by name.
void targa_preview_mode_builder::set_scene(std::string const&) {}

std::string targa_preview_mode_builder::address_command(std::string const& tail, coro::yield_context yield) {
    return "SCENE*" + scene_copy_name(item_.variable("scene"), yield) + tail;
}

void targa_preview_mode_builder::renderer_update(std::string const&) {}

trevo::node targa_preview_mode_builder::toggle_switch_node(trevo::node const& node) {
    return node->get_document()->create_text_node("Toggle*switch_preview INVOKE");
}

void targa_preview_mode_builder::load_scene(std::string const&) {}

// Both variables get the copy name. A later lookup with "scene" therefore asks for the copy's
// name, and scene_copy_name() returns it unchanged when no copy is registered under that name.
void targa_preview_mode_builder::apply_scene_copy(std::string const&, std::string const& copy_name, bool) {
    item_.set_variable("scene", copy_name);
    item_.set_variable("effective_scene", copy_name);
}

// ---- still preview without copies, multi-clip channel --------------------------

void targa_preview_mode_tamber_builder::select_scene(std::string const& scene, coro::yield_context) {
    item_.set_variable("scene", scene);
    item_.set_variable("effective_scene", scene);
}

std::string targa_preview_mode_tamber_builder::scene_stage_command(std::string const& scene, std::string const&) {
    return "RENDERER PREVIEW SCENE*" + scene + " TARGA";
}

void targa_preview_mode_tamber_builder::set_scene(std::string const&) {}

std::string targa_preview_mode_tamber_builder::address_command(std::string const& tail, coro::yield_context) {
    return "SCENE*" + item_.variable("scene") + tail;
}

void targa_preview_mode_tamber_builder::renderer_update(std::string const&) {}

trevo::node targa_preview_mode_tamber_builder::toggle_switch_node(trevo::node const& node) {
    return node->get_document()->create_text_node("Toggle*switch_preview INVOKE");
}

void targa_preview_mode_tamber_builder::load_scene(std::string const&) {}

// Works on the renderer without naming a layer. As in the standard builder, an empty name clears
// by sending SET_OBJECT without an argument.
void megalane_command_builder::set_scene(std::string const& scene) {
    if (!scene.empty())
        add_directive(*directives_, "RENDERER SET SCENE SCENE*" + scene,
                      resource_answer_handler(handler_element_, "SCENE*" + scene));
    else
        add_directive(*directives_, "RENDERER SET_OBJECT ");
    directives_->scene_set = true;
}

// Unlike the standard version this does not call set_scene(): CUE SCENE takes its place, followed
// by the stage command. An empty name queues nothing, yet scene_set is still raised.
void megalane_command_builder::cue_scene(std::string const& scene, coro::yield_context yield) {
    if (!scene.empty()) {
        add_directive(*directives_, "RENDERER CUE SCENE SCENE*" + scene,
                      resource_answer_handler(handler_element_, "SCENE*" + scene));
        add_directive(*directives_, address_command("*STAGE SHOW 0.0", yield));
    }
    directives_->scene_set = true;
}

std::string megalane_command_builder::address_command(std::string const& tail, coro::yield_context) {
    return locator().scene_path(item_) + tail;
}

void standard_command_builder::renderer_update(std::string const& value) {
    add_directive(*directives_, "RENDERER*UPDATE SET " + value);
}

// Skips scenes whose engine resource is already marked as loaded, so repeated items do not load
// them again. The loading mark is set only when a LOAD command is really queued.
void standard_command_builder::load_scene(std::string const& scene) {
    auto const resource = cuecard::get_resource_on_engine(
        handler_element_, cuecard::resource_on_engine_key(handler_element_, "SCENE*" + scene));
    if (cuecard::already_loaded_on_engine(resource))
        return;
    add_directive(*directives_, "SCENE*" + scene + " LOAD");
    mark_scene_loading(scene);
}

// Queues a preload for the image named by the element's content; empty content is ignored. The
// show is optional and stays null when the item has no "show" variable. Its path is looked up from
// the handler element with a leading slash, so "shows/a" is turned into "/shows/a" and "/shows/a"
// is kept.
void standard_command_builder::load_image_on_temp_scene(trevo::node const& child) {
    std::string const image = item_.flatten_children(child);
    if (image.empty())
        return;
    std::string const handler = prepare::resolve_handler_name(item_, "plexo", "");
    std::string const show_path = item_.variable("show");
    trevo::node show;
    if (!show_path.empty())
        show = trevo::treeutil::get_entry(handler_element_, show_path[0] == '/' ? show_path : "/" + show_path);
    plexocmd::preload_image(handler_element_, prepare::image_identifier_for(show, image, handler), *directives_);
}

// Maps one child element to its directives. Known elements take effect at once, while unknown ones
// are flattened into the pending text. Loose text standing before a known element is therefore
// queued after that element's command, unless a br between them flushes it first.
void standard_command_builder::dispatch_body_child(trevo::node const& child, coro::yield_context yield) {
    std::string const name = child->name();
    auto flattened = [&] { return item_.flatten_children(child); };
    if (name == "text") {
        add_directive(*directives_, locator().scene_path(item_) + "*TREE*" + child->get_attribute("name") +
                                        "*GEOM*TEXT SET " + flattened());
    } else if (name == "scene") {
        std::string const action = child->get_attribute("action");
        // Selection must come first, since it may replace the requested name. In copy mode a scene
        // "news" with copy "news_2" leaves news_2 in effective_scene, and that is the name loaded
        // or set below.
        select_scene(scene_name_of_node(item_, child), yield);
        std::string const effective = item_.variable("effective_scene");
        if (action == "load")
            load_scene(effective);
        else
            set_scene(effective);
    } else if (name == "clear_scene") {
        set_scene(std::string());
    } else if (name == "reload_scene") {
        std::string const scene = flattened();
        if (scene.empty())
            log_line(logger_, 20, "reload_scene: no scene name found\n");
        else
            add_directive(*directives_, "SCENE*" + scene + " RELOAD");
    } else if (name == "load_scene") {
        load_scene(item_.variable("effective_scene"));
    } else if (name == "set_scene") {
        set_scene(item_.variable("effective_scene"));
    } else if (name == "cue_scene") {
        cue_scene(item_.variable("effective_scene"), yield);
    } else if (name == "cleanup") {
        directives_->cleanup = true;
    } else if (name == "load_resource") {
        std::string const resource = flattened();
        if (!resource.empty()) {
            directives_->scene_marks.emplace_back(resource, cuecard::resource_on_engine::loaded);
            add_directive(*directives_, resource + " LOAD");
        }
    } else if (name == "br") {
        finish();
    } else if (name == "renderer_update_off") {
        renderer_update("0");
    } else if (name == "renderer_update_on") {
        renderer_update("1");
    } else if (name == "quenby_command_string") {
        add_quenby_command_string(item_, *directives_, locator(), [this](std::string const& s) { mark_scene_loading(s); },
                                  child);
    } else if (name == "withscene" || name == "preparescene" || name == "do") {
        // Handled before the walk.
    } else if (name == "tc_get") {
        plexocmd::mark_operation_time(plexocmd::sent_to_engine, item_);
        // The answer callback holds only a weak reference, so a waiting answer does not keep the
        // item alive. If the item is gone by then, no answer time is recorded.
        schedule::weak_item weak = item_;
        add_directive(*directives_, "TC*TC GET " + flattened(), [weak](std::string const&) {
            if (schedule::item const i = weak.lock())
                plexocmd::mark_operation_time(plexocmd::answered_by_engine, i);
        });
    } else if (name == "director") {
        add_directive(*directives_, plexocmd::director_command(*this, child, yield));
    } else if (name == "data") {
        plexocmd::data_writer(*directives_, logger_, walk_budget_).add_data_command(locator(), item_, child);
    } else if (name == "dataobject") {
        plexocmd::data_writer(*directives_, logger_, walk_budget_)
            .add_dataobject_command(locator(), item_, trevo::node(child->first_child()));
    } else if (name == "scenecmd") {
        add_directive(*directives_, plexocmd::scene_command(*this, child, yield));
    } else if (name == "stagecmd") {
        add_directive(*directives_, plexocmd::stage_command(*this, child, yield));
    } else if (name == "preload_layer") {
        add_directive(*directives_, plexocmd::preload_layer(*this, child));
    } else if (name == "load_image_on_temp_scene") {
        load_image_on_temp_scene(child);
    } else if (name == "control") {
        plexocmd::control_command(*this, child);
    } else if (name == "set_duration") {
        plexocmd::set_director_duration(*this);
    } else if (name == "set_toggle") {
        plexocmd::set_toggle_object(*this, child);
    } else if (name == "presets") {
        if (child->get_attribute("action") == "reset")
            plexocmd::reset_presets(*this, child);
        else
            plexocmd::set_presets(*this, child);
    } else {
        // Keeps elements this function does not know as part of the command text, so inline markup
        // can contribute to a command written as plain text.
        pending_text_ += item_.flatten(child);
    }
}

// The first match wins, so a handler with one of the four methods gets that builder even if it
// also has a megalane entry. A null handler element matches nothing and gets the standard builder.
// Builders for modes with copies also keep a pointer to scene_toggles, so the map must outlive
// them.
std::shared_ptr<command_builder> make_command_builder(schedule::item const& item, trevo::node const& handler_element,
                                                      std::map<std::string, bool>& scene_toggles,
                                                      plexo_directives& directives,
                                                      plexo_util::plexo_renderer* renderer,
                                                      kerrow::logger_ptr const& logger) {
    if (is_scene_AB_mode(handler_element))
        return std::make_shared<scene_AB_mode_builder>(item, handler_element, scene_toggles, directives, renderer,
                                                       logger);
    if (is_scene_copy_mode(handler_element))
        return std::make_shared<scene_copy_mode_builder>(item, handler_element, scene_toggles, directives, renderer,
                                                         logger);
    if (is_targa_still(handler_element))
        return std::make_shared<targa_preview_mode_builder>(item, handler_element, scene_toggles, directives,
                                                            renderer, logger);
    if (is_targa_still_tamber(handler_element))
        return std::make_shared<targa_preview_mode_tamber_builder>(item, handler_element, directives, renderer, logger);
    if (has_megalane(handler_element))
        return std::make_shared<megalane_command_builder>(item, handler_element, directives, renderer, logger);
    struct standard final : standard_command_builder {
        using standard_command_builder::standard_command_builder;
    };
    return std::make_shared<standard>(item, handler_element, directives, renderer, logger);
}

} // namespace tollary::plugin
