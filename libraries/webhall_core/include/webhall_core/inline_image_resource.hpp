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
