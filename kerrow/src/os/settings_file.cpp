#include "kerrow/os/fileutil.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace kerrow::fileutil {

namespace {

std::string_view trim(std::string_view s) {
    constexpr char const* blanks = " \t\r\n";
    auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    auto last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

std::filesystem::path home_directory() {
    if (char const* home = std::getenv("HOME"); home && *home) return home;
    if (passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    return std::filesystem::current_path();
}

} // namespace

std::map<std::string, std::string> read_settings_from_ini_file(std::filesystem::path const& file,
                                                               std::string_view separator) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw settings_unavailable_error("Can't read settings file " + file.string() + ": " + std::strerror(errno));
    std::map<std::string, std::string> settings;
    if (separator.empty()) return settings;
    std::string line;
    while (std::getline(in, line)) {
        std::string_view text = trim(line);
        if (text.empty() || text.front() == ';' || text.front() == '#' || text.front() == '[') continue;
        auto at = text.find(separator);
        if (at == std::string_view::npos) continue;
        std::string_view key = trim(text.substr(0, at));
        if (key.empty()) continue;
        settings[std::string(key)] = std::string(trim(text.substr(at + separator.size())));
    }
    if (in.bad()) throw settings_unavailable_error("Can't read settings file " + file.string());
    return settings;
}

std::filesystem::path get_application_data_folder(std::string_view maker, std::string_view product, bool create) {
    std::filesystem::path base;
    if (char const* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        base = xdg;
    else
        base = home_directory() / ".local" / "share";
    std::filesystem::path folder = base / std::string(maker) / std::string(product);
    if (create) {
        std::filesystem::path partial;
        for (auto const& part : folder) {
            partial /= part;
            ::mkdir(partial.c_str(), 0775);
        }
    }
    return folder;
}

} // namespace kerrow::fileutil
