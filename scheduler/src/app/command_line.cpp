/*
 * Turns the argument vector into a command_line value and builds the help text. Parsing comes
 * first and throws command_line_error on a malformed command line; check_option_values then
 * replaces numbers out of range by defaults, which needs a logger. Parser and help share one
 * option declaration, so an option added there appears in both.
 */
#include "scheduler/command_line.hpp"

#include <boost/program_options.hpp>

#include <cmath>
#include <sstream>

#include "kerrow/os/fileutil.hpp"

namespace tollary {

namespace po = boost::program_options;

namespace {

struct parsed_values {
    po::options_description table{"Allowed options"};
    po::positional_options_description positional;
};

// Switches and values given a pointer are written into `into` when po::notify runs, so `into` must
// still exist then. The options without a pointer stay in the variables map, and
// parse_command_line copies them by hand.
void declare(parsed_values& p, command_line& into) {
    p.table.add_options()
        ("data-directory,a", po::value<std::string>(), "data storage directory")
        ("synchronous-logging,d", po::bool_switch(&into.synchronous_logging), "write logging output on main thread")
        ("deprecation", po::value<std::string>(&into.deprecation)->default_value("debugbreak"),
         "deprecation manager behavior: (assert, debugbreak, log, null) - debugbreak is default")
        ("help,h", "produce help message")
        ("http-client-timeout", po::value<int>(&into.http_client_timeout)->default_value(100),
         "Number of seconds to wait before the http request times out.")
        ("force-multiple,i", po::bool_switch(&into.force_multiple), "force execution of multiple QOR instances")
        ("log-level,l", po::value<int>()->default_value(50), "initial log-level")
        ("no-persist,n", po::bool_switch(&into.no_persist), "don't persist")
        ("pre-schedule,p", po::value<float>()->default_value(5), "the number of seconds to plan ahead")
        ("quiet,q", po::bool_switch(&into.quiet), "don't write log to console")
        ("rounds_without_sleep,r", po::value<int>(&into.rounds_without_sleep)->default_value(1000),
         "Number of rounds without sleep before IO is prioritized.")
        ("service", po::bool_switch(&into.service), "start service control dispatcher")
        ("xml", po::value<std::string>(), "XML file to read into TREVO");
    // One bare argument is taken as --xml. A second one, as in `a.xml b.xml`, makes the parser
    // throw.
    p.positional.add("xml", 1);
}

} // namespace

command_line parse_command_line(int argc, char const* const* argv) {
    command_line result;
    parsed_values p;
    declare(p, result);
    po::variables_map options;
    try {
        po::store(po::command_line_parser(argc, argv).options(p.table).positional(p.positional).run(), options);
        // The bound fields of `result` get their values and defaults here, not in po::store.
        po::notify(options);
    } catch (po::error const& e) {
        throw command_line_error(e.what());
    }
    result.help = options.count("help") > 0;
    // This option has no default, so as<>() may be called only once count() has shown it is
    // present. log-level and pre-schedule have defaults and need no such test.
    if (options.count("data-directory")) result.data_directory = options["data-directory"].as<std::string>();
    result.log_level = options["log-level"].as<int>();
    result.pre_schedule = options["pre-schedule"].as<float>();
    if (options.count("xml")) result.xml = options["xml"].as<std::string>();
    return result;
}

void check_option_values(command_line& o, kerrow::logger_base& logger) {
    if (o.rounds_without_sleep < 1) {
        if (logger.should_log(20))
            logger.stream(20) << "Invalid number of rounds before sleep, "
                              << "defaulting to 1000."
                              << "\n";
        o.rounds_without_sleep = 1000;
    }
    // The cast checks both ends at once: -1 becomes 4294967295 and fails like 101, while 0 and 100
    // pass.
    if (static_cast<unsigned>(o.log_level) > 100) {
        if (logger.should_log(20)) logger.stream(20) << "Bad log-level " << o.log_level << ".  Defaulting to 50.\n";
        o.log_level = 50;
    }
    // NaN passes a "below 0" test; it and the infinities would reach the
    // engine's time arithmetic, so they count as bad as well.
    if (!(o.pre_schedule >= 0) || !std::isfinite(o.pre_schedule)) {
        if (logger.should_log(20)) logger.stream(20) << "Bad pre-schedule " << o.pre_schedule << ". Defaulting to 5.\n";
        o.pre_schedule = 5;
    }
}

// `scratch` merely gives the declaration fields to point at. Nothing is parsed, so printing uses
// just the descriptions and default texts.
std::string option_table() {
    command_line scratch;
    parsed_values p;
    declare(p, scratch);
    std::ostringstream out;
    out << p.table;
    return out.str();
}

// An unavailable info.ini, a missing ProductVersion and an empty one all lead to build_version.
std::string product_version(std::string_view build_version) {
    try {
        auto settings = kerrow::fileutil::read_settings_from_ini_file("info.ini", "=");
        auto it = settings.find("ProductVersion");
        if (it != settings.end() && !it->second.empty()) return it->second;
    } catch (kerrow::fileutil::settings_unavailable_error const&) {
    }
    return std::string(build_version);
}

std::string help_text(std::string_view program, std::optional<std::string> const& version) {
    std::ostringstream out;
    out << "Usage: " << program << " [OPTION] [XML]\nLoad XML file into TREVO and run Tollary scheduler.\nTollary";
    if (version) out << " " << *version;
    out << "\n" << option_table() << "\n";
    return out.str();
}

} // namespace tollary
