#include "webhall_core/file_resources.hpp"

#include "webhall_core/element_helpers.hpp"
#include "webhall_core/feed_in_pieces.hpp"
#include "webhall_core/root_resource.hpp"

#include "kerrow/http/accept.hpp"
#include "kerrow/http/errors.hpp"
#include "kerrow/http/reply_helpers.hpp"
#include "kerrow/net/percent_encoding.hpp"

#include <boost/regex.hpp>

#include <exception>
#include <fstream>
#include <functional>
#include <sstream>
#include <utility>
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

char const missing_templates[] = "Missing template files.";

// The listing made off the loop from one read of the folder, as the answer
// made at once would be from its read (a failure included); the loop only
// hands the page over.
class listing_off_loop final : public feed_in_pieces {
public:
    listing_off_loop(std::filesystem::path folder, std::string filter, std::string request_path,
                     std::filesystem::path header, std::filesystem::path footer)
        : folder_(std::move(folder)), filter_(std::move(filter)), request_path_(std::move(request_path)),
          header_(std::move(header)), footer_(std::move(footer)) {}

    // A folder read: no tree.
    trevo::document document() const override { return {}; }

    bool write_piece(std::chrono::microseconds) override {
        // The first piece leaves it to the pool; a second one finds it not
        // taken there (no pool) and makes it here, in one piece.
        if (!made_ && !std::exchange(offered_, true))
            return false;
        if (!made_ && !taken_)
            make();
        if (failure_)
            std::rethrow_exception(failure_);
        return true;
    }
    std::function<void()> take_off_loop_work() override {
        if (made_ || taken_)
            return {};
        taken_ = true;
        return [this] { make(); };
    }
    std::string take() override { return std::move(page_); }

private:
    void make() {
        try {
            kerrow::http::directory_listing_resource::path_set directories, files;
            kerrow::http::directory_listing_resource::read_folder(folder_, directories, files);
            std::optional<std::string> page =
                directory_listing_page(request_path_, directories, files, filter_, header_, footer_);
            if (!page)
                throw kerrow::http::server_error(missing_templates);
            page_ = std::move(*page);
        } catch (...) {
            failure_ = std::current_exception();
        }
        made_ = true;
    }

    std::filesystem::path folder_;
    std::string filter_, request_path_;
    std::filesystem::path header_, footer_;
    bool offered_ = false, taken_ = false, made_ = false;
    std::exception_ptr failure_;
    std::string page_;
};

} // namespace

sequencer_file_resource_factory::sequencer_file_resource_factory(std::string filter, std::string cache_control,
                                                                 boost::asio::io_context* loop)
    : filter_(std::move(filter)), cache_control_(std::move(cache_control)), loop_(loop) {}

sequencer_file_resource_factory::~sequencer_file_resource_factory() = default;

kerrow::http::resource_ptr sequencer_file_resource_factory::make_listing(std::filesystem::path const& folder,
                                                                         bool list_contents) {
    return std::make_shared<sequencer_directory_listing_resource>(folder, list_contents, filter_, loop_,
                                                                  resolve_program_path("www/header.inc.html"),
                                                                  resolve_program_path("www/footer.inc.html"));
}

kerrow::http::resource_ptr sequencer_file_resource_factory::make(std::filesystem::path const& file) {
    auto found = files_.make(file);
    if (cache_control_.empty() || !found)
        return found;
    return std::make_shared<header_appender>(std::move(found), "Cache-Control", cache_control_);
}

sequencer_directory_listing_resource::sequencer_directory_listing_resource(std::filesystem::path folder,
                                                                           bool list_contents, std::string filter,
                                                                           boost::asio::io_context* loop,
                                                                           std::filesystem::path header,
                                                                           std::filesystem::path footer)
    : directory_listing_resource(std::move(folder), list_contents), filter_(std::move(filter)), loop_(loop),
      header_(std::move(header)), footer_(std::move(footer)) {}

sequencer_directory_listing_resource::~sequencer_directory_listing_resource() = default;

void sequencer_directory_listing_resource::answer_listing(kerrow::http::request_ptr const& req,
                                                          kerrow::http::reply_ptr const& rep) {
    if (!loop_) {
        directory_listing_resource::answer_listing(req, rep);
        return;
    }
    answer_in_pieces(*loop_,
                     std::make_shared<listing_off_loop>(folder(), filter_, req->uri().get_path(), header_, footer_),
                     rep, nullptr, kerrow::http::mime::xhtml, folder_listing_pieces);
}

void sequencer_directory_listing_resource::write_listing(kerrow::http::request_ptr const& req,
                                                         kerrow::http::reply_ptr const& rep,
                                                         path_set const& directories, path_set const& files) {
    write_directory_listing(*req, *rep, directories, files, filter_, header_, footer_);
}

header_appender::header_appender(kerrow::http::resource_ptr wrapped, std::string name, std::string value)
    : wrapped_(std::move(wrapped)), name_(std::move(name)), value_(std::move(value)) {}

header_appender::~header_appender() = default;

kerrow::http::body_handler_ptr header_appender::reply(kerrow::http::request_ptr const& req,
                                                      kerrow::http::reply_ptr const& rep) {
    rep->header(name_, value_);
    return wrapped_->reply(req, rep);
}

std::optional<std::string> directory_listing_page(std::string const& path,
                                                  kerrow::http::directory_listing_resource::path_set const& directories,
                                                  kerrow::http::directory_listing_resource::path_set const& files,
                                                  std::string const& filter, std::filesystem::path const& header,
                                                  std::filesystem::path const& footer) {
    if (!regular_file(header) || !regular_file(footer))
        return std::nullopt;
    std::optional<boost::regex> pattern;
    if (!filter.empty())
        pattern.emplace(filter);
    std::vector<std::filesystem::path> kept;
    for (auto const& f : files)
        if (!pattern || boost::regex_match(f.string(), *pattern))
            kept.push_back(f);
    std::ostringstream out;
    copy_file(header, out);
    out << "<div id=\"list\"><h1>Contents of /";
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
    copy_file(footer, out);
    return std::move(out).str();
}

void write_directory_listing(kerrow::http::request& req, kerrow::http::reply& rep,
                             kerrow::http::directory_listing_resource::path_set const& directories,
                             kerrow::http::directory_listing_resource::path_set const& files, std::string const& filter,
                             std::filesystem::path const& header, std::filesystem::path const& footer) {
    std::optional<std::string> page =
        directory_listing_page(req.uri().get_path(), directories, files, filter, header, footer);
    if (!page) {
        kerrow::http::internal_server_error(rep, missing_templates);
        return;
    }
    rep.status(200);
    rep.content_type(kerrow::http::mime::xhtml);
    rep.body_text(std::move(*page));
}

} // namespace tollary::plugin::webhall
