// The commands that change or select elements directly: W writes an
// element from a template, U one of its fields, V asks for framebuffer
// preparation or the trigger; W and U may also set the keyboard's callup.

#include <boost/lexical_cast.hpp>

#include "element_library/element_collection.hpp"
#include "element_library/element_factory.hpp"
#include "element_library/element_notification.hpp"
#include "element_library/errors.hpp"
#include "element_library/graphic_element.hpp"
#include "element_library/graphic_element_visitor.hpp"
#include "element_library/master_template_element.hpp"
#include "element_library/ref_element.hpp"
#include "smartport_core/command_processor.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::smartport {

namespace tu = trevo::treeutil;

namespace {

// The element of the collection as a graphic element, or as a reference
// (given to on_reference); any other kind is invalid_element with the
// element library's "<Kind> element is not graphic".
void visit_graphic_or_reference(std::shared_ptr<generic_element> const& e,
                                std::function<void(graphic_element&)> const& on_graphic,
                                std::function<void(ref_element&)> const& on_reference) {
    // Checked first: the graphic visitor would follow the reference to the
    // element it refers to, which these commands leave alone.
    if (auto const ref = std::dynamic_pointer_cast<ref_element>(e)) {
        on_reference(*ref);
        return;
    }
    e->accept(std::make_shared<graphic_element_visitor>(on_graphic, nullptr));
}

trevo::node root_of(trevo::node const& n) { return n->get_document().as_node(); }

} // namespace

// Picks which text becomes the pad's number: with "callup" the page, with "template" the template
// name. The default "no" leaves the pad alone, and an unknown mode is logged and changes nothing.
// Text that is not a 32-bit integer, such as "intro", makes the cast throw boost::bad_lexical_cast
// out of here, before the pad is touched.
void command_processor::set_default_callup(std::string const& page, std::string const& template_name) {
    std::string const mode = read_setting(handler_item_, "set_default_callup", "no");
    if (mode == "no") return;
    if (mode == "callup" || mode == "template") {
        bool const callup = mode == "callup";
        std::string const& value = callup ? page : template_name;
        keyboard_.set_callup(boost::lexical_cast<std::int32_t>(value));
        log(50, std::string(callup ? "Setting keyboard callup to: " : "Setting keyboard callup(template) to: ") +
                    value + "\n");
        return;
    }
    log(30, "Invalid callup page type specified. Use template/callup.\n");
}

// The folder is resolved from the document root, not from the handler's settings, so lookup
// folders are written as full paths.
bool command_processor::template_exists(std::string const& folder, std::string const& name) const {
    return static_cast<bool>(tu::get_entry(root_of(settings()), folder + "/" + name));
}

// Folders are tried in list order and the first hit wins, so a template present in two folders
// comes from the earlier one. An empty result means not found, which sends write_element on to the
// collection.
std::string command_processor::find_template_in_lookup(std::string const& name) const {
    for (std::string const& folder : templates_lookup_)
        if (template_exists(folder, name)) return folder + "/" + name;
    return std::string();
}

// The first place that exists decides, even if the name is not in it: a collection with
// "mastertemplates" is not searched under "elements" as well. After those two comes the folder
// named by "element_path", and last the collection's own node. A name that starts with '/' skips
// this order and is resolved from the document root.
trevo::node command_processor::find_template_in_collection(element_collection& collection,
                                                           std::string const& name) const {
    trevo::node const n = collection.get_node();
    if (!n) return {};
    trevo::node const root = root_of(n);
    if (!name.empty() && name.front() == '/') return tu::get_entry(root, name);
    if (tu::find_child_element(n, "mastertemplates")) return tu::get_entry(n, "mastertemplates/" + name);
    if (trevo::node const elements = tu::find_child_element(n, "elements")) return tu::get_entry(elements, name);
    // This child holds a path as text, again counted from the document root. If the folder it
    // names is missing, the result is an empty node and the collection's own node is not tried.
    if (trevo::node const path = tu::find_child_element(n, "element_path")) {
        trevo::node const folder = tu::get_entry(root, tu::simple_flatten(path));
        return folder ? tu::get_entry(folder, name) : trevo::node();
    }
    return tu::get_entry(n, name);
}

// Builds a node from the template, names it after the page, adds it to the collection and fetches
// it back by that name. The result is null when the template yields an element that is not
// graphic; that element has been added all the same, so the caller must handle null as "made, but
// not writable".
std::shared_ptr<graphic_element>
command_processor::create_element_from_template(trevo::document const& doc,
                                                std::shared_ptr<element_collection> const& collection,
                                                std::string const& page, std::string const& template_path) {
    trevo::node const template_node = tu::get_entry(doc.as_node(), template_path);
    trevo::node const n = element_builder::create_element_from_master_template(doc, template_node);
    // The name has to be on the node before it is added, because the element is asked for by page
    // two lines further down.
    n->set_attribute("name", page);
    collection->add_element(create_generic_element(n, logger_));
    return std::dynamic_pointer_cast<graphic_element>(collection->get_element(page));
}

void command_processor::write_element(message_reader& reader) {
    std::string const page = reader.next_number();
    std::string const template_name = reader.next_number();
    try {
        trevo::node const s = settings();
        trevo::document const doc = s->get_document();
        auto const collection = create_element_collection(s, logger_);
        // The lookup folders take precedence; the collection is searched just when none of them
        // has the template.
        std::string template_path = find_template_in_lookup(template_name);
        if (template_path.empty()) {
            trevo::node const found = find_template_in_collection(*collection, template_name);
            if (!found) throw element_collection_error("Template not in collection.");
            template_path = tu::path(found);
        }
        // Declared outside the change because the lambda has to return a path; the element itself
        // comes out through this capture.
        std::shared_ptr<graphic_element> element;
        change_with_element_notification(
            doc,
            [&] {
                // A page that is already in the collection keeps its element and gets the new
                // template; otherwise a new element is created under that page.
                if (collection->contains(page)) {
                    auto const existing = collection->get_element(page);
                    visit_graphic_or_reference(
                        existing,
                        [&](graphic_element& g) {
                            g.set_template(template_path);
                            // The visitor hands over a plain reference, so the shared pointer is
                            // taken from existing to share ownership beyond the lambda.
                            element = std::dynamic_pointer_cast<graphic_element>(existing);
                        },
                        // A reference keeps what it refers to; nothing
                        // changed, so nothing is announced.
                        [](ref_element&) { throw element_collection_error("Element is not graphic"); });
                    return existing->get_path();
                }
                element = create_element_from_template(doc, collection, page, template_path);
                if (element) return element->get_path();
                return collection->get_element(page)->get_path();
            },
            [] { return true; });
        // The template made an element of another kind: it stays, unwritten.
        if (!element) throw element_collection_error("Element is not graphic");
        // Placed after the change, so a write that failed to find its template or make a graphic
        // element leaves the pad's number as it was.
        set_default_callup(page, template_name);
        // The description must be taken before field_values runs: rest_or_empty leaves the cursor
        // where it is, while field_values moves it to the end. Both therefore cover the same
        // bytes, once as a single text with its backslashes and once split. Without data fields
        // the description is "[Empty]".
        std::string const description = decode_field(handler_item_, reader.rest_or_empty());
        element->set_description(description);
        element->set_data_sequence(reader.field_values());
        log(80, "Write: " + description + "\n");
        set_status("good: element added");
    } catch (element_collection_error const& e) {
        report_error("Could not create element: '" + page + "' from template: '" + template_name + "': " + e.what());
    } catch (element_builder_exception const& e) {
        report_error("Could not create element: '" + page + "' from template: '" + template_name + "': " + e.what());
    }
}

// Reads the page first and, for a graphic element, the field index and the value. For a reference
// the method just refreshes the description from the element referred to and ends, leaving index
// and value unread and the status as it was.
void command_processor::update_field(message_reader& reader) {
    try {
        auto const collection = create_element_collection(settings(), logger_);
        std::string const page = reader.next_number();
        auto const e = collection->get_element(page);
        // Points into the element that e keeps alive, so it is valid until the method ends. It
        // stays null when the page holds a reference.
        graphic_element* graphic = nullptr;
        visit_graphic_or_reference(
            e, [&](graphic_element& g) { graphic = &g; },
            [](ref_element& ref) {
                // A reference that leads to no element gets an empty description.
                auto const& referred = ref.get_referred_element();
                ref.set_description(referred ? referred->get_description() : std::string());
            });
        if (!graphic) return;
        set_default_callup(page, graphic->get_template_id());
        std::string const index_text = reader.next_number();
        std::string const value = reader.next_field();
        // Leading zeros are gone by now, so "0003" gives 3. A text of zeros is kept by next_number
        // and gives 0, which the check below refuses, since fields count from 1. An empty or
        // non-numeric text throws and ends in the last catch.
        int const index = boost::lexical_cast<int>(index_text);
        if (index < 1)
            throw message_error("II: Error - received Update message with field index < 1 (was: " +
                                std::to_string(index) + ")");
        change_with_element_notification(
            settings()->get_document(),
            [&] {
                graphic->update_field(index, value);
                // Done inside the same change as the field, so the description logged below
                // already reflects the new value.
                graphic->update_auto_description();
                return graphic->get_path();
            },
            [] { return true; });
        log(80, "II: Update field " + std::to_string(index) + " to " + value +
                    " , result: " + graphic->get_node()->get_attribute("description") + "\n");
        set_status("good: field updated");
    } catch (element_collection_error const& e) {
        // Turned into a message_error so that process_line reports it together with the line it
        // came from.
        throw message_error(e.what());
    } catch (boost::bad_lexical_cast const&) {
        throw message_error("Invalid field index (non-nummeric).");
    }
}

std::string command_processor::framebuffer_query(message_reader& reader) {
    std::string const query = reader.next_number();
    if (query == "5") {
        if (reader.next_number() != "3") throw message_error("With V\\5, only V\\5\\3 commands are supported");
        (void)reader.next_number();
        std::string const kind = reader.next_number();
        std::string const name = reader.next_number();
        (void)reader.next_number();
        if (name.empty()) throw message_error("Message is empty");
        // Six fields use up the parameters exactly; a seventh leaves the cursor short of the end.
        if (reader.cursor() < reader.params_end()) throw message_error("Too many fields");
        // The element stays current after the command, so a following V\6\1 triggers this one
        // unless the keys have changed it meanwhile.
        keyboard_.set_current_element(keyboard_.directory_element_folder() + "/" + name);
        keyboard_.execute_and_reset(kind == "2" ? "preread_framebuffer" : "prebuild_framebuffer",
                                    keyboard_.current_element());
        return std::string("*V\\5\\\\c9\r\n");
    }
    if (query == "6") {
        if (reader.next_number() != "1") throw message_error("With V\\6, only V\\6\\1 commands are supported");
        // Takes no name of its own: the trigger goes to whatever was made current last, by V\5\3
        // or by the keys.
        keyboard_.execute_and_reset("trigger", keyboard_.current_element());
        return std::string("*V\\6\\\\ B\r\n");
    }
    throw message_error("Only V\\5 and V\\6 commands are supported");
}

} // namespace tollary::plugin::smartport
