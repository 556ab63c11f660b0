#include "kerrow/http/directory_lookup.hpp"

#include "kerrow/http/accept.hpp"
#include "kerrow/http/reply_helpers.hpp"
#include "kerrow/net/percent_encoding.hpp"
#include "kerrow/os/fileutil.hpp"
#include "kerrow/xml/escape.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

namespace kerrow::http {

file_resource_factory::~file_resource_factory() = default;

resource_ptr file_resource_factory::make_listing(std::filesystem::path const& folder, bool list_contents) {
    return std::make_shared<directory_listing_resource>(folder, list_contents);
}

namespace {

class file_resource : public terminal_resource {
public:
    explicit file_resource(std::filesystem::path file) : terminal_resource(GET), file_(std::move(file)) {}
    void get(request_ptr const&, reply_ptr const& rep) override {
        std::string bytes;
        try {
            bytes = fileutil::read_entire_file(file_);
        } catch (fileutil::IO_Error const&) {
            throw not_found_error("File not readable: " + file_.filename().string());
        }
        reply_start(*rep, 200, mime_type_of_file(file_)) << bytes;
    }

private:
    std::filesystem::path file_;
};

// True when `inner` is `outer` or below it (both canonical).
bool within(std::filesystem::path const& outer, std::filesystem::path const& inner) {
    auto const o = outer.lexically_normal(), i = inner.lexically_normal();
    auto mismatch = std::mismatch(o.begin(), o.end(), i.begin(), i.end());
    return mismatch.first == o.end() || (std::next(mismatch.first) == o.end() && mismatch.first->empty());
}

} // namespace

mime_type mime_type_of_file(std::filesystem::path const& file) {
    static std::vector<std::pair<std::string, mime_type>> const types{
        {".html", mime::text_html}, {".htm", mime::text_html},      {".xhtml", mime::xhtml},
        {".xml", mime::application_xml}, {".txt", mime::text_plain}, {".json", mime::json},
        {".css", mime_type("text", "css")}, {".js", mime_type("application", "javascript")},
        {".png", mime_type("image", "png")}, {".jpg", mime_type("image", "jpeg")},
        {".jpeg", mime_type("image", "jpeg")}, {".svg", mime_type("image", "svg+xml")},
    };
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (auto const& [e, t] : types)
        if (e == ext)
            return t;
    return mime::octet_stream;
}

resource_ptr plain_file_resource_factory::make(std::filesystem::path const& file) {
    return std::make_shared<file_resource>(file);
}

directory_lookup::directory_lookup(std::filesystem::path folder, std::shared_ptr<file_resource_factory> files,
                                   bool list_contents)
    : folder_(std::move(folder)), files_(std::move(files)), list_contents_(list_contents) {}

resource_ptr directory_lookup::lookup(std::string const& path, request::query_map const&) {
    return get_resource(path);
}

resource_ptr directory_lookup::get_resource(std::string const& path) {
    std::filesystem::path relative;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t end = path.find('/', i);
        if (end == std::string::npos)
            end = path.size();
        if (end > i) {
            std::string const segment = kerrow::pct_decode(std::string_view(path).substr(i, end - i));
            if (segment.empty() || segment == "." || segment == ".." ||
                segment.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
                return nullptr;
            relative /= segment;
        }
        i = end + 1;
    }
    std::error_code ec;
    auto const root = std::filesystem::canonical(folder_, ec);
    if (ec)
        return nullptr;
    auto const target = std::filesystem::canonical(root / relative, ec);
    // Links that lead out of the folder name nothing.
    if (ec || !within(root, target))
        return nullptr;
    if (std::filesystem::is_regular_file(target, ec))
        return files_->make(target);
    if (std::filesystem::is_directory(target, ec) && list_contents_)
        return files_->make_listing(target, true);
    return nullptr;
}

directory_listing_resource::directory_listing_resource(std::filesystem::path folder, bool list_contents)
    : terminal_resource(GET), folder_(std::move(folder)), list_contents_(list_contents) {}

void directory_listing_resource::get(request_ptr const& req, reply_ptr const& rep) {
    if (!list_contents_) {
        forbidden(*rep, "Directory listing not allowed");
        return;
    }
    answer_listing(req, rep);
}

void directory_listing_resource::read_folder(std::filesystem::path const& folder, path_set& directories,
                                             path_set& files) {
    std::error_code ec;
    for (auto const& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::error_code kind;
        (entry.is_directory(kind) ? directories : files).insert(entry.path());
    }
}

void directory_listing_resource::answer_listing(request_ptr const& req, reply_ptr const& rep) {
    path_set directories, files;
    read_folder(folder_, directories, files);
    write_listing(req, rep, directories, files);
}

void directory_listing_resource::write_listing(request_ptr const&, reply_ptr const& rep, path_set const& directories,
                                               path_set const& files) {
    std::vector<std::pair<std::string, bool>> names;
    for (auto const& d : directories)
        names.emplace_back(d.filename().string(), true);
    for (auto const& f : files)
        names.emplace_back(f.filename().string(), false);
    std::sort(names.begin(), names.end());
    auto& out = reply_start(*rep, 200, mime::text_html);
    out << "<html><body><ul>";
    for (auto const& [n, dir] : names) {
        std::string const slash = dir ? "/" : "";
        out << "<li><a href=\"" << kerrow::pct_encode(n) << slash << "\">" << kerrow::xml_escape_text(n) << slash
            << "</a></li>";
    }
    out << "</ul></body></html>";
}

} // namespace kerrow::http
