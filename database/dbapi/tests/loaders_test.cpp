// Opening the database libraries by file name: the real ones from bin/,
// missing files and exports in a folder of the test's own.

#include <gtest/gtest.h>

#include <filesystem>

#include "dbapi/loaders.hpp"
#include "kerrow/testing/captured_stream.hpp"
#include "kerrow/os/fileutil.hpp"
#include "kerrow/testing/temp_dir.hpp"

namespace {

using namespace tollary::plugin::zarn_oci;
namespace fs = std::filesystem;

class loaders : public testing::Test {
protected:
    void SetUp() override { set_library_folder(TOLLARY_BIN_DIR); }
    void TearDown() override { set_library_folder({}); }
    kerrow::testing::scoped_capture err{std::cerr};
};

TEST_F(loaders, dll_names_are_shared_libraries_in_the_library_folder) {
    EXPECT_EQ(lib_file("storeback.dll"), fs::path(TOLLARY_BIN_DIR) / "libstoreback.so");
    EXPECT_EQ(lib_file("queuecourier.DLL"), fs::path(TOLLARY_BIN_DIR) / "libqueuecourier.so");
    EXPECT_EQ(lib_file("storeconf_loader"), fs::path(TOLLARY_BIN_DIR) / "libstoreconf_loader.so");
    set_library_folder({});
    EXPECT_EQ(library_folder(), kerrow::fileutil::exe_directory());
}

TEST_F(loaders, a_missing_library_or_export_gives_null_and_two_lines) {
    std::string const missing = (fs::path(TOLLARY_BIN_DIR) / "libnone_such.so").string();
    EXPECT_EQ(load_database_library(missing, "create_storeback"), nullptr);
    EXPECT_NE(err.text().find("Couldn't open dynamic library"), std::string::npos) << err.text();
    EXPECT_NE(err.text().find("Unable to load dynamic library : " + missing + "\n"), std::string::npos);
    err.clear();
    std::string const lib = lib_file("storeback.dll").string();
    EXPECT_EQ(load_database_library(lib, "no_such_export"), nullptr);
    EXPECT_EQ(err.text(), "Error: db_handler failed during initialization.Couldn't obtain address to exported DLL "
                          "function 'no_such_export'.\n");
    err.clear();
    // It stays loaded; the next look finds it.
    EXPECT_NE(load_database_library(lib, "create_storeback"), nullptr);
    EXPECT_EQ(err.text(), "");
}

TEST_F(loaders, the_session_library_the_settings_pick) {
    auto logger = std::make_shared<kerrow::line_logger>("", 0);
    for (char const* other : {"YES", "Socket", "no", ""}) {
        std::unique_ptr<tollary::storeback::storeback> f(
            load_storeback_for_settings(logger, {{"stub_implementation", other}}));
        EXPECT_NE(f, nullptr) << other;
    }
    std::unique_ptr<tollary::storeback::storeback> plain(load_storeback_for_settings(logger, {}));
    EXPECT_NE(plain, nullptr);
    err.clear();
    EXPECT_EQ(load_storeback_for_settings(logger, {{"stub_implementation", "yes"}}), nullptr);
    EXPECT_NE(err.text().find("libtestable_storeback.so"), std::string::npos) << err.text();
    err.clear();
    EXPECT_EQ(load_storeback_for_settings(logger, {{"stub_implementation", "socket"}}), nullptr);
    EXPECT_NE(err.text().find("libsimple_socket_storeback.so"), std::string::npos) << err.text();
}

TEST_F(loaders, a_folder_without_the_libraries) {
    kerrow::testing::temp_dir dir;
    set_library_folder(dir.path());
    auto logger = std::make_shared<kerrow::line_logger>("", 0);
    std::map<std::string, std::string> settings;
    EXPECT_EQ(tollary::storeback::load_storeback(logger, "storeback.dll"), nullptr);
    EXPECT_EQ(load_storeconf_loader(settings, logger), nullptr);
    EXPECT_EQ(load_queuecourier({}, settings, nullptr, false, {}), nullptr);
    EXPECT_EQ(load_queuecourier({}, settings, nullptr, true, {}), nullptr);
    std::string const text = err.text();
    for (char const* file : {"libstoreback.so", "libstoreconf_loader.so", "libqueuecourier.so", "libqueuecourier_stub.so"})
        EXPECT_NE(text.find(std::string("Unable to load dynamic library : ") + (dir.path() / file).string()),
                  std::string::npos)
            << file << "\n" << text;
}

} // namespace
