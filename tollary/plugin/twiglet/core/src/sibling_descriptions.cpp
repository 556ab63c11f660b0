#include "twiglet/sibling_descriptions.hpp"

#include <ios>
#include <ostream>
#include <utility>

#include "trevo/document_lock.hpp"
#include "twiglet/twiglet_sender.hpp"

namespace tollary::plugin::parlex {

sibling_descriptions::sibling_descriptions(std::weak_ptr<twiglet_sender> sender, trevo::document doc,
                                           trevo::node const& first, std::uint32_t count)
    : sender_(std::move(sender)), doc_(std::move(doc)), next_(first), remaining_(count) {}

void sibling_descriptions::describe_into(std::string& text, piece_output* out) {
    auto const sender = sender_.lock();
    if (!sender) throw std::ios_base::failure("the connection's sender is gone");
    trevo::document_lock lock(doc_);
    trevo::node n = next_.try_lock();
    while (n && remaining_ > 0) {
        sender->describe_node(line_, n);
        text += line_.text();
        text += "\r\n";
        --remaining_;
        n = trevo::node(n->next_sibling());
        if (out && out->due(text.size())) break;
    }
    next_ = n ? trevo::weak_node(n) : trevo::weak_node();
}

void sibling_descriptions::write(std::ostream& out) {
    std::string text;
    describe_into(text, nullptr);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void sibling_descriptions::write_pieces(std::string& text, piece_output& out) {
    while (!over()) {
        describe_into(text, &out);
        // Off the lock: the loop serves its other work meanwhile.
        if (!over()) out.deliver(text);
    }
}

} // namespace tollary::plugin::parlex
