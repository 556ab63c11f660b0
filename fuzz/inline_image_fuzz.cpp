// Inline images: random text handed to the base-64 filter in random
// batches, both by hand and through the filtering stream the resource uses
// (random buffer sizes, a flush before the close as the resource does). Checks: a text
// the decoder accepts whole gives exactly its bytes; any other outcome is
// the decoding of the groups before a refused batch, with that batch (whole
// groups, at a group boundary) as the error; nothing else is ever written.
// The resource's decoding in pieces (inline_image_decoder, one batch a
// piece) of the text after a run of letters that puts it at the first
// batch boundary gives what the filtering stream gives for the text as the
// tree writes it (escaped), in the stream's batches.

#include "kerrow/core/base64.hpp"
#include "kerrow/xml/escape.hpp"
#include "webhall_core/inline_image_resource.hpp"

#include <boost/iostreams/filtering_stream.hpp>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

using tollary::plugin::webhall::b64filter;
using tollary::plugin::webhall::inline_image_decoder;

namespace {

// The decoding of each group of four on its own, up to the first group
// that does not decode; how many groups that was.
std::string per_group(std::string const& text, std::size_t& groups) {
    std::string out;
    groups = 0;
    for (std::size_t at = 0; at + 4 <= text.size(); at += 4, ++groups) {
        std::string_view const group(text.data() + at, 4);
        if (!tollary::plugin::webhall::is_base64_text(group.data(), 4))
            break;
        try {
            out += kerrow::b64decode(group);
        } catch (kerrow::b64_error const&) {
            break;
        }
    }
    return out;
}

void check(std::string const& text, bool ok, std::string const& error, std::string const& out) {
    std::size_t const whole = text.size() - text.size() % 4;
    std::string const groups_text = text.substr(0, whole);
    bool whole_valid = tollary::plugin::webhall::is_base64_text(groups_text.data(), static_cast<std::streamsize>(whole));
    std::string expected;
    if (whole_valid) {
        try {
            expected = kerrow::b64decode(groups_text);
        } catch (kerrow::b64_error const&) {
            whole_valid = false;
        }
    }
    if (whole_valid && (!ok || out != expected))
        std::abort();
    std::size_t good_groups = 0;
    std::string const decodable = per_group(text, good_groups);
    if (ok) {
        if (out != decodable.substr(0, out.size()))
            std::abort();
        return;
    }
    if (error.empty() || error.size() % 4 != 0)
        std::abort();
    // The refused batch stands in the text at a group boundary.
    bool placed = false;
    for (std::size_t at = 0; !placed && at + error.size() <= text.size(); at += 4)
        placed = text.compare(at, error.size(), error) == 0;
    if (!placed)
        std::abort();
    if (out.size() > decodable.size() || out != decodable.substr(0, out.size()))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    std::size_t const step = 1 + data[0] % 23;
    std::streamsize const buffer = 1 + data[1] % 64;
    std::string const text(reinterpret_cast<const char*>(data) + 2, size - 2);

    {
        bool ok = false;
        std::string error, out;
        b64filter filter(ok, error);
        for (std::size_t at = 0; at < text.size(); at += step)
            out += filter.decode(text.data() + at, static_cast<std::streamsize>(std::min(step, text.size() - at)));
        check(text, ok, error, out);
    }
    {
        bool ok = false;
        std::string error;
        std::ostringstream sink;
        {
            boost::iostreams::filtering_ostream filtered;
            filtered.push(b64filter(ok, error), buffer);
            filtered.push(sink);
            for (std::size_t at = 0; at < text.size(); at += step)
                filtered.write(text.data() + at, static_cast<std::streamsize>(std::min(step, text.size() - at)));
            filtered.flush();
            filtered.reset();
        }
        check(text, ok, error, sink.str());
    }
    {
        std::string const at_boundary = std::string(inline_image_decoder::batch_size - data[1] % 16, 'A') + text;
        bool ok = false;
        std::string error;
        std::ostringstream sink;
        {
            boost::iostreams::filtering_ostream filtered;
            filtered.push(b64filter(ok, error), static_cast<std::streamsize>(inline_image_decoder::batch_size));
            filtered.push(sink);
            std::string const escaped = kerrow::xml_escape_text(at_boundary);
            filtered.write(escaped.data(), static_cast<std::streamsize>(escaped.size()));
            filtered.flush();
            filtered.reset();
        }
        inline_image_decoder decoder(at_boundary, true);
        while (!decoder.decode_piece(std::chrono::microseconds(0))) {
        }
        if (decoder.success() != ok || decoder.error() != error || decoder.take() != sink.str())
            std::abort();
    }
    return 0;
}
