// Where the stories live and how their elements are numbered, written and
// filled in: the parts every story command shares.

#include "storyport/decimal.hpp"
#include "element_library/element_data_update.hpp"
#include "kerrow/core/utf8.hpp"
#include "kerrow/log/quote_for_log.hpp"
#include "kerrow/xml/escape.hpp"
#include "sequencer/moment_timer.hpp"
#include "sequencer/sequencer.hpp"
#include "sequencer/text_access.hpp"
#include "storyport/omnibus.hpp"
#include "trevo/attribute_map.hpp"
#include "trevo/document.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::plugin::omnibus {

namespace tu = trevo::treeutil;

namespace {

std::string const cg_base = "/data/cg";
std::string const show_base = "/storage/shows";

bool starts_with(std::string const& s, std::string const& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

} // namespace

// A '/' in an id would split the entry's path into two steps, so "a/b" becomes "a_SLASH_b".
std::string entry_name_of_id(std::string const& id) {
    std::string const utf8 = kerrow::latin1_to_utf8(id);
    std::string out;
    out.reserve(utf8.size());
    for (char c : utf8) {
        if (c == '/')
            out += "_SLASH_";
        else
            out += c;
    }
    return out;
}

std::string shown(std::string_view utf8) { return kerrow::escaped_for_log(utf8, kerrow::log_escape::text); }

// True only for elements whose created_by holds tag_value, the mark write_story_element puts on
// what it writes; a null node gives false.
bool is_tagged(trevo::node const& n) {
    if (!n || n->type() != trevo::node_types::element_node) return false;
    // Read in place: a copy of the value for each of a story's elements
    // was most of the walks over them.
    trevo::attribute_map const& attributes = n->plain_attribute_range();
    auto const found = attributes.find("created_by");
    return found != attributes.end() && found->second == tag_value;
}

trevo::node get_required_entry(trevo::node const& base, std::string const& path) {
    trevo::node n = tu::get_entry(base, path);
    if (!n) throw NotFound();
    return n;
}

// story_name_ is built from the member, as the parameter has been moved from by then; story_id_
// therefore has to be declared before story_name_.
Command::Command(std::string story_id, schedule::item const& context)
    : logger_(kerrow::get_logger_context()), story_id_(std::move(story_id)),
      story_name_("story_" + entry_name_of_id(story_id_)), settings_(context.element()), context_(context) {}

Command::~Command() = default;

// Carries out the whole command in one call and ignores the deadline. The result true tells the
// driver's loop that the command is done.
bool Command::step(std::chrono::steady_clock::time_point) {
    execute();
    return true;
}

// The driver asks for these nodes after the last step and frees them piece by piece; here there
// are none to hand over.
std::vector<trevo::node> Command::take_removed() { return {}; }

bool Command::logs(int level) const { return logger_ && logger_->should_log(level); }

void Command::log(int level, std::string const& text) const {
    if (logs(level)) logger_->write(level, text);
}

void Command::require_directory() {
    if (tu::acquire_child_element_text(settings_, "directory", "").empty())
        throw BadCommand("No directory for handler specified.");
}

// Looked up once and kept for the life of the command, so later calls neither walk the tree again
// nor see a changed setting. A lookup that throws leaves container_ empty, and the next call tries
// again.
std::string Command::story_container() {
    if (!container_.empty()) return container_;
    container_ = find_story_container();
    return container_;
}

// A directory under /data/cg is itself the container's path. Any other value names a show, found
// in steps: "news" leads to /directory/shows/news.show, whose text is the show's path, and the
// text of that show's element_path is the container.
std::string Command::find_story_container() {
    std::string const directory = tu::acquire_child_element_text(settings_, "directory", "");
    if (directory.empty()) throw BadCommand("No directory for handler specified.");
    if (starts_with(directory, cg_base)) {
        trevo::node const container = tu::acquire_entry(settings_, directory);
        if (!container) throw BadCommand("storyport: cannot make the story container '" + directory + "'.");
        return tu::path(container);
    }
    std::string const entry_path = "/directory/shows/" + directory + ".show";
    trevo::node entry = tu::get_entry(settings_, entry_path);
    // An unknown show is created on first use, with its elements entry and the element_path that
    // points there. The directory entry comes last, once the show it refers to is in place.
    if (!entry) {
        std::string const show_path = show_base + "/" + schedule::create_unique_id();
        tu::acquire_entry(settings_, show_path);
        tu::acquire_entry(settings_, show_path + "/elements");
        tu::set_simple_text(tu::acquire_entry(settings_, show_path + "/element_path"), show_path + "/elements");
        entry = tu::acquire_entry(settings_, entry_path);
        tu::set_simple_text(entry, show_path);
    }
    // A show just created is read back the same way as an existing one, so both pass the same
    // checks.
    std::string const show_path = tu::simple_flatten(entry);
    trevo::node const show = show_path.empty() ? trevo::node() : tu::get_entry(settings_, show_path);
    if (!show)
        throw BadCommand("storyport: the path '" + show_path + "' of the show '" + directory + "' names no entry.");
    std::string const container = tu::simple_flatten(tu::find_child_element(show, "element_path"));
    if (container.empty())
        throw BadCommand("storyport: the show '" + directory + "' at " + show_path + " has no element_path.");
    return container;
}

std::string Command::story_base() { return starts_with(story_container(), cg_base) ? cg_base : show_base; }

// The container's path below its base, without the leading slash: "/storage/shows/ab12/elements"
// gives "ab12/elements". A container outside both bases, which an element_path may name, comes
// back whole.
std::string Command::relative_directory() {
    std::string const container = story_container();
    std::string const base = starts_with(container, cg_base) ? cg_base : show_base;
    if (!starts_with(container, base)) return container;
    std::string rest = container.substr(base.size());
    if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    return rest;
}

// The first use creates the entry with a count of "0", so story_count finds a number to parse.
trevo::node Command::story_state() {
    if (trevo::node state = tu::get_entry(settings_, "/state/storyport")) return state;
    trevo::node state = tu::acquire_entry(settings_, "/state/storyport");
    tu::set_simple_text(tu::acquire_child_element(state, "nostories"), "0");
    return state;
}

// Text that is no decimal integer throws instead of counting as zero, which would hide a damaged
// count.
std::int64_t Command::story_count() {
    std::string const text = tu::acquire_child_element_text(story_state(), "nostories", "0");
    std::int64_t n = 0;
    if (!parse_decimal(text, n))
        throw BadCommand("storyport: 'nostories' of /state/storyport is not a decimal integer ('" + text + "').");
    return n;
}

void Command::set_story_count(std::int64_t n) {
    tu::set_simple_text(tu::acquire_child_element(story_state(), "nostories"), std::to_string(n));
}

// A missing or empty setting gives the default; one that is present but malformed throws, so a
// typing error does not pass for the default.
std::int64_t Command::settings_number(std::string const& name, std::int64_t default_value) {
    std::string const text = tu::acquire_child_element_text(settings_, name, "");
    if (text.empty()) return default_value;
    std::int64_t n = 0;
    if (!parse_decimal(text, n))
        throw BadCommand("storyport: the setting '" + name + "' is not a decimal integer ('" + text + "').");
    return n;
}

std::string Command::story_path() { return story_container() + "/" + story_name_; }

// An element that already has this number is removed first, so the new one takes over its number.
// The placeholder marks the spot for write_story_element. If writing fails, the old element is
// already gone.
trevo::node Command::add_element(trevo::node const& story, std::int64_t number, super_record const& record) {
    std::string const name = std::to_string(number);
    if (trevo::node old = tu::find_child_element(story, name)) story->remove_child(old);
    trevo::node placeholder = story->get_document()->create_element("entry");
    placeholder->set_attribute("name", name);
    story->insert_before(placeholder, trevo::node());
    return write_story_element(placeholder, number, record);
}

// Builds the element as XML text and has it parsed in at the placeholder. Record text must go
// through xml_escape_text, or a '<' or a quote in a field would break the markup.
trevo::node Command::write_story_element(trevo::node const& placeholder, std::int64_t number,
                                         super_record const& record) {
    using kerrow::xml_escape_text;
    std::string description;
    // For reading only: "Jane" and "Doe" become "Jane/Doe". The separate values are kept in
    // data_sequence.
    for (std::size_t i = 0; i < record.fields.size(); ++i) description += (i ? "/" : "") + record.fields[i];
    std::string xml = "<element name=\"" + std::to_string(number) + "\" template=\"" +
                      xml_escape_text(record.template_name) + "\" created_by=\"" + tag_value + "\"";
    if (!record.time.empty()) xml += " time=\"" + xml_escape_text(record.time) + "\"";
    if (!description.empty()) xml += " description=\"" + xml_escape_text(description) + "\"";
    xml += "><entry name=\"template\">" + xml_escape_text(record.template_name) +
           "</entry><entry name=\"data_sequence\">";
    // One item per field in the record's order; an empty field still gets its item, so the later
    // ones keep their positions.
    for (auto const& f : record.fields) xml += "<entry name=\"item\">" + xml_escape_text(f) + "</entry>";
    xml += "</entry></element>";
    trevo::node element = tu::insert_xml(placeholder, xml, "");
    // The placeholder is taken out again on failure, so that no bare entry stays in the story. It
    // may have lost its parent by then, hence the check.
    if (!element) {
        if (trevo::node parent = placeholder->parent()) parent->remove_child(placeholder);
        throw BadCommand("storyport: could not write the element " + std::to_string(number) + ".");
    }
    return element;
}

// Fills in the element's data as a "take" command would, through a temporary sendoff element that
// is never inserted into the tree here.
void Command::integrate_element(trevo::node const& element) {
    trevo::node const sendoff = element->get_document()->create_element("sendoff");
    schedule::item take(context_, sendoff);
    // Without a sequencer there is no timer to ask, and the item gets no time from here.
    if (schedule::sequencer const engine = context_.get_sequencer()) take.when(engine.get_timer()->now());
    take.set_variable("command", "take");
    // Base and directory are the container's path in two parts, such as "/storage/shows" and
    // "ab12/elements". They are set before the update is built from the item.
    take.set_variable("base", story_base());
    take.set_variable("directory", relative_directory());
    element_data_update(take, element).apply();
}

} // namespace tollary::plugin::omnibus
