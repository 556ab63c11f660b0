// The web groups of route_stalls_bench: HTTP routes on a playlist of
// 10,000 graphic elements and on wide elements.

#include "route_stalls.hpp"

#include "engine_stand_in.hpp"
#include "graphic_elements.hpp"
#include "kerrow/testing/temp_dir.hpp"
#include "kerrow/time/clock.hpp"
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace route_stalls {

namespace {

// -- HTTP cases ----------------------------------------------------------------------

std::string const types_ns = "http://www.morvane.com/schema/plexo/types";
std::string const patch_ns = "http://www.morvane.com/schema/2018/atom-patch";
constexpr int playlist_size = 10000;

std::string group_entry(std::string const& id) {
    return "<entry xmlns=\"http://www.w3.org/2005/Atom\"><id>" + id +
           "</id><title>G</title><updated>2026-01-01T00:00:00Z</updated><author><name>A</name></author>"
           "<category term=\"group\" scheme=\"" +
           types_ns + "\"/></entry>";
}

// -- single entries: a composite's and a large graphic's (the rows' cases below)

// A playlist "e" of a composite "c" of 10,000 graphic members, a composite
// "o" that holds a reference to "c" (a member feed inside a member), and a
// graphic "big" whose title is 8 MiB of text, and the element resource at
// /element/, put into the HTTP group's document.
constexpr int composite_members = 10000;

// The handler the composite names.
std::string entry_handlers() { return "<comp type=\"composite\"/>"; }

void add_entry_rows(std::string& s) {
    s.insert(s.find("</webhall>"), "<element_resource id=\"element\"/>");
    std::string e = "<playlist name=\"e\"><elements><entry name=\"c\" instance=\"comp\">";
    std::string const members = graphic_playlist("x", composite_members);
    std::size_t const from = members.find("<elements>") + 10, to = members.rfind("</elements>");
    e.append(members, from, to - from);
    e += "</entry><entry name=\"o\" instance=\"comp\"><ref name=\"rc\">/storage/playlists/e/elements/c</ref>"
         "</entry><entry name=\"big\" take_duration=\"5\"><entry name=\"master_template\">/mt/m</entry>"
         "<entry name=\"data\"><entry name=\"title\">";
    e.reserve(e.size() + (8u << 20) + 256);
    for (int i = 0; i < (1 << 20); ++i) e += "word &amp;";
    e += "</entry><entry name=\"sub\">s</entry></entry></entry></elements></playlist>";
    s.insert(s.find("</playlists>"), e);
}

// -- lookups: a show by its guid, a folder's listing

constexpr int listed_files = 10000;

// A folder of `listed_files` small files for the folder listing, made
// once, gone at exit.
class listed_folder {
public:
    listed_folder() {
        for (int i = 0; i < listed_files; ++i) std::ofstream(dir_ / ("clip" + std::to_string(i) + ".txt")) << "x\n";
    }
    fs::path const& dir() const { return dir_.path(); }

private:
    kerrow::testing::temp_dir dir_{"route_stalls_files"};
};

listed_folder const& files_to_list() {
    static listed_folder const folder;
    return folder;
}

// The show resource (its guids looked for below /directory/shows, the
// 100,000 folders) and the listed folder as /files/.
void add_lookup_rows(std::string& s) {
    s.insert(s.find("</webhall>"), "<show id=\"show\"/><fs_directory id=\"files\" path=\"" +
                                       files_to_list().dir().string() + "\" list_contents=\"true\"/>");
}

void add_lookup_cases(std::vector<bench_case>& cases) {
    cases.push_back(get_case("show_guid_404_100k", "GET", "/show/no-such-guid", {404}));
    cases.push_back(get_case("folder_listing_10k", "GET", "/files/"));
}

// The document of the HTTP group: a playlist of 10,000 graphic elements and
// an empty one, directory folders of 100,000 and 10,000 folders, a show of
// 10,000 master templates, 10,000 default templates, 10,000 ticker buttons
// (100 groups of 100), 10,000 actions and an 8 MB base-64 image.
std::string http_body() {
    std::string s = "<a k=\"0\">text</a>"
                    "<config><webhall><root/><element_collection id=\"element_collection\"/>"
                    "<hierarchy_collection id=\"hierarchy_collection\"/><ec_directory id=\"directory\"/>"
                    "<template_collection id=\"template_collection\"/><default-templates id=\"default-templates\"/>"
                    "<model_choice_collection id=\"choices\"/><inline_image id=\"inline_image\"/>"
                    "<actions id=\"actions\" ref=\"/config/actions/common\" title=\"Common actions\"/></webhall>"
                    "<preview_server><uri_template_for_payload_url>http://p/s?r={request}&amp;u={payload-url}"
                    "</uri_template_for_payload_url><uri_template_for_inline_payload>http://p/s?r={request}&amp;x="
                    "{payload-xml}</uri_template_for_inline_payload></preview_server><actions><common>";
    for (int i = 0; i < 10000; ++i)
        s += "<set name=\"a" + std::to_string(i) + "\" description=\"Action " + std::to_string(i) +
             "\"><path>/out/hello</path><value>v</value></set>";
    s += "</common></actions></config><out/>" + graphic_master_template() + "<storage><playlists>" +
         graphic_playlist("p", playlist_size) + "<playlist name=\"q\"><elements/></playlist></playlists>";
    s += "<shows><entry name=\"s1\"><elements/><playlists/><mastertemplates>";
    for (int i = 0; i < 10000; ++i) s += "<entry name=\"t" + std::to_string(i) + "\"/>";
    s += "</mastertemplates></entry></shows><ticker><default><buttons>";
    for (int g = 0; g < 100; ++g) {
        s += "<entry name=\"g" + std::to_string(g) + "\">";
        for (int b = 0; b < 100; ++b)
            s += "<entry name=\"b" + std::to_string(b) + "\"><ref actionid=\"A" + std::to_string(g * 100 + b) +
                 "\"/></entry>";
        s += "</entry>";
    }
    s += "</buttons></default></ticker><images><entry name=\"big\">";
    s.reserve(s.size() + (8u << 20) + 4096);
    for (int i = 0; i < (2 << 20); ++i) s += "TWFu";
    s += "</entry></images></storage><directory><shows>";
    for (int i = 0; i < 100000; ++i) s += "<entry name=\"f" + std::to_string(i) + "\"/>";
    s += "</shows><small>";
    for (int i = 0; i < 10000; ++i) s += "<entry name=\"f" + std::to_string(i) + "\"/>";
    s += "</small></directory><system><default-templates><mastertemplates>";
    for (int i = 0; i < 10000; ++i) s += "<entry name=\"d" + std::to_string(i) + "\"/>";
    s += "</mastertemplates></default-templates></system>";
    add_entry_rows(s);
    add_lookup_rows(s);
    return s;
}

std::string const hier = "/hierarchy_collection/storage/playlists/p/";

// The playlist's order as the reorders leave it (the bench's own model).
std::vector<std::string>& playlist_order() {
    static std::vector<std::string> order = [] {
        std::vector<std::string> o;
        for (int i = 0; i < playlist_size; ++i) o.push_back(std::to_string(i));
        return o;
    }();
    return order;
}

std::string element_url(servers const& s, std::string const& name) {
    return s.base + "/element_collection/storage/playlists/p/elements/" + name;
}

// The reorder that moves the entries order[from, to) to the top (they keep
// their order among themselves); the local order follows.
std::string reorder_to_top(servers const& s, std::size_t from, std::size_t to) {
    auto& order = playlist_order();
    std::string text = "<reorder xmlns=\"" + patch_ns + "\"><entries>";
    for (std::size_t i = from; i < to; ++i) text += "<url>" + element_url(s, order[i]) + "</url>";
    text += "</entries><destination><top/></destination></reorder>";
    std::rotate(order.begin(), order.begin() + static_cast<long>(from), order.begin() + static_cast<long>(to));
    return text;
}

bench_case reorder_case(std::string name, bool all, bool representation) {
    bench_case c = named(std::move(name), "http");
    c.warm_up = [](servers const& s) { http_request(s.http, "GET", hier); };
    c.run = [all, representation](servers const& s, int) {
        // One: the last to the top; all: every entry but the first (moving
        // all of them to the top would change nothing).
        std::size_t const n = playlist_order().size();
        std::string const body = all ? reorder_to_top(s, 1, n) : reorder_to_top(s, n - 1, n);
        std::vector<std::string> fields{"Content-Type: application/vnd.morvane.atom-reorder+xml"};
        if (representation) fields.push_back("Prefer: return=representation");
        return http_try(s, "PATCH", hier, fields, body, {representation ? 200 : 204});
    };
    return c;
}

// A graphic element's payload of 1 MiB, the server's bound for a body (its
// title the most of it), put on the element's content; each try a text of its own.
std::string big_payload(int k) {
    std::string const head = "<payload xmlns=\"" + std::string(morflib::MORF_NAMESPACE) +
                             "\" model=\"http://h/models/morf/mt/m\"><field name=\"title\"><value>" +
                             std::to_string(k);
    std::string const tail = "</value></field><field name=\"sub\"><value>s</value></field></payload>";
    return head + std::string((1u << 20) - head.size() - tail.size(), 'x') + tail;
}

bench_case payload_put_case() {
    bench_case c = named("element_put_payload_1mb", "http");
    c.run = [](servers const& s, int k) {
        return http_try(s, "PUT", "/element_collection/storage/playlists/p/elements/7/",
                        {"Content-Type: application/vnd.morvane.payload+xml;type=element"}, big_payload(k), {200});
    };
    return c;
}

// -- single entries: a composite's and a large graphic's ---------------------------

void add_entry_cases(std::vector<bench_case>& cases) {
    std::string const e = "/element_collection/storage/playlists/e/elements/";
    cases.push_back(get_case("entry_composite_get_10k", "GET", e + "c"));
    cases.push_back(get_case("entry_composite_content_get_10k", "GET", e + "c/"));
    cases.push_back(get_case("entry_nested_composite_get_10k", "GET", e + "o"));
    {
        auto etag = std::make_shared<std::string>();
        bench_case c = named("entry_composite_304_10k", "http");
        c.warm_up = [etag, e](servers const& s) { *etag = http_request(s.http, "GET", e + "c").header("ETag"); };
        c.run = [etag, e](servers const& s, int) {
            if (etag->empty()) throw std::runtime_error("the entry has no ETag");
            return http_try(s, "GET", e + "c", {"If-None-Match: " + *etag}, {}, {304});
        };
        cases.push_back(c);
    }
    cases.push_back(get_case("entry_graphic_8mb", "GET", e + "big"));
    cases.push_back(get_case("element_graphic_8mb", "GET", "/element/storage/playlists/e/elements/big"));
}

// The DELETE of one element of the playlist `playlist` (one of its own each
// try, from the middle: the element named `prefix` + (5000 + k)), checked
// gone from the tree afterwards.
bench_case delete_case(std::string name, std::string group, std::string playlist, std::string prefix) {
    bench_case c = named(std::move(name), std::move(group));
    c.run = [playlist, prefix](servers const& s, int k) {
        std::string const element = prefix + std::to_string(5000 + k);
        timing const t =
            http_try(s, "DELETE", "/element_collection/storage/playlists/" + playlist + "/elements/" + element, {}, {},
                     {204});
        auto const r = worker(s.control).ask("get /storage/playlists/" + playlist + "/elements/" + element + " 0");
        if (r.size() > 1 && r[1] == "ok") throw std::runtime_error("the DELETE left " + element + " in place");
        return t;
    };
    return c;
}

std::vector<bench_case> http_cases() {
    std::vector<bench_case> cases;
    cases.push_back(get_case("hier_feed_get_10k", "GET", hier));
    cases.push_back(get_case("hier_feed_head_10k", "HEAD", hier));
    cases.push_back(get_case("hier_feed_options_10k", "OPTIONS", hier));
    {
        auto etag = std::make_shared<std::string>();
        bench_case c = named("hier_feed_304_10k", "http");
        c.warm_up = [etag](servers const& s) { *etag = http_request(s.http, "GET", hier).header("ETag"); };
        c.run = [etag](servers const& s, int) {
            if (etag->empty()) throw std::runtime_error("the feed has no ETag");
            return http_try(s, "GET", hier, {"If-None-Match: " + *etag}, {}, {304});
        };
        cases.push_back(c);
    }
    cases.push_back(reorder_case("hier_reorder_one_10k", false, false));
    cases.push_back(reorder_case("hier_reorder_one_repr_10k", false, true));
    cases.push_back(reorder_case("hier_reorder_all_10k", true, false));
    cases.push_back(reorder_case("hier_reorder_all_repr_10k", true, true));
    {
        bench_case c = named("hier_post_group_10k", "http");
        c.run = [](servers const& s, int k) {
            return http_try(s, "POST", hier, {"Content-Type: application/atom+xml;type=entry"},
                            group_entry("urn:posted" + std::to_string(k)), {201});
        };
        cases.push_back(c);
    }
    {
        bench_case c = named("hier_patch_insert_10k", "http");
        c.run = [](servers const& s, int k) {
            return http_try(s, "PATCH", hier, {"Content-Type: application/vnd.morvane.atom-insert+xml"},
                            "<insert xmlns=\"" + patch_ns + "\"><entries>" + group_entry("urn:inserted" + std::to_string(k)) +
                                "</entries><destination><top/></destination></insert>",
                            {201});
        };
        cases.push_back(c);
    }
    {
        bench_case c = named("element_post_feed_4k", "http");
        c.run = [](servers const& s, int k) {
            std::string feed = "<feed xmlns=\"http://www.w3.org/2005/Atom\"><id>urn:feed" + std::to_string(k) +
                               "</id><title>F</title><updated>2026-01-01T00:00:00Z</updated>";
            for (int i = 0; i < 4000; ++i) feed += group_entry("urn:f" + std::to_string(k) + "-" + std::to_string(i));
            feed += "</feed>";
            return http_try(s, "POST", "/element_collection/storage/playlists/q",
                            {"Content-Type: application/atom+xml;type=feed"}, feed, {201});
        };
        cases.push_back(c);
    }
    cases.push_back(payload_put_case());
    cases.push_back(get_case("directory_feed_100k", "GET", "/directory/shows/"));
    cases.push_back(get_case("directory_feed_10k", "GET", "/directory/small/"));
    cases.push_back(get_case("template_feed_10k", "GET", "/template_collection/storage/shows/s1/"));
    cases.push_back(get_case("default_templates_10k", "GET", "/default-templates/"));
    cases.push_back(get_case("choices_10k", "GET", "/choices/ticker-actions"));
    cases.push_back(get_case("actions_10k", "GET", "/actions/"));
    cases.push_back(get_case("inline_image_8mb", "GET", "/inline_image/storage/images/big"));
    add_entry_cases(cases);
    add_lookup_cases(cases);
    // Last: the other cases find the playlist whole.
    cases.push_back(delete_case("element_delete_10k", "http", "p", ""));
    return cases;
}

// -- wide HTTP cases ---------------------------------------------------------------

// The document of the wide HTTP group: a playlist whose group holds
// 100,000 entries (the last with a child of its own, a path that names no
// element), and a playlist of composites of 10,000 members each, one for
// each try to replace.
constexpr int wide_composites = 5; // of composite_members each

constexpr int flat_size = 100000;

std::string wide_body() {
    std::string s = "<a k=\"0\">text</a><config><webhall><element_collection id=\"element_collection\"/>"
                    "<running_collection id=\"running_collection\"/><profile_collection id=\"profiles\"/></webhall>"
                    "<profiles><entry name=\"studio1\"><playlist_state><one_for_profile><current_playlist>"
                    "/storage/playlists/flat</current_playlist></one_for_profile></playlist_state></entry></profiles>"
                    "</config><storage><playlists><playlist name=\"flat\"><elements>";
    for (int i = 0; i < flat_size; ++i)
        s += "<entry name=\"e" + std::to_string(i) + "\" ext_id=\"x" + std::to_string(i) + "\"/>";
    s += "</elements></playlist><playlist name=\"big\"><elements><group name=\"g\">";
    for (int i = 0; i + 1 < 100000; ++i) s += "<entry name=\"c" + std::to_string(i) + "\"/>";
    s += "<entry name=\"c99999\"><data/></entry></group></elements></playlist><playlist name=\"w\"><elements>";
    for (int k = 0; k < wide_composites; ++k) {
        s += "<group name=\"c" + std::to_string(k) + "\" instance=\"composite\">";
        for (int i = 0; i < composite_members; ++i) s += "<group name=\"m" + std::to_string(i) + "\"/>";
        s += "</group>";
    }
    return s + "</elements></playlist></playlists></storage>";
}

std::string wide_handlers() { return "<composite type=\"composite\"/>"; }

std::vector<bench_case> wide_http_cases() {
    std::vector<bench_case> cases;
    cases.push_back(get_case("entry_below_100k_404", "GET",
                             "/element_collection/storage/playlists/big/elements/g/c99999/data", {404}));
    {
        // Each try replaces a composite of its own: 10,000 members by 4,000.
        bench_case c = named("composite_put_feed_4k", "http_wide");
        c.run = [](servers const& s, int k) {
            if (k >= wide_composites)
                throw std::runtime_error("only " + std::to_string(wide_composites) + " composites to replace");
            std::string feed = "<feed xmlns=\"http://www.w3.org/2005/Atom\"><id>urn:put" + std::to_string(k) +
                               "</id><title>F</title><updated>2026-01-01T00:00:00Z</updated>";
            for (int i = 0; i < 4000; ++i) feed += group_entry("urn:p" + std::to_string(k) + "-" + std::to_string(i));
            feed += "</feed>";
            return http_try(s, "PUT", "/element_collection/storage/playlists/w/elements/c" + std::to_string(k) + "/",
                            {"Content-Type: application/atom+xml;type=feed"}, feed, {200});
        };
        cases.push_back(c);
    }
    // Lookups by an id in the playlist of 100,000: its last entry.
    std::string const last = std::to_string(flat_size - 1);
    cases.push_back(get_case("running_collection_ext_id_100k", "GET",
                             "/running_collection?profile=studio1&externalId=x" + last, {301}));
    {
        bench_case c = named("profile_initialize_100k", "http_wide");
        // The logic an element's initialization schedules (empty), put in
        // the document's /logic.
        c.warm_up = [](servers const& s) {
            worker(s.control).must("insert /logic/playlist last " +
                                   counted("<playlist><entry name=\"initialize_element\"/></playlist>"));
        };
        c.run = [last](servers const& s, int) {
            return http_try(s, "POST", "/profiles/studio1/initialize", {"Content-Type: text/plain"},
                            s.base + "/element_collection/storage/playlists/flat/elements/e" + last, {200});
        };
        cases.push_back(c);
    }
    cases.push_back(delete_case("element_delete_100k", "http_wide", "flat", "e"));
    for (auto& c : cases) c.group = "http_wide";
    return cases;
}

// -- element schedules ------------------------------------------------------------

// 10,000 elements scheduled at a renderer timecode on one profile, listed
// by the element-schedules feed. The renderer stand-in leaves the timecode
// query unanswered, so every row waits for its offset (no run time yet:
// listed in the order placed) and stays listed through the tries.
constexpr int scheduled_elements = 10000;

bench_support::engine_stand_in& renderer() {
    static bench_support::engine_stand_in stand_in(
        kerrow::get_system_timer(),
        [](kerrow::time, std::string const&, std::string const& command) -> std::optional<std::string> {
            if (command == "MAIN VERSION") return "Version: 3.8.3";
            if (command == "TC*TC_INFO GET") return "";
            if (command.rfind("TC*TC GET", 0) == 0) return std::nullopt;
            return "OK";
        });
    return stand_in;
}

std::string schedules_body() {
    std::string s = "<a k=\"0\">text</a><config><webhall><root/><element_collection id=\"element_collection\"/>"
                    "<profile_collection id=\"profiles\"/><element_schedules id=\"element_schedules\"/></webhall>"
                    "<profiles><entry name=\"studio1\"><execution_groups><entry name=\"A\"><entry name=\"o1\">"
                    "<plexo>gfx</plexo></entry></entry></execution_groups></entry></profiles></config>"
                    "<storage><playlists><playlist name=\"p\"><elements>";
    for (int i = 0; i < scheduled_elements; ++i) s += "<entry name=\"" + std::to_string(i) + "\" channel=\"A\"/>";
    return s + "</elements></playlist></playlists></storage>";
}

std::string schedules_handlers() {
    return "<handler name=\"gfx\" type=\"plexo\" method=\"scene_AB_mode\"><entry name=\"host\">127.0.0.1</entry>"
           "<entry name=\"port\">" +
           std::to_string(renderer().port()) +
           "</entry><timecode_index>2</timecode_index><frame_accurate_prepare_time>2</frame_accurate_prepare_time>"
           "</handler>";
}

// The takes, once per scheduler: the first case's warm-up makes them.
void schedule_elements(servers const& s) {
    static int scheduled_on = 0;
    if (scheduled_on == s.http) return;
    for (int i = 0; i < scheduled_elements; ++i) {
        int const frames = (i * 7919) % scheduled_elements;
        char timecode[16];
        std::snprintf(timecode, sizeof timecode, "20:%02d:%02d:%02d", frames / 1500 % 60, frames / 25 % 60,
                      frames % 25);
        std::string const body =
            "<es:element-schedule xmlns:es=\"http://www.morvane.com/schema/element-schedule\"><es:element "
            "src=\"/element_collection/storage/playlists/p/elements/" +
            std::to_string(i) + "\"/><es:timecode num=\"25\" den=\"1\">" + timecode +
            "</es:timecode></es:element-schedule>";
        auto const r = http_request(s.http, "POST", "/profiles/studio1/take",
                                    {"Content-Type: application/vnd.morvane.element-schedule+xml"}, body, true);
        if (r.status != 200) throw std::runtime_error("a take answered " + std::to_string(r.status) + ": " + r.body);
    }
    scheduled_on = s.http;
}

std::vector<bench_case> schedules_cases() {
    std::string const feed = "/element_schedules/";
    std::vector<bench_case> cases;
    {
        bench_case c = named("element_schedules_feed_10k", "http_schedules");
        c.warm_up = [feed](servers const& s) {
            schedule_elements(s);
            http_request(s.http, "GET", feed);
        };
        c.run = [feed](servers const& s, int) { return http_try(s, "GET", feed, {}, {}, {200}); };
        cases.push_back(c);
    }
    {
        auto etag = std::make_shared<std::string>();
        bench_case c = named("element_schedules_feed_304_10k", "http_schedules");
        c.warm_up = [etag, feed](servers const& s) {
            schedule_elements(s);
            *etag = http_request(s.http, "GET", feed).header("ETag");
        };
        c.run = [etag, feed](servers const& s, int) {
            if (etag->empty()) throw std::runtime_error("the feed has no ETag");
            return http_try(s, "GET", feed, {"If-None-Match: " + *etag}, {}, {304});
        };
        cases.push_back(c);
    }
    return cases;
}

} // namespace

group http_schedules_group() {
    return {"http_schedules", schedules_body, schedules_handlers, true, false, seconds(180), schedules_cases()};
}

group http_group() { return {"http", http_body, entry_handlers, true, false, seconds(120), http_cases()}; }

group http_wide_group() {
    return {"http_wide", wide_body, wide_handlers, true, false, seconds(120), wide_http_cases()};
}

} // namespace route_stalls
