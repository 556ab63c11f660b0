/*
 * Takes the event chain's output as the reference and holds the direct path and the default path
 * to it, with literal expected strings where agreement of the paths alone would prove too little.
 * The named samples build small trees that feed one parameterized test, which writes them live and
 * then from a snapshot. Separate tests cover a foreign document node inside an element, edits made
 * after a snapshot, stream buffers that run out of room, and streams that are unit buffered, tied
 * or already failed. In the tests a document's lock is taken before its nodes are built and is
 * held until the writing is done.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ios>
#include <sstream>
#include <stdexcept>
#include <streambuf>

#include "trevo/document_lock.hpp"
#include "trevo/mem_nodes.hpp"
#include "xml_test_support.hpp"

// write_xml and write_compact_xml on their direct path against the chain of
// event stages: the same bytes for every tree, pretty and compact, and the
// same stream state and bytes for streams that fail.

namespace {

using namespace trevo_test;
using tollary::trevo::write_path;

std::string repeat(std::string const& piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += piece;
    return s;
}

// A fresh string stream per call, so the results of two paths can be compared directly and no
// stream state carries over from one write to the next.
std::string written(node const& n, bool pretty, write_path path) {
    std::ostringstream out;
    if (pretty)
        write_xml(n, out, path);
    else
        write_compact_xml(n, out, path);
    return out.str();
}

// Builds the node to write in the tree's document.
struct sample {
    // Becomes the last part of the test's name, so labels must be unique and use letters, digits
    // and underscores alone; GoogleTest rejects duplicates and other characters.
    std::string label;
    // Called while the test holds the lock of the tree's document. The result may be a null node
    // or the document itself, so callers check before they dereference it.
    std::function<node(tree&)> build;
};

// GoogleTest finds this by argument-dependent lookup. Without it, a failing sample would be shown
// as a dump of the struct's raw bytes.
void PrintTo(sample const& s, std::ostream* os) { *os << s.label; }

// Returns the element it was given, so a call can be nested in another expression or used as a
// sample's result.
node with_attributes(tree& t, node const& e, std::vector<std::pair<std::string, std::string>> const& attributes) {
    for (auto const& [name, value] : attributes) e->set_attribute(name, value);
    (void)t;
    return e;
}

// An element holding the given texts and, between them, an empty child.
node texts(tree& t, std::string const& tag, std::vector<std::string> const& parts, bool split = false) {
    // Without split the texts become adjacent siblings with no child between them. With split, a
    // "sep" element precedes each part but the first: {"", ""} gives text, sep, text.
    node e = t.element(tag, t.root);
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (split && k > 0) t.element("sep", e);
        t.text(parts[k], e);
    }
    return e;
}

// Parses into the tree's own document and then appends the result to the root; a null reference
// node means "at the end".
node from_xml(tree& t, std::string const& xml) {
    node n = read(t.doc, xml);
    t.root->insert_before(n, node::null);
    return n;
}

std::vector<sample> samples() {
    // The explicit length is needed because the literal contains a NUL, where the one-argument
    // constructor would stop. The literal spells eight characters, so 9 also takes in its
    // terminating NUL. The builders below capture this string by copy, since they run after
    // samples() has returned.
    std::string const ctl("c\x01t\x1F l\0n", 9);
    std::vector<sample> s = {
        {"null", [](tree&) { return node(); }},
        {"empty_element", [](tree& t) { return t.element("e", t.root); }},
        {"the_root", [](tree& t) { return t.root; }},
        {"document_node", [](tree& t) {
             t.element("child", t.root);
             return node(t.doc);
         }},
        {"text_at_the_top", [](tree& t) { return t.text("top & <level> ]]> \x01 text"); }},
        {"empty_text_at_the_top", [](tree& t) { return t.text(""); }},
        {"element_with_an_empty_text", [](tree& t) { return texts(t, "e", {""}); }},
        {"empty_texts_around_a_child", [](tree& t) { return texts(t, "e", {"", ""}, true); }},
        {"bench_like", [](tree& t) {
             return from_xml(t, "<catalogue version=\"1\"><section name=\"s0\" kind=\"k0\">" +
                                    repeat("<entry name=\"e\" id=\"7\">value &amp; text 1</entry>", 30) +
                                    "</section><section/></catalogue>");
         }},
        {"mixed_content", [](tree& t) {
             return from_xml(t, "<doc>Hello <b>bold</b> and <i>it<u>al</u>ic</i>, tail<br/>end"
                                "<p>  lead <q/> trail  </p><list><item>one</item><item>two</item></list></doc>");
         }},
        {"attributes_needing_escapes", [](tree& t) {
             return with_attributes(t, t.element("e", t.root),
                                    {{"amp", "a&b"}, {"lt", "<tag>"}, {"quote", "say \"hi\" 'there'"},
                                     {"blanks", "tab\tlf\ncr\rend"}, {"utf8", "\xC3\xBC \xE2\x82\xAC \xF0\x9D\x84\x9E"},
                                     {"markup", "]]> <!-- -->"}, {"empty", ""}, {"b", "1"}});
         }},
        {"names_escaped_by_the_tree", [](tree& t) {
             // These names go through the tree's own element and set_attribute calls, unlike the
             // next sample, which constructs elements directly.
             node e = t.element("has space/and<angle>", t.root);
             e->set_attribute("1st attr", "v");
             e->set_attribute("\xCE\xA9mega", "w");
             t.element("\xC3\xA9l\xC3\xA9ment", e);
             return e;
         }},
        {"element_tags_that_are_not_names", [](tree& t) {
             // The constructor takes the tag as given: the writer escapes it.
             node e = t.element("e", t.root);
             node odd(new MemElement(t.doc, "bad tag"));
             e->insert_before(odd, node::null);
             odd->set_attribute("v", "1");
             // An ordinary element with the same tag that a document node's content carries, so
             // the tag alone does not tell the two apart.
             e->insert_before(node(new MemElement(t.doc, "#DOCUMENT")), node::null);
             // The element just appended is now the last child, so the text goes inside it.
             t.text("x", node(e->last_child()));
             return e;
         }},
        {"entry_names", [](tree& t) {
             node e = t.element("e", t.root);
             node a = t.element("a", e);
             a->set_attribute("name", "quote\" & <angle>");
             t.element("a", e);
             t.element("a", e);
             node b = t.element("b", e);
             // Set in the order name, z, a, which is not alphabetical, so both paths must also
             // agree on the order of attributes.
             b->set_attribute("name", "b");
             b->set_attribute("z", "last");
             b->set_attribute("a", "first");
             return e;
         }},
        {"texts_to_escape", [](tree& t) {
             return texts(t, "e", {"a & b < c > d \" ' ]]> e", "tab\tlf\ncr\r", "\xC3\xBC\xE2\x82\xAC\xF0\x9D\x84\x9E"});
         }},
        {"control_characters", [ctl](tree& t) { return texts(t, "e", {ctl}); }},
        {"broken_utf8", [](tree& t) { return texts(t, "e", {"caf\xE9 \xFF\xFE \xC0\xAF \xED\xA0\x80"}); }},
        {"non_characters", [](tree& t) { return texts(t, "e", {"\xEF\xBF\xBE \xEF\xBF\xBF"}); }},
        {"only_blanks", [](tree& t) { return texts(t, "e", {" \t\r\n "}); }},
        {"base64_runs_between_children", [ctl](tree& t) {
             // The children are plain, sep, ctl, sep, more, sep, an empty text, sep, last. The two
             // texts added next join "last" in a run of three adjacent texts, while the control
             // characters sit alone in the second run.
             node e = texts(t, "e", {"plain", ctl, "more", "", "last"}, true);
             t.text("adjacent", e);
             t.text(" ", e);
             return e;
         }},
        {"base64_with_a_nested_base64_child", [ctl](tree& t) {
             // The control character is in the second of two adjacent texts, so the first gives no
             // hint of it. "tail" follows the nested element, after that element's own control
             // characters have been dealt with.
             node e = texts(t, "e", {"outer", "\x02"});
             node inner = t.element("inner", e);
             t.text(ctl, inner);
             t.text("tail", e);
             return e;
         }},
        {"base64_empty_texts_only_around", [](tree& t) { return texts(t, "e", {"", "\x03", ""}); }},
        {"attribute_base64", [ctl](tree& t) {
             node e = with_attributes(t, t.element("e", t.root), {{"v", ctl}, {"w", "plain"}, {"e", ""}});
             e->set_attribute("name", "keeps");
             return e;
         }},
        {"marks_in_the_tree", [ctl](tree& t) {
             // The elements carry their own encoding and attribute_encoding attributes, in varying
             // combinations with control characters: a, b and f have none, c has them in an
             // attribute and in its text, d in an attribute only, and g in its text only.
             node p = t.element("p", t.root);
             with_attributes(t, t.element("a", p), {{"encoding", "base-64"}, {"attribute_encoding", ""}});
             with_attributes(t, t.element("b", p), {{"encoding", "x"}, {"attribute_encoding", "other"}});
             node c = with_attributes(t, t.element("c", p), {{"encoding", "x"}, {"attribute_encoding", "y"}, {"v", ctl}});
             t.text(ctl, c);
             node d = with_attributes(t, t.element("d", p), {{"encoding", "base-64"}, {"v", "\x04"}});
             t.text("plain", d);
             with_attributes(t, t.element("f", p), {{"attribute_encoding", "base-64"}, {"v", "plain"}});
             node g = with_attributes(t, t.element("g", p), {{"encoding", ""}, {"attribute_encoding", "z"}});
             t.text("\x05", g);
             return p;
         }},
        {"base64_text_and_attributes", [ctl](tree& t) {
             node e = with_attributes(t, t.element("e", t.root), {{"v", ctl}, {"ok", "fine & dandy"}});
             e->set_attribute("name", "n/with/slash");
             t.text(ctl, e);
             t.element("child", e);
             t.text(" ", e);
             return e;
         }},
        {"deep", [](tree& t) {
             node top = t.element("d", t.root);
             node at = top;
             // Sixty more levels below the top one make 61 nested elements. The leaf goes to the
             // innermost element's parent, so that level has a second child to write after the
             // deepest one closes.
             for (int i = 0; i < 60; ++i) at = t.element("d", at);
             t.text("bottom", at);
             t.element("leaf", node(at->parent()));
             return top;
         }},
        {"wide", [](tree& t) {
             node e = t.element("r", t.root);
             // Gives 600 child elements, alternately with and without an attribute, and 100 texts
             // scattered among them, one for each i divisible by 3.
             for (int i = 0; i < 300; ++i) {
                 with_attributes(t, t.element("x", e), {{"v", std::to_string(i)}});
                 t.element("x", e);
                 if (i % 3 == 0) t.text("t", e);
             }
             return e;
         }},
        {"long_values_across_blocks", [ctl](tree& t) {
             // The tag, the attribute name and its value on f are 70000 bytes each, more than 64
             // KiB, so none of them fits into a block of that size. The repeated multi-byte
             // characters and control strings let a block boundary fall inside a character or an
             // encoded run.
             node e = t.element("e", t.root);
             e->set_attribute("long", repeat("&<>\"x", 3000));
             e->set_attribute("wide", repeat("\xE2\x82\xAC", 5000));
             t.text(repeat("text & <more> ", 9000), e);
             node f = t.element(repeat("n", 70000), e);
             f->set_attribute(repeat("a", 70000), repeat("v", 70000));
             t.text(repeat("\xC3\xBC", 40000), f);
             node g = t.element("g", e);
             t.text(repeat(ctl, 20000), g);
             node h = t.element("h", e);
             h->set_attribute("v", repeat(ctl, 10000));
             for (int i = 0; i < 3000; ++i) t.element("pad", h);
             return e;
         }},
        {"at_the_short_text_limit", [](tree& t) {
             node e = t.element("e", t.root);
             // Lengths on both sides of 4096 for texts, and one less (4093 to 4096) for attribute
             // values. Each character has to be escaped, so the output is several times longer
             // than the input.
             for (std::size_t n : {4094u, 4095u, 4096u, 4097u}) {
                 t.text(std::string(n, '&'), t.element("t", e));
                 t.element("a", e)->set_attribute("v", std::string(n - 1, '<'));
             }
             return e;
         }},
    };
    return s;
}

// Instances are registered under "trees/direct_write", which keeps them apart from the plain TESTs
// below that use the same suite name without this fixture.
class direct_write : public ::testing::TestWithParam<sample> {};

TEST_P(direct_write, gives_the_bytes_of_the_event_chain) {
    tree t;
    // Declared after the tree, so it is released before the tree is destroyed.
    document_lock lock(t.doc);
    node n = GetParam().build(t);
    for (bool pretty : {true, false}) {
        std::string const events = written(n, pretty, write_path::events);
        EXPECT_EQ(written(n, pretty, write_path::direct), events) << (pretty ? "pretty" : "compact");
        // The qualified name is needed because the loop variable pretty hides the helper function.
        EXPECT_EQ(pretty ? trevo_test::pretty(n) : compact(n), events) << "the default path";
    }
    // From its snapshot: the same bytes, on the direct path and on a stream
    // that takes no held output (the chain of event stages).
    if (!n || n->type() == tollary::trevo::node_types::document_node) return;
    // Taken from the live node. Null and document nodes have left the test by now, the null check
    // coming first because type() and create_snapshot() are called through the node.
    std::string const expected = written(n, true, write_path::events);
    for (bool unit : {false, true}) {
        std::ostringstream out;
        if (unit) out << std::unitbuf;
        write_xml(n->create_snapshot(), out);
        EXPECT_EQ(out.str(), expected) << (unit ? "snapshot, unit buffered" : "snapshot");
    }
}

// The lambda turns the label into the test's suffix, as in
// trees/direct_write.gives_the_bytes_of_the_event_chain/deep, in place of a bare index.
INSTANTIATE_TEST_SUITE_P(trees, direct_write, ::testing::ValuesIn(samples()),
                         [](auto const& info) { return info.param.label; });

TEST(direct_write, writes_a_document_node_below_an_element_under_its_name) {
    // Its content's tag is "#DOCUMENT"; the node's name is "#document".
    scoped_document other;
    tree t;
    document_lock lock(t.doc);
    // Two documents take part, so both locks are held while a node of one is placed under an
    // element of the other.
    document_lock other_lock(other.document());
    node d = other.document();
    d->insert_before(other.document()->create_element("top"), node::null);
    node e = t.element("e", t.root);
    t.text("before", e);
    e->insert_before(d, node::null);
    t.element("after", e);
    for (bool pretty : {true, false})
        EXPECT_EQ(written(e, pretty, write_path::direct), written(e, pretty, write_path::events));
    // Guards against both paths agreeing because they both leave the document node out. The search
    // is case-sensitive, so "#DOCUMENT" would not satisfy it.
    EXPECT_NE(written(e, true, write_path::events).find("document"), std::string::npos);
    // Detaches the foreign document node again before the locks are released and the two documents
    // are destroyed.
    e->remove_child(d);
}

TEST(direct_write, follows_changes_after_a_snapshot) {
    // Contents shared with a snapshot are copied on change: the live
    // parent then lists the copies, and the writer must read those.
    tree t;
    document_lock lock(t.doc);
    node e = from_xml(t, "<e><a v=\"1\">one</a><b>two</b><c/></e>");
    // Has to stay alive across the edits below, since it is the sharing with it that makes them
    // copy.
    const_node_data_ptr const snapshot = e->create_snapshot();
    e->first_child()->set_attribute("v", "2");
    // Changes a grandchild, so the copied contents must be followed through two levels, not just
    // in the list of e's children.
    e->first_child()->first_child()->value("uno");
    e->remove_child(node(e->last_child()));
    t.text("added", e);
    std::string const events = written(e, true, write_path::events);
    EXPECT_EQ(written(e, true, write_path::direct), events);
    // The literal catches both paths reading stale contents alike. With the added text e has mixed
    // content, so it is written on one line; the snapshot below has no text directly in e and is
    // indented.
    EXPECT_EQ(events, "<e><a v=\"2\">uno</a><b>two</b>added</e>\n");
    // Still a, b and c. The live element also has three children by now (a, b and the added text),
    // so it is the bytes compared below that tell the two apart.
    EXPECT_EQ(snapshot->get_children().size(), 3u);
    // The snapshot still writes the element as it was.
    std::ostringstream then;
    write_xml(snapshot, then);
    EXPECT_EQ(then.str(), "<e>\n  <a v=\"1\">one</a>\n  <b>two</b>\n  <c/>\n</e>\n");
}

// Takes at most `budget` bytes, then fails short; or throws on a write.
class failing_buf : public std::streambuf {
public:
    explicit failing_buf(std::size_t budget, bool throws = false) : budget_(budget), throws_(throws) {}
    std::string taken;

protected:
    // No put area is set up, so single characters arrive here and are passed on to xsputn, where
    // they count against the same budget as blocks.
    int_type overflow(int_type c) override {
        if (c == traits_type::eof()) return c;
        char const ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(char const* p, std::streamsize n) override {
        // A block that exactly fills the budget is accepted. With budget 10, 8 bytes taken and 5
        // offered, this throws and keeps the 8; without throws_, 2 more are taken and 2 is
        // returned, a short count that tells the caller the write failed.
        if (throws_ && taken.size() + static_cast<std::size_t>(n) > budget_) throw std::runtime_error("disk full");
        // taken never grows beyond budget_, so this unsigned subtraction cannot wrap.
        auto const room = static_cast<std::streamsize>(budget_ - taken.size());
        std::streamsize const k = std::min(n, room);
        taken.append(p, static_cast<std::size_t>(k));
        return k;
    }

private:
    std::size_t budget_;
    bool throws_;
};

TEST(direct_write, failing_streams_end_as_on_the_event_chain) {
    tree t;
    document_lock lock(t.doc);
    node e = t.element("e", t.root);
    for (int i = 0; i < 6000; ++i) t.text("text & more " + std::to_string(i), t.element("c", e));
    std::string const whole = written(e, true, write_path::events);
    // Stops the test unless the output is larger than 196608 bytes, so that the budget of 65541
    // used below runs out well inside it.
    ASSERT_GT(whole.size(), 3u * 64 * 1024);
    for (bool throws : {false, true}) {
        // From failing on the first byte to missing just the last one, and then a budget that
        // suffices. The casts give the list a single element type, which the braced range needs.
        for (std::size_t budget : {std::size_t(0), std::size_t(10), std::size_t(64 * 1024 + 5), whole.size() - 1,
                                   whole.size()}) {
            std::string const label = "budget " + std::to_string(budget) + (throws ? " throwing" : "");
            std::string taken[2];
            std::ios_base::iostate state[2];
            for (write_path path : {write_path::events, write_path::direct}) {
                // A new buffer and stream for each path. The stream's exception mask is left at
                // its default, so a failure, thrown or short, has to show up in rdstate() and not
                // as an exception.
                failing_buf buf(budget, throws);
                std::ostream out(&buf);
                EXPECT_NO_THROW(write_xml(e, out, path)) << label;
                // The comparison serves as the index: 0 is the event chain, 1 the direct path.
                taken[path == write_path::direct] = buf.taken;
                state[path == write_path::direct] = out.rdstate();
            }
            EXPECT_EQ(state[1], state[0]) << label;
            EXPECT_EQ(state[1] == std::ios_base::goodbit, budget >= whole.size()) << label;
            EXPECT_EQ(whole.compare(0, taken[1].size(), taken[1]), 0) << label << ": a prefix of the output";
            // A buffer that takes part of a block gets the same bytes; one
            // that refuses a whole block may see the blocks cut elsewhere.
            if (!throws) {
                // EXPECT_TRUE on the comparison keeps a mismatch from printing both strings, which
                // can be as long as the whole output.
                EXPECT_TRUE(taken[1] == taken[0]) << label;
            }
        }
    }
}

TEST(direct_write, streams_that_do_not_take_held_output_get_the_same_bytes) {
    tree t;
    document_lock lock(t.doc);
    node e = from_xml(t, "<e a=\"&amp;\"><b>x</b><c/>tail</e>");
    std::string const expected = written(e, true, write_path::events);
    {
        std::ostringstream out;
        out << std::unitbuf;
        // No path is passed here or below, so write_xml itself has to choose one that suits the
        // stream.
        write_xml(e, out);
        EXPECT_EQ(out.str(), expected);
    }
    {
        std::ostringstream tied;
        std::ostringstream out;
        // The tied stream is declared first and so outlives the stream that points to it.
        out.tie(&tied);
        write_xml(e, out);
        EXPECT_EQ(out.str(), expected);
    }
    {
        std::ostringstream out;
        // The stream has failed before the write starts: nothing may reach it, and the state must
        // stay exactly failbit, with no badbit added.
        out.setstate(std::ios_base::failbit);
        write_xml(e, out);
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(out.rdstate(), std::ios_base::failbit);
    }
}

} // namespace
