// The streaming Atom reader: handler stack, errors, accumulation, the Atom
// and AtomPub vocabulary, block splits and an independent reader.

#include "element_test_support.hpp"
#include "webhall_core/atom/detail.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using log_t = std::vector<std::string>;

// Live client objects: every one is freed by the reader.
int live = 0;

// Keeps `live` equal to the number of existing test objects. Copying is deleted because an
// implicit copy would lower the count on destruction without having raised it.
struct counted {
    counted() { ++live; }
    counted(const counted&) = delete;
    ~counted() { --live; }
};

// Logs what a custom handler receives, and creates one further handler for each nested element.
// The log is held by reference, so it must outlive the reader that owns these objects.
struct recording_custom : atom::custom_handler, counted {
    recording_custom(log_t& log, std::string name, int fail_depth = -1, int depth = 0)
        : log_(log), name_(std::move(name)), fail_depth_(fail_depth), depth_(depth) {}
    atom::custom_handler* start_element(const std::string& name, const atom::attribute_map& attributes) override {
        std::string a;
        // Attributes follow the name as " key=value", in the order in which the map yields them.
        for (auto& [k, v] : attributes) a += " " + k + "=" + v;
        log_.push_back("custom-start " + name + a);
        // Refuses children at the chosen depth: fail_depth 1 refuses the first level below the
        // outermost handler, as 0 + 1 == 1. The default of -1 is out of reach, since depth starts
        // at 0. The start is logged before the refusal, so it still shows in the calls.
        if (depth_ + 1 == fail_depth_) return nullptr;
        return new recording_custom(log_, name, fail_depth_, depth_ + 1);
    }
    void text(const std::string& text) override { log_.push_back("custom-text " + name_ + " [" + text + "]"); }
    void end_element() override { log_.push_back("custom-end " + name_); }
    log_t& log_;
    std::string name_;
    int fail_depth_, depth_;
};

// Shared part of the recording handlers. `who_` is the dotted path that opens each log line, so
// the name of an entry's author is logged as "entry.author.name [n]".
template <class Base>
struct extendible_rec : Base, counted {
    explicit extendible_rec(log_t& log, std::string who) : log_(log), who_(std::move(who)) {}
    // The element name in the test document steers the result: one containing "refuse" gets no
    // handler, one containing "shallow" gets a handler that refuses its children, and any other
    // gets one that accepts all levels. The name comes with its namespace, so the search covers
    // that text too.
    atom::custom_handler* create_custom_handler(const std::string& name, const atom::attribute_map&) override {
        log_.push_back(who_ + ".custom " + name);
        if (name.find("refuse") != std::string::npos) return nullptr;
        return new recording_custom(log_, name, name.find("shallow") != std::string::npos ? 1 : -1);
    }
    // The one format for text calls. The tests compare these lines literally, and the independent
    // reader test cuts them apart again at the bracket.
    void put(const std::string& what, const std::string& text) { log_.push_back(who_ + "." + what + " [" + text + "]"); }
    log_t& log_;
    std::string who_;
};

struct person_rec : extendible_rec<atom::person_handler> {
    using extendible_rec::extendible_rec;
    void name(const std::string& t) override { put("name", t); }
    void uri(const std::string& t) override { put("uri", t); }
    void email(const std::string& t) override { put("email", t); }
};

// Records an entry, whether it is the document itself or part of a feed. The reader takes
// ownership of the handlers returned here, which is why they are made with plain new.
struct entry_rec : extendible_rec<atom::entry_handler> {
    using extendible_rec::extendible_rec;
    void id(const std::string& t) override { put("id", t); }
    void title(const std::string& t) override { put("title", t); }
    void updated(const std::string& t) override { put("updated", t); }
    void published(const std::string& t) override { put("published", t); }
    void rights(const std::string& t) override { put("rights", t); }
    void content_src(const std::string& src, const std::string& type) override { put("content_src", src + " " + type); }
    // The content type is logged as a call of its own. The nested markup then appears as custom
    // lines under the name "content".
    atom::custom_handler* content(const std::string& type) override {
        put("content", type);
        return new recording_custom(log_, "content");
    }
    atom::person_handler* author() override { return new person_rec(log_, who_ + ".author"); }
    atom::person_handler* contributor() override { return new person_rec(log_, who_ + ".contributor"); }
    // The six fields are joined by commas in parameter order, so an empty field still keeps its
    // place between them.
    void link(const std::string& href, const std::string& rel, const std::string& type, const std::string& hreflang,
              const std::string& title, const std::string& length) override {
        put("link", href + "," + rel + "," + type + "," + hreflang + "," + title + "," + length);
    }
    void category(const std::string& term, const std::string& scheme, const std::string& label) override {
        put("category", term + "," + scheme + "," + label);
    }
};

struct feed_rec : extendible_rec<atom::feed_handler> {
    using extendible_rec::extendible_rec;
    void title(const std::string& t) override { put("title", t); }
    void id(const std::string& t) override { put("id", t); }
    void updated(const std::string& t) override { put("updated", t); }
    void generator(const std::string& t) override { put("generator", t); }
    void subtitle(const std::string& t) override { put("subtitle", t); }
    atom::person_handler* author() override { return new person_rec(log_, "feed.author"); }
    void link(const std::string& href, const std::string& rel, const std::string& type, const std::string& hreflang,
              const std::string& title, const std::string& length) override {
        put("link", href + "," + rel + "," + type + "," + hreflang + "," + title + "," + length);
    }
    void category(const std::string& term, const std::string& scheme, const std::string& label) override {
        put("category", term + "," + scheme + "," + label);
    }
    // Entries are logged as "entry", not "feed.entry", so the same expected lines serve for
    // entries inside a feed and on their own.
    atom::entry_handler* entry() override { return new entry_rec(log_, "entry"); }
};

struct collection_rec : extendible_rec<atom::collection_handler> {
    using extendible_rec::extendible_rec;
    void title(const std::string& t) override { put("title", t); }
    void accept(const std::string& t) override { put("accept", t); }
    void category(const std::string& term, const std::string& scheme, const std::string& label) override {
        put("category", term + "," + scheme + "," + label);
    }
};

struct workspace_rec : extendible_rec<atom::workspace_handler> {
    using extendible_rec::extendible_rec;
    void title(const std::string& t) override { put("title", t); }
    // The href is logged here because it arrives with the creation of the collection. The
    // collection's own handler sees only what is inside it.
    atom::collection_handler* collection(const std::string& href) override {
        put("collection", href);
        return new collection_rec(log_, "collection");
    }
};

struct service_rec : extendible_rec<atom::service_handler> {
    using extendible_rec::extendible_rec;
    atom::workspace_handler* workspace() override { return new workspace_rec(log_, "workspace"); }
};

// Root of the recorded tree. It is counted as well, so a factory that the context failed to free
// would show in `live`. With `handlers` false each create function returns null, which drives the
// reader's "Failed to create" messages.
struct factory_rec : atom::document_factory, counted {
    explicit factory_rec(log_t& log, bool handlers = true) : log_(log), handlers_(handlers) {}
    atom::feed_handler* create_feed_handler() override { return handlers_ ? new feed_rec(log_, "feed") : nullptr; }
    atom::entry_handler* create_entry_handler() override { return handlers_ ? new entry_rec(log_, "entry") : nullptr; }
    atom::service_handler* create_service_handler() override {
        return handlers_ ? new service_rec(log_, "service") : nullptr;
    }
    log_t& log_;
    bool handlers_;
};

// What one parse gave: the handler calls in order, the reader's error messages as reported, and
// the result of the closing call.
struct outcome {
    log_t calls;
    log_t errors;
    bool ok = false;
};

// Parses the document in blocks of the given size (0: one block).
outcome parse(const std::string& doc, std::size_t block = 0, bool handlers = true) {
    // Declared outside the inner block because the handlers write to o.calls until the context is
    // destroyed.
    outcome o;
    {
        atom::context ctx(std::make_unique<factory_rec>(o.calls, handlers));
        // A document of 10 bytes in blocks of 4 is passed as 4, 4 and 2 bytes. Block 0 passes it
        // whole.
        std::size_t step = block ? block : std::max<std::size_t>(doc.size(), 1);
        for (std::size_t at = 0; at < doc.size(); at += step)
            ctx.parse_data(doc.data() + at, static_cast<std::int64_t>(std::min(step, doc.size() - at)));
        // The null call of length zero marks the end of input, so its result covers the whole
        // document. The results of the earlier calls are not needed here.
        o.ok = ctx.parse_data(nullptr, 0);
        // The errors are copied while the context still exists. A null pointer stands for no
        // errors.
        if (auto e = ctx.get_errors()) o.errors = *e;
    }
    // The context is gone by now, so each test that uses this helper also checks that no handler
    // was left over.
    EXPECT_EQ(live, 0);
    return o;
}

// The messages without their byte-count prefix.
log_t messages(const log_t& errors) {
    // "(Byte count = 53): id already redefined, ignoring." becomes "id already redefined,
    // ignoring." Messages without the prefix, such as expat's own, pass through unchanged.
    log_t out;
    for (auto& e : errors) {
        auto at = e.find("): ");
        out.push_back(e.rfind("(Byte count = ", 0) == 0 && at != std::string::npos ? e.substr(at + 3) : e);
    }
    return out;
}

// The default namespace declaration for the test documents. The constant after it is the same
// namespace with the separator, as it stands before local names in the reader's expanded names.
const std::string NS = "xmlns='http://www.w3.org/2005/Atom'";
const std::string A = "http://www.w3.org/2005/Atom|";

std::string entry_doc(const std::string& body) { return "<entry " + NS + ">" + body + "</entry>"; }
// The smallest set of children with which an entry gives no errors. Tests append to it, so that
// the messages they see come from the added part alone.
const std::string ENTRY_OK = "<id>i</id><title>t</title><updated>u</updated><author><name>n</name></author>";

// An empty document fails only once the input is ended: before that the context has no error list
// at all. The message is expat's and so has no byte count.
TEST(atom_parser, empty_stream_fails_with_expats_error) {
    log_t calls;
    std::istringstream in("");
    EXPECT_FALSE(atom::parse_stream(std::make_unique<factory_rec>(calls), in));
    atom::context ctx(std::make_unique<factory_rec>(calls));
    EXPECT_EQ(ctx.get_errors(), nullptr);
    EXPECT_FALSE(ctx.parse_data(nullptr, 0));
    ASSERT_NE(ctx.get_errors(), nullptr);
    EXPECT_EQ(*ctx.get_errors(), log_t{"no element found"});
}

// The entries alone come to 200 times 92, or 18400, characters. The count shows that each one
// arrived, and `live` is checked here because parse_stream bypasses the parse helper.
TEST(atom_parser, parse_stream_reads_a_long_document) {
    std::string doc = "<feed " + NS + "><id>f</id><title>t</title><updated>u</updated><author><name>n</name></author>";
    for (int i = 0; i < 200; ++i) doc += "<entry>" + ENTRY_OK + "</entry>";
    doc += "</feed>";
    log_t calls;
    std::istringstream in(doc);
    EXPECT_TRUE(atom::parse_stream(std::make_unique<factory_rec>(calls), in));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "entry.id [i]"), 200);
    EXPECT_EQ(live, 0);
}

// The complete logs are compared, so neither the order of calls nor any reported value may depend
// on whether the document uses a prefix.
TEST(atom_parser, a_prefix_reads_like_the_default_namespace) {
    auto plain = parse(entry_doc(ENTRY_OK + "<link href='h'/>"));
    auto prefixed = parse(
        "<a:entry xmlns:a='http://www.w3.org/2005/Atom'><a:id>i</a:id><a:title>t</a:title><a:updated>u</a:updated>"
        "<a:author><a:name>n</a:name></a:author><a:link href='h'/></a:entry>");
    EXPECT_TRUE(plain.ok);
    EXPECT_EQ(plain.calls, prefixed.calls);
    EXPECT_EQ(plain.errors, prefixed.errors);
}

// The line breaks and blanks between the children cause no error, while the trailing blank in "a "
// belongs to real text and must arrive.
TEST(atom_parser, white_space_runs_are_dropped_others_kept_whole) {
    auto o = parse(entry_doc("\n  " + ENTRY_OK + "\n  <rights>a </rights>\n"));
    EXPECT_TRUE(o.ok) << ::testing::PrintToString(o.errors);
    EXPECT_NE(std::find(o.calls.begin(), o.calls.end(), "entry.rights [a ]"), o.calls.end());
    // Text outside the known children is reported.
    auto t = parse(entry_doc(ENTRY_OK + "stray"));
    EXPECT_EQ(messages(t.errors), log_t{"Unexpected CDATA: stray"});
}

// An error in the first block makes this and each later call return false, yet the title in the
// second block is still delivered. The error list keeps its single message.
TEST(atom_parser, false_after_the_first_error_while_parsing_goes_on) {
    log_t calls;
    atom::context ctx(std::make_unique<factory_rec>(calls));
    std::string first = "<entry " + NS + "><id>a</id><id>b</id>";
    EXPECT_FALSE(ctx.parse_data(first.data(), static_cast<std::int64_t>(first.size())));
    std::string rest = "<title>t</title><updated>u</updated><author><name>n</name></author></entry>";
    EXPECT_FALSE(ctx.parse_data(rest.data(), static_cast<std::int64_t>(rest.size())));
    EXPECT_FALSE(ctx.parse_data(nullptr, 0));
    EXPECT_GT(ctx.received_data_byte_count(), 0);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "entry.title [t]"), calls.end());
    ASSERT_NE(ctx.get_errors(), nullptr);
    // The byte count is the offset of the element at fault: the entry tag takes 43 bytes and the
    // first id 10, so the second id starts at 53.
    EXPECT_EQ(*ctx.get_errors(), log_t{"(Byte count = " + std::to_string(first.find("<id>b")) +
                                       "): id already redefined, ignoring."});
}

// The entry in the first document is complete, so the extra root is the only error. In the second,
// the broken tag ends the parse before the entry closes, so no messages about missing children
// follow.
TEST(atom_parser, expat_errors_carry_no_prefix) {
    auto o = parse(entry_doc(ENTRY_OK) + "<x/>");
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.errors, log_t{"junk after document element"});
    auto n = parse("<entry " + NS + "><id>a</title></entry>");
    EXPECT_EQ(n.errors, log_t{"mismatched tag"});
}

// Each entity repeats the one before ten times. From 10 characters in `a`, e0 expands to 100 and
// e9 to 10 to the power of 11, so the parser has to stop long before the text is complete.
TEST(atom_parser, nested_entities_end_with_expats_error_and_nothing_external_is_loaded) {
    std::string doc = "<!DOCTYPE entry [<!ENTITY a 'aaaaaaaaaa'>";
    std::string prev = "a";
    for (int i = 0; i < 10; ++i) {
        std::string name = "e" + std::to_string(i);
        doc += "<!ENTITY " + name + " '";
        for (int k = 0; k < 10; ++k) doc += "&" + prev + ";";
        doc += "'>";
        prev = name;
    }
    doc += "<!ENTITY ext SYSTEM 'file:///etc/passwd'>]>";
    auto bomb = parse(doc + entry_doc("<rights>&" + prev + ";</rights>"));
    EXPECT_FALSE(bomb.ok);
    ASSERT_FALSE(bomb.errors.empty());
    // Only the last error is checked, since expat's message ends the list whatever the reader
    // reported before it.
    EXPECT_NE(bomb.errors.back().find("amplification"), std::string::npos) << bomb.errors.back();
    auto ext = parse(doc + entry_doc(ENTRY_OK + "<rights>&ext;</rights>"));
    // The external entity names a local file whose text would bring "root:" into the calls if it
    // were read.
    for (auto& c : ext.calls) EXPECT_EQ(c.find("root:"), std::string::npos) << c;
}

// The handler for the shallow element refuses its first child. That gives one error, for inner,
// and nothing below it is logged or reported again.
TEST(atom_parser, bad_handler_skips_the_nested_subtree) {
    auto o = parse(entry_doc(ENTRY_OK + "<x:shallow xmlns:x='urn:x'><x:inner><x:deeper>t</x:deeper></x:inner>"
                                        "</x:shallow>"));
    EXPECT_EQ(messages(o.errors), log_t{"Bad handler for: urn:x|inner|x"});
    for (auto& c : o.calls) EXPECT_EQ(c.find("deeper"), std::string::npos) << c;
    // A refused foreign element is skipped silently.
    auto r = parse(entry_doc(ENTRY_OK + "<x:refuse xmlns:x='urn:x'><y/>text</x:refuse>"));
    EXPECT_TRUE(r.ok);
    // The refused element still shows in the calls, because the recorder logs the name before it
    // returns null.
    EXPECT_NE(std::find(r.calls.begin(), r.calls.end(), "entry.custom urn:x|refuse|x"), r.calls.end());
}

// The children plain and bare, which sit in a default or empty namespace, are reported by local
// name alone. The prefixed pre keeps its full form of URI, local name and prefix.
TEST(atom_parser, custom_names_are_reduced_only_in_a_default_namespace) {
    auto o = parse(entry_doc(ENTRY_OK + "<x:ext xmlns:x='urn:x' a='1'><plain xmlns='urn:y'/><bare xmlns=''/>"
                                        "<x:pre/>v</x:ext>"));
    EXPECT_TRUE(o.ok) << ::testing::PrintToString(o.errors);
    // From the last nine calls the final one is left out, which gives the eight that are compared.
    // The one dropped is the end of the outer ext element.
    log_t tail(o.calls.end() - 9, o.calls.end() - 1);
    EXPECT_EQ(tail, (log_t{"entry.custom urn:x|ext|x", "custom-start plain", "custom-end plain", "custom-start bare",
                           "custom-end bare", "custom-start urn:x|pre|x", "custom-end urn:x|pre|x",
                           "custom-text urn:x|ext|x [v]"}));
}

// Markup inside a text element is written back into the text with expanded names in both start and
// end tags, and attribute values come out in double quotes. The enclosing rights tag is not part
// of it.
TEST(atom_parser, nested_accumulation_writes_expanded_tags) {
    auto o = parse(entry_doc(ENTRY_OK + "<rights>a<b k='v'><c>x</c></b>z</rights>"));
    EXPECT_NE(std::find(o.calls.begin(), o.calls.end(),
                        "entry.rights [a<" + A + "b k=\"v\"><" + A + "c>x</" + A + "c></" + A + "b>z]"),
              o.calls.end())
        << ::testing::PrintToString(o.calls);
}

// The input stops with every element still open and without the closing call, so only the
// context's destructor can free the handlers.
TEST(atom_parser, a_context_destroyed_mid_document_frees_everything) {
    log_t calls;
    {
        atom::context ctx(std::make_unique<factory_rec>(calls));
        std::string part = "<feed " + NS + "><entry><author><x:e xmlns:x='urn:x'><x:f><rights><b><c>";
        ctx.parse_data(part.data(), static_cast<std::int64_t>(part.size()));
        // The factory, feed, entry and author already make four, which shows that there is
        // something to free when the block ends.
        EXPECT_GT(live, 3);
    }
    EXPECT_EQ(live, 0);
}

// Fixtures covering every handler; each gives the same calls and errors
// whatever the block size.
const std::vector<std::string>& fixtures() {
    // The order matters, because service_documents picks the service document by index 2. The list
    // also holds documents with errors, so that the messages are compared as well as the calls.
    static const std::vector<std::string> all = {
        "<feed " + NS + " xmlns:x='urn:x'>\n <id>f</id><title type='text'>Feed &amp; co</title><updated>u</updated>"
        "<generator>g</generator><subtitle>s</subtitle><author><name>n</name><uri>u</uri></author>"
        "<link rel='self' href='http://h/f'/><category term='c' label='C'/><x:ext a='1'>t<x:in/></x:ext>"
        "<entry><id>e1</id><title>one</title><updated>u</updated><content type='xhtml'><div "
        "xmlns='http://www.w3.org/1999/xhtml'>hi <b>there</b></div></content></entry>"
        "<entry><id>e2</id><title>two</title><updated>u</updated><content src='http://s' type='image/png'/></entry>"
        "</feed>",
        entry_doc(ENTRY_OK + "<title>again</title><link/><category/><content type='text'>plain<b/></content>"
                             "<contributor><email>e</email></contributor>"),
        "<service xmlns='http://www.w3.org/2007/app' xmlns:atom='http://www.w3.org/2005/Atom'><workspace>"
        "<atom:title>w</atom:title><collection href='/c'><atom:title>c</atom:title><accept>a/b</accept>"
        "<accept>c/d</accept><categories><atom:category term='t'/><other>text</other></categories>"
        "<categories href='/out'><atom:category term='skip'/></categories></collection><collection/>"
        "</workspace><workspace/></service>",
        "<entry " + NS + "><id>a</title></entry>",
        "<other/>",
    };
    return all;
}

// A block size of 1 splits each tag and even the &amp; reference, yet text must still arrive in
// one piece. The byte counts in the messages are compared too, so they may not depend on where a
// block ends.
TEST(atom_parser, every_block_size_gives_the_same_result) {
    for (auto& doc : fixtures()) {
        auto whole = parse(doc);
        for (std::size_t block = 1; block < doc.size(); ++block) {
            auto split = parse(doc, block);
            ASSERT_EQ(split.calls, whole.calls) << doc << " block " << block;
            ASSERT_EQ(split.errors, whole.errors) << doc << " block " << block;
            ASSERT_EQ(split.ok, whole.ok);
        }
    }
}

// One document per row with its exact messages in order. An entry without an author is an error on
// its own, but inside a feed it is the feed that reports it, and only if it has no author itself.
TEST(atom_vocabulary, missing_elements_and_repeats) {
    struct row {
        std::string doc;
        log_t messages;
    };
    const std::vector<row> rows = {
        {entry_doc(""), {"Entry missing id tag.", "Entry missing title tag.", "Entry missing updated tag.",
                         "Entry missing author tag."}},
        {"<feed " + NS + "/>", {"Feed missing id tag.", "Feed missing title tag.", "Feed missing updated tag."}},
        {"<feed " + NS + "><id>f</id><title>t</title><updated>u</updated><entry>" + ENTRY_OK + "</entry></feed>", {}},
        {"<feed " + NS + "><id>f</id><title>t</title><updated>u</updated><entry>" + ENTRY_OK +
             "</entry><entry><id>i</id><title>t</title><updated>u</updated></entry></feed>",
         {"Feed, or all its entries, must have an author."}},
        {entry_doc(ENTRY_OK + "<title>2</title><published>p</published><published>q</published>"),
         {"title already redefined, ignoring.", "published already redefined, ignoring."}},
        {"<feed " + NS + "><id>f</id><title>t</title><updated>u</updated><author><name>n</name></author>"
                         "<link rel='x'/><link href=''/></feed>",
         {"Invalid link in entry.", "Invalid link in entry."}},
        {entry_doc(ENTRY_OK + "<category scheme='s'/><author/>"),
         {"A category must be specify a term.", "Person construct must contain a name."}},
        {entry_doc(ENTRY_OK + "<author><name>a</name><name>b</name></author>"), {"name already redefined, ignoring."}},
        {entry_doc(ENTRY_OK + "<content src='s'><x/>t</content>"), {"Content not allowed.", "Unexpected CDATA: t"}},
        {entry_doc(ENTRY_OK + "<content>t<x/></content>"), {"XML content not allowed in this context."}},
        {"<foo " + NS + "><entry/></foo>", {"Unexpected element: " + A + "foo"}},
        {"<feed " + NS + "><id>x</id></feed>",
         {"Failed to create feed handler.", "Feed missing id tag.", "Feed missing title tag.",
          "Feed missing updated tag."}},
        {entry_doc("<id>x</id>"),
         {"Failed to create entry handler.", "Entry missing id tag.", "Entry missing title tag.",
          "Entry missing updated tag.", "Entry missing author tag."}},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The last two rows run with a factory that returns no handlers: with 13 rows, indexes 11
        // and 12 fail the test i + 2 < 13. New rows therefore belong before those two. Without a
        // handler the children are not counted, so even the id that is present is reported
        // missing.
        bool handlers = i + 2 < rows.size();
        auto o = parse(rows[i].doc, 0, handlers);
        EXPECT_EQ(messages(o.errors), rows[i].messages) << rows[i].doc;
        // The result must be true exactly for the rows that expect no messages.
        EXPECT_EQ(o.ok, rows[i].messages.empty());
    }
}

// The attributes are given in reverse order, along with a foreign one whose value is "href". They
// must be found by name and still reach the handler in its parameter order.
TEST(atom_vocabulary, first_title_kept_and_link_fields_read_by_name) {
    auto o = parse(entry_doc(ENTRY_OK + "<title>second</title><link foo='href' href='h' length='9' title='T' "
                                        "hreflang='en' type='y' rel='r'/><category term='t' scheme='s' label='l'/>"));
    EXPECT_EQ(std::count_if(o.calls.begin(), o.calls.end(), [](auto& c) { return c.rfind("entry.title", 0) == 0; }),
              1);
    EXPECT_NE(std::find(o.calls.begin(), o.calls.end(), "entry.link [h,r,y,en,T,9]"), o.calls.end());
    EXPECT_NE(std::find(o.calls.begin(), o.calls.end(), "entry.category [t,s,l]"), o.calls.end());
}

// The short names are compared with case, so XHTML is `other`, while XML media types match without
// regard to it, so TEXT/XML is `xml`. A media type that is neither text nor XML is `other`.
TEST(atom_vocabulary, content_classification) {
    using atom::detail::content_kind;
    const std::vector<std::pair<std::string, content_kind>> rows = {
        {"text", content_kind::text},
        {"html", content_kind::text},
        {"xhtml", content_kind::xml},
        {"XHTML", content_kind::other},
        {"TEXT", content_kind::other},
        {"text/plain", content_kind::text},
        {"application/atom+xml", content_kind::xml},
        {"TEXT/XML", content_kind::xml},
        {"Application/XML-DTD", content_kind::xml},
        {"image/png", content_kind::other},
        {"a/b", content_kind::other},
    };
    for (auto& [type, kind] : rows) EXPECT_EQ(atom::detail::classify_content_type(type), kind) << type;
}

// The reader's names can end in a separator and prefix, so id followed by |a still matches. A
// plain comparison of beginnings would also accept identity, which the last line rules out.
TEST(atom_vocabulary, names_match_whole_local_names_only) {
    EXPECT_TRUE(atom::detail::name_matches("http://www.w3.org/2005/Atom|id", "http://www.w3.org/2005/Atom|id"));
    EXPECT_TRUE(atom::detail::name_matches("http://www.w3.org/2005/Atom|id|a", "http://www.w3.org/2005/Atom|id"));
    EXPECT_FALSE(atom::detail::name_matches("http://www.w3.org/2005/Atom|identity", "http://www.w3.org/2005/Atom|id"));
}

// Only the first collection and workspace are complete; the later ones give the messages about
// href and title. The categories element with an href contributes no calls, so the term "skip" is
// absent.
TEST(atom_vocabulary, service_documents) {
    auto o = parse(fixtures()[2]);
    EXPECT_EQ(messages(o.errors), (log_t{"Unexpected CDATA: text", "Collection missing href attribute",
                                         "Workspace missing title."}));
    EXPECT_EQ(o.calls, (log_t{"workspace.title [w]", "workspace.collection [/c]", "collection.title [c]",
                              "collection.accept [a/b]", "collection.accept [c/d]", "collection.category [t,,]"}));
    auto none = parse(fixtures()[2], 0, false);
    EXPECT_EQ(messages(none.errors), (log_t{"Failed to create service handler.", "Failed to create service handler."}));
}

// The test handler and feedparser see the same ids, titles, links and
// categories.
TEST(atom_vocabulary, an_independent_reader_agrees) {
    // The two entries differ on purpose: the first uses the feed's prefix, the second declares the
    // default namespace. Only the feed has an author, which is enough for both.
    const std::string doc =
        "<a:feed xmlns:a='http://www.w3.org/2005/Atom'><a:id>urn:f</a:id><a:title>The feed</a:title>"
        "<a:updated>2026-01-01T00:00:00Z</a:updated><a:author><a:name>n</a:name></a:author>"
        "<a:entry><a:id>urn:1</a:id><a:title>First</a:title><a:updated>2026-01-01T00:00:00Z</a:updated>"
        "<a:link rel='alternate' href='http://h/1'/><a:link rel='edit' href='http://h/1/edit'/>"
        "<a:category term='news'/><a:category term='sport' label='Sport'/>"
        "<a:content type='xhtml'><div xmlns='http://www.w3.org/1999/xhtml'><p>x</p></div></a:content></a:entry>"
        "<entry xmlns='http://www.w3.org/2005/Atom'><id>urn:2</id><title>Second</title>"
        "<updated>2026-01-01T00:00:00Z</updated><link href='http://h/2'/></entry></a:feed>";
    auto o = parse(doc);
    ASSERT_TRUE(o.ok) << ::testing::PrintToString(o.errors);
    // Rebuild the reader's view in the script's form.
    std::string mine;
    std::string feed_id, feed_title;
    // One entry as the script prints it, with the hrefs and the terms each joined by commas.
    struct e {
        std::string id, title, hrefs, terms;
    };
    std::vector<e> entries;
    for (auto& c : o.calls) {
        // Strips the given prefix and the closing bracket: "entry.id [urn:1]" has 16 characters,
        // and less the 10 of the prefix and 1 for the bracket, 5 remain, "urn:1".
        auto val = [&](const std::string& prefix) { return c.substr(prefix.size(), c.size() - prefix.size() - 1); };
        auto add = [](std::string& list, const std::string& v) { list += (list.empty() ? "" : ",") + v; };
        // An id line opens a new entry and the later lines go to the last one opened, so id must
        // come first in each entry of the document. Other calls, such as those for authors and
        // content, are passed over.
        if (c.rfind("feed.id [", 0) == 0) feed_id = val("feed.id [");
        else if (c.rfind("feed.title [", 0) == 0) feed_title = val("feed.title [");
        else if (c.rfind("entry.id [", 0) == 0) entries.push_back({val("entry.id ["), "", "", ""});
        else if (c.rfind("entry.title [", 0) == 0) entries.back().title = val("entry.title [");
        else if (c.rfind("entry.link [", 0) == 0) add(entries.back().hrefs, val("entry.link [").substr(0, val("entry.link [").find(',')));
        else if (c.rfind("entry.category [", 0) == 0) add(entries.back().terms, val("entry.category [").substr(0, val("entry.category [").find(',')));
    }
    // The feed gives "feed|urn:f|The feed". The line of the first entry ends in "news,sport", and
    // that of the second in a bare separator, as it has no category.
    mine = "feed|" + feed_id + "|" + feed_title + "\n";
    for (auto& x : entries) mine += "entry|" + x.id + "|" + x.title + "|" + x.hrefs + "|" + x.terms + "\n";
    auto file = webhall_test::temp_file(doc, ".xml");
    // The script's error output is merged into `out`, so a failure inside it shows up in the
    // message of the check below.
    auto [out, code] = webhall_test::run("/usr/bin/python3 " TOLLARY_SOURCE_DIR
                                         "/libraries/webhall_core/tests/read_atom.py " + file + " 2>&1");
    // Removed before the checks, so the temporary file goes away even if they fail.
    std::filesystem::remove(file);
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(out, mine);
}

} // namespace
