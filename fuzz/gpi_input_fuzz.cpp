// Box bytes through the SRC-8 frame reader and the SRC-8 III status
// reading, parsing and comparison, over an in-memory stream buffer; the
// same bytes as GPO commands on a driver that records them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "gpi/bad_data.hpp"
#include "gpi/gpo_command.hpp"
#include "gpi/src_8.hpp"
#include "gpi/src_8_III.hpp"

using namespace tollary::plugin;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string const bytes(reinterpret_cast<char const*>(data), size);
    std::atomic<bool> const stop{false};
    {
        std::stringbuf in(bytes);
        for (int i = 0; i < 64 && in.sgetc() != std::stringbuf::traits_type::eof(); ++i) {
            std::string const mask = read_src_8_frame(in, stop, nullptr);
            (void)src_8_output_command(reverse_8_bits(src_8_mask_value(mask) & 0xffu));
        }
    }
    {
        std::stringbuf in(bytes);
        std::string previous;
        for (int i = 0; i < 64 && in.sgetc() != std::stringbuf::traits_type::eof(); ++i) {
            try {
                std::string const status = read_src_8_III_status(in, stop, nullptr);
                (void)parse_src_8_III_status(status);
                if (!previous.empty()) (void)src_8_III_changes(previous, status, nullptr);
                previous = status;
            } catch (bad_data const&) {
            }
        }
    }
    (void)gpo_command_steps(bytes);
    return 0;
}
