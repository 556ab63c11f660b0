#pragma once

// The parser owns all state of one `shapewright` handler: its message
// table, the device and playlist contexts and the record of received
// messages. Everything runs on the engine thread inside the actor's post,
// under the document lock the engine holds; nothing here has a thread, a
// queue or a lock of its own.

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>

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

    // -- message handlers -----------------------------------------------------------
    void connect(dmtask& task);
    void msg_device_add(dmtask& task);
    void msg_device_config_add(dmtask& task);
    void msg_playlist_add(dmtask& task);
    void msg_start_load_playlst(dmtask& task);
    void msg_story_add(dmtask& task);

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

private:
    void fill_message_table();
    bool setting_is_true(std::string const& name);
    void log(int level, std::string const& text) const;
    // Makes the fixed element, a child item of the context with the
    // variables, at the engine's now, and schedules it.
    void schedule_monitor(std::string const& xml,
                          std::initializer_list<std::pair<char const*, std::string const*>> variables);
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
};

} // namespace tollary::plugin::shapewright
