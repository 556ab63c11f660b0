#pragma once

// "inline_image": the entry at the path below the mount point holds an
// image as base-64 text in its first child; GET answers the decoded bytes
// as image/jpeg.

#include "kerrow/http/resource.hpp"
#include "trevo/node.hpp"
#include "webhall_core/router.hpp"

#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/write.hpp>

#include <ios>
#include <sstream>
#include <string>

namespace tollary::plugin::webhall {

// Letters, digits, "+", "/" and "=" only (no blanks, no line breaks).
bool is_base64_text(char const* chars, std::streamsize count);

// A Boost.Iostreams output filter that decodes whole groups of four and
// leaves the rest in the stream's buffer for the next call. The first batch
// that is no base-64 text clears the flag and is kept as the error text;
// it and everything after it are swallowed undecoded. (Answering -1 would
// make the stream set its buffer start before its buffer.)
class b64filter {
public:
    using char_type = char;
    using category = boost::iostreams::multichar_output_filter_tag;

    b64filter(bool& success, std::string& error) : success_(&success), error_(&error) { success = true; }

    template <typename Sink>
    std::streamsize write(Sink& sink, char const* chars, std::streamsize count) {
        std::string bytes;
        std::streamsize const used = decode(chars, count, bytes);
        if (used > 0 && !bytes.empty())
            boost::iostreams::write(sink, bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return used;
    }

    // What write consumes and the bytes it gives: 0 below one group, the
    // whole groups, or all of it once refused.
    std::streamsize decode(char const* chars, std::streamsize count, std::string& bytes);

private:
    bool* success_;
    std::string* error_;
};

class inline_image_lookup : public sequencer_lookup_base {
public:
    using sequencer_lookup_base::sequencer_lookup_base;
    ~inline_image_lookup() override;
    kerrow::http::resource_ptr lookup(std::string const& path, kerrow::http::request::query_map const& query) override;
};

class inline_image_resource : public kerrow::http::terminal_resource {
public:
    explicit inline_image_resource(trevo::node image);
    ~inline_image_resource() override;
    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;

private:
    trevo::node image_;
};

} // namespace tollary::plugin::webhall
