#pragma once

// The device context: what steers the building of one newsroom device's
// playlists, stories and elements. "connect" sets the settings,
// "msg_device_add" the device type, and the context is stored below the
// handler entry (device_contexts/<device>) and restored on first use.

#include <cstdint>
#include <map>
#include <string>

#include "kerrow/log/logger.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::shapewright {

class dmtask;

enum class device_type_t { cg, video };

// The settings, with the values a new context starts with. `connect` sets
// every one of them from its message (a missing field from the empty text).
struct device_settings {
    bool extract_time_info = false;
    bool use_inews_timeinfo = false;
    std::string timecode_mask = "tt:mm:ss:ff";
    bool ignore_zero_timecodes = false;
    std::string default_take_duration;
    std::int32_t frames_per_second = 50;
    bool build_playlist = true;
    bool send_event_status = true;
    bool use_page_number_prefix = false;
    bool use_ncs_cursor = false;
    bool autocue_on_reserve_playlist = false;
    bool autocue_next_on_play = false;
    bool keep_playlist_on_monitor_off = false;
    bool protect_playlist = true;
    bool use_old_show_structure = true;
    bool enforce_uppercase_clipnames = false;
    bool pretime_auto_startup = false;
    bool pretime_auto_update = false;
    std::string cg_root;
    std::string time_info_seperator = "|";
    std::string alt_time_info_seperator;
    std::string custom_base_path;
    std::string custom_template_id;
    std::string cgh_path;
    std::string preferred_channel_seperator;
    std::string group_instance_type;
    std::string element_category;
    std::string element_sub_category;
    bool iterate_skip_element = false;
    bool iterate_run_group = false;
    std::string quenbydata_template_id;
    std::string default_timecode;
    std::string status_port;
    std::string video_fallback_ref;

    friend bool operator==(device_settings const&, device_settings const&) = default;
};

class device_context_impl : public device_settings {
public:
    // A context with the defaults; `store_node` is the handler entry.
    device_context_impl(std::string device_name, trevo::node store_node);

    std::string const& device_name() const noexcept { return device_name_; }
    device_type_t device_type() const noexcept { return device_type_; }
    void device_type(device_type_t t) noexcept { device_type_ = t; }
    bool is_video() const noexcept { return device_type_ == device_type_t::video; }
    bool has_cgh_path() const noexcept { return !cgh_path.empty(); }

    // Every setting from the message's fields, then its EXTIDMAPPING
    // children ("connect"); a child named only "EXTIDMAPPING" maps nothing
    // and is reported on the logger at 20.
    void take_connect(dmtask const& task, kerrow::logger_ptr const& logger);
    // The device type from the field `device_type` ("msg_device_add"): "cg"
    // gives CG, anything else VIDEO and the new show structure.
    void take_device_type(dmtask const& task);

    void set_extid(std::string const& template_id, std::string const& extid);
    // The mapped id; an unmapped template id gets an empty entry.
    std::string extid_for(std::string const& template_id);
    std::map<std::string, std::string> const& extid_map() const noexcept { return extids_; }

    // Writes device_contexts/<device> below the store node, in place of an
    // earlier one. task_error for a device name that can name no entry.
    void store() const;
    // Reads the stored entry, when there is one; reports on standard error
    // and the standard log stream.
    void restore();

private:
    std::string device_name_;
    device_type_t device_type_ = device_type_t::cg;
    trevo::node store_node_;
    std::map<std::string, std::string> extids_;
};

// The text as a decimal 32-bit integer that starts at its first character
// (optional sign, digits) followed by nothing but whitespace; else 50.
std::int32_t frames_per_second_from_text(std::string const& text);

} // namespace tollary::plugin::shapewright
