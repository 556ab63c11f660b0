// Persists version after version of a document until it is killed:
//   trevo_persist_crash_child FILE FIRST_VERSION
// Prints "started" on its standard output before the first version, and
// "version <microseconds it took>" after each.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <string>

#include "kerrow/log/logger.hpp"
#include "persist_versions.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/xml/persist.hpp"

int main(int argc, char** argv) {
    using namespace tollary::trevo;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE FIRST_VERSION\n", argv[0]);
        return 2;
    }
    std::string const file = argv[1];
    std::uint64_t version = std::strtoull(argv[2], nullptr, 10);
    auto logger = std::make_shared<kerrow::line_logger>("child", 0); // quiet

    scoped_document scope;
    document doc = scope.document();
    std::printf("started\n");
    std::fflush(stdout);
    for (;; ++version) {
        auto const started = std::chrono::steady_clock::now();
        subtree_location location{"/", nullptr};
        {
            document_lock lock(doc);
            node root = persist_versions::make_version(doc, version);
            location.snapshot = root->create_snapshot();
        }
        persist_ostream out(file, logger);
        out.set_validator([](std::istream& in, std::shared_ptr<kerrow::logger_base>) {
            if (in.peek() == std::char_traits<char>::eof()) throw std::runtime_error("empty file");
        });
        persist_to_xml(location, out);
        auto const took =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
        std::printf("version %lld\n", static_cast<long long>(took.count()));
        std::fflush(stdout);
    }
}
