#pragma once

// "/": the AtomPub service document, or the front page for browsers.

#include "kerrow/http/resource.hpp"

#include <filesystem>
#include <string>

namespace tollary::plugin::webhall {

class root_resource : public kerrow::http::terminal_resource {
public:
    root_resource();
    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;
    void head(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;
};

// The service document of a base URI (no declaration, no blanks).
void write_service_document(std::ostream& out, kerrow::net::URI const& base_uri);

// `relative` under the executable's folder, or, when it is not there,
// under the product folder.
std::filesystem::path resolve_program_path(std::filesystem::path const& relative);

} // namespace tollary::plugin::webhall
