// Status watch and pretime monitor: small fixed elements scheduled now as
// child items of the parser's context item. The `entry` has no
// `instance`, so its one child element is the sub-item that reaches the
// handler it names (healthboard, pretime) and reads the variables from
// its parent. Nothing is remembered of a started watch.

#include "sequencer/moment_timer.hpp"
#include "shapewright/shapewright_parser.hpp"
#include "stored_entry.hpp"

namespace tollary::plugin::shapewright {

namespace {

constexpr char const* status_watch_xml = "<entry>  <healthboard></healthboard></entry>";
constexpr char const* pretime_xml = "<entry>  <pretime></pretime></entry>";

} // namespace

void shapewright_parser::schedule_logic(trevo::node const& element, logic_variables variables) {
    schedule::item const logic(context_, element);
    for (auto const& [name, value] : variables) logic.set_variable(name, value);
    logic.when(logic.get_sequencer().get_timer()->now());
    logic.schedule();
}

void shapewright_parser::start_status_watch(std::string const& playlist_path, std::string const& device_name) {
    schedule_logic(parse_element(document_, status_watch_xml),
                   {{"type", "dm"}, {"playlist_path", playlist_path}, {"device_name", device_name}});
    log(95, "Started healthboard on playlist: " + playlist_path + ".\n");
}

void shapewright_parser::start_pretime_monitor(std::string const& playlist_path) {
    schedule_logic(parse_element(document_, pretime_xml), {{"action", "start"}, {"playlist_path", playlist_path}});
    log(95, "Started pretime monitor on playlist: " + playlist_path + ".\n");
}

void shapewright_parser::stop_pretime_monitor(std::string const& playlist_path) {
    schedule_logic(parse_element(document_, pretime_xml), {{"action", "stop"}, {"playlist_path", playlist_path}});
    log(95, "Stopped pretime monitor on playlist: " + playlist_path + ".\n");
}

void shapewright_parser::refresh_pretime_story(std::string const& playlist_path, std::string const& story_path) {
    schedule_logic(parse_element(document_, pretime_xml),
                   {{"action", "refresh_story"}, {"playlist_path", playlist_path}, {"story_path", story_path}});
    log(95, "Refreshing pretime info on story: " + story_path + ".\n");
}

} // namespace tollary::plugin::shapewright
