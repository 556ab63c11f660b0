// Feeds arbitrary bytes to the line framing decoder. Checks that where the
// reads cut the input never changes the result, and that every decoded
// message encodes and decodes back to the same fields.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kerrow/protocols/field_decoder.hpp"
#include "kerrow/protocols/message.hpp"
#include "kerrow/protocols/message_accumulator.hpp"

namespace {

using fields_t = std::vector<std::string>;

struct recorder : kerrow::message_consumer {
    std::vector<fields_t> messages;
    void message_received(fields_t const& fields) override { messages.push_back(fields); }
};

// Hands the fields after field 1 to a second accumulator when field 1 is
// "x", the way protocols hand a tail to another parser.
struct handing_accumulator : kerrow::message_accumulator {
    handing_accumulator(kerrow::message_consumer* c, std::size_t max) : message_accumulator(c, max), tail(c, max) {}
    std::shared_ptr<message_parser_interface> field_ended() override {
        message_accumulator::field_ended();
        if (fields.size() == 2 && fields[1] == "x") {
            fields.clear();
            return std::shared_ptr<message_parser_interface>(shared_from_tail());
        }
        return {};
    }
    std::shared_ptr<message_parser_interface> shared_from_tail() {
        return std::shared_ptr<message_parser_interface>(std::shared_ptr<void>(), &tail);
    }
    message_accumulator tail;
};

struct outcome {
    std::vector<fields_t> messages;
    std::vector<std::string> errors;
    // Where a line goes over two limits, the cut decides which one is met
    // first; that it is refused, and once, does not depend on the cut.
    bool operator==(outcome const& o) const { return messages == o.messages && errors.size() == o.errors.size(); }
};

outcome run(std::vector<std::string_view> pieces, kerrow::framing_limits limits, std::size_t max_message,
            bool handing) {
    recorder rec;
    kerrow::field_decoder d(limits);
    if (handing)
        d.install(std::make_shared<handing_accumulator>(&rec, max_message));
    else
        d.install(std::make_shared<kerrow::message_accumulator>(&rec, max_message));
    outcome out;
    for (auto piece : pieces) {
        while (!piece.empty()) {
            auto r = d.parse(piece);
            if (r.consumed == 0 && r.what == kerrow::field_decoder::outcome::more) std::abort();
            piece.remove_prefix(r.consumed);
            switch (r.what) {
            case kerrow::field_decoder::outcome::line_complete:
                d.complete_line();
                break;
            case kerrow::field_decoder::outcome::bad_framing:
            case kerrow::field_decoder::outcome::parser_failed:
                out.errors.push_back(r.text);
                break;
            case kerrow::field_decoder::outcome::more:
                break;
            }
        }
    }
    if (auto e = d.end_of_input()) out.errors.push_back(*e);
    out.messages = std::move(rec.messages);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size < 2) return 0;
    kerrow::framing_limits limits;
    limits.max_line = 8 + data[0] % 64;
    limits.max_count = 1 + data[0] * 16u;
    std::size_t const max_message = 16 + data[1] * 4u;
    bool const handing = data[1] & 1;
    std::string_view const in(reinterpret_cast<char const*>(data + 2), size - 2);

    auto const whole = run({in}, limits, max_message, handing);
    std::size_t const cut = in.empty() ? 0 : (data[0] * 7u + data[1]) % in.size();
    if (run({in.substr(0, cut), in.substr(cut)}, limits, max_message, handing) != whole) std::abort();

    for (auto const& fields : whole.messages) {
        if (fields.empty()) continue; // a tail handed over leaves no fields
        kerrow::message m(fields[0]);
        for (std::size_t i = 1; i < fields.size(); ++i) m.add_field(fields[i]);
        auto const again = run({m.text() + "\r\n"}, {}, kerrow::message_accumulator::default_max_message, false);
        if (!again.errors.empty() || again.messages.size() != 1 || again.messages[0] != fields) std::abort();
    }
    return 0;
}
