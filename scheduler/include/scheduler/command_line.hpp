#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kerrow/log/logger.hpp"

namespace tollary {

// The scheduler's command line, as parsed.
struct command_line {
    bool help = false;
    std::optional<std::string> data_directory;
    bool synchronous_logging = false;
    std::string deprecation = "debugbreak";
    int http_client_timeout = 100; // seconds
    bool force_multiple = false;
    int log_level = 50;
    bool no_persist = false;
    float pre_schedule = 5;
    bool quiet = false;
    int rounds_without_sleep = 1000;
    bool service = false;
    std::string xml; // the document file; empty when not given
};

// An unknown option, a missing or malformed value, a second document file
// or a single-valued option given twice; the text is the parser's.
class command_line_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

command_line parse_command_line(int argc, char const* const* argv);

// Replaces bad values by their defaults, logging each at level 20:
// rounds_without_sleep below 1, log-level outside 0..100, and pre-schedule
// below 0 (or not a finite number).
void check_option_values(command_line& options, kerrow::logger_base& logger);

// The option table, as the help text shows it ("Allowed options:" ...).
std::string option_table();

// The "ProductVersion" of "info.ini" in the current directory, or
// `build_version` (the build's own) when the file cannot be read or names
// none.
std::string product_version(std::string_view build_version);

// The whole help text for the program named `program` (argv[0]); its third
// line is "Tollary", followed by a blank and `version` when there is one.
std::string help_text(std::string_view program, std::optional<std::string> const& version);

} // namespace tollary
