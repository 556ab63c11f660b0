#include "webhall_core/file_resources.hpp"

#include "webhall_core/element_helpers.hpp"
#include "webhall_core/root_resource.hpp"

#include "kerrow/http/accept.hpp"
#include "kerrow/http/reply_helpers.hpp"
#include "kerrow/net/percent_encoding.hpp"

#include <boost/regex.hpp>

#include <fstream>
#include <optional>
#include <vector>

namespace tollary::plugin::webhall {

namespace {

bool regular_file(std::filesystem::path const& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

void copy_file(std::filesystem::path const& from, std::ostream& out) {
    std::ifstream in(from, std::ios::binary);
    char block[4096];
    while (in.read(block, sizeof block) || in.gcount() > 0)
        out.write(block, in.gcount());
}

// Names come from folders and from the request path: escaped in the page.
void entry_line(std::ostream& out, std::filesystem::path const& p, bool directory) {
    std::string const name = p.filename().string();
    out << "    <li><a href=\"" << kerrow::pct_encode(name) << (directory ? "/" : "") << "\">" << escape_href(name)
        << "</a></li>\n";
}

} // namespace

sequencer_file_resource_factory::sequencer_file_resource_factory(std::string filter, std::string cache_control)
    : filter_(std::move(filter)), cache_control_(std::move(cache_control)) {}

sequencer_file_resource_factory::~sequencer_file_resource_factory() = default;

kerrow::http::resource_ptr sequencer_file_resource_factory::make_listing(std::filesystem::path const& folder,
                                                                         bool list_contents) {
    return std::make_shared<sequencer_directory_listing_resource>(folder, list_contents, filter_);
}

kerrow::http::resource_ptr sequencer_file_resource_factory::make(std::filesystem::path const& file) {
    auto found = files_.make(file);
    if (cache_control_.empty() || !found)
        return found;
    return std::make_shared<header_appender>(std::move(found), "Cache-Control", cache_control_);
}

sequencer_directory_listing_resource::sequencer_directory_listing_resource(std::filesystem::path folder,
                                                                           bool list_contents, std::string filter)
    : directory_listing_resource(std::move(folder), list_contents), filter_(std::move(filter)) {}

sequencer_directory_listing_resource::~sequencer_directory_listing_resource() = default;

void sequencer_directory_listing_resource::write_listing(kerrow::http::request_ptr const& req,
                                                         kerrow::http::reply_ptr const& rep,
                                                         path_set const& directories, path_set const& files) {
    write_directory_listing(*req, *rep, directories, files, filter_, resolve_program_path("www/header.inc.html"),
                            resolve_program_path("www/footer.inc.html"));
}

header_appender::header_appender(kerrow::http::resource_ptr wrapped, std::string name, std::string value)
    : wrapped_(std::move(wrapped)), name_(std::move(name)), value_(std::move(value)) {}

header_appender::~header_appender() = default;

kerrow::http::body_handler_ptr header_appender::reply(kerrow::http::request_ptr const& req,
                                                      kerrow::http::reply_ptr const& rep) {
    rep->header(name_, value_);
    return wrapped_->reply(req, rep);
}

void write_directory_listing(kerrow::http::request& req, kerrow::http::reply& rep,
                             kerrow::http::directory_listing_resource::path_set const& directories,
                             kerrow::http::directory_listing_resource::path_set const& files, std::string const& filter,
                             std::filesystem::path const& header, std::filesystem::path const& footer) {
    if (!regular_file(header) || !regular_file(footer)) {
        kerrow::http::internal_server_error(rep, "Missing template files.");
        return;
    }
    std::optional<boost::regex> pattern;
    if (!filter.empty())
        pattern.emplace(filter);
    std::vector<std::filesystem::path> kept;
    for (auto const& f : files)
        if (!pattern || boost::regex_match(f.string(), *pattern))
            kept.push_back(f);
    rep.status(200);
    rep.content_type(kerrow::http::mime::xhtml);
    std::ostream& out = rep.body();
    copy_file(header, out);
    out << "<div id=\"list\"><h1>Contents of /";
    std::string const path = req.uri().get_path();
    std::string prefix;
    for (std::size_t i = 0; i <= path.size();) {
        std::size_t end = path.find('/', i);
        if (end == std::string::npos)
            end = path.size();
        if (end > i) {
            std::string const segment = escape_href(path.substr(i, end - i));
            prefix += segment + "/";
            out << "<a href=\"/" << prefix << "\">" << segment << "</a>/";
        }
        i = end + 1;
    }
    out << "</h1><ul>\n";
    if (!directories.empty()) {
        out << "   <li class=\"heading\"><h2>Directories</h2></li>\n";
        for (auto const& d : directories)
            entry_line(out, d, true);
    }
    if (!kept.empty()) {
        out << "   <li class=\"heading\"><h2>Files</h2></li>\n";
        for (auto const& f : kept)
            entry_line(out, f, false);
    }
    out << "</ul></div>\n";
    rep.flush();
    copy_file(footer, out);
}

} // namespace tollary::plugin::webhall
