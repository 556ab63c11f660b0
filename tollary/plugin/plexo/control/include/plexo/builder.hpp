#pragma once

// Turning an item's element into render-engine commands: the scene locator,
// the command builder of the handler's method and the element body
// dispatcher.

#include "plexo/directives.hpp"

#include "coro/yield.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"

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
    virtual void set_scene(std::string const& scene);
    virtual void cue_scene(std::string const& scene, coro::yield_context yield);
    virtual std::string address_command(std::string const& tail, coro::yield_context yield);
    virtual void renderer_update(std::string const& value);
    virtual void load_scene(std::string const& scene);
    virtual plexocmd::scene_locator const& locator() const { return locator_; }

    // The end of a body (and a "br" child): the pending text becomes one
    // command, then the commands go to Latin-1 when the handler asks.
    void finish();
    void flush_pending_text();
    void mark_scene_loading(std::string const& scene);
    void dispatch_body_child(trevo::node const& child, coro::yield_context yield);

protected:
    ~standard_command_builder() = default;

    schedule::item item_;
    trevo::node handler_element_;
    std::string pending_text_;
    plexo_util::plexo_renderer* renderer_;
    plexo_directives* directives_;
    plexocmd::scene_locator locator_;
    kerrow::logger_ptr logger_;
};

// The builder of the handler's method. Methods other than the standard one
// are not available yet: not_available_error.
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

} // namespace tollary::plugin
