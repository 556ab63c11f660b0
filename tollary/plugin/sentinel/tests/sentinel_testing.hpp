#pragma once

// What the sentinel's tests share: a document with the watcher "watch",
// its hooks, and the records the hooks' `hookprobe` makes below /probe.

#include <string>

#include "sequencer/testing/plugin_test_host.hpp"

namespace tollary::schedule::testing {

inline std::string document(std::string const& watch, std::string const& hooks, std::string const& show,
                            std::string const& settings = "") {
    return R"(<entry><scheduler>)" + settings + R"(<handler name="watch" type="sentinel"><path_to_watch>)" + watch +
           "</path_to_watch><hooks>" + hooks + "</hooks></handler></scheduler><show>" + show + "</show></entry>";
}

inline std::string const all_hooks =
    R"(<entry name="on_child_inserted"><hookprobe name="inserted" vars="child_name"/></entry>
       <entry name="on_child_removed"><hookprobe name="removed" vars="child_name"/></entry>
       <entry name="on_attribute_changed">
         <hookprobe name="changed" vars="attribute_name attribute_old attribute_value attribute_path child_name"/>
       </entry>)";

// The records below /probe, without the entry names that keep siblings
// apart ("seen#2", ...).
inline std::string records(plugin_test_host& host) {
    if (!host.exists("/probe")) return "";
    std::string text = host.xml("/probe");
    for (auto at = text.find(R"( name="seen#)"); at != std::string::npos; at = text.find(R"( name="seen#)", at))
        text.erase(at, text.find('"', at + 12) + 1 - at);
    return text;
}

} // namespace tollary::schedule::testing
