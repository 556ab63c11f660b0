/*
 * Opens real libraries through the system loader, looks up symbols and checks how failures are
 * reported. A missing symbol is answered with null, whereas a file that cannot be loaded throws an
 * error whose text names it.
 */
#include "kerrow/os/dynamic_library.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(dynamic_library, finds_exported_symbols_and_answers_null_for_others) {
    // The C library is always there to be opened again.
    kerrow::osutil::dynamic_library libc("libc.so.6");
    EXPECT_NE(libc.symbol("strlen"), nullptr);
    EXPECT_EQ(libc.symbol("no_such_symbol_anywhere"), nullptr);
    EXPECT_EQ(libc.file(), "libc.so.6");

    kerrow::osutil::dynamic_library moved(std::move(libc));
    EXPECT_NE(moved.symbol("strlen"), nullptr);
    // Moving hands the library over, and the emptied object must still answer lookups with null.
    EXPECT_EQ(libc.symbol("strlen"), nullptr); // NOLINT(bugprone-use-after-move)
}

TEST(dynamic_library, a_file_that_is_no_library_gives_the_loader_text) {
    // The process id keeps test runs going on at the same time from sharing a file.
    fs::path const file = fs::temp_directory_path() / ("not-a-library-" + std::to_string(::getpid()) + ".so");
    // The temporary stream closes at the end of this statement, so the text is written before the
    // load is tried.
    std::ofstream(file) << "plain text\n";
    try {
        kerrow::osutil::dynamic_library lib(file);
        ADD_FAILURE() << "loaded " << file;
    } catch (kerrow::osutil::dynamic_library_error const& e) {
        std::string const text = e.what();
        EXPECT_EQ(text.rfind("Couldn't open dynamic library: ", 0), 0u) << text;
        EXPECT_NE(text.find(file.string()), std::string::npos) << text;
    }
    fs::remove(file);
    EXPECT_THROW(kerrow::osutil::dynamic_library("/no/such/dir/lib.so"), kerrow::osutil::dynamic_library_error);
}

} // namespace
