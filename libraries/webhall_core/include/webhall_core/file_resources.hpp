#pragma once

// Program files over HTTP: the base library's directory lookup with a
// fixed Cache-Control on every file answer, a filter (a regular
// expression on the whole path) on the files a listing shows, and a
// listing page framed by the "www" header and footer templates. With the
// engine's loop a listing is made off it: the folder read, filtered and
// the page written on the engine's thread pool (a folder of thousands of
// files is many milliseconds of work), the page then handed to the reply.

#include "kerrow/http/directory_lookup.hpp"

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace tollary::plugin::webhall {

class sequencer_file_resource_factory : public kerrow::http::file_resource_factory {
public:
    // Empty filter: every file listed; empty cache control: no header.
    // Without a loop a listing is made at once.
    sequencer_file_resource_factory(std::string filter, std::string cache_control,
                                    boost::asio::io_context* loop = nullptr);
    ~sequencer_file_resource_factory() override;
    kerrow::http::resource_ptr make_listing(std::filesystem::path const& folder, bool list_contents) override;
    kerrow::http::resource_ptr make(std::filesystem::path const& file) override;

private:
    std::string filter_;
    std::string cache_control_;
    boost::asio::io_context* loop_;
    kerrow::http::plain_file_resource_factory files_;
};

class sequencer_directory_listing_resource : public kerrow::http::directory_listing_resource {
public:
    // The page between the templates `header` and `footer`.
    sequencer_directory_listing_resource(std::filesystem::path folder, bool list_contents, std::string filter,
                                         boost::asio::io_context* loop, std::filesystem::path header,
                                         std::filesystem::path footer);
    ~sequencer_directory_listing_resource() override;

protected:
    void answer_listing(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;
    void write_listing(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep,
                       path_set const& directories, path_set const& files) override;

private:
    std::string filter_;
    boost::asio::io_context* loop_;
    std::filesystem::path header_, footer_;
};

// Sets one header, then lets the wrapped resource answer.
class header_appender : public kerrow::http::resource {
public:
    header_appender(kerrow::http::resource_ptr wrapped, std::string name, std::string value);
    ~header_appender() override;
    kerrow::http::body_handler_ptr reply(kerrow::http::request_ptr const& req,
                                         kerrow::http::reply_ptr const& rep) override;

private:
    kerrow::http::resource_ptr wrapped_;
    std::string name_;
    std::string value_;
};

// The listing page of a request for `request_path` between the two
// templates; nullopt when either is not a regular file. A bad filter throws.
std::optional<std::string> directory_listing_page(std::string const& request_path,
                                                  kerrow::http::directory_listing_resource::path_set const& directories,
                                                  kerrow::http::directory_listing_resource::path_set const& files,
                                                  std::string const& filter, std::filesystem::path const& header,
                                                  std::filesystem::path const& footer);

// That page as the answer; 500 "Missing template files." without it.
void write_directory_listing(kerrow::http::request& req, kerrow::http::reply& rep,
                             kerrow::http::directory_listing_resource::path_set const& directories,
                             kerrow::http::directory_listing_resource::path_set const& files, std::string const& filter,
                             std::filesystem::path const& header, std::filesystem::path const& footer);

} // namespace tollary::plugin::webhall
