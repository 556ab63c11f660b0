#pragma once

// Files of one folder as resources. Request paths are percent-decoded per
// segment; ".", "..", empty names after decoding, and anything that
// resolves (through links too) outside the folder name nothing.

#include "kerrow/http/lookup.hpp"

#include <filesystem>
#include <memory>
#include <set>

namespace kerrow::http {

class file_resource_factory {
public:
    virtual ~file_resource_factory();
    // The resource of an existing regular folder when listing is on; by
    // default a directory_listing_resource.
    virtual resource_ptr make_listing(std::filesystem::path const& folder, bool list_contents);
    // The resource of an existing regular file.
    virtual resource_ptr make(std::filesystem::path const& file) = 0;
};

// GET and HEAD answer the file's bytes with a type from its extension.
class plain_file_resource_factory : public file_resource_factory {
public:
    resource_ptr make(std::filesystem::path const& file) override;
};

// The media type of a file by its extension; octet-stream when unknown.
mime_type mime_type_of_file(std::filesystem::path const& file);

class directory_lookup : public blocking_lookup {
public:
    directory_lookup(std::filesystem::path folder, std::shared_ptr<file_resource_factory> files, bool list_contents);

    resource_ptr lookup(std::string const& path, request::query_map const& query) override;
    // The file or (with listing on) folder at the request path; empty when
    // none, or when the path leaves the folder.
    resource_ptr get_resource(std::string const& path);

private:
    std::filesystem::path folder_;
    std::shared_ptr<file_resource_factory> files_;
    bool list_contents_;
};

// An HTML list of a folder's entries; with the flag off, 403.
class directory_listing_resource : public terminal_resource {
public:
    using path_set = std::set<std::filesystem::path>;

    directory_listing_resource(std::filesystem::path folder, bool list_contents);
    void get(request_ptr const& req, reply_ptr const& rep) override;

    // The folder's subfolders and other entries (full paths, in path
    // order), as one read of it gives them.
    static void read_folder(std::filesystem::path const& folder, path_set& directories, path_set& files);

protected:
    // A listing allowed: by default the folder read now, then write_listing.
    virtual void answer_listing(request_ptr const& req, reply_ptr const& rep);
    // By default a plain HTML list of both.
    virtual void write_listing(request_ptr const& req, reply_ptr const& rep, path_set const& directories,
                               path_set const& files);
    std::filesystem::path const& folder() const noexcept { return folder_; }

private:
    std::filesystem::path folder_;
    bool list_contents_;
};

} // namespace kerrow::http
