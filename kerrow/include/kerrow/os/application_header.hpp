#pragma once

#include <filesystem>
#include <iosfwd>
#include <string_view>

namespace kerrow {

// Writes the program's start banner to `out` (std::cout by default): the
// header text, the "ProductVersion" of `info_file` (else `fallback_version`,
// when not empty), and when and where the process started.
void print_application_header(std::string_view header, std::filesystem::path const& info_file,
                              std::string_view fallback_version = {}, std::ostream* out = nullptr);

} // namespace kerrow
