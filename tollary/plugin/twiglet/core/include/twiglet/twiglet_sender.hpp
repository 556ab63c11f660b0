#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kerrow/async/asyncore.hpp"
#include "kerrow/protocols/message.hpp"
#include "trevo/document.hpp"
#include "trevo/attribute_map.hpp"
#include "trevo/errors.hpp"
#include "trevo/node.hpp"
#include "twiglet/protocol_sender.hpp"

namespace kerrow::xml {
class xml_stream_tree_consumer;
}

namespace boost::asio {
class io_context;
}

namespace tollary::plugin::parlex {

class reference_listing;

// A reference given by a twiglet client that names no node it holds.
class bad_ref : public trevo::trevo_error {
public:
    explicit bad_ref(std::string const& reference) : trevo_error("bad ref " + reference) {}
};

// What a twiglet client declared it wants in its events (protocol options).
struct twiglet_event_options {
    bool paths = false;
    bool replace_events = false;
    bool move_events = false;
    bool xml_for_insert_replace = false;
    bool client_properly_handles_detached_texts = false;
};

// The outgoing side of a twiglet connection. Replies go through it, and,
// while registered as a document listener, every change of the document
// becomes event lines ("*" first) in which each node is named by a client
// reference ("#" and a number).
//
// Every reference that goes out is counted: `references` maps each
// reference text to its node and the number of times the client was told
// it and has not given it back (unref). An entry keeps its node alive, so
// a client can go on using a node that left the tree; the entry goes when
// its count reaches 0. The map is touched only under the document lock
// (commands and tree callbacks both run under it), so it has no lock of
// its own; every change of an entry goes through the sender, which first
// tells the listings (`list_refed`) still being written. The nodes are
// released with release_references, which the owning parser calls under
// the lock when its connection ends.
class twiglet_sender : public protocol_sender {
public:
    struct reference_entry {
        trevo::node node;
        std::int32_t count = 0;
    };
    using reference_map = std::map<std::string, reference_entry>;

    twiglet_sender(std::shared_ptr<kerrow::asyncore> const& loop, trevo::document doc);
    ~twiglet_sender() override;

    // The reference text of a node: "#" and its identity number masked,
    // fixed for the node's life; "#" for no node. Counts nothing.
    static std::string reference_text(trevo::node const& n) { return reference_text(n.get()); }
    static std::string reference_text(trevo::node_impl const* n);

    // The node's reference text, counted as one more mention; "#" (not
    // counted) for no node.
    std::string reference_of(trevo::node const& n);
    // The same for a weak handle; a node that has gone keeps its text (the
    // handle holds its identity), counted nowhere: the client cannot use it.
    std::string reference_of(trevo::weak_node const& n);

    // "*" "node", the references of parent, previous sibling, the node and
    // next sibling, the entry name, then by type: "element", tag, first
    // child, attribute name and value pairs; "text", value (empty with
    // `detached_text`, whose name is then the node's own entry name);
    // "document", first child.
    void send_node_description(trevo::node const& n, bool detached_text = false);
    // The same description built in `m` (started anew), nothing sent.
    void describe_node(kerrow::message& m, trevo::node const& n, bool detached_text = false);
    // What follows the four references in a description: `name`, then by
    // `type`: "element", `tag`, `first_child` (a reference), the attributes
    // (`stored` and, where it is not the tag, `entry_name` as "name");
    // "text", `text`; "document", `first_child`. What the type does not
    // use may be empty.
    struct content_fields {
        std::string const& name;
        trevo::node_types::nodetype type;
        std::string tag;
        std::string const& entry_name;
        trevo::attribute_map const& stored;
        std::string text;
        std::string first_child;
    };
    static void describe_content(kerrow::message& m, content_fields const& f);
    // The descriptions of `first` and its following siblings, `count` at
    // most, as they are now: up to inline_descriptions at once (and a node
    // without a parent alone), more as one line of lines written in pieces
    // at the client's pace from a snapshot of the parent
    // (sibling_descriptions), each piece under the document lock.
    void send_sibling_descriptions(trevo::node const& first, std::uint32_t count);
    static constexpr std::uint32_t inline_descriptions = 64;
    // The description, then "ok" "ref" and a further mention of the node's
    // reference added to `reply`; that reference becomes last_reference.
    void report_new_reference(trevo::node const& n, kerrow::message& reply);

    // "*" "path", the node's path, its reference.
    void send_path_event(trevo::node const& n);
    // "*" "path", the path an entry of `parent` has or had (without looking
    // it up), the given reference. Nothing without a parent.
    void send_entry_path_event(trevo::node const& parent, std::string const& entry_name,
                               std::string const& reference);
    // "*" "xml", the node's path, its subtree as indented XML.
    void send_xml_event(trevo::node const& n);
    // The same with `label` in place of the path.
    void send_xml_event(trevo::node const& n, std::string const& label);

    twiglet_event_options options;
    std::string last_reference;

    // Read only: changes go through reference_of, give_back and
    // count_mention after entry_changes.
    reference_map& references() noexcept { return references_; }
    // The client gives `count` mentions of `text` back (unref): the count
    // left, the entry (and its hold on the node) gone at 0; nothing when
    // the client holds no such reference.
    std::optional<std::int32_t> give_back(std::string const& text, std::int32_t count);
    // Counts one more mention of an entry; the count stops at the top.
    static void count_mention(reference_entry& entry) noexcept;
    // Drops every entry (under the document lock) at once: the map is
    // empty on return. A large map's entries, and the detached subtrees
    // only they held, are let go of in pieces of about a millisecond on
    // the event loop, each under the lock.
    void release_references();
    // Entries let go of in one piece of that work.
    static constexpr std::size_t release_at_once = 1024;

    // Which references `list_refed` lists: every one, those of detached
    // nodes, or those of detached nodes only the map holds.
    enum class listing_request { all, detached, kept_alive };
    // Queues the lines of `list_refed` (reference_listing), written in
    // pieces at the client's pace; nothing while the client holds none.
    void send_reference_listing(listing_request what);
    // The listings being written, in the order their commands were read;
    // told before an entry changes (under the document lock).
    void add_listing(reference_listing* l);
    void remove_listing(reference_listing* l) noexcept;
    void entry_changes(std::string const& text);

    // Tree callbacks (under the document lock, on the changing thread).
    void child_inserted(trevo::node const& parent, trevo::node const& child) override;
    void child_removed(trevo::node const& parent, trevo::node const& child, trevo::node const& sibling) override;
    void child_replaced(trevo::node const& parent, trevo::node const& old_child, trevo::node const& new_child,
                        trevo::node const& next_sibling) override;
    void child_moved(trevo::node const& new_parent, trevo::node const& child, trevo::node const& old_parent,
                     std::string const& old_entry_name, trevo::node const& old_previous_sibling) override;
    void attribute_changed(trevo::node const& n, std::string const& name, std::string const& old_value,
                           std::string const& new_value) override;
    void text_changed(trevo::node const& text, std::string const& old_text, std::string const& new_text) override;

private:
    trevo::document doc_;
    std::weak_ptr<kerrow::asyncore> loop_;
    reference_map references_;
    std::vector<reference_listing*> listings_;
    std::shared_ptr<kerrow::xml::xml_stream_tree_consumer> xml_writer_;
};

} // namespace tollary::plugin::parlex
