#pragma once

// Turning an item's element into render-engine commands: the scene locator,
// the command builder of the handler's method and the element body
// dispatcher.

#include "plexo/directives.hpp"

#include "coro/yield.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "trevo/treeutil/walk_budget.hpp"

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace tollary::plugin {

namespace plexo_util {
class plexo_renderer;
}

namespace plexocmd {

// The engine object paths of an item.
class scene_locator {
public:
    virtual ~scene_locator() = default;
    // "RENDERER*" and layer_name.
    virtual std::string layer_path(schedule::item const& i) const;
    // `plexo_layer` (or "MAIN") and "_LAYER".
    virtual std::string layer_name(schedule::item const& i) const;
    // The scene of `effective_scene` (else `scene`), else layer_path.
    std::string scene_path(schedule::item const& i) const;
    static std::string scene_path_for_name(std::string const& name) { return "SCENE*" + name; }
};

// The multi-clip channel: the playing scene or the renderer itself.
class megalane_scene_locator : public scene_locator {
public:
    // "MEGALANE*PLAYING*SCENE" when the element's `on` is "playing", else
    // "RENDERER".
    std::string layer_path(schedule::item const& i) const override;
    std::string layer_name(schedule::item const& i) const override;
};

} // namespace plexocmd

class command_builder_exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A body child or build step that a later change of this plug-in brings:
// the item fails with a line naming it and nothing of it is sent.
class not_available_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class command_builder {
public:
    virtual void build(coro::yield_context yield) = 0;

protected:
    ~command_builder() = default;
};

class standard_command_builder : public command_builder {
public:
    standard_command_builder(schedule::item item, trevo::node handler_element, plexo_directives& directives,
                             plexo_util::plexo_renderer* renderer, kerrow::logger_ptr logger);

    void build(coro::yield_context yield) override;
    virtual void select_scene(std::string const& scene, coro::yield_context yield);
    // The scene's stage command for a stage text ("*STAGE ..."); empty when
    // the method has none.
    virtual std::string scene_stage_command(std::string const& scene, std::string const& stage_text);
    virtual void set_scene(std::string const& scene);
    virtual void cue_scene(std::string const& scene, coro::yield_context yield);
    virtual std::string address_command(std::string const& tail, coro::yield_context yield);
    virtual void renderer_update(std::string const& value);
    // A "withscene" request with its "do" children for the scene.
    virtual void with_scene(trevo::node const& with_scene, trevo::node const& do_element, std::string const& scene,
                            coro::yield_context yield);
    // A new text node in the node's document with the toggle's command.
    virtual trevo::node toggle_switch_node(trevo::node const& node);
    virtual void load_scene(std::string const& scene);
    virtual plexocmd::scene_locator const& locator() const { return locator_; }

    // The end of a body (and a "br" child): the pending text becomes one
    // command, then the commands go to Latin-1 when the handler asks.
    void finish();
    void flush_pending_text();
    void mark_scene_loading(std::string const& scene);
    void dispatch_body_child(trevo::node const& child, coro::yield_context yield);
    // The image of the child, as the handler's device knows it, put on the
    // engine's temporary scene.
    void load_image_on_temp_scene(trevo::node const& child);
    // The name of the scene's copy on the first renderer once its
    // "SCENE NEW" is answered (waiting for it), else the scene itself.
    // command_builder_exception when the copy was given up meanwhile.
    std::string scene_copy_name(std::string const& scene, coro::yield_context yield);

    schedule::item const& item() const noexcept { return item_; }
    trevo::node const& handler_element() const noexcept { return handler_element_; }
    plexo_directives& directives() const noexcept { return *directives_; }
    plexo_util::plexo_renderer* renderer() const noexcept { return renderer_; }
    kerrow::logger_ptr const& logger() const noexcept { return logger_; }
    // What the item's walks of its data may still do (one run, one budget).
    trevo::treeutil::walk_budget& walk_budget() noexcept { return walk_budget_; }

protected:
    ~standard_command_builder() = default;

    schedule::item item_;
    trevo::node handler_element_;
    std::string pending_text_;
    plexo_util::plexo_renderer* renderer_;
    plexo_directives* directives_;
    plexocmd::scene_locator locator_;
    kerrow::logger_ptr logger_;
    trevo::treeutil::walk_budget walk_budget_;
};

// The common base of the methods that work on copies of scenes.
class copy_support_builder : public standard_command_builder {
public:
    copy_support_builder(schedule::item item, trevo::node handler_element, std::map<std::string, bool>& scene_toggles,
                         plexo_directives& directives, plexo_util::plexo_renderer* renderer,
                         kerrow::logger_ptr logger);

    void select_scene(std::string const& scene, coro::yield_context yield) override;
    void with_scene(trevo::node const& with_scene, trevo::node const& do_element, std::string const& scene,
                    coro::yield_context yield) override;
    // Points the item's scene variables at the copy.
    virtual void apply_scene_copy(std::string const& scene, std::string const& copy_name, bool mark) = 0;

protected:
    ~copy_support_builder() = default;
    // Uses the scene's copy when one is made or in flight (after its answer),
    // else asks the engine for one and defers the "do" children to its answer.
    void copy_scene(trevo::node const& with_scene, trevo::node const& do_element, std::string const& scene, bool mark,
                    coro::yield_context yield);

    std::map<std::string, bool>* scene_toggles_;
};

class scene_AB_mode_builder final : public copy_support_builder {
public:
    using copy_support_builder::copy_support_builder;
    std::string scene_stage_command(std::string const& scene, std::string const& stage_text) override;
    std::string address_command(std::string const& tail, coro::yield_context yield) override;
    void with_scene(trevo::node const& with_scene, trevo::node const& do_element, std::string const& scene,
                    coro::yield_context yield) override;
    void apply_scene_copy(std::string const& scene, std::string const& copy_name, bool mark) override;
};

class scene_copy_mode_builder final : public copy_support_builder {
public:
    using copy_support_builder::copy_support_builder;
    std::string scene_stage_command(std::string const& scene, std::string const& stage_text) override;
    std::string address_command(std::string const& tail, coro::yield_context yield) override;
    void load_scene(std::string const& scene) override;
    void apply_scene_copy(std::string const& scene, std::string const& copy_name, bool mark) override;
};

class targa_preview_mode_builder final : public copy_support_builder {
public:
    using copy_support_builder::copy_support_builder;
    std::string scene_stage_command(std::string const& scene, std::string const& stage_text) override;
    void set_scene(std::string const& scene) override;
    std::string address_command(std::string const& tail, coro::yield_context yield) override;
    void renderer_update(std::string const& value) override;
    trevo::node toggle_switch_node(trevo::node const& node) override;
    void load_scene(std::string const& scene) override;
    void apply_scene_copy(std::string const& scene, std::string const& copy_name, bool mark) override;
};

class targa_preview_mode_tamber_builder final : public standard_command_builder {
public:
    using standard_command_builder::standard_command_builder;
    void select_scene(std::string const& scene, coro::yield_context yield) override;
    std::string scene_stage_command(std::string const& scene, std::string const& stage_text) override;
    void set_scene(std::string const& scene) override;
    std::string address_command(std::string const& tail, coro::yield_context yield) override;
    void renderer_update(std::string const& value) override;
    trevo::node toggle_switch_node(trevo::node const& node) override;
    void load_scene(std::string const& scene) override;
};

class megalane_command_builder final : public standard_command_builder {
public:
    using standard_command_builder::standard_command_builder;
    void set_scene(std::string const& scene) override;
    void cue_scene(std::string const& scene, coro::yield_context yield) override;
    std::string address_command(std::string const& tail, coro::yield_context yield) override;
    plexocmd::scene_locator const& locator() const override { return megalane_locator_; }

private:
    plexocmd::megalane_scene_locator megalane_locator_;
};

// The builder of the handler's method: A/B, copy, the two still previews,
// the multi-clip channel (an entry "megalane"), else the standard one.
std::shared_ptr<command_builder> make_command_builder(schedule::item const& item, trevo::node const& handler_element,
                                                      std::map<std::string, bool>& scene_toggles,
                                                      plexo_directives& directives,
                                                      plexo_util::plexo_renderer* renderer,
                                                      kerrow::logger_ptr const& logger);

// The data writer's Latin-1 step: every command of `commands` not wrapped
// yet is wrapped once.
void wrap_commands_latin1(plexo_directives& d);
// The data writer's response logic: the node that the item's `logic`
// names, relative to its element; a bad path is logged and gives none.
void set_response_logic(plexo_directives& d, schedule::item const& item, kerrow::logger_ptr const& logger);

std::string strip_scene_prefix(std::string const& text);
std::string scene_name_of_node(schedule::item const& item, trevo::node const& node);
bool is_scene_AB_mode(trevo::node const& handler_element);
bool is_scene_copy_mode(trevo::node const& handler_element);
bool is_targa_still(trevo::node const& handler_element);
bool is_targa_still_tamber(trevo::node const& handler_element);
bool has_megalane(trevo::node const& handler_element);
// The item variable `scenebased` is "true".
bool is_scene_based(schedule::item const& item);
bool is_scene_based_AB(trevo::node const& handler_element, schedule::item const& item);

// The scene variables of an item that uses the copy `copy_name` of `scene`,
// by the handler's method.
void assign_scene_variables(schedule::item const& item, std::string const& scene, std::string const& copy_name,
                            trevo::node const& handler_element, std::map<std::string, bool> const& scene_toggles);

} // namespace tollary::plugin
