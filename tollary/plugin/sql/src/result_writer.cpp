#include "result_writer.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

#include "kerrow/core/buffer_range.hpp"
#include "kerrow/xml/xml_producer.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/lock_turns.hpp"
#include "trevo/treeutil/insertion.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/piecewise_release.hpp"
#include "trevo/xml/document_builder.hpp"

namespace tollary::plugin {

namespace {

// A piece parses in a fraction of a millisecond (about 230 rows), the
// lock is let go once held for 1 ms, as the element feed does.
constexpr std::size_t piece = 8 * 1024;

// Takes a subtree apart leaf by leaf, giving turns of the lock, so that
// the release of a large former result does not hold the engine either.
void release_in_turns(trevo::node top, trevo::lock_turns& turns) {
    trevo::treeutil::piecewise_release release(std::move(top));
    while (!release.step(1)) turns.pause();
}

} // namespace

std::string result_path_refusal(trevo::node const& element, std::string const& path) {
    if (trevo::treeutil::is_protected_entry(trevo::treeutil::get_entry(element, path)))
        return "The result path '" + path + "' names the document, its root or /scheduler: refused.";
    return std::string();
}

std::string write_result(trevo::document const& doc, trevo::node element, std::string const& path,
                         std::string const& text) {
    trevo::document_lock lock(doc);
    trevo::lock_turns turns(lock, std::chrono::milliseconds(1));
    // The element's handle goes under the lock, whatever happened to the element meanwhile.
    trevo::node const own = std::move(element);
    trevo::document_builder builder(doc);
    std::string const open = "<resultset>", close = "</resultset>";
    try {
        builder.start_parse();
        builder.parse_chunk(kerrow::buffer_range(open));
        for (std::size_t at = 0; at < text.size(); at += piece) {
            builder.parse_chunk(kerrow::buffer_range(text.data() + at, std::min(piece, text.size() - at)));
            turns.pause();
        }
        builder.parse_chunk(kerrow::buffer_range(close));
        builder.end_parse();
    } catch (kerrow::xml::parse_error const& e) {
        return std::string("The result is no XML: ") + e.what();
    }
    trevo::node const result = builder.result();
    if (!result) return "The result is no XML.";
    // The path is resolved only now: the tree may have changed during the turns.
    if (std::string refusal = result_path_refusal(own, path); !refusal.empty()) return refusal;
    trevo::node const target = trevo::treeutil::acquire_entry(own, path);
    if (!target) return "No entry at the result path '" + path + "'.";
    std::vector<trevo::node> former;
    for (trevo::node_impl* c = target->first_child(); c; c = c->next_sibling()) former.emplace_back(c);
    trevo::treeutil::remove_all_children(target);
    target->insert_before(result, trevo::node::null);
    // Detached now: their own, so they may be taken apart across turns.
    for (auto& f : former) release_in_turns(std::move(f), turns);
    return std::string();
}

} // namespace tollary::plugin
