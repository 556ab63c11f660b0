#include "megalane_video/megalane_settings.hpp"

#include "trevo/document.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::megalane_video {

namespace tu = trevo::treeutil;

namespace {
constexpr char const* status_description = "Update megalane_video status";
}

std::string subchannel_name(subchannel channel) {
    switch (channel) {
    case subchannel::A:
        return "A";
    case subchannel::B:
        return "B";
    default:
        return "UNKNOWN";
    }
}

megalane_settings::megalane_settings(kerrow::weak_task_serializer serializer_, trevo::node handler_,
                                     kerrow::logger_ptr logger_)
    : status_poster(serializer_, status_description),
      serializer(std::move(serializer_)),
      handler(std::move(handler_)),
      logger(std::move(logger_)) {
    hostname_ = plexo_video_util::read_handler_child_text(handler, "hostname");
    port_ = plexo_video_util::read_handler_child_text(handler, "port");
    // What a document kept from an earlier run says nothing of the link now.
    set_connected(false);
}

void megalane_settings::set_connected(bool connected) {
    plexo_video_util::set_handler_connected(serializer, handler, connected);
}

void megalane_settings::set_status(std::string status) {
    plexo_video_util::set_handler_status(serializer, handler, status);
}

std::string megalane_settings::channel_path(subchannel channel) const {
    return "/state/video_playout/" + handler->get_entry_name() + "/channels/" + subchannel_name(channel);
}

void megalane_settings::set_description(subchannel channel, std::string text) {
    status_poster.set_channel_field(handler, channel_path(channel), "description", text);
}

void megalane_settings::set_element_path(subchannel channel, std::string text) {
    status_poster.set_channel_field(handler, channel_path(channel), "element_path", text);
}

void megalane_settings::set_clip_status(subchannel channel, std::map<std::string, std::string> fields) {
    status_poster.post([handler = handler, path = channel_path(channel), fields = std::move(fields)] {
        trevo::node const entry = tu::acquire_entry(handler, path);
        for (auto const& [name, text] : fields)
            tu::set_simple_text(tu::acquire_child_element(entry, name), text);
    });
}

void megalane_settings::set_active_clip_channel(subchannel channel) {
    status_poster.post(
        [handler = handler, path = channel_path(channel)] {
            tu::acquire_entry(handler, path);
            trevo::node const channels = tu::acquire_entry(handler, "status/channels");
            trevo::node active = tu::find_child_element(channels, "active");
            if (!active) {
                active = handler->get_document()->create_element("ref");
                active->set_attribute("name", "active");
                channels->insert_before(active, trevo::node::null);
            }
            tu::set_simple_text(active, path);
        },
        "Update megalane_video status(active channel)");
}

void megalane_settings::reset_clip_status(subchannel channel) {
    // The path is taken when the task runs, as the handler's name then is.
    status_poster.post(
        [this_handler = handler, channel] {
            std::string const name = subchannel_name(channel);
            std::string const path =
                "/state/video_playout/" + this_handler->get_entry_name() + "/channels/" + name;
            trevo::node const old = tu::get_entry(this_handler, path);
            if (!old) {
                tu::acquire_entry(this_handler, path);
                return;
            }
            // Already empty: a replace would tell every client of a change
            // that is none.
            if (!old->first_child() && old->plain_attribute_range().empty())
                return;
            trevo::node const fresh = this_handler->get_document()->create_element(name);
            trevo::node const parent = old->parent();
            parent->replace_child(old, fresh);
        },
        "Resetting clip status from megalane_video_settings");
}

void megalane_settings::reset_active_clip_channel() {
    status_poster.post(
        [handler = handler] {
            trevo::node const active = tu::get_entry(handler, "status/channels/active");
            if (active && active->parent())
                trevo::node(active->parent())->remove_child(active);
        },
        "Resetting active clip channel in megalane_video_settings");
}

} // namespace tollary::plugin::megalane_video
