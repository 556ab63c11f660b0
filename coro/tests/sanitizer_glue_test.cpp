// The coroutine switch glue of the ThreadSanitizer build must not order
// threads that merely switch coroutines: a race between two such threads
// is still reported.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

namespace {

#if defined(__SANITIZE_THREAD__)
std::string output_of(std::string const& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return {};
    std::string out;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) out.append(buffer.data(), n);
    return out;
}
#endif

TEST(sanitizer_glue, a_race_between_threads_that_switch_coroutines_is_reported) {
#if defined(__SANITIZE_THREAD__)
    std::string const probe = std::string(TOLLARY_BIN_DIR) + "/../tests/coro_race_probe";
    for (char const* mode : {"plain", "switch"}) {
        SCOPED_TRACE(mode);
        std::string const out = output_of("TSAN_OPTIONS=exitcode=0 '" + probe + "' " + mode + " 2>&1");
        // The race on the probe's own variable, not just any report: one
        // elsewhere (the runtime, the coroutine library) cannot stand in.
        std::size_t const report = out.find("WARNING: ThreadSanitizer: data race");
        ASSERT_NE(report, std::string::npos) << out;
        EXPECT_NE(out.find("Location is global '(anonymous namespace)::shared_value' ", report), std::string::npos)
            << out;
    }
#else
    GTEST_SKIP() << "a ThreadSanitizer build's glue";
#endif
}

} // namespace
