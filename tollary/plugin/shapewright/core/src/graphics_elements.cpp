// Graphics events: the element built from a template and the data values,
// the client-product reference, and the completion that runs once the
// references below a new element are resolved.

#include "element_library/element_data_update.hpp"
#include "shapewright/event_elements.hpp"
#include "shapewright/shapewright_parser.hpp"
#include "shapewright/time_info.hpp"
#include "tree_build.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::shapewright {

namespace tu = trevo::treeutil;

namespace {

void set_categories(trevo::node const& e, device_context_impl const& device) {
    // The old show structure gets no categories at all, and in the new one an empty setting leaves
    // its attribute unwritten.
    if (device.use_old_show_structure) return;
    if (!device.element_category.empty()) e->set_attribute("category", device.element_category);
    if (!device.element_sub_category.empty()) e->set_attribute("sub_category", device.element_sub_category);
}

// Bad data yields a reference carrying the message instead of an empty node. The callers' checks
// for an empty result therefore pass, and the error appears in the playlist at the event's place.
trevo::node error_reference(trevo::document const& doc, dmtask const& task, std::string const& status) {
    trevo::node const ref = new_element(doc, "ref", task.callup_code());
    ref->set_attribute("external_status", status);
    return ref;
}

} // namespace

// Returns a detached element; the caller sets group_name, inserts it and registers the completion.
// The template id is written to ext_template in both structures, because update_template_event
// compares against it.
trevo::node shapewright_parser::build_cg_element(dmtask const& task) {
    device_context_ptr const device = device_context(task);
    playlist_context_ptr const playlist = playlist_context(task);
    std::vector<std::string> data = task.data();
    // The cut is made whether or not the time information is kept.
    std::string const time = split_time_info(data, *device);
    std::string const template_id = task.template_id();

    trevo::node const e = new_element(document_, "element", task.callup_code());
    e->set_attribute("showautodescription", "true");
    e->set_attribute("complete", "false");
    e->set_attribute("event_id", task.event_id());
    if (device->extract_time_info) e->set_attribute("time", time);
    if (device->use_inews_timeinfo) {
        decoded_time_info const decoded = decode_time_info(time, device->timecode_mask,
                                                           device->default_take_duration, device->frames_per_second);
        // The timecode attributes are left out when there is no start, or when it is 00:00:00:00
        // and the device ignores zeros. The take duration is never written without a timecode.
        if (!decoded.in.empty() && !(decoded.in == "00:00:00:00" && device->ignore_zero_timecodes)) {
            e->set_attribute("timecode", decoded.in);
            e->set_attribute("take_duration", decoded.duration);
        }
    }
    if (device->iterate_skip_element) e->set_attribute("iterate", "skip");
    // Joined after the cut, so the time information is not part of it: "Smith|0:10" and "Editor"
    // with "|" as separator give "Smith/Editor".
    e->set_attribute("description", join_values(data));
    if (device->use_old_show_structure) e->set_attribute("template", template_id);
    e->set_attribute("ext_template", template_id);
    set_categories(e, *device);

    if (device->use_old_show_structure) {
        e->insert_before(template_entry_node(document_, template_id, *playlist), trevo::node());
    } else if (std::string const path = extid_path(*device, template_id); !path.empty()) {
        e->insert_before(templates_extid_ref_node(document_, path), trevo::node());
        e->insert_before(document_->create_element("quenby"), trevo::node());
    } else {
        e->insert_before(templates_ref_node(document_, template_id, playlist->show_element_path), trevo::node());
    }
    e->insert_before(data_sequence_node(document_, data), trevo::node());
    return e;
}

// Builds a reference whose text is the path of the stored element, so it has neither a templates
// child nor a data_sequence. The values are checked before anything is read by index.
trevo::node shapewright_parser::build_quenbydata_ref(dmtask const& task) {
    device_context_ptr const device = device_context(task);
    std::vector<std::string> data = task.data();
    std::string const& configured = device->quenbydata_template_id;
    // data[1] and data[2] are read below, so fewer than three values must end here.
    if (data.size() < 3)
        return error_reference(document_, task,
                               "Unexpected format in quenbydata template with iNews template id: '" + configured +
                                   "'.");
    std::string const zarn_id = zarn_id_from_field(data[1]);
    if (zarn_id == "-1")
        return error_reference(document_, task,
                               "Missing ZARN DB ID in quenbydata template with iNews template id: '" + configured +
                                   "'.");
    std::string time;
    // The cut comes before the count is read. With "|" as separator, "ContinueCount=3|0:10" in
    // data[2] gives the count "3" and the time "0:10"; uncut, the count would be "3|0:10".
    if (device->extract_time_info) time = split_time_info(data, *device);

    trevo::node const ref = new_element(document_, "ref", task.callup_code());
    ref->set_attribute("ext_template", task.template_id());
    ref->set_attribute("status", "unknown");
    ref->set_attribute("event_id", task.event_id());
    if (device->extract_time_info) ref->set_attribute("time", time);
    // A field without the expected prefix gives the count "1", so only the missing id is treated
    // as an error.
    ref->set_attribute("continue_count", continue_count_from_field(data[2]));
    if (device->iterate_skip_element) ref->set_attribute("iterate", "skip");
    set_categories(ref, *device);
    ref->set_attribute("description", join_values(data));
    ref->insert_before(document_->create_text_node(quenby_elements_base + zarn_id), trevo::node());
    return ref;
}

// Element and path are captured by value because the call may come after this method has returned.
// The parser is captured as a pointer, so it has to outlive the callbacks that are still waiting.
void shapewright_parser::complete_when_fetched(trevo::node const& element, std::string const& show_path) {
    // The service may run this at once, or at the end of a later tree
    // change made by anyone: nothing may leave it.
    reference_service().when_complete(element, [this, element, show_path] {
        try {
            complete_external_template(element, show_path);
        } catch (std::exception const& e) {
            // A failure ends in the log, with the element's path to find it by. The element itself
            // stays in the playlist.
            log(20, "Failed to complete the element " + tu::path(element) + ": " + e.what() + "\n");
        }
    });
}

void shapewright_parser::complete_external_template(trevo::node const& element, std::string const& show_path) {
    schedule::item const completion(context_, element);
    // The update below works with this schedule item, so the show path has to be set before it is
    // applied.
    completion.set_variable("show", show_path);
    element_data_update(completion, element).apply();
    std::string const templates = tu::simple_flatten(tu::find_child_element(element, "templates"));
    // Only a direct reference to a mapped template goes on. The path built from the show path and
    // template id normally stops here, as it has no target to copy from.
    if (!templates.starts_with(extid_base)) return;
    // If the target cannot be found, the two attributes keep the values they have.
    if (trevo::node const target = tu::get_entry(root(), templates)) {
        element->set_attribute("plexo_program", target->get_attribute("plexo_program"));
        element->set_attribute("ext_continue_count", target->get_attribute("continue_count"));
    }
}

} // namespace tollary::plugin::shapewright
