/*
 * Prints a start-up banner with the header text, version, start time, host and process id, to the
 * given stream or to std::cout when that is null.
 */
#include "kerrow/os/application_header.hpp"

#include <unistd.h>

#include <iostream>
#include <sstream>

#include "kerrow/os/fileutil.hpp"
#include "kerrow/time/time.hpp"

namespace kerrow {

void print_application_header(std::string_view header, std::filesystem::path const& info_file,
                              std::string_view fallback_version, std::ostream* out) {
    std::string version(fallback_version);
    try {
        auto settings = fileutil::read_settings_from_ini_file(info_file, "=");
        // The fallback stays in place when the file cannot be read, the key is missing or its
        // value is empty; if that is empty too, the version line is left out.
        if (auto it = settings.find("ProductVersion"); it != settings.end() && !it->second.empty())
            version = it->second;
    } catch (fileutil::settings_unavailable_error const&) {
    }
    std::string const rule(64, '=');
    std::ostringstream text;
    text << rule << "\n" << header << "\n";
    if (!version.empty()) text << " Version " << version << "\n";
    std::string started = asctime(localtime(time::now()));
    if (!started.empty() && started.back() == '\n') started.pop_back();
    text << " Started " << started << " on " << hostname() << ", process " << ::getpid() << "\n" << rule << "\n";
    std::ostream& o = out ? *out : std::cout;
    // The text is assembled first and inserted once, so the banner goes out as one piece.
    o << text.str();
    o.flush();
}

} // namespace kerrow
