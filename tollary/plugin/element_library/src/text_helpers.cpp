/*
 * Joins resource paths to a base folder and forwards JSON escaping to the core library.
 */
#include "element_library/text_helpers.hpp"

#include "kerrow/core/json_text.hpp"

namespace tollary::plugin {

namespace {

bool starts_with(std::string const& s, std::string_view prefix) { return s.starts_with(prefix); }

} // namespace

std::string join_resource_path(std::string const& path, std::string base) {
    if (base.empty() || base == "/") return path;
    // The slash goes on before the prefix test below, so with base "pics" the path "pics2/a.png"
    // is not mistaken for one already under it and becomes "pics/pics2/a.png".
    if (!starts_with(base, "IMAGE*") && !base.ends_with('\\') && !base.ends_with('/')) base += '/';
    if (starts_with(path, base) || starts_with(path, "IMAGE*") || path.find(':') != std::string::npos ||
        starts_with(path, "\\\\"))
        return path;
    return base + path;
}

namespace webhall {

std::string escape_json_text(std::string text) { return kerrow::escape_json_text(text); }

} // namespace webhall

} // namespace tollary::plugin
