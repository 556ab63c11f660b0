#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace kerrow::osutil {

// A shared library that could not be opened. The text is "Couldn't open
// dynamic library: " and the loader's own message (dlerror).
class dynamic_library_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A loaded shared library (dlopen with RTLD_NOW | RTLD_LOCAL |
// RTLD_NODELETE). Every symbol is resolved at load, the library's symbols
// stay out of the global scope, and the code stays mapped for the life of
// the process even after the handle is closed, so function pointers taken
// from it never dangle. Move-only.
class dynamic_library {
public:
    // dynamic_library_error when the loader refuses the file.
    explicit dynamic_library(std::filesystem::path const& file);
    ~dynamic_library();
    dynamic_library(dynamic_library&& other) noexcept;
    dynamic_library& operator=(dynamic_library&& other) noexcept;
    dynamic_library(dynamic_library const&) = delete;
    dynamic_library& operator=(dynamic_library const&) = delete;

    // The address of an exported symbol, or null when there is none.
    void* symbol(std::string const& name) const noexcept;
    std::filesystem::path const& file() const noexcept { return file_; }

private:
    std::filesystem::path file_;
    void* handle_ = nullptr;
};

} // namespace kerrow::osutil
