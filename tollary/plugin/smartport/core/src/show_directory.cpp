/*
 * Maps a show name to its show entry and on to that show's element folder. The name becomes one
 * path step, the text of its .show entry under /directory/shows gives the show's path, and the
 * show's element_path gives the folder. A refused name or a null show yields an empty string.
 */
#include "smartport_core/show_directory.hpp"

#include "trevo/entry_names.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::smartport {

namespace tu = trevo::treeutil;

std::string directory_step(std::string name) {
    trevo::repair_slashes(name);
    // Slashes are replaced first, so a/b names one entry; a bare . or .. contains none and needs
    // its own refusal.
    if (name == "." || name == "..") return std::string();
    return name;
}

std::string show_path_of_name(trevo::node const& settings, std::string const& name) {
    std::string const step = directory_step(name);
    if (step.empty()) return std::string();
    return tu::simple_flatten(tu::get_entry(settings, "/directory/shows/" + step + ".show"));
}

std::string element_path_of_show(trevo::node const& show) {
    if (!show) return std::string();
    return tu::simple_flatten(tu::get_entry(show, tu::path(show) + "/element_path"));
}

std::string element_folder_of_name(trevo::node const& settings, std::string const& name) {
    std::string const show = show_path_of_name(settings, name);
    // An empty path would name the settings themselves.
    if (show.empty()) return std::string();
    return element_path_of_show(tu::get_entry(settings, show));
}

} // namespace tollary::plugin::smartport
