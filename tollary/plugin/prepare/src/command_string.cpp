#include "prepare/command_string.hpp"

#include <boost/regex.hpp>

#include "trevo/node.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::prepare {

namespace tu = trevo::treeutil;

bool remove_marker(std::string& text, std::string const& marker) {
    auto const at = text.find(marker);
    if (at == std::string::npos || marker.empty()) return false;
    text.erase(at, marker.size());
    std::string const sep = COMMAND_SEPARATOR;
    if (at >= sep.size() && text.compare(at - sep.size(), sep.size(), sep) == 0 &&
        text.compare(at, sep.size(), sep) == 0)
        text.erase(at, sep.size());
    return true;
}

bool extract_tag(std::string& text, std::string const& tag, std::string& content) {
    std::string const open = "<" + tag + ">";
    std::string const close = "</" + tag + ">";
    auto const p = text.find(open);
    if (p == std::string::npos) return false;
    auto const q = text.find(close, p);
    if (q == std::string::npos) return false;
    auto const from = p + open.size();
    content = q >= from ? text.substr(from, q - from) : std::string();
    text.erase(p, q + close.size() - p);
    return true;
}

void retarget_command_string(std::string& text, std::string const& layer) {
    static boost::regex const renderer_word("RENDERER(?!\\*(?:FRONT|BACK|MAIN|MIDDLE)_LAYER)(?!\\*UPDATE)",
                                            boost::regex::perl);
    static boost::regex const set_object(
        "SET_OBJECT (?<scene_name>SCENE\\*(?:.(?<!\\|\\|\\|\\|\\|))*)(?:(?<!\\|)\\|\\|\\|\\|\\||$)",
        boost::regex::perl);

    std::string replacement = "RENDERER";
    if (layer == "BACK" || layer == "FRONT") {
        replacement = "RENDERER*" + layer + "_LAYER";
        text = boost::regex_replace(text, renderer_word, replacement, boost::format_perl);
    }
    boost::smatch found;
    if (!boost::regex_search(text, found, set_object)) return;
    std::string const scene = found["scene_name"].str();
    if (scene.empty()) return;
    // The scene reference is matched literally right after a separator:
    // scene names may hold any character a pattern would read as syntax.
    std::string const sep = COMMAND_SEPARATOR;
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (;;) {
        auto const at = text.find(scene, pos);
        if (at == std::string::npos) break;
        bool const after_separator = at >= sep.size() && text.compare(at - sep.size(), sep.size(), sep) == 0;
        if (!after_separator) {
            out.append(text, pos, at + 1 - pos);
            pos = at + 1;
            continue;
        }
        out.append(text, pos, at - pos);
        out += replacement;
        pos = at + scene.size();
    }
    out.append(text, pos, std::string::npos);
    text = std::move(out);
}

void set_command_string_variables(trevo::node const& command, schedule::item const& item) {
    item.set_variable("ZARN_SEND_AS_IS", "no");
    std::string text = tu::simple_flatten(command);
    if (remove_marker(text, "<ZARN_SEND_AS_IS/>")) command->set_attribute("ZARN_SEND_AS_IS", "yes");
    std::string discarded;
    for (char const* tag : {"CUSTOM", "external", "mos"}) extract_tag(text, tag, discarded);
    std::string layer = item.variable("plexo_layer");
    std::string named;
    if (extract_tag(text, "ZARN_LAYER", named) && layer.empty()) {
        item.set_variable("plexo_layer", named);
        layer = named;
    }
    if (!layer.empty()) retarget_command_string(text, layer);
    item.set_variable("quenby_command_string", text);
    if (command->get_attribute("ZARN_SEND_AS_IS") == "yes") item.set_variable("ZARN_SEND_AS_IS", "yes");
}

} // namespace tollary::plugin::prepare
