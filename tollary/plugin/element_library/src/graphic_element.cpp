/*
 * Edits the content of a graphic element, which its node holds in two forms: a "data_sequence" of
 * values by position and a "data" entry of named fields. Edits by position write the sequence and
 * then integrate it, while edits by name or by whole payload first drop the sequence and work on
 * the data. Most edits end with touch, so the element and its ancestors carry a new stamp. Payload
 * reading and writing is left to the element_builder functions, which get this element's node and
 * logger.
 */
#include "element_library/graphic_element.hpp"

#include "element_library/apply_payload.hpp"
#include "element_library/element_data_update.hpp"
#include "element_library/errors.hpp"
#include "element_library/payload_readers.hpp"
#include "element_library/template_default_data.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace tu = trevo::treeutil;

namespace {

// The serializer of the detached item an update runs with: whatever the
// update might post is dropped, so integrating never runs work elsewhere.
class noop_serializer : public kerrow::task_serializer {
public:
    void add_task(kerrow::task_function, std::string const&) override {}
    void add_delayed_task(kerrow::task_function, std::string const&, kerrow::timedelta) override {}
};

} // namespace

graphic_element::graphic_element(trevo::node node, std::shared_ptr<command_map const> commands,
                                 std::string collection_path, std::shared_ptr<kerrow::logger_base> logger)
    : runnable_element(std::move(node), std::move(commands), std::move(collection_path), std::move(logger)) {}

graphic_element::~graphic_element() = default;

// An empty "channel" counts as unset, so "plexo_program" is the fallback, and the result is empty
// when both are.
std::string graphic_element::get_channel() const {
    std::string channel = get_attribute("channel");
    return channel.empty() ? get_attribute("plexo_program") : channel;
}

void graphic_element::remove_sequence() {
    trevo::node const n = get_node();
    if (trevo::node sequence = tu::get_entry(n, "data_sequence")) n->remove_child(sequence);
}

// Applies an empty payload, without the model, when the node has no "data" entry. Existing data is
// left alone, so calling this repeatedly does no harm.
void graphic_element::ensure_data() {
    if (!has_data())
        element_builder::apply_payload(get_node()->get_document(), get_node(), morflib::payload(), false, logger());
}

// Runs the data update at once on this node. The data entry has to exist first, and the item used
// is a detached one whose only set variable, "show", is the collection's path.
void graphic_element::integrate() {
    ensure_data();
    auto serializer = std::make_shared<noop_serializer>();
    schedule::item const detached(serializer, get_node());
    detached.set_variable("show", collection_path());
    element_data_update(detached, get_node()).apply();
}

// The tag matters just when the child has to be created; a child already found under that name
// keeps its own tag and only its text changes.
void graphic_element::set_entry_text(std::string const& name, std::string const& tag, std::string const& text) {
    trevo::node const n = get_node();
    trevo::node child = tu::find_child_element(n, name);
    if (!child) {
        child = n->get_document()->create_element(tag);
        child->set_attribute("name", name);
        n->insert_before(child, trevo::node());
    }
    tu::set_simple_text(child, text);
}

void graphic_element::set_template(std::string const& path) {
    set_entry_text("master_template", "ref", path);
    touch();
}

// Replaces the whole sequence. A missing value becomes an item marked value="no", whereas an empty
// string becomes an item with an empty text: {"a", nullopt} gives one item with text "a" and one
// marked item.
void graphic_element::set_data_sequence(std::vector<std::optional<std::string>> const& values) {
    trevo::node const n = get_node();
    trevo::document doc = n->get_document();
    trevo::node sequence = doc->create_element("entry");
    sequence->set_attribute("name", "data_sequence");
    for (auto const& value : values) {
        trevo::node item = doc->create_element("item");
        if (value)
            item->insert_before(doc->create_text_node(*value), trevo::node());
        else
            item->set_attribute("value", "no");
        sequence->insert_before(item, trevo::node());
    }
    if (trevo::node old = tu::get_entry(n, "data_sequence")) {
        // The next sibling is read before the removal, so the new sequence takes the old one's
        // place among the children. A null sibling means it goes last.
        trevo::node next(old->next_sibling());
        n->remove_child(old);
        n->insert_before(sequence, next);
    } else {
        n->insert_before(sequence, trevo::node());
    }
    touch();
    integrate();
}

// Field numbers start at 1 and count element children only. With children item, text, item, number
// 2 reaches the second item and number 3 runs off the end, which throws
// element_collection_not_found.
void graphic_element::update_field(int number, std::string const& value) {
    trevo::node const n = get_node();
    trevo::node const sequence = n ? tu::get_entry(n, "data_sequence") : trevo::node();
    if (!sequence) throw element_collection_error("Tried to update invalid element.");
    if (number < 1) throw element_collection_error("Invalid field index for update.");
    // Items are elements; a stray text between them holds no position.
    trevo::node child(sequence->first_child());
    // The position advances only past an element that did not match, so child is either the wanted
    // item or null after the loop.
    for (int position = 1; child; child = trevo::node(child->next_sibling())) {
        if (child->type() != trevo::node_types::element_node) continue;
        if (position == number) break;
        ++position;
    }
    if (!child) throw element_collection_not_found("Field no not found for update command");
    tu::set_simple_text(child, value);
    // The mark is set before integrate runs, so the update sees a sequence flagged as not yet
    // integrated.
    sequence->set_attribute("integrated", "no");
    touch();
    integrate();
}

// Writes one named field in the data. A name absent there is first looked up in the template's
// defaults, and a name unknown to both is logged and not written, without an exception reaching
// the caller.
void graphic_element::set_field(std::string const& name, std::string const& value) {
    remove_sequence();
    ensure_data();
    trevo::node const n = get_node();
    trevo::node const data = tu::get_entry(n, "data");
    try {
        named_field_map present;
        collect_named_fields_of_children(present, data);
        if (!present.count(name)) {
            trevo::node const defaults = get_template_default_data(n);
            named_field_map known;
            collect_named_fields_of_children(known, defaults);
            auto const found = known.find(name);
            if (found == known.end())
                throw element_collection_not_found("Key: " + name + " was not found in the template");
            // The field is created at the same path below "data" as it has below the template's
            // defaults, and starts with the default's text.
            trevo::node const field =
                tu::acquire_entry(data, tu::subpath(trevo::const_node(found->second), trevo::const_node(defaults)));
            tu::set_simple_text(field, tu::simple_flatten(trevo::const_node(found->second)));
        }
    } catch (element_collection_not_found const& e) {
        auto const& log = logger();
        if (log && log->should_log(50))
            log->stream(50) << "Set data field on collection " << tu::path(n) << " failed. "
                            << "Try setting key: " << name << " with value: " << value << ". " << e.what() << "."
                            << "\n";
        return;
    }
    // Collected again, because the map made above is out of scope and would lack a field just
    // created.
    named_field_map fields;
    collect_named_fields(data, fields);
    auto const field = fields.find(name);
    if (field != fields.end()) tu::set_simple_text(field->second, value);
    touch();
}

void graphic_element::set_payload(morflib::payload const& payload, bool use_model, payload_texts const* known) {
    remove_sequence();
    element_builder::apply_payload(get_node()->get_document(), get_node(), payload, use_model, logger(), known);
    // The known texts are lent only for the description update. The guard below clears the pointer
    // on every way out, exceptions included, so it cannot outlive the caller's texts.
    known_texts_ = known;
    struct forget {
        payload_texts const*& texts;
        ~forget() { texts = nullptr; }
    } const after{known_texts_};
    update_auto_description();
    touch();
}

// Stores the text in a "payload_xml" child, made when absent. Neither the data nor the update
// stamp is changed here.
void graphic_element::set_payload_xml(std::string const& text) {
    tu::set_simple_text(tu::acquire_child_element(get_node(), "payload_xml"), text);
}

bool graphic_element::has_data() const { return static_cast<bool>(tu::get_entry(get_node(), "data")); }

morflib::payload graphic_element::get_data_payload() const { return element_builder::get_data_payload(get_node()); }

std::optional<morflib::payload> graphic_element::get_payload() const {
    return element_builder::get_element_payload(get_node(), logger());
}

std::optional<element_builder::shared_payload_source> graphic_element::share_payload() const {
    return element_builder::share_element_payload(get_node(), logger());
}

bool graphic_element::has_valid_model() const { return element_builder::has_valid_model(get_node(), logger()); }

} // namespace tollary::plugin
