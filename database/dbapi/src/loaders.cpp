/*
 * Turns a "NAME.dll" name into a factory call in a library opened at run time. The load_ functions
 * share one path: lib_file builds the file path, load_database_library opens it and returns the
 * export's address, and the caller casts that address and calls it with its arguments. A null
 * address passes through the cast and becomes a null result, so a library that cannot be loaded
 * needs no exception handling by callers.
 */
#include "dbapi/loaders.hpp"

#include <cctype>
#include <iostream>
#include <mutex>
#include <optional>

#include "kerrow/os/dynamic_library.hpp"
#include "kerrow/os/fileutil.hpp"

namespace tollary::plugin::zarn_oci {

namespace {

// Guards folder_override. library_folder returns a copy made under the lock, so no reference to
// the shared path gets out.
std::mutex folder_mutex;
std::filesystem::path folder_override;

} // namespace

std::filesystem::path library_folder() {
    std::lock_guard lock(folder_mutex);
    return folder_override.empty() ? kerrow::fileutil::exe_directory() : folder_override;
}

void set_library_folder(std::filesystem::path folder) {
    std::lock_guard lock(folder_mutex);
    folder_override = std::move(folder);
}

std::filesystem::path lib_file(std::string const& dll_name) {
    std::string stem = dll_name;
    // Only the copied tail is lower-cased, so the suffix matches in any case while the stem keeps
    // its own: "Abc.DLL" gives "libAbc.so". A name of four characters or fewer is left whole, so
    // ".dll" alone gives "lib.dll.so".
    if (stem.size() > 4) {
        std::string tail = stem.substr(stem.size() - 4);
        for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (tail == ".dll") stem.resize(stem.size() - 4);
    }
    return library_folder() / ("lib" + stem + ".so");
}

void* load_database_library(std::string const& path, std::string const& export_name) {
    // Optional, so that the library can be opened inside the try block and still be used after it.
    std::optional<kerrow::osutil::dynamic_library> library;
    try {
        // Opened with RTLD_NODELETE: the code stays mapped after the handle
        // goes, and opening it again finds the loaded copy.
        library.emplace(path);
    } catch (std::runtime_error const& e) {
        std::cerr << e.what() << "\n" << "Unable to load dynamic library : " << path << std::endl;
        return nullptr;
    }
    void* const address = library->symbol(export_name);
    if (!address)
        std::cerr << "Error: db_handler failed during initialization.Couldn't obtain address to exported DLL "
                     "function '"
                  << export_name << "'.\n"
                  << std::flush;
    // The address outlives `library`, which is destroyed on return; it stays callable because the
    // code remains mapped.
    return address;
}

storeback::dbconfig_reader* load_storeconf_loader(std::map<std::string, std::string>& settings,
                                                  std::shared_ptr<kerrow::logger_base> logger) {
    // The cast checks nothing: the function type must match the export's real signature, or the
    // call is undefined.
    auto create = reinterpret_cast<storeback::create_dbconfig_reader_function>(
        load_database_library(lib_file("storeconf_loader.dll").string(), "create_dbconfig_reader"));
    return create ? create(settings, std::move(logger)) : nullptr;
}

storeback::storeback* load_storeback_for_settings(std::shared_ptr<kerrow::logger_base> logger,
                                                  std::map<std::string, std::string> const& settings) {
    auto const it = settings.find("stub_implementation");
    // An absent key reads as empty and so picks "storeback.dll". The comparison is exact, so "YES"
    // picks it too.
    std::string const choice = it == settings.end() ? std::string() : it->second;
    char const* const file = choice == "yes"      ? "testable_storeback.dll"
                             : choice == "socket" ? "simple_socket_storeback.dll"
                                                  : "storeback.dll";
    return storeback::load_storeback(std::move(logger), file);
}

storeback::queuecourier::queuecourier* load_queuecourier(
    std::weak_ptr<kerrow::task_serializer> serializer, std::map<std::string, std::string> settings,
    std::shared_ptr<storeback::queuecourier::dbmessage_consumer> consumer, bool use_stub, trevo::node handler) {
    if (use_stub) {
        auto create = reinterpret_cast<create_queuecourier_doc_function>(
            load_database_library(lib_file("queuecourier_stub.dll").string(), "create_queuecourier_doc"));
        return create ? create(std::move(serializer), std::move(settings), std::move(consumer), std::move(handler))
                      : nullptr;
    }
    // This factory takes neither the serializer nor the handler; they matter to the stub variant
    // alone.
    auto create = reinterpret_cast<storeback::queuecourier::create_queuecourier_function>(
        load_database_library(lib_file("queuecourier.dll").string(), "create_queuecourier"));
    return create ? create(std::move(settings), std::move(consumer)) : nullptr;
}

} // namespace tollary::plugin::zarn_oci

namespace tollary::storeback {

storeback* load_storeback(std::shared_ptr<kerrow::logger_base> logger, std::string const& file_name) {
    auto create = reinterpret_cast<create_storeback_function>(
        plugin::zarn_oci::load_database_library(plugin::zarn_oci::lib_file(file_name).string(), "create_storeback"));
    return create ? create(std::move(logger)) : nullptr;
}

} // namespace tollary::storeback
