#pragma once

// Finding and entering the database libraries, which nothing links: each
// is opened by file name at run time and entered through one C export.
// The names the settings and the callers use are "NAME.dll"; the file is
// lib<NAME>.so in the library folder, the executable's folder unless a test
// moved it (set_library_folder). A library stays loaded for the life of
// the process. A missing file or export gives null after two lines on the
// standard error stream; nothing here throws for them, but an exception
// raised by a factory itself passes to the caller.

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "dbapi/db_session_interface.hpp"
#include "dbapi/dbconfig_reader.hpp"
#include "dbapi/queuecourier.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::zarn_oci {

// lib<NAME>.so in the library folder for "NAME.dll" (the ".dll" may be
// left out).
std::filesystem::path lib_file(std::string const& dll_name);
// The executable's folder, or the one a test set.
std::filesystem::path library_folder();
// Test hook: the folder of lib_file from now on; empty: the executable's.
void set_library_folder(std::filesystem::path folder);

// Opens the library and resolves the export. Unloadable: the loader's text
// and "Unable to load dynamic library : <path>" on the standard error
// stream, null. Without the export: "Error: db_handler failed during
// initialization.Couldn't obtain address to exported DLL function
// '<export>'.", null; the library stays loaded.
void* load_database_library(std::string const& path, std::string const& export_name);

// "storeconf_loader.dll": a new reader over the settings (the caller owns
// it), or null.
storeback::dbconfig_reader* load_storeconf_loader(std::map<std::string, std::string>& settings,
                                                  std::shared_ptr<kerrow::logger_base> logger);

// The session library the settings pick: stub_implementation "yes" the test
// variant "testable_storeback.dll", "socket" the socket variant
// "simple_socket_storeback.dll" (neither is built here, so both give null),
// anything else "storeback.dll". The key is not added to the map.
storeback::storeback* load_storeback_for_settings(std::shared_ptr<kerrow::logger_base> logger,
                                                  std::map<std::string, std::string> const& settings);

// The queue client: "queuecourier.dll" and create_queuecourier, or with
// use_stub the stub variant "queuecourier_stub.dll" and
// create_queuecourier_doc (not built here: null). Null when the library or
// export is missing; a factory's mqerror passes.
storeback::queuecourier::queuecourier* load_queuecourier(std::weak_ptr<kerrow::task_serializer> serializer,
                                                         std::map<std::string, std::string> settings,
                                                         std::shared_ptr<storeback::queuecourier::dbmessage_consumer> consumer,
                                                         bool use_stub, trevo::node handler);

// The stub variant's export.
using create_queuecourier_doc_function = storeback::queuecourier::queuecourier* (*)(
    std::weak_ptr<kerrow::task_serializer> serializer, std::map<std::string, std::string> settings,
    std::shared_ptr<storeback::queuecourier::dbmessage_consumer> consumer, trevo::node handler);

} // namespace tollary::plugin::zarn_oci

namespace tollary::storeback {

// lib_file(file_name) and create_storeback, called with the logger: the
// factory (the caller owns it) or null.
storeback* load_storeback(std::shared_ptr<kerrow::logger_base> logger, std::string const& file_name);

} // namespace tollary::storeback
