// The descriptions of many siblings written in pieces: the bytes of the
// descriptions sent one by one, whatever the pieces; the document lock let
// go between pieces; and a tree changed between two pieces still gives
// whole descriptions, of the siblings as they are when their turn comes.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kerrow/async/asyncore.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "twiglet/sibling_descriptions.hpp"
#include "twiglet/twiglet_sender.hpp"

namespace twiglet_testing {
namespace {

namespace trevo = tollary::trevo;
using tollary::plugin::parlex::piece_output;
using tollary::plugin::parlex::sibling_descriptions;
using tollary::plugin::parlex::twiglet_sender;

// Every `every`-th look makes a piece; each delivered piece is kept, and
// `between` runs after it (outside the writer's lock).
class recording_output final : public piece_output {
public:
    explicit recording_output(unsigned every) : every_(every) {}
    bool due(std::size_t) override { return ++looks_ % every_ == 0; }
    void deliver(std::string& text) override {
        held_lock.push_back(trevo::this_thread_holds_a_document_lock());
        pieces.push_back(text);
        text.clear();
        if (between) between(pieces.size());
    }
    std::vector<std::string> pieces;
    std::vector<bool> held_lock;
    std::function<void(std::size_t)> between;

private:
    unsigned every_;
    unsigned looks_ = 0;
};

std::vector<std::string> lines_of(std::string const& text) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t const end = text.find("\r\n", at);
        if (end == std::string::npos) {
            out.push_back(text.substr(at) + "<unended>");
            break;
        }
        out.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

class sibling_descriptions_test : public ::testing::Test {
protected:
    static constexpr int children = 200;
    sibling_descriptions_test() {
        trevo::document_lock lock(doc());
        parent = doc()->create_element("list");
        doc()->insert_before(parent, {});
        for (int i = 0; i < children; ++i) {
            trevo::node c = doc()->create_element("i");
            c->set_attribute("x", std::to_string(i));
            parent->insert_before(c, {});
        }
    }
    ~sibling_descriptions_test() override {
        trevo::document_lock lock(doc());
        sender->release_references();
        parent.reset();
    }
    trevo::document& doc() { return scope_.document(); }

    // From the first child, `count` at most.
    std::shared_ptr<sibling_descriptions> from_first(std::uint32_t count = children + 5) {
        trevo::document_lock lock(doc());
        return std::make_shared<sibling_descriptions>(sender, doc(), trevo::node(parent->first_child()), count);
    }
    // The descriptions sent one by one, as twiglet_sender::send_node_description
    // puts them in its lines.
    std::string one_by_one() {
        trevo::document_lock lock(doc());
        std::string text;
        kerrow::message m;
        for (auto* c = parent->first_child(); c; c = c->next_sibling()) {
            sender->describe_node(m, trevo::node(c));
            text += m.text() + "\r\n";
        }
        return text;
    }
    // Written in pieces, the caller delivering what is left at the end.
    static std::string in_pieces(sibling_descriptions& d, recording_output& out) {
        std::string text;
        d.write_pieces(text, out);
        std::string whole;
        for (auto const& p : out.pieces) whole += p;
        return whole + text;
    }

    std::shared_ptr<kerrow::asyncore> loop = std::make_shared<kerrow::asyncore>();

private:
    trevo::scoped_document scope_;

protected:
    trevo::node parent;
    std::shared_ptr<twiglet_sender> sender = std::make_shared<twiglet_sender>(loop, doc());
};

TEST_F(sibling_descriptions_test, the_pieces_hold_the_bytes_of_the_descriptions_sent_one_by_one) {
    std::string const expected = one_by_one();
    ASSERT_EQ(lines_of(expected).size(), static_cast<std::size_t>(children));
    std::ostringstream whole;
    from_first()->write(whole);
    EXPECT_EQ(whole.str(), expected) << "the one-call form";
    for (unsigned every : {1u, 7u, 1000u}) {
        SCOPED_TRACE(every);
        recording_output out(every);
        EXPECT_EQ(in_pieces(*from_first(), out), expected);
        if (every < children) {
            EXPECT_GT(out.pieces.size(), 1u);
        }
        for (bool held : out.held_lock) EXPECT_FALSE(held) << "a piece is handed on off the document lock";
    }
}

TEST_F(sibling_descriptions_test, a_tree_changed_between_two_pieces_gives_whole_descriptions_as_of_their_turn) {
    auto d = from_first();
    trevo::weak_node gone;
    {
        trevo::document_lock lock(doc());
        gone = trevo::node(parent->first_child()->next_sibling()->next_sibling()->next_sibling()); // x=3, late
    }
    recording_output out(2);
    out.between = [&](std::size_t piece) {
        if (piece != 1) return;
        trevo::document_lock lock(doc());
        // After the first piece (x=0 and x=1): one node still to come leaves
        // the tree and goes, another changes.
        trevo::node const leaving = gone.lock();
        parent->remove_child(leaving);
        trevo::node(parent->last_child())->set_attribute("x", "changed");
    };
    std::vector<std::string> const lines = lines_of(in_pieces(*d, out));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(children - 1)) << "the node that went is not met";
    EXPECT_TRUE(gone.expired());
    for (auto const& l : lines) EXPECT_EQ(l.rfind("* node ", 0), 0u) << l;
    EXPECT_TRUE(lines[2].ends_with("x 2")) << lines[2];
    EXPECT_TRUE(lines[3].ends_with("x 4")) << lines[3];
    EXPECT_NE(lines.back().find("x changed"), std::string::npos) << lines.back();
    EXPECT_EQ(lines.back(), lines_of(one_by_one()).back()) << "described as it is now";
}

// The count bounds the walk; a walk whose next node left the tree
// meanwhile describes it where it is now (without parent or siblings) and
// ends there, its lines whole.
TEST_F(sibling_descriptions_test, the_walk_ends_at_the_count_or_where_its_next_node_went) {
    std::ostringstream counted;
    from_first(3)->write(counted);
    std::vector<std::string> const all = lines_of(one_by_one());
    EXPECT_EQ(lines_of(counted.str()), std::vector<std::string>(all.begin(), all.begin() + 3));
    auto d = from_first();
    recording_output out(2);
    out.between = [&](std::size_t piece) {
        if (piece != 1) return;
        trevo::document_lock lock(doc());
        // x=2, whose turn is next, leaves and goes.
        parent->remove_child(trevo::node(parent->first_child()->next_sibling()->next_sibling()));
    };
    std::vector<std::string> const lines = lines_of(in_pieces(*d, out));
    ASSERT_EQ(lines.size(), 3u);
    for (auto const& l : lines) EXPECT_EQ(l.rfind("* node ", 0), 0u) << l;
    EXPECT_EQ(lines[2].rfind("* node # ", 0), 0u) << "the client holds it (x=1 named it): out of the tree, " << lines[2];
}

} // namespace
} // namespace twiglet_testing
