#pragma once

// The parser owns all state of one `shapewright` handler: its message
// table, the device and playlist contexts and the record of received
// messages. Everything runs on the engine thread inside the actor's post,
// under the document lock the engine holds; nothing here has a thread, a
// queue or a lock of its own.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "shapewright/device_context.hpp"
#include "shapewright/dmtask.hpp"
#include "shapewright/playlist_context.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"
#include "trevo/refgraph/refgraph_service.hpp"

namespace tollary::plugin::shapewright {

using device_context_ptr = std::shared_ptr<device_context_impl>;
using playlist_context_ptr = std::shared_ptr<playlist_context_impl>;

class shapewright_parser {
public:
    using handler = std::function<void(dmtask&)>;

    // `settings`: the handler entry; `context`: the item made for it, the
    // parent of the monitors' items; `engine_logger`: the engine's logger
    // for the handler entry.
    shapewright_parser(schedule::sequencer const& engine, trevo::node settings, schedule::item context,
                       kerrow::logger_ptr const& engine_logger);
    virtual ~shapewright_parser();
    shapewright_parser(shapewright_parser const&) = delete;
    shapewright_parser& operator=(shapewright_parser const&) = delete;

    // One message: logged, recorded while `record` is "true", and, unless
    // `no_processing` is "true", dispatched by its `cmd`.
    void process(dmtask& task);

    // The contexts of the task's device and of its playlist (`playlist_id`),
    // made with the defaults and restored from the tree on first use.
    device_context_ptr device_context(dmtask const& task);
    playlist_context_ptr playlist_context(dmtask const& task);

    // -- monitors: items scheduled now below the context item --------------
    void start_status_watch(std::string const& playlist_path, std::string const& device_name);
    void start_pretime_monitor(std::string const& playlist_path);
    void stop_pretime_monitor(std::string const& playlist_path);
    void refresh_pretime_story(std::string const& playlist_path, std::string const& story_path);

    // -- the playlist in the tree ----------------------------------------------
    // The node holding the playlist's story groups (task_error when the
    // playlist has no known path or its node is missing).
    trevo::node playlist_container(device_context_impl const& device, playlist_context_impl const& playlist);
    // The show's element list for the playlist's drive and directory; a
    // show is made when the definition names none.
    trevo::node resolve_show(playlist_context_impl& playlist, std::string const& cg_root);
    trevo::node create_show(playlist_context_impl& playlist, trevo::node const& definition);
    // Old structure: the new playlist group in front of the show's element
    // list; new structure: null.
    trevo::node build_show_playlist(dmtask const& task);
    trevo::node make_playlist_group(device_context_impl const& device, std::string const& playlist_id,
                                    std::string const& description);
    // /directory/playlists/dm, made when missing.
    trevo::node playlist_directory_group();
    // New structure: /storage/playlists/<id> and its directory reference.
    trevo::node build_stored_playlist(dmtask const& task);
    // Removes the device's events from the story groups of the playlist.
    void remove_device_groups(trevo::node const& playlist, device_context_impl const& device);
    trevo::node make_story_group(dmtask const& task);
    trevo::node make_story_instance_group(dmtask const& task);

    // -- the NCS cursor -----------------------------------------------------------
    void set_ncs_cursor(std::string const& value, device_context_impl const& device,
                        playlist_context_impl const& playlist);
    void clear_ncs_cursor(device_context_impl const& device, playlist_context_impl const& playlist);

    // -- event elements (detached; the handlers place them) ------------------------
    // From the template id and the data values; the time information cut
    // from the values and, with `use_inews_timeinfo`, decoded.
    trevo::node build_cg_element(dmtask const& task);
    // The client-product reference, or the reference naming its format
    // error in `external_status`.
    trevo::node build_quenbydata_ref(dmtask const& task);
    // The clip reference of a VIDEO device's event.
    trevo::node build_clip_ref(dmtask const& task);
    // A copy of the CGH template's top group, filled from the data values.
    trevo::node build_cgh_element(dmtask const& task);
    // The template of the device's `cgh_path` whose `externalid` is the
    // message's template id; null when there is none.
    trevo::node find_cgh_template(dmtask const& task);
    // Data values into the group's CGH elements and video placeholders, in
    // document order; one with no value left stays as copied (level 95).
    void fill_cgh_group(trevo::node const& group, std::vector<std::string> const& data,
                        playlist_context_impl const& playlist);
    void fill_cgh_element(trevo::node const& element, std::vector<std::string> const& data, std::size_t& index,
                          playlist_context_impl const& playlist);
    // Runs complete_external_template once every reference below the
    // element is resolved (at once when nothing is pending).
    void complete_when_fetched(trevo::node const& element, std::string const& show_path);
    // The element library's data update for the element in the show, then
    // `plexo_program` and `ext_continue_count` from its ext-id template.
    void complete_external_template(trevo::node const& element, std::string const& show_path);

    // -- show and element logic -------------------------------------------------------
    void run_show_init(std::string const& show_path, std::string const& custom_show_path);
    // Show init and the custom elements of the message (old structure).
    void start_custom_elements(dmtask& task);
    void init_custom_elements(device_context_impl const& device, playlist_context_impl const& playlist,
                              std::vector<std::string> const& names);
    // Cues the message's "first_element" with `autocue_on_reserve_playlist`.
    void autocue_first_element(dmtask& task);

    // -- element commands ---------------------------------------------------------------
    // "read" and "out" forget the last take; a "take" of the last taken
    // event is "continue" for a custom-template element.
    std::string choose_take_command(dmtask const& task, std::string const& word);
    void execute_command(dmtask const& task, std::string const& word);
    void run_custom_element_command(dmtask const& task, std::string const& word);
    void run_profile_element_command(dmtask const& task, std::string const& word);
    void run_playlist_element_command(dmtask const& task, std::string const& word);
    // Cues the element a message child names (a message of its own); a
    // child without all three ids (or none) only logs at 20.
    void autocue(trevo::node const& message);

    // -- message handlers -----------------------------------------------------------
    void connect(dmtask& task);
    void msg_device_add(dmtask& task);
    void msg_device_config_add(dmtask& task);
    void msg_playlist_add(dmtask& task);
    void msg_start_load_playlst(dmtask& task);
    void msg_story_add(dmtask& task);
    void add_event(dmtask& task);
    void update_event(dmtask& task);
    void update_clip_event(dmtask& task);
    void update_cgh_event(dmtask& task);
    void update_template_event(dmtask& task);
    // The in-place update of a template event.
    void update_event_data(dmtask const& task, trevo::node const& story, trevo::node const& event,
                           device_context_impl const& device, playlist_context_impl const& playlist,
                           std::string const& time, std::string const& description, bool description_changed,
                           bool name_changed, bool template_changed, std::vector<std::string> const& data);
    void delete_event(dmtask& task);
    void set_event_channel(dmtask& task);
    void end_load_playlist(dmtask& task);
    void update_story(dmtask& task);
    void move_story(dmtask& task);
    void delete_story(dmtask& task);
    void delete_playlist(dmtask& task);
    void reserve_playlist(dmtask& task);
    void unreserve_playlist(dmtask& task);
    bool device_status_request(dmtask& task);
    bool event_status_request(dmtask& task);
    void command(dmtask& task);
    void command_cue(dmtask& task);
    void command_play(dmtask& task);
    void command_stop(dmtask& task);
    void command_pause(dmtask& task);
    void command_special(dmtask& task);

    trevo::document const& document() const noexcept { return document_; }
    trevo::node const& settings() const noexcept { return settings_; }
    schedule::item const& context_item() const noexcept { return context_; }
    std::string const& id() const noexcept { return id_; }
    kerrow::logger_ptr const& logger() const noexcept { return logger_; }
    // The reference service over the document, made on first use: until a
    // handler needs it, no tree change anywhere pays for its listeners.
    trevo::refgraph::refgraph_service& reference_service();
    // "/data/shapewright_record/" and the parser's id.
    std::string record_path() const;
    // Records in the folder above which a level-30 line warns of its growth.
    static constexpr std::uint64_t record_warning_size = 10000;

private:
    void fill_message_table();
    bool setting_is_true(std::string const& name);
    void log(int level, std::string const& text) const;
    using logic_variables = std::initializer_list<std::pair<char const*, std::string>>;
    // A child item of the context item for the node, with the variables,
    // at the engine's now, scheduled.
    void schedule_logic(trevo::node const& element, logic_variables variables);
    // "/logic/element/run"; task_error with the failure text and the missing node.
    trevo::node element_run_logic(std::string const& failure) const;
    struct custom_element {
        std::string path;
        trevo::node node; // null when missing, or when the path would leave the custom base
    };
    custom_element custom_element_of(device_context_impl const& device, playlist_context_impl const& playlist,
                                     std::string const& name) const;
    struct event_place {
        device_context_ptr device;
        playlist_context_ptr playlist;
        trevo::node story;
        trevo::node event;
    };
    // The story group and event element of an update, or its task_error.
    event_place event_to_update(dmtask const& task);
    std::pair<trevo::node, trevo::node> cgh_template_and_group(dmtask const& task);
    void keep_group_name(trevo::node const& fresh, device_context_impl const& device);
    void warn_no_cgh_data(std::size_t index) const;
    trevo::node root() const;

    trevo::document document_;
    trevo::node settings_;
    schedule::item context_;
    std::string id_;
    kerrow::logger_ptr logger_;
    std::map<std::string, handler> handlers_;
    // By device name and playlist id: the two texts joined (the context's
    // key()) would let device CG1's playlist 17 and CG11's playlist 7 meet.
    using playlist_key = std::pair<std::string, std::string>;
    std::map<playlist_key, playlist_context_ptr> playlist_contexts_;
    std::map<std::string, device_context_ptr> device_contexts_;
    std::unique_ptr<trevo::refgraph::refgraph_service> references_;
    // The record folder has no bound: its passing record_warning_size is
    // logged once, and again only after it has come back below.
    bool record_warned_ = false;
};

} // namespace tollary::plugin::shapewright
