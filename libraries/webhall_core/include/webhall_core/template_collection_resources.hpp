#pragma once

// A show's master templates (resource type "template_collection"): the
// template feed at "<show path>/", one template's entry at its path, and
// the import of a scene's model document from the asset store by POST.

#include "kerrow/http/resource.hpp"
#include "webhall_core/router.hpp"

#include <string>

namespace tollary::plugin::webhall {

// The texts one import POST carries.
struct model_import_request {
    std::string id;        // the scene's UUID ("urn:uuid:" taken off)
    std::string model_uri; // the "controlmodel" link's href
    std::string show_path;
};

// The entry of a POST; bad_request_error with the texts of each refusal.
model_import_request parse_model_import_request(std::string const& body);

class template_collection_lookup : public preview_server_dependant_lookup {
public:
    using preview_server_dependant_lookup::preview_server_dependant_lookup;
    kerrow::http::resource_ptr lookup(std::string const& path, kerrow::http::request::query_map const& query) override;
};

// One master template's Atom entry (GET, OPTIONS), written under the
// document lock with the preview configuration's thumbnails.
class template_entry_resource : public kerrow::http::terminal_resource {
public:
    template_entry_resource(preview_configuration_ptr preview, kerrow::logger_ptr logger, trevo::node entry,
                            std::string path);
    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;

private:
    preview_configuration_ptr preview_;
    kerrow::logger_ptr logger_;
    trevo::node entry_;
    std::string path_;
};

} // namespace tollary::plugin::webhall
