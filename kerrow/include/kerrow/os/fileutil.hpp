#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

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

} // namespace fileutil

// The product folder: $TOLLARY_HOME when set, else the executable's folder.
std::filesystem::path find_tollary_directory();

std::string username();
std::string hostname();
std::string osname();
// "Console", "Service" or what the program declared with set_process_type.
std::string process_type();
void set_process_type(std::string type);

unsigned number_of_processors();
std::uint64_t total_physical_memory();
std::uint64_t available_physical_memory();

} // namespace kerrow
