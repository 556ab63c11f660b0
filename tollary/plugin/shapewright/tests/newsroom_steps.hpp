#pragma once

// The newsroom's usual steps for the tests of events, commands and the
// lifecycle: a device set up and a playlist loaded, stories and events
// added, and what a probe element of the logic saw.

#include <algorithm>
#include <string>
#include <vector>

#include "newsroom_host.hpp"

namespace tollary::plugin::shapewright::testing {

// connect (cg_root /cg, building on, the time separator "|", the old
// structure for a CG device unless `values` say otherwise, later values replacing earlier ones), device add and the
// device configuration of playlist `id` (drive P, directory NEWS).
inline void set_up_device(newsroom_host& h, std::string const& device, fields values = {},
                          std::string const& type = "cg", std::string const& id = "1") {
    fields connect{{"cg_root", "/cg"},
                   {"build_playlist", "true"},
                   {"time_info_seperator", "|"},
                   {"use_old_show_structure", type == "cg" ? "true" : "false"}};
    for (auto const& v : values) {
        auto const same = std::find_if(connect.begin(), connect.end(), [&](auto const& c) { return c.first == v.first; });
        if (same != connect.end())
            same->second = v.second;
        else
            connect.push_back(v);
    }
    h.send("msg_device_add", device, {{"device_type", type}});
    h.send("connect", device, connect);
    h.send("msg_device_config_add", device, {{"playlist_id", id}, {"drive", "P"}, {"directory", "NEWS"}});
}

inline void start_load(newsroom_host& h, std::string const& device, std::string const& id = "1") {
    h.send("msg_playlist_add", device, {{"playlist_id", id}, {"playlist_name", "Evening"}});
    h.send("msg_start_load_playlst", device, {{"playlist_id", id}});
}

inline void end_load(newsroom_host& h, std::string const& device, std::string const& id = "1") {
    h.send("msg_end_load_playlst", device, {{"playlist_id", id}});
}

inline void add_story(newsroom_host& h, std::string const& device, std::string const& id,
                      std::string const& previous, std::string const& playlist = "1") {
    h.send("msg_story_add", device,
           {{"playlist_id", playlist}, {"story_id", id}, {"prev_story_id", previous}, {"story_name", id}});
}

// "<entry name=\"data\"><entry name=\"v\">value</entry>...</entry>"
inline std::string data_items(std::vector<std::string> const& values) {
    std::string xml = "<entry name=\"data\">";
    for (auto const& v : values) xml += "<entry name=\"v\">" + x(v) + "</entry>";
    return xml + "</entry>";
}

struct event_fields {
    std::string story = "S1";
    std::string id = "E1";
    std::string previous = "0";
    std::string callup = "C1";
    std::string template_id = "T1";
    std::vector<std::string> data = {};
    std::string playlist = "1";
};

inline void send_event(newsroom_host& h, std::string const& cmd, std::string const& device, event_fields const& e) {
    h.send(cmd, device,
           {{"playlist_id", e.playlist},
            {"story_id", e.story},
            {"event_id", e.id},
            {"prev_event_id", e.previous},
            {"callup_code", e.callup},
            {"template_id", e.template_id}},
           data_items(e.data));
}

inline void add_event(newsroom_host& h, std::string const& device, event_fields const& e) {
    send_event(h, "msg_event_add", device, e);
}
inline void update_event(newsroom_host& h, std::string const& device, event_fields const& e) {
    send_event(h, "msg_event_update", device, e);
}

// The "{name=value,...}" records of a varprobe element, one per item, sorted
// (items due at the same moment may run in any order).
inline std::vector<std::string> probe_seen(newsroom_host& h, std::string const& path, bool sorted = true) {
    std::string const seen = h.attribute(path, "seen");
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < seen.size()) {
        std::size_t const end = seen.find('}', start);
        if (end == std::string::npos) break;
        out.push_back(seen.substr(start, end + 1 - start));
        start = end + 1;
    }
    if (sorted) std::sort(out.begin(), out.end());
    return out;
}

// The text of the show the definition /cg/P/NEWS.show names.
inline std::string show_of(newsroom_host& h) { return h.text("/cg/P/NEWS.show"); }

inline void expect_no_failure(newsroom_host& h) {
    auto const failures = h.at(20);
    EXPECT_TRUE(failures.empty()) << failures.front();
}

} // namespace tollary::plugin::shapewright::testing
