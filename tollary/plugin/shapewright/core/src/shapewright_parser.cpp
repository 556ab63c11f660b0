/*
 * Turns incoming messages into handler calls. process() logs and optionally records the message,
 * checks that it names a command and a device, and looks the command up in a table filled once at
 * construction. Handlers work on device and playlist contexts, which are made on first use, filled
 * from the stored settings and then shared by later messages. A runtime_error from a handler ends
 * that message with a log line, so the next one can still be processed.
 */
#include "shapewright/shapewright_parser.hpp"

#include <stdexcept>

#include "sequencer/text_access.hpp"
#include "shapewright/truth_text.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::shapewright {

namespace tu = trevo::treeutil;

namespace {

constexpr char const* record_base = "/data/shapewright_record/";

} // namespace

shapewright_parser::shapewright_parser(schedule::sequencer const& engine, trevo::node settings,
                                       schedule::item context, kerrow::logger_ptr const& engine_logger)
    : document_(engine.element()->get_document()),
      settings_(std::move(settings)),
      context_(std::move(context)),
      id_(schedule::create_unique_id()),
      logger_(engine_logger ? engine_logger->create_sublogger("shapewright_parser", -1)
                            : std::make_shared<kerrow::line_logger>("shapewright_parser")) {
    fill_message_table();
}

// The service goes before the document handle it was made over.
shapewright_parser::~shapewright_parser() { references_.reset(); }

trevo::refgraph::refgraph_service& shapewright_parser::reference_service() {
    // Made on first use, so a parser that needs no references doesn't pay for the service.
    if (!references_) references_ = std::make_unique<trevo::refgraph::refgraph_service>(document_);
    return *references_;
}

void shapewright_parser::fill_message_table() {
    // The stored calls capture this, so the table holds for this very object and must not be
    // carried over to a copy.
    auto bind = [this](void (shapewright_parser::*h)(dmtask&)) { return [this, h](dmtask& t) { (this->*h)(t); }; };
    // The status requests answer true, which nobody reads.
    auto accept = [this](bool (shapewright_parser::*h)(dmtask&)) {
        return [this, h](dmtask& t) { (void)(this->*h)(t); };
    };
    handlers_.emplace("connect", bind(&shapewright_parser::connect));
    handlers_.emplace("msg_device_add", bind(&shapewright_parser::msg_device_add));
    handlers_.emplace("msg_playlist_add", bind(&shapewright_parser::msg_playlist_add));
    handlers_.emplace("msg_device_config_add", bind(&shapewright_parser::msg_device_config_add));
    handlers_.emplace("msg_start_load_playlst", bind(&shapewright_parser::msg_start_load_playlst));
    handlers_.emplace("msg_story_add", bind(&shapewright_parser::msg_story_add));
    handlers_.emplace("msg_event_add", bind(&shapewright_parser::add_event));
    handlers_.emplace("msg_end_load_playlst", bind(&shapewright_parser::end_load_playlist));
    handlers_.emplace("msg_story_delete", bind(&shapewright_parser::delete_story));
    handlers_.emplace("msg_story_update", bind(&shapewright_parser::update_story));
    handlers_.emplace("msg_event_update", bind(&shapewright_parser::update_event));
    handlers_.emplace("msg_event_delete", bind(&shapewright_parser::delete_event));
    handlers_.emplace("msg_story_move", bind(&shapewright_parser::move_story));
    handlers_.emplace("msg_playlist_delete", bind(&shapewright_parser::delete_playlist));
    handlers_.emplace("msg_device_status_request", accept(&shapewright_parser::device_status_request));
    handlers_.emplace("msg_event_status_request", accept(&shapewright_parser::event_status_request));
    handlers_.emplace("reserve_accept", bind(&shapewright_parser::reserve_playlist));
    handlers_.emplace("msg_event_channel", bind(&shapewright_parser::set_event_channel));
    handlers_.emplace("command", bind(&shapewright_parser::command));
    handlers_.emplace("command_cue", bind(&shapewright_parser::command_cue));
    handlers_.emplace("command_play", bind(&shapewright_parser::command_play));
    handlers_.emplace("command_stop", bind(&shapewright_parser::command_stop));
    handlers_.emplace("command_pause", bind(&shapewright_parser::command_pause));
    handlers_.emplace("command_special", bind(&shapewright_parser::command_special));
    handlers_.emplace("playlist_unreserve", bind(&shapewright_parser::unreserve_playlist));
}

// The id is unique to this parser, so two parsers record into separate folders.
std::string shapewright_parser::record_path() const { return record_base + id_; }

// The document's first child is taken as the top of the tree, and absolute paths are looked up
// from it.
trevo::node shapewright_parser::root() const { return trevo::node(document_.as_node()->first_child()); }

void shapewright_parser::log(int level, std::string const& text) const {
    if (logger_->should_log(level)) logger_->write(level, text);
}

bool shapewright_parser::setting_is_true(std::string const& name) {
    // Read again on each call, so a changed setting takes effect with the next message.
    return is_exactly_true(schedule::acquire_string(schedule::item(), settings_, name, "false"));
}

void shapewright_parser::process(dmtask& task) {
    trevo::node const& message = task.message_element();
    // Asked before the call, because the text of the whole message would otherwise be built even
    // when nobody logs it.
    if (logger_->should_log(95)) log(95, "Received:\n" + task.as_xml() + "\n");
    if (setting_is_true("record")) {
        // Appending moves the message; the steps below work on it there.
        trevo::node const folder = tu::acquire_entry(settings_, record_path());
        folder->insert_before(message, trevo::node());
        std::uint64_t const records = folder->number_of_children();
        // Warns once when the count passes the limit. The flag below stays set while it is over
        // and is cleared once a message finds the folder back within the limit, so a later
        // overflow warns again.
        if (records > record_warning_size && !record_warned_)
            log(30, "The record folder " + record_path() + " holds more than " + std::to_string(record_warning_size) +
                        " messages; it keeps every message while 'record' is true.\n");
        record_warned_ = records > record_warning_size;
    }
    // Stands after the recording, so both settings together collect messages without acting on
    // them.
    if (setting_is_true("no_processing")) return;
    std::string const command = task.command_name();
    if (command.empty()) {
        log(20, "Failed when processing task. No command was specified.\n");
        return;
    }
    // Contexts are keyed by device name, so no handler runs without one.
    if (task.device_name().empty()) {
        log(20, "Failed when processing task. No device name was specified.\n");
        return;
    }
    auto const entry = handlers_.find(command);
    if (entry == handlers_.end()) {
        log(20, "Unknown command: '" + command + "'.\n");
    } else {
        try {
            entry->second(task);
        } catch (std::runtime_error const& e) {
            // The failure ends here as text; other exception types pass on to the caller. Changes
            // a handler made before it threw are not undone.
            log(20, "Failed to execute task: '" + command + "'. Details: " + e.what() + "\n");
        }
    }
    log(95, "Processed task.\n");
}

device_context_ptr shapewright_parser::device_context(dmtask const& task) {
    std::string const name = task.device_name();
    if (auto it = device_contexts_.find(name); it != device_contexts_.end()) return it->second;
    // Restored before it goes into the map: if restore() throws, nothing half filled is kept for
    // the next message.
    auto made = std::make_shared<device_context_impl>(name, settings_);
    made->restore();
    device_contexts_.emplace(name, made);
    return made;
}

playlist_context_ptr shapewright_parser::playlist_context(dmtask const& task) {
    // The same playlist id on two devices gives two contexts. Mind the order: the device comes
    // first in the key, the playlist id first in the constructor.
    playlist_key key{task.device_name(), task.playlist_id()};
    if (auto it = playlist_contexts_.find(key); it != playlist_contexts_.end()) return it->second;
    auto made = std::make_shared<playlist_context_impl>(key.second, key.first, settings_);
    made->restore();
    playlist_contexts_.emplace(std::move(key), made);
    return made;
}

// -- device set-up ------------------------------------------------------------

void shapewright_parser::connect(dmtask& task) { device_context(task)->take_connect(task, logger_); }

void shapewright_parser::msg_device_add(dmtask& task) {
    device_context_ptr const device = device_context(task);
    device->take_device_type(task);
    // Written at once, so the device type is there for restore() after a restart.
    device->store();
}

void shapewright_parser::msg_device_config_add(dmtask& task) { playlist_context(task)->take_device_config(task); }

} // namespace tollary::plugin::shapewright
