#pragma once

// "inline_image": the entry at the path below the mount point holds an
// image as base-64 text in its first child; GET answers the decoded bytes
// as image/jpeg.

#include "kerrow/http/resource.hpp"
#include "trevo/node.hpp"
#include "webhall_core/feed_in_pieces.hpp"
#include "webhall_core/router.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/write.hpp>

#include <chrono>
#include <cstddef>
#include <ios>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

namespace tollary::plugin::webhall {

// Letters, digits, "+", "/" and "=" only (no blanks, no line breaks).
bool is_base64_text(char const* chars, std::streamsize count);

// A Boost.Iostreams output filter that decodes whole groups of four. The
// first batch that is no base-64 text clears the flag and is kept as the
// error text; it and everything after it are swallowed undecoded. The one
// to three characters after the last whole group wait in the filter for
// the next batch (a remainder handed back to the stream would be offered
// again from the wrong place and decoded twice); at the end they are
// dropped undecoded.
class b64filter {
public:
    using char_type = char;
    using category = boost::iostreams::multichar_output_filter_tag;

    b64filter(bool& success, std::string& error) : success_(&success), error_(&error) { success = true; }

    template <typename Sink>
    std::streamsize write(Sink& sink, char const* chars, std::streamsize count) {
        std::string const bytes = decode(chars, count);
        if (!bytes.empty())
            boost::iostreams::write(sink, bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return count;
    }

    // The bytes of the whole groups so far; always takes all of the batch.
    std::string decode(char const* chars, std::streamsize count);

private:
    bool* success_;
    std::string* error_;
    std::string pending_;
};

// The image's text decoded in pieces, as the filter decodes the text the
// tree writes for it (a text node's value XML-escaped, handed over in
// batches of `batch_size`): the same bytes, and the same refused batch.
// The text is read in place; only the batch that holds the first character
// outside the alphabet is escaped (everything before it is letters, digits,
// "+", "/" and "=", which escaping leaves as they are).
class inline_image_decoder {
public:
    static constexpr std::size_t batch_size = 4096;

    // `text` stays unchanged while the decoder lives; `escape`: it is a
    // text node's value, written escaped (else the very bytes to decode).
    inline_image_decoder(std::string_view text, bool escape);

    // Batches until about `budget` has passed (at least one); true once the
    // text is done or a batch was refused.
    bool decode_piece(std::chrono::microseconds budget);
    bool success() const { return success_; }
    // The refused batch.
    std::string const& error() const { return error_; }
    // The bytes decoded.
    std::string take() { return std::move(bytes_); }

private:
    std::string_view text_;
    bool escape_;
    std::string escaped_;
    std::size_t at_ = 0;
    bool success_ = true;
    std::string error_;
    b64filter filter_;
    std::string bytes_;
};

// Under the document lock: the decoding of the image whose text is the
// first child `first`, in pieces (answer_in_pieces) that need no lock (the
// text is read from a snapshot). A failed decoding ends as the
// runtime_error "Not valid base 64 data: " with the refused batch.
std::shared_ptr<feed_in_pieces> start_inline_image(trevo::node const& first);

class inline_image_lookup : public sequencer_lookup_base {
public:
    using sequencer_lookup_base::sequencer_lookup_base;
    ~inline_image_lookup() override;
    kerrow::http::resource_ptr lookup(std::string const& path, kerrow::http::request::query_map const& query) override;
};

class inline_image_resource : public kerrow::http::terminal_resource {
public:
    // The image is decoded in pieces on `loop` (the engine's).
    inline_image_resource(trevo::node image, boost::asio::io_context& loop);
    ~inline_image_resource() override;
    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;

private:
    trevo::node image_;
    boost::asio::io_context& loop_;
};

} // namespace tollary::plugin::webhall
