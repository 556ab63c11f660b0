#include "webhall_core/inline_image_resource.hpp"

#include "kerrow/net/percent_encoding.hpp"
#include "kerrow/core/base64.hpp"
#include "kerrow/http/errors.hpp"
#include "kerrow/http/reply_helpers.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/xml/xml_io.hpp"

#include <boost/iostreams/filtering_stream.hpp>

#include <stdexcept>

namespace tollary::plugin::webhall {

namespace {
constexpr std::streamsize batch_size = 4096;
}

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
    pending_.append(chars, static_cast<std::size_t>(count));
    std::size_t const whole = pending_.size() - pending_.size() % 4;
    if (whole == 0)
        return {};
    std::string batch = pending_.substr(0, whole);
    pending_.erase(0, whole);
    auto refuse = [&] {
        *success_ = false;
        *error_ = std::move(batch);
        pending_.clear();
        return std::string();
    };
    if (!is_base64_text(batch.data(), static_cast<std::streamsize>(batch.size())))
        return refuse();
    std::ostringstream out;
    try {
        kerrow::b64decode(batch.data(), batch.size(), out);
    } catch (kerrow::b64_error const&) {
        // Alphabet characters in a shape the decoder refuses ("=" inside).
        return refuse();
    }
    return out.str();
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
    return std::make_shared<inline_image_resource>(found);
}

inline_image_resource::inline_image_resource(trevo::node image)
    : terminal_resource(kerrow::http::GET | kerrow::http::OPTIONS), image_(std::move(image)) {}

inline_image_resource::~inline_image_resource() = default;

void inline_image_resource::get(kerrow::http::request_ptr const&, kerrow::http::reply_ptr const& rep) {
    trevo::document_lock lock(image_->get_document());
    trevo::node const first = image_->first_child();
    if (!first)
        throw kerrow::http::not_found_error("Not found image binary node");
    std::ostream& body = kerrow::http::reply_start(*rep, 200, kerrow::http::mime_type("image", "jpeg"));
    bool success = true;
    std::string error;
    {
        boost::iostreams::filtering_ostream filtered;
        filtered.push(b64filter(success, error), batch_size);
        filtered.push(body);
        trevo::write_xml(first, filtered);
        filtered.flush();
        filtered.reset();
    }
    // The body is buffered: the session answers the error in its place.
    if (!success)
        throw std::runtime_error("Not valid base 64 data: " + error);
}

} // namespace tollary::plugin::webhall
