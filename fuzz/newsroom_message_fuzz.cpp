// Newsroom messages made from the input and dispatched by a shapewright
// parser over a small document in an engine of the plug-in test host.
// Four devices are set up first (CG1 old structure, CG2 new structure,
// V1 video, CG3 with a CGH template library, custom elements, a
// client-product template and decoded time information, all below the cg
// root /cg); the input then gives messages: a name from the message table
// (or an unknown one), a device, fields, data items (time texts,
// client-product fields, clip names), ids and the children a message
// carries (custom elements, first and next element). A connect keeps the
// cg root, so the device settings that steer where things are built stay
// fixed. Checks that nothing outside what a playlist builder writes (the cg
// root, /storage, /directory, the record below /data, the messages and the
// handler entry) changes: the logic, the CGH library and the custom
// elements are only read. Seeds: fuzz/seeds/newsroom_message (whole loads
// in both structures, a video device, hostile ids, events, updates,
// commands and the lifecycle); NEWSROOM_FUZZ_DUMP=1 prints the tree after
// a run.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "sequencer/testing/plugin_test_host.hpp"
#include "shapewright/dmtask.hpp"
#include "shapewright/shapewright_parser.hpp"
#include "shapewright/take_memory.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/xml.hpp"
#include "trevo/xml/xml_io.hpp"

namespace {

namespace tu = tollary::trevo::treeutil;
namespace sw = tollary::plugin::shapewright;
using tollary::schedule::testing::plugin_test_host;
using tollary::trevo::node;

char const* const document_xml =
    "<entry format=\"2\"><scheduler><other name=\"other\"><x>1</x></other></scheduler>"
    "<keep><entry name=\"NEWS.show\">/keep</entry><entry name=\"1\" playlist_id=\"1\"/></keep>"
    "<shows><entry name=\"s\"><entry name=\"element_path\">/shows/s/elements</entry><entry name=\"elements\"/>"
    "</entry></shows>"
    "<logic><entry name=\"show\"><entry name=\"init\"><x name=\"i\"/></entry></entry>"
    "<entry name=\"element\"><entry name=\"run\"><x name=\"r\"/></entry></entry></logic>"
    "<custom><entry name=\"NEWS\"><entry name=\"clock\"/><entry name=\"d\"><entry name=\"x\"/></entry></entry></custom>"
    "<cghlib><entry name=\"t1\" externalid=\"T1\" description=\"D\"><group name=\"top\">"
    "<element name=\"e\" description=\"L\"><entry name=\"template\">Lower3</entry><entry name=\"data\">"
    "<entry name=\"a\"><entry name=\"a\" type=\"text\"> @@@a@@@ </entry></entry>"
    "<entry name=\"b\"><entry name=\"b\" type=\"text\">@@@b@@@</entry></entry></entry></element>"
    "<entry name=\"v\" placeholder=\"true\" type=\"video\" clip_name=\"I\"><entry name=\"layer\">f</entry></entry>"
    "<element name=\"f\" description=\"M\"><entry name=\"templates\"><ref>/cghlib</ref></entry></element>"
    "<element name=\"g\"/></group></entry>"
    "<entry name=\"t2\" externalid=\"T2\"/></cghlib></entry>";

std::array<char const*, 27> const commands{
    "connect", "msg_device_add", "msg_playlist_add", "msg_device_config_add", "msg_start_load_playlst",
    "msg_story_add", "msg_event_add", "msg_end_load_playlst", "msg_story_delete", "msg_story_update",
    "msg_event_update", "msg_event_delete", "msg_story_move", "msg_playlist_delete", "msg_device_status_request",
    "msg_event_status_request", "reserve_accept", "msg_event_channel", "command", "command_cue", "command_play",
    "command_stop", "command_pause", "command_special", "playlist_unreserve", "msg_story_added", ""};
std::array<char const*, 6> const devices{"CG1", "CG2", "V1", "CG3", "", "CG1"};
std::array<char const*, 41> const field_names{
    "drive", "directory", "playlist_id", "playlist_name", "story_id", "prev_story_id", "story_name",
    "field_text", "event_id", "channel", "prev_event_id", "callup_code", "event_name", "template_id",
    "device_type", "command", "use_old_show_structure", "use_ncs_cursor", "build_playlist",
    "use_page_number_prefix", "frames_per_second", "group_instance_type", "EXTIDMAPPING_T1", "EXTIDMAPPING",
    "quenbydata_template_id", "cgh_path", "custom_template_id", "custom_base_path", "extract_time_info",
    "use_inews_timeinfo", "timecode_mask", "time_info_seperator", "alt_time_info_seperator",
    "preferred_channel_seperator", "enforce_uppercase_clipnames", "autocue_next_on_play",
    "autocue_on_reserve_playlist", "keep_playlist_on_monitor_off", "pretime_auto_startup", "pretime_auto_update",
    "status_port"};
std::array<char const*, 40> const values{
    "0", "1", "2", "S1", "S2", "S3", "..", ".", "", "a/b", "A&B", "\"q'", "NEWS", "P", "true", "cg",
    "E1", "E2", "C1", "C2", "T1", "T2", "Q", "CUSTOM", "clock", "d/x", "../../..", "ZARNID=9", "ContinueCount=3",
    "ZARNID=", "0:15-0:30", "A|10:00-10:30", "00:00:00:00", "1:30", "tt:mm:ss:ff", "mm:ss,ss.ff", "@@@x@@@",
    "a#b/c", "|", "::"};
std::array<char const*, 4> const child_commands{"custom_elements", "first_element", "autocue_next_element",
                                                "other"};
// Root entries a playlist builder may write.
std::set<std::string> const writable{"cg", "storage", "directory", "data", "messages", "scheduler"};

plugin_test_host& host() {
    static plugin_test_host* h = [] {
        auto* made = new plugin_test_host(document_xml);
        made->start();
        return made;
    }();
    return *h;
}

std::string compact(node const& n) {
    std::ostringstream out;
    tollary::trevo::write_compact_xml(n, out);
    return out.str();
}

// What must not change: every root entry but the writable ones, and every
// settings entry but the handler's.
std::string protected_state(node const& root) {
    std::string state;
    for (tollary::trevo::node_impl* c = root->first_child(); c; c = c->next_sibling())
        if (!writable.count(c->get_entry_name())) state += compact(node(c));
    for (tollary::trevo::node_impl* c = tu::get_entry(root, "/scheduler")->first_child(); c; c = c->next_sibling())
        if (c->get_entry_name() != "sw") state += compact(node(c));
    return state;
}

void remove(node const& root, std::string const& name) {
    if (node const n = tu::find_child_element(root, name)) root->remove_child(n);
}

node text_entry(node const& parent, std::string const& name, std::string const& value) {
    node const e = parent->get_document()->create_element("entry");
    e->set_attribute("name", name);
    if (!value.empty()) e->insert_before(parent->get_document()->create_text_node(value), node());
    parent->insert_before(e, node());
    return e;
}

std::string pick_value(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) return values[in.ConsumeIntegralInRange<std::size_t>(0, values.size() - 1)];
    return in.ConsumeRandomLengthString(24);
}

node make_message(node const& messages, std::string const& cmd, std::string const& device, bool as_instance) {
    node const m = messages->get_document()->create_element("shapewright");
    if (!cmd.empty()) m->set_attribute("cmd", cmd);
    if (!device.empty()) m->set_attribute(as_instance ? "instance" : "device_name", device);
    messages->insert_before(m, node());
    return m;
}

std::string pick_name(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) return field_names[in.ConsumeIntegralInRange<std::size_t>(0, field_names.size() - 1)];
    return in.ConsumeRandomLengthString(16);
}

// Fields and data items into the message (or a child of it).
void fill(FuzzedDataProvider& in, node const& m, bool keep_cg_root) {
    int const fields = in.ConsumeIntegralInRange<int>(0, 8);
    for (int f = 0; f < fields; ++f) {
        std::string name = pick_name(in);
        if (keep_cg_root && name == "cg_root") name = "cg_root_";
        text_entry(m, name, pick_value(in));
    }
    if (in.ConsumeBool()) {
        node const list = text_entry(m, "data", "");
        for (int d = in.ConsumeIntegralInRange<int>(0, 4); d > 0; --d) text_entry(list, "v", pick_value(in));
    }
}

void dispatch(sw::shapewright_parser& parser, node const& m) {
    sw::dmtask task(m);
    parser.process(task);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    plugin_test_host& h = host();
    FuzzedDataProvider in(data, size);
    // One take memory for the process: each input starts with none.
    sw::shared_take_memory().forget();
    h.with_document([&](node const& root) {
        for (char const* name : {"cg", "storage", "directory", "data", "messages"}) remove(root, name);
        node const settings_parent = tu::get_entry(root, "/scheduler");
        remove(settings_parent, "sw");
        node const settings = tu::xml_to_element(root->get_document(), "<handler name=\"sw\" type=\"shapewright\"/>");
        settings_parent->insert_before(settings, node());
        if (in.ConsumeBool()) text_entry(settings, "record", "true");
        node const messages = tu::acquire_entry(root, "/messages");
        std::string const before = protected_state(root);

        sw::shapewright_parser parser(h.engine(), settings, h.engine().create_context(settings),
                                      h.engine().get_logger(settings));
        // The fixed devices.
        for (auto const& [device, type, old] : {std::tuple{"CG1", "cg", "true"}, std::tuple{"CG2", "cg", "false"},
                                                std::tuple{"V1", "video", "false"}, std::tuple{"CG3", "cg", "true"}}) {
            node const add = make_message(messages, "msg_device_add", device, false);
            text_entry(add, "device_type", type);
            dispatch(parser, add);
            node const connect = make_message(messages, "connect", device, false);
            text_entry(connect, "cg_root", "/cg");
            text_entry(connect, "build_playlist", "true");
            text_entry(connect, "use_old_show_structure", old);
            text_entry(connect, "use_ncs_cursor", "true");
            text_entry(connect, "time_info_seperator", "|");
            text_entry(connect, "EXTIDMAPPING_T2", "77");
            if (std::string(device) == "CG3") {
                for (auto const& [name, value] :
                     {std::pair{"cgh_path", "/cghlib"}, std::pair{"custom_template_id", "CUSTOM"},
                      std::pair{"custom_base_path", "/custom/"}, std::pair{"quenbydata_template_id", "Q"},
                      std::pair{"extract_time_info", "true"}, std::pair{"use_inews_timeinfo", "true"},
                      std::pair{"timecode_mask", "mm:ss,tt:mm:ss:ff"}, std::pair{"autocue_next_on_play", "true"},
                      std::pair{"autocue_on_reserve_playlist", "true"}, std::pair{"pretime_auto_update", "true"}})
                    text_entry(connect, name, value);
            }
            dispatch(parser, connect);
        }

        for (int n = 0; n < 64 && in.remaining_bytes() > 0; ++n) {
            std::string const cmd = commands[in.ConsumeIntegralInRange<std::size_t>(0, commands.size() - 1)];
            std::string const device = devices[in.ConsumeIntegralInRange<std::size_t>(0, devices.size() - 1)];
            node const m = make_message(messages, cmd, device, in.ConsumeBool());
            // The cg root stays where the devices were set up.
            if (cmd == "connect") text_entry(m, "cg_root", "/cg");
            fill(in, m, cmd == "connect");
            if (in.ConsumeBool()) {
                node const child = m->get_document()->create_element("entry");
                child->set_attribute(
                    "cmd", child_commands[in.ConsumeIntegralInRange<std::size_t>(0, child_commands.size() - 1)]);
                std::string const child_device = devices[in.ConsumeIntegralInRange<std::size_t>(0, devices.size() - 1)];
                if (!child_device.empty()) child->set_attribute("device_name", child_device);
                m->insert_before(child, node());
                fill(in, child, true);
            }
            dispatch(parser, m);
        }
        if (protected_state(root) != before) std::abort();
        // For looking at what an input built: the tree on standard output.
        if (std::getenv("NEWSROOM_FUZZ_DUMP")) {
            std::string const tree = compact(root);
            std::fwrite(tree.data(), 1, tree.size(), stdout);
            std::fputc('\n', stdout);
        }
        return 0;
    });
    // The logic and monitor items are due now: run them off (they reach no
    // actor here), so nothing piles up in the engine.
    h.settle();
    h.clear_log();
    h.clear_std_streams();
    return 0;
}
