/*
 * Decides questions about path names from their text alone, without touching the file system. A
 * caller checks a relative name for climbing before joining it to a base, because the join itself
 * refuses nothing and returns an absolute name as it is.
 */
#include "file/file_paths.hpp"

#include <cstring>
#include <string_view>

namespace tollary::plugin::file_paths {

bool is_absolute(std::string const& name) { return !name.empty() && name.front() == '/'; }

std::string full_path(std::string const& base, std::string const& name) {
    if (is_absolute(name) || base.empty()) return name;
    if (base.back() == '/') return base + name;
    return base + "/" + name;
}

bool stays_below(std::string const& relative_name) {
    std::string_view rest(relative_name);
    // Folders entered so far. For "a/../../x" it runs 1, 0, -1, and the early return matters
    // because the last step would bring it back to 0.
    long depth = 0;
    while (!rest.empty()) {
        std::size_t const end = rest.find('/');
        std::string_view const step = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (step.empty() || step == ".") continue;
        if (step == "..") {
            if (--depth < 0) return false;
        } else {
            ++depth;
        }
    }
    return true;
}

namespace {

bool server_name_char(char c) {
    // strchr also finds the terminating null of its list, so a null byte is ruled out first.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           (c != '\0' && std::strchr("_!@#$%^()-'{}~", c) != nullptr);
}

} // namespace

// The stored pattern, matched by hand:
//   \\\\(\.|[A-Za-z\d_!@#$%^()\-'{}~][A-Za-z\d_!@#$%^()\-'{}\.~]*)\\pipe\\.*
// (whole name; "." of the tail matches anything but a line end).
bool is_named_pipe(std::string const& name) {
    std::string_view rest(name);
    if (rest.substr(0, 2) != "\\\\") return false;
    rest.remove_prefix(2);
    std::size_t const end = rest.find('\\');
    if (end == std::string_view::npos || end == 0) return false;
    std::string_view const server = rest.substr(0, end);
    if (server != ".") {
        if (!server_name_char(server.front())) return false;
        for (char c : server.substr(1))
            if (c != '.' && !server_name_char(c)) return false;
    }
    // Keeps the backslash that ended the server name, since the next comparison begins with it.
    rest.remove_prefix(end);
    if (rest.substr(0, 6) != "\\pipe\\") return false;
    rest.remove_prefix(6);
    return rest.find_first_of("\r\n") == std::string_view::npos;
}

} // namespace tollary::plugin::file_paths
