// Feeds arbitrary bytes, one line per LF, as the lines an MVCP server
// sends the host: port, clip and unit lines and monitor events. Every line
// is split into fields, read as a clip line (transfer state, duration, the
// entry name of its clip) and as a unit status line (the unit's state, the
// clip state, end and location from an in and an out point). Nothing may
// crash; an entry name is never a path step.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "mvcp/logical_unit.hpp"
#include "mvcp/reply_fields.hpp"
#include "mvcp_host/clip_list.hpp"
#include "mvcp_host/mvcp_host_play.hpp"

namespace {

namespace mvcp = tollary::plugin::mvcp;

class null_target : public kerrow::log_message_stream_base {
public:
    void write_message(kerrow::log_message const&) override {}
};

kerrow::logger_ptr quiet_logger() {
    static auto const logger = [] {
        auto l = std::make_shared<kerrow::line_logger>("fuzz", 100);
        l->set_log_target(std::make_shared<null_target>());
        return l;
    }();
    return logger;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size == 0) return 0;
    auto const logger = quiet_logger();
    // The first byte picks the frame rate of the item the unit plays.
    double const rates[] = {25, 29.97, 30, 50, 59.94, 23.976, 0, -1};
    mvcp::mvcp_item_info info;
    info.rate = rates[data[0] % 8];
    info.clip_name = "clip";
    info.description = "the clip";
    info.in_point = tollary::timecode::location(90000u * (data[0] >> 3), info.rate);
    info.out_point = tollary::timecode::location(90000u * (data[0] >> 3) + 250u, info.rate);
    std::string const text(reinterpret_cast<char const*>(data + 1), size - 1);
    auto const unit = std::make_shared<mvcp::mvcp_logical_unit>(nullptr, "U", true, logger);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string const line = text.substr(start, end - start);
        start = end + 1;

        auto fields = mvcp::split_reply_line(line);
        // A clip line, as CLS lines and CADD/CCHG events are read.
        auto clip = fields;
        mvcp::pad_clip_fields(clip);
        if (clip.size() < mvcp::clip_field_count) std::abort();
        auto const state = mvcp::transfer_state_of(clip[2], clip[3]);
        if (state.status != "on-server" && state.status != "transferring") std::abort();
        mvcp::calculate_duration(clip, logger);
        std::string const name = mvcp::encode_clip_name(clip[0]);
        if (name == "." || name == ".." || name.find('/') != std::string::npos) std::abort();
        // A unit status line (UCHG), as the play sub-actor reads it.
        unit->update_state(fields);
        mvcp::clip_status_from_unit_status(fields.size() > 4 ? fields[4] : "", fields.size() > 3 ? fields[3] : "");
        mvcp::read_unit_status(fields, &info);
        mvcp::read_unit_status(fields, nullptr);
        if (end == text.size()) break;
    }
    return 0;
}
