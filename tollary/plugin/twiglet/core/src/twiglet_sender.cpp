#include "twiglet/twiglet_sender.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "kerrow/async/run_in_pieces.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/release_in_pieces.hpp"
#include "twiglet/command_pieces.hpp"
#include "twiglet/reference_listing.hpp"
#include "twiglet/sibling_descriptions.hpp"
#include "twiglet/xml_streams.hpp"

namespace tollary::plugin::parlex {

namespace {

// Spreads the identity numbers over the whole range, so that references
// do not read as addresses.
constexpr std::uint64_t reference_mask = 0x5a17c3e96b2d4f81ULL;

std::string identity_text(void const* count_block) {
    auto const identity = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(count_block));
    return "#" + std::to_string(identity ^ reference_mask);
}

// The entries of a map let go of, `n` at a time (the runner lets go of
// what is left under the lock); true once none is left. A detached subtree
// that only an entry held goes in pieces of its own when it is large.
bool release_some(twiglet_sender::reference_map& map, std::size_t n, trevo::document const& doc,
                  boost::asio::io_context& io) {
    for (std::size_t i = 0; i < n && !map.empty(); ++i) {
        trevo::node node = std::move(map.begin()->second.node);
        map.erase(map.begin());
        if (node && !node->parent() && node->use_count() == 1)
            trevo::treeutil::release_in_pieces(std::move(node), doc, io);
    }
    return map.empty();
}

} // namespace

twiglet_sender::twiglet_sender(std::shared_ptr<kerrow::asyncore> const& loop, trevo::document doc)
    : protocol_sender(loop), doc_(std::move(doc)), loop_(loop), xml_writer_(make_xml_writer(true, false)) {}

twiglet_sender::~twiglet_sender() = default;

void twiglet_sender::release_references() {
    for (reference_listing* l : listings_) l->abandon();
    listings_.clear();
    // Nodes may die here: take them out of the map first, so that nothing
    // they do on the way sees a half-cleared map.
    reference_map gone;
    gone.swap(references_);
    auto const loop = loop_.lock();
    if (gone.size() <= release_at_once || !loop) return;
    boost::asio::io_context& io = loop->get_io_service();
    kerrow::steps_in_pieces(
        io, {.what = "a client's references let go of", .sizes = &command_pieces, .hold = trevo::piece_lock(doc_)},
        std::make_shared<reference_map>(std::move(gone)),
        [doc = doc_, &io](reference_map& map, std::size_t n) { return release_some(map, n, doc, io); });
}

std::optional<std::int32_t> twiglet_sender::give_back(std::string const& text, std::int32_t count) {
    auto const entry = references_.find(text);
    if (entry == references_.end()) return std::nullopt;
    entry_changes(text);
    std::int32_t const remaining = std::max<std::int32_t>(0, entry->second.count - count);
    entry->second.count = remaining;
    if (remaining == 0) {
        // The node may die with the entry; take it out of the map first.
        trevo::node const released = std::move(entry->second.node);
        references_.erase(entry);
    }
    return remaining;
}

void twiglet_sender::count_mention(reference_entry& entry) noexcept {
    // A client that never gives anything back stops counting at the top
    // rather than wrapping round to a count that would drop the entry.
    if (entry.count < std::numeric_limits<std::int32_t>::max()) ++entry.count;
}

void twiglet_sender::send_reference_listing(listing_request what) {
    if (references_.empty()) return;
    auto self = std::static_pointer_cast<twiglet_sender>(shared_from_this());
    enqueue(std::make_shared<reference_listing>(self, doc_, what));
}

void twiglet_sender::add_listing(reference_listing* l) { listings_.push_back(l); }

void twiglet_sender::remove_listing(reference_listing* l) noexcept { std::erase(listings_, l); }

void twiglet_sender::entry_changes(std::string const& text) {
    // A listing told never leaves the list on the way.
    for (reference_listing* l : listings_) l->before_change(references_, text);
}

std::string twiglet_sender::reference_text(trevo::node_impl const* n) {
    if (!n) return "#";
    // The count block lives at least as long as the node and no other live
    // node shares it.
    return identity_text(n->get_count_block());
}

std::string twiglet_sender::reference_of(trevo::node const& n) {
    if (!n) return "#";
    std::string text = reference_text(n);
    entry_changes(text);
    reference_entry& entry = references_[text];
    if (entry.count == 0) entry.node = n;
    count_mention(entry);
    return text;
}

std::string twiglet_sender::reference_of(trevo::weak_node const& n) {
    if (n.is_null()) return "#";
    if (trevo::node const live = n.try_lock()) return reference_of(live);
    return identity_text(n.identity_block());
}

void twiglet_sender::send_node_description(trevo::node const& n, bool detached_text) {
    kerrow::message& m = event_message();
    describe_node(m, n, detached_text);
    send(m);
}

void twiglet_sender::describe_node(kerrow::message& m, trevo::node const& n, bool detached_text) {
    m.start("*")("node");
    if (!n) {
        m("#")("#")("#")("#")("#");
        return;
    }
    m(reference_of(n->parent()));
    m(reference_of(n->previous_sibling()));
    m(reference_of(n));
    m(reference_of(n->next_sibling()));
    trevo::node_types::nodetype const type = n->type();
    bool const element = type == trevo::node_types::element_node;
    bool const text = type == trevo::node_types::text_node;
    describe_content(m, {detached_text ? n->get_entry_name() : trevo::treeutil::name(n), type,
                         element ? n->name() : std::string(), n->get_entry_name(), n->plain_attribute_range(),
                         text && !detached_text ? n->value() : std::string(),
                         text ? std::string() : reference_of(n->first_child())});
}

void twiglet_sender::describe_content(kerrow::message& m, content_fields const& f) {
    m(f.name);
    switch (f.type) {
    case trevo::node_types::element_node: {
        m("element")(f.tag)(f.first_child);
        // The attributes as the element's XML shows them, in name order:
        // the stored ones, and "name" where the entry name is not the tag.
        bool named = f.entry_name != f.tag;
        for (auto const& [attribute, value] : f.stored) {
            if (named && attribute > "name") {
                m("name")(f.entry_name);
                named = false;
            }
            if (attribute == "name") continue;
            m(attribute)(value);
        }
        if (named) m("name")(f.entry_name);
        break;
    }
    case trevo::node_types::text_node:
        m("text")(f.text);
        break;
    case trevo::node_types::document_node:
        m("document")(f.first_child);
        break;
    default:
        break;
    }
}

void twiglet_sender::send_sibling_descriptions(trevo::node const& first, std::uint32_t count) {
    // A node without a parent has no siblings: its one description.
    if (count <= inline_descriptions || !first || !first->parent()) {
        trevo::node n = first;
        for (; n && count > 0; --count) {
            send_node_description(n);
            n = trevo::node(n->next_sibling());
        }
        return;
    }
    auto self = std::static_pointer_cast<twiglet_sender>(shared_from_this());
    enqueue(std::make_shared<sibling_descriptions>(self, doc_, first, count));
}

void twiglet_sender::report_new_reference(trevo::node const& n, kerrow::message& reply) {
    send_node_description(n);
    last_reference = reference_of(n);
    reply("ok")("ref")(last_reference);
}

void twiglet_sender::send_path_event(trevo::node const& n) {
    kerrow::message& m = event_message();
    m.start("*")("path")(trevo::treeutil::path(n));
    m(reference_of(n));
    send(m);
}

void twiglet_sender::send_entry_path_event(trevo::node const& parent, std::string const& entry_name,
                                           std::string const& reference) {
    if (!parent) return;
    std::string path;
    if (parent->type() == trevo::node_types::document_node) {
        path = "/";
    } else {
        path = trevo::treeutil::path(parent);
        if (path.empty() || path.back() != '/') path += '/';
        path += entry_name;
    }
    kerrow::message& m = event_message();
    m.start("*")("path")(path)(reference);
    send(m);
}

void twiglet_sender::send_xml_event(trevo::node const& n) { send_xml_event(n, trevo::treeutil::path(n)); }

void twiglet_sender::send_xml_event(trevo::node const& n, std::string const& label) {
    if (!n) return;
    kerrow::message prefix("*");
    prefix("xml")(label);
    // A frozen copy: the XML is written later, on the writer's strand,
    // without the document lock.
    send_tree(prefix, n->create_snapshot(), xml_writer_, -1);
}

// ---------------------------------------------------------------- events

void twiglet_sender::child_inserted(trevo::node const& parent, trevo::node const& child) {
    for (reference_listing* l : listings_) l->journal().child_inserted(parent, child);
    kerrow::message& m = event_message();
    m.start("*")("inserted");
    m(reference_of(child));
    send(m);
    if (options.paths) send_path_event(child);
    if (options.xml_for_insert_replace) send_path_event(child ? trevo::node(child->previous_sibling()) : child);
    send_node_description(child);
    if (options.xml_for_insert_replace) send_xml_event(child);
}

void twiglet_sender::child_removed(trevo::node const& parent, trevo::node const& child,
                                   trevo::node const& sibling) {
    for (reference_listing* l : listings_) l->journal().child_removed(parent, child, sibling);
    if (!child) return;
    // A client that cannot take a text node that left the tree sees the
    // text emptied first, then the detachment.
    bool const removed_text = !options.client_properly_handles_detached_texts &&
                              child->type() == trevo::node_types::text_node && !child->value().empty();
    if (removed_text) {
        if (options.paths) send_entry_path_event(parent, child->get_entry_name(), reference_of(child));
        kerrow::message& changed = event_message();
        changed.start("*")("changed");
        changed(reference_of(child))("#text")(child->value());
        send(changed);
        kerrow::message& m = event_message();
        m.start("*")("node");
        m(reference_of(parent));
        m(reference_of(sibling));
        m(reference_of(child));
        m(reference_of(sibling ? trevo::node(sibling->next_sibling()) : trevo::node()));
        m(child->get_entry_name())("text")("");
        send(m);
        start_group();
    }
    if (options.paths) send_entry_path_event(parent, child->get_entry_name(), reference_of(child));
    kerrow::message& m = event_message();
    m.start("*")("detached");
    m(reference_of(parent));
    m(reference_of(child));
    m(reference_of(sibling));
    send(m);
    send_node_description(child, removed_text);
}

void twiglet_sender::child_replaced(trevo::node const& parent, trevo::node const& old_child,
                                    trevo::node const& new_child, trevo::node const& next_sibling) {
    for (reference_listing* l : listings_) l->journal().child_replaced(parent, old_child, new_child, next_sibling);
    if (options.replace_events) {
        kerrow::message& m = event_message();
        m.start("*")("replaced");
        m(reference_of(old_child));
        m(reference_of(new_child));
        send(m);
        if (options.paths) send_path_event(new_child);
        send_node_description(new_child);
        if (options.xml_for_insert_replace) send_xml_event(new_child);
        return;
    }
    // The new child stands where the old one stood: its previous sibling
    // is the one the old child had.
    trevo::node const previous = new_child ? trevo::node(new_child->previous_sibling()) : trevo::node();
    child_removed(parent, old_child, previous);
    child_inserted(parent, new_child);
}

void twiglet_sender::child_moved(trevo::node const& new_parent, trevo::node const& child,
                                 trevo::node const& old_parent, std::string const& old_entry_name,
                                 trevo::node const& old_previous_sibling) {
    for (reference_listing* l : listings_)
        l->journal().child_moved(new_parent, child, old_parent, old_entry_name, old_previous_sibling);
    if (options.move_events) {
        kerrow::message& m = event_message();
        m.start("*")("moved");
        m(reference_of(child));
        m(reference_of(old_parent));
        m(reference_of(new_parent));
        send(m);
        if (options.paths) send_path_event(child);
        send_node_description(child);
        return;
    }
    child_removed(old_parent, child, old_previous_sibling);
    child_inserted(new_parent, child);
}

void twiglet_sender::attribute_changed(trevo::node const& n, std::string const& name, std::string const& old_value,
                                       std::string const& new_value) {
    for (reference_listing* l : listings_) l->journal().attribute_changed(n, name, old_value, new_value);
    if (!n) return;
    if (options.paths) {
        if (name == "name") {
            // The path the element had under its previous name.
            if (n->parent()) send_entry_path_event(n->parent(), old_value, reference_of(n));
        } else {
            send_path_event(n);
        }
    }
    kerrow::message& m = event_message();
    m.start("*")("changed");
    m(reference_of(n))(name)(old_value);
    send(m);
    send_node_description(n);
}

void twiglet_sender::text_changed(trevo::node const& text, std::string const& old_text, std::string const& new_text) {
    (void)new_text;
    if (options.paths) send_path_event(text);
    kerrow::message& m = event_message();
    m.start("*")("changed");
    m(reference_of(text))("#text")(old_text);
    send(m);
    send_node_description(text);
}

} // namespace tollary::plugin::parlex
