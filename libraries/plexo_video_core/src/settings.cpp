/*
 * Reads a player's configuration from its handler node and publishes the player's state back into
 * the document tree. Values are read once, in the constructor, with a logged default where a
 * number or duration cannot be parsed. Writes of status go the other way as tasks on the task
 * serializer, so setters return before the tree has changed. Per-channel setters share one path
 * scheme below /state/video_playout. Clip status reports use a provider attached to the handler
 * node, so that settings objects made for the same node share it.
 */
#include "plexo_video_core/settings.hpp"

#include "decimal.hpp"
#include "trevo/document.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::plexo_video_util {

namespace tu = trevo::treeutil;

// The result is that of add_task, passed on unchanged. The serializer is held weakly.
bool status_task_poster::post(kerrow::task_function task, std::string const& name) const {
    return kerrow::add_task(serializer, std::move(task), name);
}

bool status_task_poster::post(kerrow::task_function task) const { return post(std::move(task), description); }

// The arguments are copied into the task, because it may run after the caller has gone. The entry
// is acquired first and the field below it second, so a field such as "pending/description" is a
// path relative to the channel's entry.
void status_task_poster::set_channel_field(trevo::node const& base, std::string const& entry_path,
                                           std::string const& field, std::string const& text) const {
    post([base, entry_path, field, text] {
        trevo::node const entry = tu::acquire_entry(base, entry_path);
        tu::set_simple_text(tu::acquire_entry(entry, field), text);
    });
}

// The attribute is set inside the task, not here. The name and value also go into the task's
// description, so they show up wherever that is displayed.
void update_handler_attribute(kerrow::weak_task_serializer const& serializer, trevo::node const& node,
                              std::string const& name, std::string const& value) {
    kerrow::add_task(
        serializer, [node, name, value] { node->set_attribute(name, value); },
        "Update handler attribute " + name + "=\"" + value + "\".");
}

// A missing link is written as an empty value, not as "no", so readers should test for "yes".
void set_handler_connected(kerrow::weak_task_serializer const& serializer, trevo::node const& node, bool connected) {
    update_handler_attribute(serializer, node, "connected", connected ? "yes" : "");
}

void set_handler_status(kerrow::weak_task_serializer const& serializer, trevo::node const& node,
                        std::string const& text) {
    update_handler_attribute(serializer, node, "status", text);
}

// A null handler or a node that is not an element gives empty text, so callers need no check of
// their own.
std::string read_handler_child_text(trevo::node const& handler, std::string const& child) {
    if (!handler || handler->type() != trevo::node_types::element_node)
        return {};
    return tu::simple_flatten(handler->child(child));
}

// The serializer is copied into status_poster and then moved into its own member. Members are
// initialised in the order of their declaration, so status_poster must stay declared ahead of
// serializer or it would receive an emptied pointer.
plexo_video_settings_impl::plexo_video_settings_impl(kerrow::weak_task_serializer serializer_, trevo::node handler_,
                                                     kerrow::logger_ptr logger_)
    : handler(std::move(handler_)),
      status_poster(serializer_, "Update plexo_video status"),
      serializer(std::move(serializer_)),
      logger(std::move(logger_)) {
    // The logger may be null, in which case the defaults apply silently.
    auto const warn = [this](std::string const& text) {
        if (logger)
            logger->log(40, text);
    };
    auto const acquire = [this](char const* child, std::string const& def) {
        return tu::acquire_child_element_text(handler, child, def);
    };
    layer_ = acquire("plexo_layer", "BACK");
    fullscreen_scene_ = acquire("fullscreen_scene", "");
    // A missing or unreadable version counts as 0.
    api_version_ = read_int32(handler->child("fullscreen_scene")->get_attribute("api_version")).value_or(0);
    // The two flags treat odd text differently: use_transitions is on only for exactly "yes",
    // while fullscreen is off only for exactly "no". A value such as "maybe" therefore leaves
    // transitions off and fullscreen on.
    use_transitions_ = acquire("use_transitions", "no") == "yes";
    fullscreen_ = acquire("fullscreen", "yes") != "no";

    std::string const channel = acquire("clip_channel", "1");
    if (auto n = read_int32(channel)) {
        clip_channel_ = *n;
    } else {
        warn("Invalid clip_channel value: \"" + channel + "\". Defaulting to 1.\n");
        clip_channel_ = 1;
    }
    // Wraps like the engine's 32-bit channel numbers rather than overflow.
    std::int32_t const next = static_cast<std::int32_t>(static_cast<std::uint32_t>(clip_channel_) + 1u);
    // The default follows the channel settled above: clip_channel 3 offers 4, and an unreadable
    // clip_channel, taken as 1, offers 2. At 2147483647 the next number wraps to -2147483648.
    std::string const alternate = acquire("alternate_clip_channel", std::to_string(next));
    if (auto n = read_int32(alternate)) {
        alternate_clip_channel_ = *n;
    } else {
        warn("Invalid alternate_clip_channel value: \"" + alternate + "\". Defaulting to initial_channel + 1.\n");
        alternate_clip_channel_ = next;
    }

    // Host and port are only read, without a default, so either can be empty here.
    hostname_ = read_handler_child_text(handler, "hostname");
    port_ = read_handler_child_text(handler, "port");
    use_tc_ = acquire("use_tc", "no") == "yes";
    // What a document kept from an earlier run says nothing of the link now.
    set_connected(false);

    std::string const preload = acquire("preload_seconds", "2");
    // Empty text and a leading minus are refused before parsing. They end in the same fallback as
    // text that from_string throws on.
    bool preload_ok = !preload.empty() && preload.front() != '-';
    if (preload_ok) {
        try {
            preload_ = kerrow::timedelta::from_string(preload);
        } catch (std::exception const&) {
            preload_ok = false;
        }
    }
    if (!preload_ok) {
        warn("Invalid preload_seconds value: \"" + preload + "\". Defaulting to 2 seconds.\n");
        preload_ = kerrow::timedelta::seconds(2);
    }

    std::string const index = acquire("timecode_index", "0");
    // The sign is tested separately so that "-1" falls back to 0 whatever the unsigned reader
    // would make of it.
    auto n = (!index.empty() && index.front() == '-') ? std::nullopt : read_uint32(index);
    if (n) {
        timecode_index_ = *n;
    } else {
        warn("Invalid timecode_index value: \"" + index + "\". Defaulting to 0.\n");
        timecode_index_ = 0;
    }
}

void plexo_video_settings_impl::set_connected(bool connected) { set_handler_connected(serializer, handler, connected); }

void plexo_video_settings_impl::set_status(std::string status) { set_handler_status(serializer, handler, status); }

// Gives an absolute document path; for a handler entry named "deck" and channel 2 it is
// /state/video_playout/deck/channels/2.
std::string plexo_video_settings_impl::channel_status_path(std::int32_t channel) const {
    return "/state/video_playout/" + handler->get_entry_name() + "/channels/" + std::to_string(channel);
}

// Common route of the per-channel setters below. They differ only in the field name, and
// "pending/" keeps the values of a waiting clip apart from those of the current one.
void plexo_video_settings_impl::post_channel_field(std::int32_t channel, std::string const& field, std::string text) {
    status_poster.set_channel_field(handler, channel_status_path(channel), field, text);
}

void plexo_video_settings_impl::set_description(std::int32_t c, std::string t) { post_channel_field(c, "description", std::move(t)); }
void plexo_video_settings_impl::set_pending_description(std::int32_t c, std::string t) {
    post_channel_field(c, "pending/description", std::move(t));
}
void plexo_video_settings_impl::set_element_path(std::int32_t c, std::string t) { post_channel_field(c, "element_path", std::move(t)); }
void plexo_video_settings_impl::set_pending_element_path(std::int32_t c, std::string t) {
    post_channel_field(c, "pending/element_path", std::move(t));
}
void plexo_video_settings_impl::set_clipname(std::int32_t c, std::string t) { post_channel_field(c, "clipname", std::move(t)); }
void plexo_video_settings_impl::set_channel_status(std::int32_t c, std::string t) { post_channel_field(c, "status", std::move(t)); }
void plexo_video_settings_impl::set_framerate(std::int32_t c, std::string t) { post_channel_field(c, "framerate", std::move(t)); }
void plexo_video_settings_impl::set_end(std::int32_t c, std::string t) { post_channel_field(c, "end", std::move(t)); }
void plexo_video_settings_impl::set_fallback_end(std::int32_t c, std::string t) { post_channel_field(c, "fallback_end", std::move(t)); }
void plexo_video_settings_impl::set_location(std::int32_t c, std::string t) { post_channel_field(c, "location", std::move(t)); }

// Publishes the active channel as a reference: the text of the "active" entry is the path of that
// channel's status, not its number.
void plexo_video_settings_impl::set_active_channel(std::int32_t channel) {
    std::string const path = channel_status_path(channel);
    status_poster.post(
        [handler = handler, path] {
            trevo::node const channels = tu::acquire_entry(handler, "status/channels");
            trevo::node active = channels->child("active");
            // The ref element is created only the first time and reused later, so repeated
            // switches do not pile up entries. Inserting before the null node appends it at the
            // end.
            if (!active) {
                active = channels->get_document()->create_element("ref");
                active->set_attribute("name", "active");
                channels->insert_before(active, trevo::node::null);
            }
            tu::set_simple_text(active, path);
        },
        "Update plexo_video status (active channel)");
}

// Returns an object in every case, so callers need not test for null. Without clip status, or with
// a provider of another type on the node, it is a null_feedback_provider.
std::shared_ptr<plexo_video_feedback_provider> plexo_video_settings_impl::clip_status_provider() {
    if (!uses_clip_status())
        return std::make_shared<null_feedback_provider>();
    auto existing = clip_status::get_deckstatus_provider(handler);
    std::shared_ptr<clip_status::deckstatus_provider_impl> provider;
    if (existing) {
        provider = std::dynamic_pointer_cast<clip_status::deckstatus_provider_impl>(existing);
        // Another kind of provider stays attached; clip states go nowhere.
        if (!provider) {
            // The flag limits the message to one per settings object, however often the provider
            // is asked for.
            if (!foreign_provider_logged && logger)
                logger->log(30, "The handler node carries a clip status provider of another kind; "
                                "clip status reports are not published.\n");
            foreign_provider_logged = true;
            return std::make_shared<null_feedback_provider>();
        }
    } else {
        // The new provider is attached to the handler node, so the next call finds it there and
        // wraps it again instead of making a second one.
        provider = std::make_shared<clip_status::deckstatus_provider_impl>(logger);
        clip_status::set_deckstatus_provider(handler, provider);
    }
    return std::make_shared<plexo_video_feedback_provider_impl>(provider, logger);
}

// Both are needed: the setting alone has no effect on a task that was given no timecode.
bool needs_timecode_trigger(plexo_video_settings const& settings, plexo_video_task const& task) {
    return settings.use_tc() && task.has_timecode;
}

} // namespace tollary::plugin::plexo_video_util
