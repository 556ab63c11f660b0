/*
 * Builds the same XML text in several ways and demands equal results. build and build_pipelined
 * differ in how the bytes reach a document_builder; both run inside observe, which turns the
 * finished tree, the exception and the captured std::cerr output into strings that can be compared
 * directly. A table of named samples feeds the two parameterized tests, and a further test checks
 * the table itself. The rest covers listeners, reads that fail part way, documents large enough
 * for the parse thread, and an element with very many attributes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <streambuf>

#include "kerrow/core/base64.hpp"
#include "kerrow/xml/xml_producer.hpp"
#include "trevo/xml/document_builder.hpp"
#include "xml_test_support.hpp"

// read_xml's builder on its direct path against the same pipeline event by
// event: the same trees (kinds, tags, entry names, attributes, texts, order),
// the same errors and the same lines on std::cerr, whole and in chunks; and
// the direct path with Expat on a second thread (the pipeline of large
// inputs, here made to take small ones, its reads as small as the chunks).

namespace {

using namespace trevo_test;
using tollary::trevo::build_path;
using tollary::trevo::document_builder;
using strings = std::vector<std::string>;

std::string repeat(std::string const& piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += piece;
    return s;
}

std::string b64(std::string const& bytes) { return kerrow::b64encode(bytes); }

// Everything the tree holds, entry names of texts included.
void dump(node_impl const* n, std::string& out, int depth) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    if (n->type() == node_types::text_node) {
        out += "text [" + n->get_entry_name() + "] \"" + n->value() + "\"\n";
        return;
    }
    out += "<" + n->name() + "> [" + n->get_entry_name() + "]";
    // Attributes are written in the order they are stored, so two trees that hold the same ones in
    // another order do not compare equal.
    for (auto const& [k, v] : n->plain_attribute_range()) out += " " + k + "=\"" + v + "\"";
    // The count is written besides the children themselves, so a counter that disagrees with the
    // sibling chain shows up.
    out += " children " + std::to_string(n->number_of_children()) + "\n";
    for (node_impl const* c = n->first_child(); c; c = c->next_sibling()) dump(c, out, depth + 1);
}

struct outcome {
    std::string tree;  // the dump, or "null"
    std::string error; // what() of the failure, empty on success
    std::string log;   // std::cerr while reading
    // Starts as true so that a read without a result passes the check; it turns false when a
    // finished root has a parent.
    bool scratch_detached = true;
};

// Runs `read` on `b` and takes down what came of it.
template <class Read>
outcome observe(document_builder& b, Read&& read) {
    outcome o;
    capture_stream cerr_capture(std::cerr);
    try {
        read();
    } catch (std::exception const& e) {
        // typeid on the reference gives the class that was thrown, so both paths must throw the
        // same type and not merely the same message.
        o.error = std::string(typeid(e).name()) + ": " + e.what();
    }
    if (node r = b.result()) {
        dump(r.get(), o.tree, 0);
        o.scratch_detached = r->parent() == nullptr;
    } else {
        o.tree = "null";
    }
    o.log = cerr_capture.text();
    return o;
}

outcome build(document const& doc, build_path path, std::string const& xml, std::size_t chunk) {
    document_builder b(doc, path);
    return observe(b, [&] {
        if (chunk == 0) {
            std::istringstream in(xml);
            b.parse(in);
        } else {
            b.start_parse();
            // The last piece is shorter when the size does not divide: 10 bytes in chunks of 7 go
            // in as 7 and 3. An empty text makes no parse_chunk call, and an exception leaves the
            // loop without end_parse being called.
            for (std::size_t i = 0; i < xml.size(); i += chunk)
                b.parse_chunk(kerrow::buffer_range(xml.data() + i, std::min(chunk, xml.size() - i)));
            b.end_parse();
        }
    });
}

using kerrow::xml::pipeline_settings;

// The direct path through the parse thread: every input above `threshold`
// bytes, read `chunk` bytes at a time (0: the usual reads).
outcome build_pipelined(document const& doc, std::istream& in, std::size_t chunk, pipeline_settings s = {}) {
    document_builder b(doc, build_path::direct);
    // Zero lets the small samples take the parse thread. The settings came by value, so the
    // caller's object keeps its own threshold and chunk size.
    s.threshold = 0;
    if (chunk != 0) s.chunk_size = chunk;
    b.producer()->set_pipeline(s);
    return observe(b, [&] { b.parse(in); });
}

outcome build_pipelined(document const& doc, std::string const& xml, std::size_t chunk, pipeline_settings s = {}) {
    std::istringstream in(xml);
    return build_pipelined(doc, in, chunk, s);
}

struct sample {
    std::string label;
    std::string xml;
    bool fails = false;
};

void PrintTo(sample const& s, std::ostream* os) { *os << s.label; }

// The bench's document, small: sections of many entries (the entry-name
// index above nine children) with "name" and another attribute and one text.
std::string catalogue(int sections, int entries) {
    std::string s = "<catalogue version=\"1\">\n";
    for (int i = 0; i < sections; ++i) {
        s += "  <section name=\"s" + std::to_string(i) + "\" kind=\"k" + std::to_string(i % 7) + "\">\n";
        // Names repeat after 13 entries, so with 40 of them e0 comes up four times (at 0, 13, 26
        // and 39) and the tree has to tell them apart. The ids run on through the sections: entry
        // 2 of section 1 gets 1 * 40 + 2 = 42.
        for (int j = 0; j < entries; ++j)
            s += "    <entry name=\"e" + std::to_string(j % 13) + "\" id=\"" + std::to_string(i * entries + j) +
                 "\">value &amp; text " + std::to_string(j) + "</entry>\n";
        s += "  </section>\n";
    }
    return s + "</catalogue>\n";
}

// More attributes than are stored one by one, out of order: empties,
// names to escape, namespace declarations, the entry name with a slash
// (dir_name), and base-64 values when `b64`.
std::string many_attributes(bool b64_values) {
    std::string s = "<r";
    if (b64_values) s += " attribute_encoding=\"base-64\"";
    for (int i = 0; i < 40; ++i) {
        // 7 and 40 share no factor, so each number from 0 to 39 comes once, in the order 0, 7, 14,
        // 21, 28, 35, 2 and so on. The multiples of 5 get an empty value.
        int const k = i * 7 % 40;
        std::string const value = k % 5 == 0 ? "" : "v" + std::to_string(k);
        s += " a" + std::to_string(k) + "=\"" + (b64_values ? b64(value) : value) + "\"";
    }
    auto value = [&](std::string const& v) { return b64_values ? b64(v) : v; };
    s += " xmlns:p=\"" + value("urn:p") + "\" p:q=\"" + value("q") + "\" name=\"n/x\" ";
    s += "xmlns=\"" + value("urn:d") + "\" a:b:c=\"" + value("3") + "\"><e";
    for (int i = 30; i > 0; --i) s += " xmlns:n" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
    return s + "/></r>";
}

// Labels become the names of the tests, so they have to be unique and made of letters, digits and
// underscores. Rows with true must fail on the direct path, the others must not. Some rows sit at
// a limit: 1024 nested elements are accepted and 1025 are not. bad_base64_then_too_deep holds two
// errors, bad data in the element at depth 1024 and then a child at 1025, so both paths must pick
// the same one.
std::vector<sample> samples() {
    // Rows about duplicates come as a pair around the entry-name index, with few children and with
    // more than nine. The split text cuts "YWJj", the encoding of abc, into "YW" and "Jj" around a
    // comment; it is meant to succeed, though "YW" alone is no complete group. latin1_input and
    // non_utf8_text show the difference a declared encoding makes: byte E9 is accepted in the
    // first and refused in the second.
    std::vector<sample> s = {
        {"catalogue", catalogue(3, 40)},
        {"mixed_content", "<doc>Hello <b>bold</b> and <i>it<u>al</u>ic</i>, tail<br/>end<p>  lead <q/> trail  </p>"
                          "<list>\n  <item>one</item>\n  <item>two</item>\n</list></doc>"},
        {"attributes_needing_escapes",
         "<e amp=\"a&amp;b\" lt=\"&lt;tag&gt;\" quote=\"say &quot;hi&quot; 'there'\" "
         "blanks=\"tab&#9;lf&#10;cr&#13;end\" utf8=\"&#xFC; \xE2\x82\xAC \xF0\x9D\x84\x9E\" "
         "markup=\"]]&gt; &lt;!-- --&gt;\">text &amp; more &lt;not a tag&gt; ]]&gt; cr&#13;lf</e>"},
        {"names_needing_escapes_and_namespaces",
         "<ns:\xC3\xA9l\xC3\xA9ment x.y-z=\"1\" _u=\"2\" xmlns:ns=\"urn:x\" ns:a=\"q\" a:b:c=\"3\">"
         "<\xCE\xA9 name=\"has space &amp; &lt;angle&gt;\"/>"
         "<n name=\"quote&quot; and 'apostrophe'\"/>"
         "<n name=\"dir/with/slashes\"/>"
         "<n name=\"\xE2\x82\xAC uro\"/>"
         "<n name=\"n\"/><n/><n/>"
         "<n name=\"n#2\"/>"
         "</ns:\xC3\xA9l\xC3\xA9ment>"},
        {"duplicates_below_the_index", "<r><n/><n/><n name=\"n#2\"/><n name=\"n\"/><m name=\"n#7\"/><n/></r>"},
        {"duplicates_above_the_index",
         "<r>" + repeat("<n/>", 12) + "<n name=\"n#2\"/><n name=\"x#9\"/><n name=\"x#9\"/><n name=\"x\"/>" +
             repeat("<x/>", 11) + "<n name=\"n#100\"/><n/></r>"},
        {"texts_are_named_and_renamed",
         "<r>one<a/>two<b/>three" + repeat("<c/>t", 10) + "</r>"},
        {"special_names",
         "<r><a name=\".\"/><a name=\"..\"/><a name=\"\"/><a name=\"\"/><b name=\"a\"/><c name=\"#\"/>"
         "<c name=\"c#\"/><c name=\"c#0\"/><c name=\"c#x\"/><c/><c/></r>"},
        {"slashes_and_dir_name",
         "<r><a dir_name=\"x\" name=\"p/q\"/><a name=\"p/q\" dir_name=\"x\"/><a name=\"/\"/><a name=\"a//b/\"/>"
         "<a name=\"p/q\"/></r>"},
        {"latin1_input", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r name=\"caf\xE9\" v=\"\xFF\">\xE9t\xE9</r>"},
        {"empty_values", "<r a=\"\" b=\"1\" c=\"\"><e v=\"\"/></r>"},
        {"whitespace", "<r>  <a/>\n\t<b> x </b>\r\n<c>\n</c><d>&#32;</d><e>&#10;&#9;</e><f><![CDATA[  ]]></f></r>"},
        {"comments_pis_cdata_entities",
         "<?xml version=\"1.0\"?><!-- before --><?pi before?>"
         "<r>x<!-- c -->y<?pi data?>z<![CDATA[<b>&amp;]]>&amp;&#65;&#x42;<!-- -->  </r><!-- after -->"},
        {"internal_entities_and_defaults",
         "<!DOCTYPE r [<!ENTITY e \"ent &#38;amp; ity\"><!ATTLIST r d CDATA \"def\"><!ATTLIST s name CDATA \"dn\">]>"
         "<r>&e;<s/><s/><s name=\"given\"/></r>"},
        {"text_base64",
         "<r><t encoding=\"base-64\">" + b64(std::string("ctl\x01\x02\x1F end", 10)) + "</t>"
         "<nul encoding=\"base-64\">" + b64(std::string("a\0b", 3)) + "</nul>"
         "<broken_utf8 encoding=\"base-64\">" + b64("\xFF\xFE bytes") + "</broken_utf8>"
         "<blanks encoding=\"base-64\">" + b64(" \t\r\n ") + "</blanks>"
         "<runs encoding=\"base-64\">" + b64("\x01") + "<c>plain</c>" + b64("\x02") + "<!-- x -->\n</runs>"
         "<split encoding=\"base-64\">" + b64("abc").substr(0, 2) + "<!-- -->" + b64("abc").substr(2) + "</split>"
         "<empty encoding=\"base-64\"></empty><spaces encoding=\"base-64\">  </spaces>"
         "<nested encoding=\"base-64\"><inner>plain</inner></nested>"
         "<off encoding=\"\">plain</off><other encoding=\"hex\">414243</other></r>"},
        {"attribute_base64",
         "<r><a attribute_encoding=\"base-64\" name=\"keeps\" v=\"" + b64("v\x07") + "\" w=\"" + b64("plain") +
             "\" encoding=\"x\" e=\"\"/>"
             "<b attribute_encoding=\"\" v=\"bm90\"/><c attribute_encoding=\"other\" v=\"bm90\"/>"
             "<d attribute_encoding=\"base-64\" encoding=\"base-64\" dir_name=\"" + b64("d") + "\" name=\"x/y\">" +
             b64("both") + "</d><e attribute_encoding=\"base-64\" v=\"" + b64("") + "\"/></r>"},
        {"many_attributes", many_attributes(false)},
        {"many_attributes_base64", many_attributes(true)},
        {"deep_nesting", repeat("<d>", 1024) + "bottom" + repeat("</d>", 1024)},
        {"wide", "<r>" + repeat("<x v=\"1\"/><x/>t", 300) + "</r>"},
        // Failures.
        {"empty", "", true},
        {"only_blanks", "  \n\t ", true},
        {"only_a_comment", "<!-- no element -->", true},
        {"text_only", "just text", true},
        {"mismatched", "<a><b></a></b>", true},
        {"truncated_in_element", "<a><b>text", true},
        {"truncated_in_tag", "<a><b attr=\"val", true},
        {"two_roots", "<a/><b/>", true},
        {"text_after_root", "<a/>tail", true},
        {"non_utf8_text", "<a>caf\xE9</a>", true},
        {"non_utf8_name", "<a\xFF/>", true},
        {"control_reference", "<a>&#1;</a>", true},
        {"unknown_encoding", "<?xml version=\"1.0\" encoding=\"x-none\"?><a/>", true},
        {"undefined_entity", "<a>&nope;</a>", true},
        {"external_entity", "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>", true},
        {"skipped_entity", "<!DOCTYPE a SYSTEM \"x.dtd\"><a>&e;</a>", true},
        {"duplicate_attribute", "<a x=\"1\" x=\"2\"/>", true},
        {"bad_base64", "<a encoding=\"base-64\">***</a>", true},
        {"bad_base64_deep", "<a><b><c encoding=\"base-64\">=abc</c></b></a>", true},
        {"bad_base64_before_a_child", "<a encoding=\"base-64\">!!<b/></a>", true},
        {"bad_base64_attributes", "<a attribute_encoding=\"base-64\" v=\"YQ==\" w=\"!!\" x=\"??\"/>", true},
        {"bad_base64_then_too_deep", repeat("<d>", 1023) + "<e encoding=\"base-64\">!!<f>" + repeat("</d>", 1023), true},
        {"nested_past_the_limit", repeat("<d>", 1025) + repeat("</d>", 1025), true},
        {"fails_after_a_finished_root", "<a><b/></a><a/>", true},
    };
    return s;
}

class direct_build : public ::testing::TestWithParam<sample> {};

TEST_P(direct_build, gives_the_tree_errors_and_messages_of_the_event_pipeline) {
    tree t;
    // 0 reads from a stream and the others cut the text into pieces. With 1, each tag, entity and
    // multi-byte character arrives byte by byte; 7 cuts at shifting places; 4096 leaves the short
    // samples whole.
    for (std::size_t chunk : {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(4096)}) {
        outcome events = build(t.doc, build_path::events, GetParam().xml, chunk);
        outcome direct = build(t.doc, build_path::direct, GetParam().xml, chunk);
        EXPECT_EQ(direct.error, events.error) << "chunk " << chunk;
        EXPECT_EQ(direct.tree, events.tree) << "chunk " << chunk;
        EXPECT_EQ(direct.log, events.log) << "chunk " << chunk;
        EXPECT_TRUE(direct.scratch_detached);
    }
    // The builds share one document, and none of them may leave a node behind in it: the root is
    // still empty and is the document's one child.
    EXPECT_EQ(child_names(t.root), strings{});
    EXPECT_EQ(t.doc->number_of_children(), 1u);
}

TEST_P(direct_build, gives_the_same_through_the_parse_thread) {
    tree t;
    // A queue of one block of one record: every hand-over waits.
    pipeline_settings tight;
    tight.blocks_ahead = 1;
    tight.block_bytes = 1;
    // Blocks of 1, 2, 4, ... bytes up to 300: each sample's records are
    // cut at every size the growing blocks pass through.
    pipeline_settings growing;
    growing.blocks_ahead = 2;
    growing.first_block_bytes = 1;
    growing.block_bytes = 300;
    for (std::size_t chunk : {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(4096)}) {
        outcome events = build(t.doc, build_path::events, GetParam().xml, chunk);
        // The event result is built once for a chunk size and held against three queue settings:
        // the defaults, the one-record queue and the growing blocks. That makes 12 piped builds
        // for each sample.
        for (pipeline_settings const& s : {pipeline_settings{}, tight, growing}) {
            outcome piped = build_pipelined(t.doc, GetParam().xml, chunk, s);
            EXPECT_EQ(piped.error, events.error) << "chunk " << chunk << " blocks " << s.block_bytes;
            EXPECT_EQ(piped.tree, events.tree) << "chunk " << chunk << " blocks " << s.block_bytes;
            EXPECT_EQ(piped.log, events.log) << "chunk " << chunk << " blocks " << s.block_bytes;
            EXPECT_TRUE(piped.scratch_detached);
        }
    }
    EXPECT_EQ(child_names(t.root), strings{});
    EXPECT_EQ(t.doc->number_of_children(), 1u);
}

INSTANTIATE_TEST_SUITE_P(documents, direct_build, ::testing::ValuesIn(samples()),
                         [](auto const& info) { return info.param.label; });

TEST(direct_build, the_samples_succeed_and_fail_as_labelled) {
    // Guards the table above: it holds both kinds, where they are meant.
    tree t;
    // Without this check a sample that fails by mistake would still pass above, as long as both
    // paths fail alike.
    for (sample const& s : samples())
        EXPECT_EQ(!build(t.doc, build_path::direct, s.xml, 0).error.empty(), s.fails) << s.label;
}

TEST(direct_build, repairs_are_reported_as_on_the_event_path) {
    tree t;
    // Only a name that reaches the tree holding "/" can be repaired by the
    // tree: the reader's filter repairs it first, with no message.
    outcome o = build(t.doc, build_path::direct, "<a name=\"p/q\"/>", 0);
    EXPECT_EQ(o.log, "");
    EXPECT_NE(o.tree.find("[p_slash_q] dir_name=\"p/q\""), std::string::npos) << o.tree;
}

TEST(direct_build, listeners_of_the_document_hear_the_same) {
    for (build_path path : {build_path::events, build_path::direct}) {
        tree t;
        std::vector<std::string> log;
        recorder doc_listener(log, "doc", false);
        recorder root_listener(log, "root", true);
        t.doc->add_document_listener(&doc_listener);
        t.root->add_child_listener(&root_listener);
        document_builder b(t.doc, path);
        std::istringstream in("<a name=\"x\"><b/>text<c name=\"c/d\"/></a>");
        b.parse(in);
        EXPECT_EQ(log, strings{}) << "a detached build is heard by no one";
        // The finished tree goes in as one node, so each listener hears x alone and nothing of b,
        // the text or c. The child listener of the root comes before the document's.
        t.root->insert_before(b.result(), node::null);
        EXPECT_EQ(log, (strings{"root: inserted root x", "doc: inserted root x"}));
        t.doc->remove_document_listener(&doc_listener);
        t.root->remove_child_listener(&root_listener);
    }
}

// Gives `text`, but throws from the read that would go past `good` bytes.
class failing_buf : public std::streambuf {
public:
    failing_buf(std::string text, std::size_t good) : text_(std::move(text)), good_(good) {}

protected:
    std::streamsize xsgetn(char* s, std::streamsize n) override {
        // The requested size decides, not what is left: with good at 100 and reads of 64, the
        // first gives 64 bytes and the second, which would reach 128, throws "read failed at 64".
        // The offset is in the message, so comparing messages also compares how far the reader
        // got. Bulk reads are the ones served; the base class reports the end to a read of single
        // characters.
        if (at_ + static_cast<std::size_t>(n) > good_) throw std::runtime_error("read failed at " + std::to_string(at_));
        std::size_t const k = text_.copy(s, static_cast<std::size_t>(n), at_);
        at_ += k;
        return static_cast<std::streamsize>(k);
    }

private:
    std::string text_;
    std::size_t good_;
    std::size_t at_ = 0;
};

TEST(direct_build, a_failed_read_comes_after_what_was_read_before_it) {
    std::string const big = catalogue(60, 60); // above the usual threshold
    ASSERT_GT(big.size(), 3u * 64 * 1024);
    // The first letter of a label is read by the last check in the loop: p and b mark rows whose
    // own error comes before the failing read. A row that should end in the read's failure must
    // start with another letter.
    struct failure_case {
        char const* label;
        std::string xml;
        std::size_t good; // bytes before the read throws
    } const cases[] = {
        {"well formed so far", big, big.size() / 2},
        {"parse error before", "<a><b></a>" + big, big.size() / 2},
        {"bad base-64 before", "<a><b encoding=\"base-64\">!!</b>" + big, big.size() / 2},
        {"at once", big, 0},
        {"after the first chunk", big, 64 * 1024},
    };
    tree t;
    for (failure_case const& c : cases) {
        for (std::size_t chunk : {std::size_t(0), std::size_t(7), std::size_t(4096)}) {
            failing_buf alone_buf(c.xml, c.good);
            std::istream alone_in(&alone_buf);
            // On the calling thread: as before the pipeline, or in the
            // same small reads.
            document_builder alone(t.doc, build_path::direct);
            std::optional<pipeline_settings> here;
            if (chunk != 0) {
                here.emplace();
                // No input is above this threshold, so the parse stays on the calling thread while
                // the chunk size still applies. Both readers then have to fail at the same offset:
                // 64 KiB in reads of 7 stops at 65534, since the next read would reach 65541.
                here->threshold = std::numeric_limits<std::size_t>::max();
                here->chunk_size = chunk;
            }
            alone.producer()->set_pipeline(here);
            std::string alone_error;
            try {
                alone.parse(alone_in);
            } catch (std::exception const& e) {
                alone_error = std::string(typeid(e).name()) + ": " + e.what();
            }
            failing_buf piped_buf(c.xml, c.good);
            std::istream piped_in(&piped_buf);
            outcome piped = build_pipelined(t.doc, piped_in, chunk);
            EXPECT_EQ(piped.error, alone_error) << c.label << " chunk " << chunk;
            EXPECT_NE(piped.error, "") << c.label;
            // A failure leaves no partial tree, even where half of the document was read.
            EXPECT_EQ(piped.tree, "null") << c.label;
            bool const read_failure = piped.error.find("read failed") != std::string::npos;
            // An error in the text that was already read wins over the read failure that comes
            // later.
            EXPECT_EQ(read_failure, c.label[0] != 'p' && c.label[0] != 'b') << c.label << ": " << piped.error;
        }
    }
    EXPECT_EQ(t.doc->number_of_children(), 1u);
}

TEST(direct_build, large_documents_read_the_same_on_both_threads) {
    tree t;
    std::string const big = catalogue(30, 80);
    ASSERT_GT(big.size(), 2u * 64 * 1024);
    // The last 40 bytes are the closing tags and the end of the last entry's text, so entry,
    // section and catalogue are left open.
    std::string const cut = big.substr(0, big.size() - 40);         // truncated at the end
    // The middle may fall in a text, a tag or a value; the inserted element breaks the document in
    // each case, by its repeated attribute or by its "<".
    std::string const bad = big.substr(0, big.size() / 2) + "<x a='1' a='2'/>" + big.substr(big.size() / 2);
    // One text of 200,000 bytes before encoding, far above 64 KiB by itself. big can stand inside
    // r because catalogue writes no XML declaration.
    std::string const long_text = "<r><t encoding=\"base-64\">" + b64(repeat("bytes", 40000)) + "</t>" + big + "</r>";
    for (std::string const* xml : {&big, &cut, &bad, &long_text}) {
        outcome events = build(t.doc, build_path::events, *xml, 0);
        // read_xml's own builder, as it reads: the pipeline of large inputs.
        outcome direct = build(t.doc, build_path::direct, *xml, 0);
        EXPECT_EQ(direct.error, events.error);
        EXPECT_EQ(direct.tree, events.tree);
        EXPECT_EQ(direct.log, events.log);
    }
}

TEST(direct_build, is_read_xml_and_load_document) {
    tree t;
    std::string const xml = catalogue(2, 15);
    std::istringstream in(xml);
    node direct = read(t.doc, xml);
    outcome events = build(t.doc, build_path::events, xml, 0);
    std::string d;
    dump(direct.get(), d, 0);
    EXPECT_EQ(d, events.tree);
}

// 100,000 namespace declarations on one element (a document any client
// may post) read whole on both paths; stored one by one into the middle
// of the sorted attributes, this took time in N squared.
TEST(direct_build, an_element_with_a_hundred_thousand_declarations_reads_whole) {
    std::string xml = "<r>" + repeat("<x/>", 2) + "<e";
    // Written from the highest number down, far from the sorted order. The value ends in the
    // number's last digit, so p12345 is bound to urn:5.
    for (int i = 99999; i >= 0; --i) xml += " xmlns:p" + std::to_string(i) + "=\"urn:" + std::to_string(i % 10) + "\"";
    xml += "/></r>";
    for (build_path path : {build_path::direct, build_path::events}) {
        tree t;
        document_builder b(t.doc, path);
        std::istringstream in(xml);
        b.parse(in);
        node const root = b.result();
        ASSERT_TRUE(root);
        // e is the last child, after the two x elements. The pointer does not own the node; root
        // keeps the tree alive while it is used.
        node_impl const* e = root->last_child();
        ASSERT_TRUE(e);
        auto const& attributes = e->plain_attribute_range();
        EXPECT_EQ(attributes.size(), 100000u);
        // Sorted as strings, not numbers: "xmlns:p10" comes before "xmlns:p9". Together with the
        // size this shows that none was lost on the way into order.
        EXPECT_TRUE(std::is_sorted(attributes.begin(), attributes.end(),
                                   [](auto const& a, auto const& b) { return a.first < b.first; }));
        EXPECT_EQ(e->get_attribute("xmlns:p12345"), "urn:5");
    }
}

} // namespace
