#include "webhall_core/inline_image_resource.hpp"

#include "kerrow/net/percent_encoding.hpp"
#include "kerrow/core/base64.hpp"
#include "kerrow/http/errors.hpp"
#include "kerrow/http/reply_helpers.hpp"
#include "kerrow/xml/escape.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/node_data.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/xml/xml_io.hpp"
#include "webhall_core/element_collection_resources.hpp"

#include <sstream>
#include <stdexcept>

namespace tollary::plugin::webhall {

bool is_base64_text(char const* chars, std::streamsize count) {
    for (std::streamsize i = 0; i < count; ++i) {
        char const c = chars[i];
        bool const ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '/' || c == '=';
        if (!ok)
            return false;
    }
    return true;
}

std::string b64filter::decode(char const* chars, std::streamsize count) {
    if (!*success_ || count <= 0)
        return {};
    std::string_view text(chars, static_cast<std::size_t>(count));
    std::string joined;
    if (!pending_.empty()) {
        joined = pending_;
        joined.append(text);
        text = joined;
    }
    std::size_t const whole = text.size() - text.size() % 4;
    pending_.assign(text.substr(whole));
    std::string_view const batch = text.substr(0, whole);
    if (batch.empty())
        return {};
    auto refuse = [&] {
        *success_ = false;
        *error_ = std::string(batch);
        pending_.clear();
        return std::string();
    };
    if (!is_base64_text(batch.data(), static_cast<std::streamsize>(batch.size())))
        return refuse();
    try {
        return kerrow::b64decode(batch);
    } catch (kerrow::b64_error const&) {
        // Alphabet characters in a shape the decoder refuses ("=" inside).
        return refuse();
    }
}

inline_image_decoder::inline_image_decoder(std::string_view text, bool escape)
    : text_(text), escape_(escape), filter_(success_, error_) {
    // Room for the bytes at once: grown as it goes, an image of megabytes
    // would be copied whole within one piece.
    bytes_.reserve(text.size() / 4 * 3);
}

bool inline_image_decoder::decode_piece(std::chrono::microseconds budget) {
    auto const start = std::chrono::steady_clock::now();
    while (success_ && at_ < text_.size()) {
        std::string_view batch = text_.substr(at_, batch_size);
        if (escape_ && !is_base64_text(batch.data(), static_cast<std::streamsize>(batch.size()))) {
            // From here on the tree writes the text escaped. Its first
            // batch is taken from a few bytes more than a batch (a
            // character of UTF-8 is at most four bytes, and one cut short
            // would be escaped otherwise); it holds the character, so it is
            // refused, unless it is the end of the text and the character
            // is among the last one to three, which are never decoded.
            escaped_ = kerrow::xml_escape_text(text_.substr(at_, batch_size + 4));
            if (escaped_.size() > batch_size) escaped_.resize(batch_size);
            text_ = escaped_;
            at_ = 0;
            escape_ = false;
            batch = text_;
        }
        at_ += batch.size();
        bytes_ += filter_.decode(batch.data(), static_cast<std::streamsize>(batch.size()));
        if (std::chrono::steady_clock::now() - start >= budget) break;
    }
    return !success_ || at_ >= text_.size();
}

namespace {

// A first child's decoding as a body written in pieces.
class inline_image_pieces final : public feed_in_pieces {
public:
    // Under the document lock.
    explicit inline_image_pieces(trevo::node const& first)
        : snapshot_(first->type() == trevo::node_types::text_node ? first->create_snapshot() : nullptr),
          markup_(snapshot_ ? std::string() : markup_of(first)),
          decoder_(snapshot_ ? std::string_view(snapshot_->tag_or_text()) : std::string_view(markup_),
                   snapshot_ != nullptr) {}

    // Decoded from the snapshot: no lock.
    trevo::document document() const override { return {}; }

    bool write_piece(std::chrono::microseconds budget) override {
        if (!decoder_.decode_piece(budget)) return false;
        if (!decoder_.success()) throw std::runtime_error("Not valid base 64 data: " + decoder_.error());
        return true;
    }

    std::string take() override { return decoder_.take(); }

private:
    // An element's XML is never base-64: its first batch is refused, as
    // the filter refused it.
    static std::string markup_of(trevo::node const& n) {
        std::ostringstream xml;
        trevo::write_xml(n, xml);
        return xml.str();
    }

    // The text as it was, read without the lock: a snapshot never changes.
    trevo::const_node_data_ptr snapshot_;
    std::string markup_;
    inline_image_decoder decoder_;
};

} // namespace

std::shared_ptr<feed_in_pieces> start_inline_image(trevo::node const& first) {
    return std::make_shared<inline_image_pieces>(first);
}

inline_image_lookup::~inline_image_lookup() = default;

kerrow::http::resource_ptr inline_image_lookup::lookup(std::string const& encoded_path,
                                                       kerrow::http::request::query_map const&) {
    // Links carry tree paths percent-encoded (pct_encode_path).
    std::string const path = kerrow::pct_decode(encoded_path);
    trevo::document doc = get_document();
    trevo::document_lock lock(doc);
    trevo::node const found = trevo::treeutil::get_entry(doc.as_node(), path);
    if (!found)
        return nullptr;
    return std::make_shared<inline_image_resource>(found, engine_loop(engine_));
}

inline_image_resource::inline_image_resource(trevo::node image, boost::asio::io_context& loop)
    : terminal_resource(kerrow::http::GET | kerrow::http::OPTIONS), image_(std::move(image)), loop_(loop) {}

inline_image_resource::~inline_image_resource() = default;

void inline_image_resource::get(kerrow::http::request_ptr const&, kerrow::http::reply_ptr const& rep) {
    trevo::document_lock lock(image_->get_document());
    trevo::node const first = image_->first_child();
    if (!first)
        throw kerrow::http::not_found_error("Not found image binary node");
    // The reply is buffered: a failure's 500 takes the place of every byte.
    answer_in_pieces(loop_, start_inline_image(first), rep, nullptr, kerrow::http::mime_type("image", "jpeg"),
                     image_pieces);
}

} // namespace tollary::plugin::webhall
