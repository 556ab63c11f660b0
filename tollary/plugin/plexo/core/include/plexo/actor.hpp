#pragma once

// The renderer actor "plexo" and the filter "plexoconf": for each item of a
// renderer handler, connect its renderers, build the element's commands,
// send them at the item's moment and report the answers.

#include "plexo/directives.hpp"
#include "plexo/timecode.hpp"

#include "plexo_engine/renderer.hpp"

#include "coro/promise.hpp"
#include "coro/task_serializer_handler.hpp"
#include "coro/yield.hpp"
#include "kerrow/core/life_guard.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/filter.hpp"
#include "sequencer/sequencer.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tollary::plugin {

class plexo;

class process_command_exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class not_meet_requirement_exception : public process_command_exception {
public:
    using process_command_exception::process_command_exception;
};

// What the answers of one per-renderer send are to do.
struct response_target {
    response_target(plexo_directives const& d, schedule::item i, kerrow::weak_task_serializer serializer);
    ~response_target();
    response_target(response_target const&) = delete;
    response_target& operator=(response_target const&) = delete;

    bool scene_set;
    trevo::node response_logic;
    std::string state_entry_path;
    std::string loading_scene;
    std::shared_ptr<do_group_scheduler> deferred_work;
    bool toggle_or_copy;
    schedule::item item;
    kerrow::weak_task_serializer serializer;
};

class plexo : public schedule::actor_with_connection {
public:
    plexo(schedule::sequencer engine, trevo::node handler);
    ~plexo() override;

    void pre(schedule::item i) override;
    void run(schedule::item i) override;
    void post(schedule::item i) override;
    void verify_connection() override;

    using send_function = std::function<void(plexo_util::plexo_renderer&, command_list const&)>;

    trevo::node handler_element() const { return context_.element(); }
    plexo_util::plexo_renderer& first_renderer();
    plexo_util::plexo_renderer& renderer_for(trevo::node const& entry);
    void connect_targets(bool single);
    void add_activation_commands(plexo_directives& d, std::string const& prefix);
    void send_scene_creations(plexo_directives const& d, send_function const& send);
    void send_to_targets(plexo_directives const& d, bool single, send_function const& send);
    void send_to_renderer(plexo_util::plexo_renderer& r, command_list const& list, plexo_directives const& d,
                          schedule::item const& item, coro::yield_context yield);
    // The timecode mode's send: each command wrapped for the source's
    // timecode; the clock check runs once every answer is in.
    void send_tc_to_renderer(plexo_util::plexo_renderer& r, command_list const& list, plexo_directives const& d,
                             schedule::item const& item, coro::yield_context yield, tc_source_result const& tc);

    // The default answer handling of one answer.
    void handle_response(std::shared_ptr<response_target> const& target, std::string const& answer,
                         std::string const& address);

    std::map<std::string, bool>& scene_toggles() { return scene_toggles_; }
    std::set<std::string> const& busy_presets() const { return *busy_presets_; }
    kerrow::logger_ptr const& logger() const { return logger_; }

    // The chunked invocation of a preset function; the future stands for
    // its answer.
    coro::future<std::string> invoke_presets(plexo_util::command_sender& sender, presets_command const& c,
                                             std::string const& address, schedule::item const& item,
                                             coro::yield_context yield);

private:
    // The text to send for a command, or nothing to skip it.
    using text_function = std::function<std::optional<std::string>(plexo_command const&, coro::yield_context)>;
    void send_commands(plexo_util::plexo_renderer& r, command_list const& list, plexo_directives const& d,
                       schedule::item const& item, coro::yield_context yield, text_function const& text_of,
                       std::function<void()> const& after_answers);
    void item_coroutine(schedule::item i, coro::future<void> run_phase, coro::yield_context yield);
    void update_default_port();
    void clear_handler_information();
    plexo_util::task_serializer_with_scoped_item_logger_handler item_handler(schedule::item const& i) const;

    kerrow::logger_ptr logger_;
    schedule::item context_;
    schedule::sequencer engine_;
    std::map<std::string, bool> scene_toggles_;
    std::string default_port_;
    kerrow::weak_task_serializer serializer_;
    coro::task_serializer_handler spawner_;
    std::shared_ptr<kerrow::life_guard> guard_;
    std::map<std::uint64_t, std::unique_ptr<plexo_util::plexo_renderer>> renderers_;
    // Shared so that a presets collector that outlives the actor (unwound
    // later) releases its reservation into nothing.
    std::shared_ptr<std::set<std::string>> busy_presets_;
};

class plexo_config : public schedule::filter_impl {
public:
    plexo_config(schedule::sequencer engine, trevo::node handler);
    std::string flatten(schedule::item i) override;

private:
    schedule::sequencer engine_;
};

} // namespace tollary::plugin
