#include "twiglet/pennork_sender.hpp"

#include <ostream>

#include "kerrow/xml/xml_writer.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "twiglet/xml_streams.hpp"

namespace tollary::plugin::parlex {

namespace {

namespace treeutil = trevo::treeutil;

bool is_text(trevo::node_impl const* n) { return n && n->type() == trevo::node_types::text_node; }
bool is_element(trevo::node_impl const* n) { return n && n->type() == trevo::node_types::element_node; }

std::string path_of(trevo::node_impl const& n) { return treeutil::path(trevo::const_node(&n)); }

// A line that closes its connection once it has been handed over: the
// writer flushes it to the transport, which closes after its output.
class closing_message : public parlex_message {
public:
    closing_message(std::string text, std::weak_ptr<kerrow::transport> t)
        : text_(std::move(text)), transport_(std::move(t)) {}
    void write(std::ostream& out) override {
        out << text_ << "\r\n";
        out.flush();
        if (auto t = transport_.lock()) t->lose_connection();
    }
    std::size_t queued_size() const noexcept override { return text_.size(); }

private:
    std::string text_;
    std::weak_ptr<kerrow::transport> transport_;
};

} // namespace

pennork_sender::pennork_sender(std::shared_ptr<kerrow::asyncore> const& loop)
    : protocol_sender(loop), io_(loop->get_io_service()), xml_writer_(make_xml_writer(false, false)) {}

pennork_sender::~pennork_sender() = default;

void pennork_sender::set_xml_form(bool pretty, bool colours) {
    xml_writer_ = make_xml_writer(pretty, colours);
    pretty_ = pretty || colours;
    colours_ = colours;
}

void pennork_sender::send_event_xml(kerrow::message const& m, trevo::const_node_data_ptr const& snapshot) {
    std::string const& prefix = m.text();
    auto text = shared_lines_ ? shared_lines_->xml_line(io_, prefix, snapshot, pretty_, colours_)
                              : shared_line_text::make_xml_line(io_, prefix, snapshot, make_xml_writer(pretty_, colours_));
    enqueue(std::make_shared<shared_line>(std::move(text), prefix.size()));
}

void pennork_sender::send_xml(kerrow::message const& m, trevo::const_node_data_ptr snapshot, int depth) {
    send_tree(m, std::move(snapshot), xml_writer_, depth);
}

void pennork_sender::send_xml(std::string prefix, trevo::const_node_data_ptr snapshot, int depth) {
    send_tree(std::move(prefix), std::move(snapshot), xml_writer_, depth);
}

void pennork_sender::send_and_close(kerrow::message const& m) {
    enqueue(std::make_shared<closing_message>(m.text(), get_transport()));
}

void pennork_sender::write_begin_if_pending() {
    if (!pending_begin_) return;
    pending_begin_ = false;
    send_text(line_text({command_id_, "begin"}));
}

void pennork_sender::send_feedback(std::string const& feedback_id, std::string const& text) {
    write_begin_if_pending();
    send(kerrow::message("*")("feedback")(feedback_id)(text));
}

bool pennork_sender::add_position(kerrow::message& m, trevo::node_impl const& child) {
    trevo::node_impl const* next = child.next_sibling();
    trevo::node_impl const* previous = child.previous_sibling();
    if (!next) {
        m("last");
    } else if (!previous) {
        m("first");
    } else if (is_text(next) && is_text(previous)) {
        return false;
    } else if (!is_text(next)) {
        m("before")(treeutil::name(trevo::const_node(next)));
    } else {
        m("after")(treeutil::name(trevo::const_node(previous)));
    }
    return true;
}

void pennork_sender::send_replace(trevo::node_impl const& parent) {
    send_event_xml(kerrow::message("*")("replace")(path_of(parent)), parent.create_snapshot());
}

void pennork_sender::send_set_text(trevo::node_impl const& parent) {
    // The same line for every form: a long text is copied and scanned for
    // its framing once, for all the connections it goes to.
    auto make = [&parent] {
        kerrow::message m("*");
        m("set")("text")(path_of(parent))(treeutil::get_text_content(trevo::const_node(&parent)));
        return std::move(m).text();
    };
    auto line = shared_lines_ ? shared_lines_->finished_line(&parent, make) : shared_line_text::make_line(make());
    std::size_t const size = line->text().size();
    enqueue(std::make_shared<shared_line>(std::move(line), size));
}

void pennork_sender::text_rule_at(trevo::node_impl const& text) {
    trevo::node_impl const* parent = text.parent();
    // A text node outside any element says nothing to a client.
    if (!parent) return;
    for (trevo::node_impl const* c = parent->first_child(); c; c = c->next_sibling()) {
        if (c == &text) return send_set_text(*parent);
        if (!is_text(c)) break;
    }
    send_replace(*parent);
}

void pennork_sender::removal_text_rule(trevo::node_impl const* parent, trevo::node_impl const* previous) {
    if (!parent) return;
    for (trevo::node_impl const* c = previous; c; c = c->previous_sibling())
        if (!is_text(c)) return send_replace(*parent);
    send_set_text(*parent);
}

void pennork_sender::child_inserted(trevo::node const& parent, trevo::node const& child) {
    write_begin_if_pending();
    if (!child) return;
    if (is_text(child.get())) return text_rule_at(*child);
    kerrow::message m("*");
    m("insert")(path_of(*child));
    if (add_position(m, *child))
        send_event_xml(m, child->create_snapshot());
    else if (parent)
        send_replace(*parent);
}

void pennork_sender::child_removed(trevo::node const& parent, trevo::node const& child, trevo::node const& sibling) {
    write_begin_if_pending();
    if (!child || !parent) return;
    if (is_element(child.get()))
        send(kerrow::message("*")("delete")(treeutil::subentry_path(parent, child->get_entry_name())));
    else if (is_text(child.get()))
        removal_text_rule(parent.get(), sibling.get());
}

void pennork_sender::child_replaced(trevo::node const& parent, trevo::node const& old_child,
                                    trevo::node const& new_child, trevo::node const&) {
    write_begin_if_pending();
    if (!parent || !old_child || !new_child) return;
    send_event_xml(kerrow::message("*")("replace")(treeutil::subentry_path(parent, old_child->get_entry_name())),
                   new_child->create_snapshot());
}

void pennork_sender::child_moved(trevo::node const& new_parent, trevo::node const& child,
                                 trevo::node const& old_parent, std::string const& old_entry_name,
                                 trevo::node const& old_previous_sibling) {
    write_begin_if_pending();
    if (!child) return;
    if (is_text(child.get())) {
        removal_text_rule(old_parent.get(), old_previous_sibling.get());
        return text_rule_at(*child);
    }
    std::string const old_path = old_parent ? treeutil::subentry_path(old_parent, old_entry_name) : "/" + old_entry_name;
    kerrow::message m("*");
    m("move")(old_path)(path_of(*child));
    if (add_position(m, *child)) return send_event_xml(m, child->create_snapshot());
    send(kerrow::message("*")("delete")(old_path));
    if (new_parent) send_replace(*new_parent);
}

void pennork_sender::attribute_changed(trevo::node const& n, std::string const& name, std::string const& old_value,
                                       std::string const& new_value) {
    write_begin_if_pending();
    if (!n) return;
    std::string path;
    if (name == "name" && n->parent()) {
        // The client still knows the element under its former entry name;
        // without a former name that was its tag.
        std::string const old_entry = old_value.empty() ? n->name() : old_value;
        path = treeutil::subentry_path(trevo::node(n->parent()), old_entry);
    } else {
        path = path_of(*n);
    }
    send_text(line_text({"*", "set", "attribute", path, name, new_value}));
}

void pennork_sender::text_changed(trevo::node const& text, std::string const&, std::string const&) {
    write_begin_if_pending();
    if (text) text_rule_at(*text);
}

} // namespace tollary::plugin::parlex
