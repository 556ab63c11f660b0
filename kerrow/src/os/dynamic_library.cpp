#include "kerrow/os/dynamic_library.hpp"

#include <dlfcn.h>

#include <mutex>
#include <utility>

namespace kerrow::osutil {

namespace {

// dlerror's text is per thread but the loader's error state is easy to
// clobber; one lock keeps open and message together.
std::mutex loader_mutex;

} // namespace

dynamic_library::dynamic_library(std::filesystem::path const& file) : file_(file) {
    std::lock_guard lock(loader_mutex);
    dlerror();
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle_) {
        char const* why = dlerror();
        throw dynamic_library_error(std::string("Couldn't open dynamic library: ") +
                                    (why ? why : "unknown loader error"));
    }
}

dynamic_library::~dynamic_library() {
    if (handle_) dlclose(handle_);
}

dynamic_library::dynamic_library(dynamic_library&& other) noexcept
    : file_(std::move(other.file_)), handle_(std::exchange(other.handle_, nullptr)) {}

dynamic_library& dynamic_library::operator=(dynamic_library&& other) noexcept {
    if (this != &other) {
        if (handle_) dlclose(handle_);
        file_ = std::move(other.file_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

void* dynamic_library::symbol(std::string const& name) const noexcept {
    if (!handle_) return nullptr;
    std::lock_guard lock(loader_mutex);
    dlerror();
    return dlsym(handle_, name.c_str());
}

} // namespace kerrow::osutil
