#include "twiglet/sibling_descriptions.hpp"

#include <ios>
#include <ostream>
#include <utility>

#include "trevo/document_lock.hpp"
#include "twiglet/twiglet_sender.hpp"

namespace tollary::plugin::parlex {

sibling_descriptions::sibling_descriptions(std::weak_ptr<twiglet_sender> sender, trevo::document doc,
                                           std::vector<trevo::weak_node> nodes)
    : sender_(std::move(sender)), doc_(std::move(doc)), nodes_(std::move(nodes)) {}

void sibling_descriptions::describe_into(std::string& text, piece_output* out) {
    auto const sender = sender_.lock();
    if (!sender) throw std::ios_base::failure("the connection's sender is gone");
    trevo::document_lock lock(doc_);
    while (next_ < nodes_.size()) {
        trevo::node const n = nodes_[next_++].try_lock();
        if (!n) continue;
        sender->describe_node(line_, n);
        text += line_.text();
        text += "\r\n";
        if (out && out->due(text.size())) return;
    }
}

void sibling_descriptions::write(std::ostream& out) {
    std::string text;
    describe_into(text, nullptr);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void sibling_descriptions::write_pieces(std::string& text, piece_output& out) {
    while (next_ < nodes_.size()) {
        describe_into(text, &out);
        // Off the lock: the loop serves its other work meanwhile.
        if (next_ < nodes_.size()) out.deliver(text);
    }
}

} // namespace tollary::plugin::parlex
