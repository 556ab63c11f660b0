// Feeds bytes to the TC_INFO reader and the version parser of the
// render-engine link. Checks that an accepted TC_INFO text is braced, that
// the table has at most two keys per source and every value is an index
// key of its own, and that a version list alternates separator marks (0 or
// -1) with non-negative numbers.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "plexo_engine/queries.hpp"

namespace pu = tollary::plugin::plexo_util;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    try {
        auto const sources = pu::read_tc_info(text);
        if (text.size() < 2 || text.front() != '{' || text.back() != '}')
            std::abort();
        auto const table = pu::make_tc_info_table(sources, nullptr);
        if (table->size() > 2 * sources.size())
            std::abort();
        for (auto const& [key, value] : *table)
            if (table->count(value) == 0 || table->at(value) != value)
                std::abort();
        for (auto const& s : sources)
            if (s.index < 0)
                std::abort();
    } catch (std::runtime_error const&) {
    }
    auto const version = pu::parse_version(text);
    if (version.size() % 2 != 0)
        std::abort();
    for (std::size_t i = 0; i < version.size(); i += 2)
        if ((version[i] != 0 && version[i] != -1) || version[i + 1] < 0)
            std::abort();
    bool const lower = pu::version_lower(version, pu::minimum_tc_version());
    bool const higher = pu::version_lower(pu::minimum_tc_version(), version);
    if (lower && higher)
        std::abort();
    return 0;
}
