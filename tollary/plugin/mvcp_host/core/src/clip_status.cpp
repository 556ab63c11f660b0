/*
 * Publishes clip state as text in the node tree. The constructor marks the base entry at once on
 * the calling thread, while later updates become serializer tasks that acquire their entry and
 * write it when they run. Those tasks capture copies of the node and path rather than the
 * observer, so a queued write does not depend on the observer's lifetime.
 */
#include "mvcp/clip_status.hpp"

#include <array>
#include <sstream>

#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::video {

namespace tu = trevo::treeutil;

clip_status_observer::~clip_status_observer() = default;

std::string const& clip_state_word(clip_state state) {
    static std::array<std::string, 10> const words{"cueing", "cued",    "cuedr", "playing", "recording",
                                                   "paused", "stopped", "ended", "error",   "unknown"};
    auto const i = static_cast<std::int32_t>(state);
    // Out-of-range values, negative ones included, read as "unknown": 12 gives words[9]. The
    // reference stays valid because the array is static.
    return i >= 0 && i < 10 ? words[static_cast<std::size_t>(i)] : words[9];
}

std::string framerate_text(float rate) {
    std::ostringstream out;
    out.unsetf(std::ios::skipws);
    // Seven significant digits hide float rounding: 29.97f prints as "29.97", and 25 as "25"
    // without decimals.
    out.precision(7);
    out << rate;
    return out.str();
}

void set_active_reference(trevo::node const& root, std::string const& path) {
    trevo::node const channels = tu::acquire_entry(root, "status/channels");
    trevo::node active = channels->child("active");
    // An existing reference is reused and only its text changes, so repeated calls leave one
    // "active" child.
    if (!active) {
        active = root->get_document()->create_element("ref");
        active->set_attribute("name", "active");
        channels->insert_before(active, trevo::node::null);
    }
    tu::set_simple_text(active, path);
}

trevo_clip_status::trevo_clip_status(trevo::node root, std::string base_path, kerrow::weak_task_serializer serializer)
    : root_(std::move(root)), base_path_(std::move(base_path)), serializer_(std::move(serializer)) {
    tu::acquire_entry(root_, base_path_)->set_attribute("backing", "transient");
}

trevo_clip_status::~trevo_clip_status() = default;

void trevo_clip_status::set_framerate(float rate) { write_field("framerate", framerate_text(rate)); }

void trevo_clip_status::write_field(std::string const& word, std::string const& text) {
    kerrow::add_task(
        serializer_,
        [root = root_, path = base_path_ + "/" + word, text] { tu::set_simple_text(tu::acquire_entry(root, path), text); },
        "trevo_clip_status");
}

void trevo_clip_status::set_active_clip_channel(std::uint32_t channel) {
    kerrow::add_task(
        serializer_,
        [root = root_, channel] {
            // The entry name is read when the task runs, not when it is queued.
            set_active_reference(root, "/state/video_playout/" + root->get_entry_name() + "/channels/" +
                                           std::to_string(channel));
        },
        "trevo_set_active_clip_channel");
}

} // namespace tollary::plugin::video
