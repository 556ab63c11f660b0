#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kerrow {

namespace fileutil {

// A file that cannot be read or written.
class IO_Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The folder of the running executable (from /proc/self/exe).
std::filesystem::path exe_directory();
// The whole file as bytes; IO_Error with the reason when it cannot be read.
std::string read_entire_file(std::filesystem::path const& file);

// A settings file that does not exist or cannot be read.
class settings_unavailable_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The "key<separator>value" lines of an ini-style file. Blanks around keys
// and values are dropped; empty lines, "[section]" lines, lines starting with
// ';' or '#' and lines without the separator are skipped; a later key
// replaces an earlier one. settings_unavailable_error when it cannot be read.
std::map<std::string, std::string> read_settings_from_ini_file(std::filesystem::path const& file,
                                                               std::string_view separator);

// The per-user data folder of a product: $XDG_DATA_HOME (when absolute), else
// ~/.local/share, joined with the maker and the product name. With `create`
// the folder is made (mode 0775 less the umask) when missing.
std::filesystem::path get_application_data_folder(std::string_view maker, std::string_view product, bool create);

// Makes every missing folder above `file` (mode 0775 less the umask, so a
// zero umask never gives a folder that anyone may write to); nothing for a
// name without a folder part. std::filesystem::filesystem_error with the
// reason when a folder cannot be made or a part of the way is no folder.
void create_directories_for_file(std::filesystem::path const& file);

// How write_text_file ended; `error` is the errno value of the failing step.
struct write_result {
    enum class outcome { written, not_opened, not_written };
    outcome what = outcome::written;
    int error = 0;
    explicit operator bool() const noexcept { return what == outcome::written; }
};

// Writes `text` to the file: replacing what it held, or appended at its
// end, the file created when missing (mode 0664 less the umask). Fails
// rather than waits where opening would block (a FIFO without a reader).
// Every byte written and the file closed without an error count as
// written; a full disk or a failing close is not_written.
write_result write_text_file(std::filesystem::path const& file, std::string_view text, bool append);

} // namespace fileutil

// The product folder: $TOLLARY_HOME when set, else the executable's folder.
std::filesystem::path find_tollary_directory();

std::string username();
// The machine's host name ("localhost" when the system gives none), or the
// name set by set_hostname_override.
std::string hostname();
// Test hook: hostname() answers `name` from now on; the empty text gives
// the system's name back. Safe to call from any thread.
void set_hostname_override(std::string name);
std::string osname();
// Sets the process environment variable `name` to `value` (setenv); false
// when the system refuses (an empty name, one holding "=", no memory). A
// variable that already holds the value is left alone, so callers that
// set it again and again do not grow the environment.
bool putenv(std::string const& name, std::string const& value);
// "Console", "Service" or what the program declared with set_process_type.
std::string process_type();
void set_process_type(std::string type);

unsigned number_of_processors();
std::uint64_t total_physical_memory();
std::uint64_t available_physical_memory();

} // namespace kerrow
