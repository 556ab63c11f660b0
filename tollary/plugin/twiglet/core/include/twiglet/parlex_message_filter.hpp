#pragma once

#include <cstddef>
#include <ios>
#include <string>
#include <string_view>

#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/write.hpp>

namespace tollary::plugin::parlex {

// Where the last complete, valid UTF-8 character of `bytes` ends: the
// first of the last four start positions, scanning from the end, at which
// a whole character in its shortest form (at most U+10FFFF, no surrogate)
// decodes. When none does and more than three bytes are given, all but the
// last three (no unfinished character is longer); otherwise 0.
std::size_t complete_utf8_prefix(std::string_view bytes) noexcept;

// Output filter of the XML field of a line (a Boost.Iostreams filter for a
// filtering_ostream). Each buffer it is handed goes on as one counted chunk
// "{N}" and N bytes, cut after the last complete UTF-8 character; the rest
// is held back for the next one. Closing writes what is still held back as
// a last chunk ("{0}" when nothing was written at all, so the line keeps
// its field) and then the line end CR LF.
class parlex_message_filter {
public:
    using char_type = char;
    struct category : boost::iostreams::multichar_output_filter_tag, boost::iostreams::closable_tag {};

    template <class Sink>
    std::streamsize write(Sink& sink, char const* bytes, std::streamsize count) {
        held_.append(bytes, static_cast<std::size_t>(count));
        std::size_t const end = complete_utf8_prefix(held_);
        if (end > 0) {
            put_chunk(sink, end);
            held_.erase(0, end);
        }
        return count;
    }

    template <class Sink>
    void close(Sink& sink) {
        if (!held_.empty() || !chunk_written_) put_chunk(sink, held_.size());
        held_.clear();
        put(sink, "\r\n");
    }

private:
    template <class Sink>
    void put_chunk(Sink& sink, std::size_t count) {
        put(sink, "{" + std::to_string(count) + "}");
        put(sink, std::string_view(held_.data(), count));
        chunk_written_ = true;
    }
    template <class Sink>
    static void put(Sink& sink, std::string_view bytes) {
        std::streamsize done = 0;
        auto const size = static_cast<std::streamsize>(bytes.size());
        while (done < size) {
            std::streamsize const n = boost::iostreams::write(sink, bytes.data() + done, size - done);
            if (n <= 0) throw std::ios_base::failure("XML field could not be written");
            done += n;
        }
    }

    std::string held_;
    bool chunk_written_ = false;
};

} // namespace tollary::plugin::parlex
