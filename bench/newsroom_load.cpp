// The newsroom playlist builder under load, in a whole engine (the plug-in
// test host, manual clock): a device set up, then one load of a playlist
// of 200 stories of 10 graphics events each (story and event adds, the end
// of the load) scheduled a millisecond apart and handled by the dispatcher
// until the engine is idle; against one insert of the finished playlist's
// XML into the same document (the reference: the same tree, built by the
// tree's own reader). Prints both times and the ratio.
//
//   newsroom_load_bench [stories] [events per story] [rounds]
//
// Each round builds the playlist anew in a fresh engine; the medians of
// the rounds are printed. Needs a build with TOLLARY_BUILD_TESTS (the
// plug-in test host).
//
// Measured (RelWithDebInfo, shared machine at a load of 20): the load
// 0.40 s (2,203 messages, 2,000 events built and completed), the insert
// 0.021 s; ratio 19.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "kerrow/xml/escape.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/node.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"
#include "trevo/xml/xml_io.hpp"

namespace {

using namespace tollary;
using schedule::testing::plugin_test_host;
namespace tu = trevo::treeutil;
using clock_type = std::chrono::steady_clock;

std::string const document_xml =
    R"(<entry format="2"><scheduler><log_level>20</log_level></scheduler><messages/></entry>)";

std::string message(std::string const& cmd, std::vector<std::pair<std::string, std::string>> const& fields,
                    std::vector<std::string> const& data = {}) {
    std::string xml = "<shapewright cmd=\"" + cmd + "\" device_name=\"CG1\">";
    for (auto const& [k, v] : fields) xml += "<entry name=\"" + k + "\">" + kerrow::xml_escape_text(v) + "</entry>";
    if (!data.empty()) {
        xml += "<entry name=\"data\">";
        for (auto const& v : data) xml += "<entry name=\"v\">" + kerrow::xml_escape_text(v) + "</entry>";
        xml += "</entry>";
    }
    return xml + "</shapewright>";
}

std::vector<std::string> set_up() {
    return {message("connect", {{"cg_root", "/cg"}, {"build_playlist", "true"}, {"use_old_show_structure", "true"},
                                {"time_info_seperator", "|"}, {"extract_time_info", "true"},
                                {"use_inews_timeinfo", "true"}, {"timecode_mask", "mm:ss"}}),
            message("msg_device_add", {{"device_type", "cg"}}),
            message("msg_device_config_add", {{"playlist_id", "1"}, {"drive", "P"}, {"directory", "NEWS"}})};
}

std::vector<std::string> load(int stories, int events) {
    std::vector<std::string> out{message("msg_playlist_add", {{"playlist_id", "1"}, {"playlist_name", "Evening"}}),
                                 message("msg_start_load_playlst", {{"playlist_id", "1"}})};
    for (int s = 0; s < stories; ++s) {
        std::string const story = "S" + std::to_string(s);
        out.push_back(message("msg_story_add", {{"playlist_id", "1"},
                                                {"story_id", story},
                                                {"prev_story_id", s == 0 ? "0" : "S" + std::to_string(s - 1)},
                                                {"story_name", "Story " + std::to_string(s)}}));
        for (int e = 0; e < events; ++e) {
            std::string const event = story + "E" + std::to_string(e);
            out.push_back(message("msg_event_add",
                                  {{"playlist_id", "1"},
                                   {"story_id", story},
                                   {"event_id", event},
                                   {"prev_event_id", e == 0 ? "0" : story + "E" + std::to_string(e - 1)},
                                   {"callup_code", "C" + event},
                                   {"template_id", "T" + std::to_string(e % 4)}},
                                  {"Headline " + event + "|0:15-0:30", "Sub line", "Third"}));
        }
    }
    out.push_back(message("msg_end_load_playlst", {{"playlist_id", "1"}}));
    return out;
}

// Schedules the messages a millisecond apart and runs until idle.
void send(plugin_test_host& host, std::vector<std::string> const& messages) {
    host.with_document([&](trevo::node const& root) {
        trevo::node const box = tu::get_entry(root, "/messages");
        double const start = host.now();
        for (std::size_t i = 0; i < messages.size(); ++i) {
            trevo::node const m = tu::xml_to_element(root->get_document(), messages[i]);
            box->insert_before(m, trevo::node());
            schedule::item(host.engine(), m, host.at(start + static_cast<double>(i) * 0.001)).schedule();
        }
        return 0;
    });
    host.run_until_idle(3600);
}

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    int const stories = argc > 1 ? std::atoi(argv[1]) : 200;
    int const events = argc > 2 ? std::atoi(argv[2]) : 10;
    int const rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    std::vector<std::string> const setup = set_up();
    std::vector<std::string> const messages = load(stories, events);
    std::vector<double> loads, inserts;
    std::size_t built = 0;
    for (int r = 0; r < rounds; ++r) {
        plugin_test_host host(document_xml, {"shapewright"});
        host.start();
        host.run_for(2);
        send(host, setup);
        auto const start = clock_type::now();
        send(host, messages);
        loads.push_back(seconds_since(start));

        // The finished playlist as XML, then read back in one insert.
        std::string const xml = host.with_document([&](trevo::node const& root) {
            std::string const show = tu::simple_flatten(tu::get_entry(root, "/cg/P/NEWS.show"));
            trevo::node const playlist = tu::get_entry(root, show + "/elements/1");
            built = 0;
            for (trevo::node_impl* s = playlist ? playlist->first_child() : nullptr; s; s = s->next_sibling())
                built += s->number_of_children();
            std::ostringstream out;
            trevo::write_xml(playlist, out);
            return out.str();
        });
        auto const again = clock_type::now();
        host.with_document([&](trevo::node const& root) {
            trevo::node const copy = tu::xml_to_element(root->get_document(), xml);
            tu::acquire_entry(root, "/storage/copy")->insert_before(copy, trevo::node());
            return 0;
        });
        inserts.push_back(seconds_since(again));
    }
    double const load_time = median(loads);
    double const insert_time = median(inserts);
    std::printf("load of %d stories of %d events through the dispatcher: %.3f s (median of %d; %zu events built)\n",
                stories, events, load_time, rounds, built);
    std::printf("one insert of the finished playlist's XML: %.4f s\n", insert_time);
    std::printf("ratio dispatcher / insert: %.1f\n", insert_time > 0 ? load_time / insert_time : 0.0);
    return built == static_cast<std::size_t>(stories * events) ? 0 : 1;
}
