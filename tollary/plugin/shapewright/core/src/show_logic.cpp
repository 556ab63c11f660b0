// Show and custom element logic: when a playlist is reserved (or ends a
// load while reserved) the show's init logic runs, then the element logic
// with the command "init" for each custom element the message lists, then
// the first element is cued when the device asks for it. The logic itself
// is configuration below /logic; it is only scheduled here.

#include "shapewright/shapewright_parser.hpp"
#include "shapewright/task_error.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::shapewright {

namespace tu = trevo::treeutil;

namespace {

// No "." or ".." step in the directory, and no "", "." or ".." step in
// the name: the custom path stays below the custom base.
bool stays_below_base(std::string const& directory, std::string const& name) {
    auto steps_ok = [](std::string const& text, bool empty_ok) {
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t end = text.find('/', start);
            if (end == std::string::npos) end = text.size();
            std::string_view const step(text.data() + start, end - start);
            if (step == "." || step == ".." || (step.empty() && !empty_ok)) return false;
            start = end + 1;
        }
        return true;
    };
    return steps_ok(directory, true) && steps_ok(name, false);
}

} // namespace

shapewright_parser::custom_element shapewright_parser::custom_element_of(device_context_impl const& device,
                                                                          playlist_context_impl const& playlist,
                                                                          std::string const& name) const {
    custom_element e;
    e.path = device.custom_base_path + playlist.directory + "/" + name;
    if (stays_below_base(playlist.directory, name)) e.node = tu::get_entry(root(), e.path);
    return e;
}

trevo::node shapewright_parser::element_run_logic(std::string const& failure) const {
    trevo::node const logic = tu::get_entry(root(), "/logic/element/run");
    if (!logic) throw task_error(failure + " Couldn't obtain '/logic/element/run' node.");
    return logic;
}

void shapewright_parser::run_show_init(std::string const& show_path, std::string const& custom_show_path) {
    trevo::node const logic = tu::get_entry(root(), "/logic/show/init");
    if (!logic) throw task_error("Failed to run init logic. Couldn't obtain '/logic/show/init' node.");
    schedule_logic(logic, {{"show_path", show_path}, {"custom_show_path", custom_show_path}});
}

void shapewright_parser::start_custom_elements(dmtask& task) {
    device_context_ptr const device = device_context(task);
    playlist_context_ptr const playlist = playlist_context(task);
    if (!device->use_old_show_structure) return;
    std::vector<std::string> names;
    if (!device->custom_template_id.empty())
        if (trevo::node const list = task.child_with_command("custom_elements")) names = dmtask(list).data();
    std::string const custom_show_path =
        names.empty() ? std::string() : device->custom_base_path + playlist->directory;
    run_show_init(playlist->show_element_path, custom_show_path);
    if (!names.empty() && !custom_show_path.empty()) init_custom_elements(*device, *playlist, names);
}

void shapewright_parser::init_custom_elements(device_context_impl const& device, playlist_context_impl const& playlist,
                                              std::vector<std::string> const& names) {
    for (std::string const& name : names) {
        custom_element const e = custom_element_of(device, playlist, name);
        if (!e.node) {
            log(95, "Warning: Failed to initialize element. Element with path: " + e.path + " doesn't exist.\n");
            continue;
        }
        schedule_logic(element_run_logic("Failed to run init logic."), {{"command", "init"}, {"element", e.path}});
    }
}

void shapewright_parser::autocue_first_element(dmtask& task) {
    if (!device_context(task)->autocue_on_reserve_playlist) return;
    autocue(task.child_with_command("first_element"));
}

} // namespace tollary::plugin::shapewright
