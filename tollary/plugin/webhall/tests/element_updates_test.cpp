// Elements changed in place over HTTP in a real engine, curl as the
// client: Atom entries to collection entries, payloads and feeds to
// element resources; what each kind may change and what is announced.

#include "held_request.hpp"
#include "http_fixture.hpp"

#include "webhall_core/element_updates.hpp"

#include "element_library/element_factory.hpp"
#include "element_library/ref_element.hpp"
#include "kerrow_atom/namespaces.hpp"
#include "morflib/namespaces.hpp"
#include "trevo/treeutil/element_to_xml.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace tu = tollary::trevo::treeutil;
namespace wh = tollary::plugin::webhall;
using webhall_test::response;

// entry() makes this the default namespace and binds the next two to the prefixes p and x, so
// fields passed to it must use exactly those prefixes. feed() binds p but not x.
std::string const atom_ns = "http://www.w3.org/2005/Atom";
std::string const plexo_ns = kerrow::atom::syndication::PLEXO_ATOM_NAMESPACE;
std::string const ext_ns = kerrow::atom::syndication::ATOM_EXT_NAMESPACE;
// The tests append ";type=element" to payload_type where a parameter is wanted. These are plain
// char arrays, so a literal can be added only after one side is turned into a std::string.
char const entry_type[] = "application/atom+xml;type=entry";
char const payload_type[] = "application/vnd.morvane.payload+xml";

// Title and model are pasted in unescaped, so they must already be valid XML text. The default
// model is the one the served element 1 accepts; naming another model, as
// payloads_by_the_resource_form does with "thumbed", gets the body refused.
std::string payload(std::string const& title, std::string const& model = "http://h/models/morf/mt/m") {
    return std::string("<payload xmlns=\"") + morflib::MORF_NAMESPACE + "\" model=\"" + model +
           "\"><field name='title'><value>" + title + "</value></field></payload>";
}

// An Atom entry; `inner` goes inside <entry>.
std::string entry(std::string const& inner) {
    // id, title and updated are fixed, so entry("") is a complete entry that carries none of the
    // optional fields. `inner` is raw XML and goes in as it is.
    return "<entry xmlns=\"" + atom_ns + "\" xmlns:p=\"" + plexo_ns + "\" xmlns:x=\"" + ext_ns +
           "\"><id>urn:x</id><title>T</title><updated>2026-01-01T00:00:00Z</updated>" + inner + "</entry>";
}

// The root declares its own namespaces, so the same text works both as a request body and nested
// inside the content of an entry. The title is not escaped.
std::string feed(std::string const& title, bool videowall = false) {
    return "<feed xmlns=\"" + atom_ns + "\" xmlns:p=\"" + plexo_ns + "\"><id>f</id><title>" + title +
           "</title><updated>2026-01-01T00:00:00Z</updated>" +
           (videowall ? "<category term=\"videowall\" scheme=\"http://www.morvane.com/schema/plexo/types\"/>" : "") +
           "</feed>";
}

std::string feed_content(std::string const& title) {
    return "<content type=\"application/atom+xml;type=feed\">" + feed(title) + "</content>";
}

// The declared type can be set apart from the payload, which lets a test send a good payload under
// a type that is refused.
std::string payload_content(std::string const& title, std::string const& type = payload_type) {
    return "<content type=\"" + type + "\">" + payload(title) + "</content>";
}

// googletest constructs a new fixture object for each test. The tests compare the whole of
// recorder->events, so an announcement too many fails them just as a missing one does; where only
// a later request matters, the events are cleared first.
class element_updates : public webhall_test::webhall_fixture {
protected:
    element_updates() : webhall_fixture(webhall_test::served_show()) {}

    response put(std::string const& path, std::string const& type, std::string const& body) {
        return curl("PUT", path, {"Content-Type: " + type}, body, true);
    }

public:
    std::string attr(std::string const& path, std::string const& name) {
        return host.with_document([&](auto const&) {
            auto n = tu::get_entry(host.document().as_node(), path);
            return n ? n->get_attribute(name) : std::string("<none>");
        });
    }
    std::string tag(std::string const& path) {
        return host.with_document([&](auto const&) {
            auto n = tu::get_entry(host.document().as_node(), path);
            return n ? n->name() : std::string("<none>");
        });
    }
    // Gives the text below the node with entities resolved, so a title is compared as "Hello &
    // bye" and not in its escaped form.
    std::string text(std::string const& path) {
        return host.with_document([&](auto const&) {
            auto n = tu::get_entry(host.document().as_node(), path);
            return n ? tu::simple_flatten(n) : std::string("<none>");
        });
    }
};

// A path in the document, for attr(), tag() and text(); `entries` is a URL path, for put(). In
// URLs a trailing slash matters: entries + "1" takes an Atom entry, while entries + "1/" is the
// element resource and takes a payload or a feed.
std::string const elements = "/p/elements/";
std::string const entries = "/element_collection/p/elements/";

TEST_F(element_updates, graphic_entry_fields_are_all_written) {
    // An entry without optional fields is a full replacement: what it leaves out is written as
    // empty, not kept.
    auto const cleared = put(entries + "1", entry_type, entry(""));
    EXPECT_EQ(cleared.status, 200) << cleared.head << cleared.body;
    EXPECT_EQ(webhall_test::xmllint_errors(cleared.body), "") << cleared.body;
    for (char const* name : {"description", "channel", "plexo_program", "duration", "take_duration", "keywords"})
        EXPECT_EQ(attr(elements + "1", name), "") << name;
    // Six attributes were checked, but the edit as a whole is announced once.
    EXPECT_EQ(recorder->events, std::vector<std::string>{"modified /p/elements/1"});

    // One p:channel fills both channel and plexo_program, and one x:duration fills both duration
    // and take_duration. Of the four categories only those with neither label nor scheme become
    // keywords, joined by a space: "x" has a label and "y" a scheme, which leaves "news sport".
    std::string const fields =
        "<summary>Sum</summary><p:channel>B</p:channel><x:duration>9</x:duration>"
        "<p:alternative_concept>alt</p:alternative_concept><p:director_duration>3</p:director_duration>"
        "<category term=\"news\"/><category term=\"x\" label=\"L\"/><category term=\"y\" scheme=\"urn:s\"/>"
        "<category term=\"sport\"/>";
    EXPECT_EQ(put(entries + "1", entry_type, entry(fields)).status, 200);
    EXPECT_EQ(attr(elements + "1", "description"), "Sum");
    EXPECT_EQ(attr(elements + "1", "channel"), "B");
    EXPECT_EQ(attr(elements + "1", "plexo_program"), "B");
    EXPECT_EQ(attr(elements + "1", "duration"), "9");
    EXPECT_EQ(attr(elements + "1", "take_duration"), "9");
    EXPECT_EQ(attr(elements + "1", "keywords"), "news sport");
    EXPECT_EQ(attr(elements + "1", "alternative_concept"), "alt");
    // The data stays as it was.
    EXPECT_EQ(text(elements + "1/data/title"), "Hello & bye");
}

TEST_F(element_updates, graphic_entry_with_payload_content_rebuilds_it) {
    // Fields and payload arrive in one entry, and together they still make a single announcement.
    auto const rebuilt = put(entries + "1", entry_type, entry(payload_content("new")));
    EXPECT_EQ(rebuilt.status, 200) << rebuilt.body;
    EXPECT_EQ(text(elements + "1/data/title"), "new");
    EXPECT_EQ(recorder->events, std::vector<std::string>{"modified /p/elements/1"});
    // Without a data node the content is ignored and the fields are written.
    auto const nodata = put(entries + "nodata", entry_type, entry("<summary>only</summary>" + payload_content("z")));
    EXPECT_EQ(nodata.status, 200) << nodata.body;
    EXPECT_EQ(attr(elements + "nodata", "description"), "only");
    // Ignoring the content also means that no data node is created for it.
    EXPECT_EQ(tag(elements + "nodata/data"), "<none>");
}

TEST_F(element_updates, a_video_becomes_a_composite_or_stays) {
    // A video given payload content would have to become another kind of element, which is refused
    // and leaves it a video. Feed content, sent to "v" below, is the one accepted change of type.
    auto const refused = put(entries + "va", entry_type, entry(payload_content("g")));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, "Transforming an element type by doing a PUT request is only allowed for transforming "
                            "a video to a composite element.");
    EXPECT_EQ(tag(elements + "va"), "video");

    auto const made = put(entries + "v", entry_type, entry(feed_content("Comp")));
    EXPECT_EQ(made.status, 200) << made.body;
    EXPECT_EQ(tag(elements + "v"), "group");
    EXPECT_EQ(attr(elements + "v", "instance"), "composite");
    // Holds only the change of "v", so the refused request for "va" was not announced either.
    EXPECT_EQ(recorder->events, std::vector<std::string>{"modified /p/elements/v"});
    EXPECT_EQ(webhall_test::xmllint_errors(made.body), "") << made.body;
}

TEST_F(element_updates, references_replace_their_last_targets_payload) {
    // rr -> r -> 1.
    auto const chained = put(entries + "rr", entry_type, entry("<summary>via</summary>" + payload_content("far")));
    // The entry is split: its summary is written on rr, the reference that was addressed, while
    // its payload goes through r to element 1.
    EXPECT_EQ(chained.status, 200) << chained.body;
    EXPECT_EQ(text(elements + "1/data/title"), "far");
    EXPECT_EQ(attr(elements + "rr", "description"), "via");
    // Only the final target is announced, although the description of rr changed as well.
    EXPECT_EQ(recorder->events, std::vector<std::string>{"modified /p/elements/1"});

    // The same parameter is required when a payload is put to entries + "1/", but content inside
    // an entry has to carry the bare type.
    auto const typed = put(entries + "r", entry_type, entry(payload_content("x", std::string(payload_type) + ";type=element")));
    EXPECT_EQ(typed.status, 400);
    EXPECT_EQ(typed.body, "unexpected payload content type");

    auto const bad = put(entries + "r", entry_type, "<entry");
    EXPECT_EQ(bad.status, 400);
    // rfind with position 0 can match only at the very start, so this is a starts-with check. What
    // follows the prefix is the parser's own message and is left open.
    EXPECT_EQ(bad.body.rfind("Failed to parse XML:\r\n", 0), 0u) << bad.body;

    // A loop of references stands for no element: refused with its loop,
    // nothing changed (its answer would be no entry at all).
    recorder->events.clear();
    auto const looped = put(entries + "loop1", entry_type, entry("<summary>round</summary>" + payload_content("l")));
    EXPECT_EQ(looped.status, 500) << looped.body;
    EXPECT_EQ(looped.body, "The references from /p/elements/loop1 lead round a loop: /p/elements/loop2 refers back "
                           "to /p/elements/loop1.");
    // Still empty, so the summary was not written before the loop was found, even though it
    // belongs to loop1 itself and needs no target.
    EXPECT_EQ(attr(elements + "loop1", "description"), "");
    EXPECT_EQ(recorder->events, std::vector<std::string>{});
}

// An entry that is not well-formed XML is refused whole: a parser that
// reads what comes before the fault would rename the element "Untitled
// element" and touch it.
TEST_F(element_updates, an_entry_that_is_not_well_formed_changes_nothing) {
    // Each body below starts with a complete, readable title, so a lenient parser would have
    // something to apply before it met the fault.
    std::string const open = "<entry xmlns='" + atom_ns + "'><title>t</title>";
    struct row {
        char const* name;
        std::string body;
    } const bodies[] = {
        {"no end tag", open},
        {"a misspelt end tag", "<entry xmlns='" + atom_ns + "'><title>t</titel></entry>"},
        {"cut inside the content", open + "<content type='" + payload_type + "'>" + payload("cut")},
    };
    // Serialises all of /p, so the comparison also catches a changed "updated" attribute or a side
    // effect on an element that was not addressed.
    auto const tree = [&] {
        return host.with_document(
            [&](auto const&) { return tu::element_to_xml(tu::get_entry(host.document().as_node(), "/p")); });
    };
    std::string const before = tree();
    // Three bodies at four targets make twelve requests: a graphic, a reference, a composite and a
    // video, since each kind is updated differently. The trace names the pair that failed.
    for (auto const& b : bodies)
        for (char const* target : {"1", "r", "c", "v"}) {
            SCOPED_TRACE(std::string(b.name) + " at " + target);
            auto const refused = put(entries + target, entry_type, b.body);
            EXPECT_EQ(refused.status, 400) << refused.body;
        }
    // The group is reached by the hierarchy URL and has to refuse the same unfinished body.
    auto const group = put("/hierarchy_collection/p/elements/g", entry_type, open);
    EXPECT_EQ(group.status, 400) << group.body;
    EXPECT_EQ(tree(), before);
    EXPECT_EQ(recorder->events, std::vector<std::string>{});
}

TEST_F(element_updates, kinds_that_cannot_change) {
    // put_entry is called directly here, inside with_document, so the code and message of the
    // exception can be compared before they are turned into an HTTP answer.
    host.with_document([&](auto const&) {
        auto const doc = host.document();
        std::shared_ptr<kerrow::logger_base> const logger;
        struct row {
            char const* path;
            // An empty status means that no exception is expected for the row.
            char const* status;
            char const* message;
        } const rows[] = {
            {"/weather", "501", "Updating a weather element is not supported"},
            {"/p/elements/rm", "", ""}, // a reference to nothing: its own fields only
        };
        for (auto const& r : rows) {
            SCOPED_TRACE(r.path);
            auto const e = tollary::plugin::create_element(tu::get_entry(doc.as_node(), r.path), logger);
            try {
                wh::put_entry(doc, *e, entry("<summary>s</summary>"), logger);
                // Reached only when put_entry returned. For /weather "501" is then compared with
                // "" and fails; for rm an exception would compare its code with "" in the handler
                // and fail there.
                EXPECT_EQ(std::string(r.status), "");
            } catch (kerrow::http::client_error const& x) {
                EXPECT_EQ(x.code(), r.status);
                EXPECT_EQ(x.message(), r.message);
            }
        }
        return 0;
    });
    // The missing target does not stop the reference from taking its own description.
    EXPECT_EQ(attr(elements + "rm", "description"), "s");
    // A group changes only its description.
    auto const group = put("/hierarchy_collection/p/elements/g", entry_type,
                           entry("<summary>new</summary><p:channel>C</p:channel>" + feed_content("x")));
    EXPECT_EQ(group.status, 200) << group.body;
    // The sent channel C is ignored, and the author survives although the entry has none. This
    // differs from a graphic, where fields missing from the entry are cleared.
    EXPECT_EQ(attr(elements + "g", "description"), "new");
    EXPECT_EQ(attr(elements + "g", "channel"), "");
    EXPECT_EQ(attr(elements + "g", "author"), "Ann");
}

TEST_F(element_updates, null_elements_are_404) {
    host.with_document([&](auto const&) {
        auto const doc = host.document();
        // rm has to stay in scope while target is used: the pointer made by the cast on the next
        // line is a temporary that is gone at the end of its statement, and rm is what keeps the
        // reference element alive. The element must really be a reference, since the cast result
        // is used unchecked.
        auto const rm = tollary::plugin::create_element(tu::get_entry(doc.as_node(), "/p/elements/rm"), nullptr);
        auto const& target = std::dynamic_pointer_cast<tollary::plugin::ref_element>(rm)->get_referred_element();
        // A reference to nothing still hands out an element object, one that stands for no node.
        // It can be passed to put_entry, which answers with the not-found exception.
        EXPECT_THROW(wh::put_entry(doc, *target, entry(""), nullptr), kerrow::http::not_found_error);
        return 0;
    });
}

// -- element resources -------------------------------------------------------

TEST_F(element_updates, payloads_by_the_resource_form) {
    // Two routes to the same element, each with its own content type: the plain one wants the bare
    // payload type, the one through the collection wants ";type=element". The first two rows swap
    // them, and each gets 415.
    std::string const plain = "/element/p/elements/1", through = entries + "1/";
    struct row {
        std::string path;
        std::string type;
        int status;
    } const rows[] = {
        {plain, std::string(payload_type) + ";type=element", 415},
        {through, payload_type, 415},
        {plain, "text/plain", 415},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.path + " " + r.type);
        EXPECT_EQ(put(r.path, r.type, payload("no")).status, r.status);
    }
    EXPECT_EQ(text(elements + "1/data/title"), "Hello & bye");
    // Checked before the first accepted PUT, so it covers all three refusals.
    EXPECT_TRUE(recorder->events.empty());

    auto const first = put(plain, payload_type, payload("one"));
    EXPECT_EQ(first.status, 200) << first.body;
    // The representation's writer started the reply again with its own type.
    EXPECT_EQ(first.header("Content-Type").rfind(payload_type, 0), 0u) << first.head;
    EXPECT_EQ(webhall_test::xmllint_errors(first.body), "") << first.body;
    EXPECT_EQ(text(elements + "1/data/title"), "one");
    auto const second = put(through, std::string(payload_type) + ";type=element", payload("two"));
    EXPECT_EQ(second.status, 200) << second.body;
    // The reply follows the route as well: the collection route answers with the element's Atom
    // entry, the plain one with a payload.
    EXPECT_EQ(second.header("Content-Type"), "application/atom+xml;type=entry");
    EXPECT_EQ(webhall_test::xmllint_errors(second.body), "") << second.body;
    EXPECT_EQ(text(elements + "1/data/title"), "two");
    // The two accepted edits are announced separately, though they concern the same element.
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"modified /p/elements/1", "modified /p/elements/1"}));

    // The payload must name the model the element already has. Here it names "thumbed", so it is
    // refused and the title stays "two".
    auto const other = put(plain, payload_type, payload("x", "http://h/models/morf/mt/thumbed"));
    EXPECT_EQ(other.status, 400);
    EXPECT_EQ(text(elements + "1/data/title"), "two");
}

TEST_F(element_updates, a_payload_living_elsewhere_redirects) {
    auto const moved = put("/element/p/elements/remote", payload_type, payload("no"));
    // 307 asks the client to repeat the same PUT, with method and body kept, at the given
    // Location. Nothing is written here, so the local title stays "x".
    EXPECT_EQ(moved.status, 307);
    EXPECT_EQ(moved.header("Location"), "http://data/p?a=1&b=2");
    EXPECT_EQ(text(elements + "remote/data/title"), "x");
}

// (A video without asset entry has no representation, so its resource is 404.)
TEST_F(element_updates, feeds_replace_videos_and_composites) {
    // The body is a feed in both requests to va; the declared content type alone decides between
    // 415 and 200.
    auto const wrong = put(entries + "va/", payload_type, feed("F"));
    EXPECT_EQ(wrong.status, 415) << wrong.body;
    auto const made = put(entries + "va/", "application/atom+xml;type=feed", feed("F"));
    EXPECT_EQ(made.status, 200) << made.body;
    EXPECT_EQ(attr(elements + "va", "instance"), "composite");
    EXPECT_EQ(tag(elements + "va"), "group");
    EXPECT_EQ(webhall_test::xmllint_errors(made.body), "") << made.body;
    // One event for two requests: the 415 before it announced nothing.
    EXPECT_EQ(recorder->events, std::vector<std::string>{"modified /p/elements/va"});

    // w is a videowall, and feed("F") is built without the videowall category, so the feed does
    // not fit the element and is refused.
    auto const wall = put(entries + "w/", "application/atom+xml;type=feed", feed("F"));
    EXPECT_EQ(wall.status, 400);
    EXPECT_EQ(wall.body, "Invalid feed representation.");
    EXPECT_EQ(attr(elements + "w", "presentation"), "videowall");

    // va is a composite by now, so this broken feed is sent to a composite and not to a video.
    // Only the start of the message is fixed; the rest comes from the parser.
    auto const broken = put(entries + "va/", "application/atom+xml;type=feed", "<feed");
    EXPECT_EQ(broken.status, 400);
    EXPECT_EQ(broken.body.rfind("invalid feed specified. ", 0), 0u) << broken.body;
}

TEST_F(element_updates, a_reference_updates_its_target_then_is_touched) {
    // Taken before the request, because a changed "updated" is the only trace the edit leaves on
    // the reference itself.
    std::string const before = attr(elements + "r", "updated");
    auto const done = put("/element/p/elements/r", payload_type, payload("via ref"));
    EXPECT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(text(elements + "1/data/title"), "via ref");
    EXPECT_NE(attr(elements + "r", "updated"), before);
    // The reference was touched, but only its target is announced.
    EXPECT_EQ(recorder->events, std::vector<std::string>{"modified /p/elements/1"});
    // A loop of references is no complete element: it says where it leads round.
    auto const loop = put("/element/p/elements/loop1", payload_type, payload("l"));
    EXPECT_EQ(loop.status, 500);
    EXPECT_EQ(loop.body, "The references from /p/elements/loop1 lead round a loop: /p/elements/loop2 refers back "
                         "to /p/elements/loop1.");
}


// -- edits whose body comes after a change ---------------------------------

std::string const feed_type = "application/atom+xml;type=feed";

class waiting_edits : public element_updates {
protected:
    // Reads the port from the node in the document that holds the opened port, so nothing here
    // depends on a fixed number. The text must be a number that fits 16 bits.
    std::uint16_t port() { return static_cast<std::uint16_t>(std::stoi(host.text("/scheduler/webhall/opened_port"))); }

    // `method path` with `fields` (each with its CR LF), its body sent once
    // `between` (the second client) has run.
    response held(std::string const& method, std::string const& path, std::string const& fields,
                  std::string const& body, std::function<void()> const& between) {
        // The order makes the test: the size of the body goes in with the head, the server asks
        // for the body, `between` changes the tree, and only then is the body sent. Running
        // `between` any earlier could let the change land before the head was read.
        webhall_test::held_request request(host, port(), method, path, fields, body.size());
        // An EXPECT and not an ASSERT, because googletest's fatal assertions return without a
        // value and so cannot stand in a function that returns a response.
        EXPECT_TRUE(request.continued()) << "the body is asked for once the head is read";
        // An empty function is allowed and means that nothing happens while the request waits.
        if (between) between();
        return request.finish(body);
    }

    // Runs `f` on the root node inside with_document. The 0 only gives the lambda a value to
    // return, so `f` itself may return nothing.
    template <class F>
    void change(F const& f) {
        host.with_document([&](auto const&) {
            f(host.document().as_node());
            return 0;
        });
    }
};

// The element PUT forms: the element, the URI, the body, and how the
// element at a path shows that it took the body.
struct put_form {
    char const* name;
    std::string element;  // its name in /p/elements
    std::string other;    // another element that can take the body
    std::string prefix;   // before the name
    std::string tail;     // after it
    std::string type;
    std::string body;
    // Must be false for an element that did not take the body, since the test also uses it to show
    // that the element which went away was left alone.
    bool (*written)(element_updates& t, std::string const& path);
};

bool title_written(element_updates& t, std::string const& p) { return t.text(p + "/data/title") == "New"; }
bool summary_written(element_updates& t, std::string const& p) { return t.attr(p, "description") == "New"; }
// c is a composite from the start, so its tag and instance prove nothing there; what shows the new
// feed is that its old child "a" is gone. For va, a video before, the first two conditions count
// as well.
bool feed_written(element_updates& t, std::string const& p) {
    return t.tag(p) == "group" && t.attr(p, "instance") == "composite" && t.tag(p + "/a") == "<none>";
}

std::vector<put_form> const& put_forms() {
    static std::vector<put_form> const forms = {
        {"payload_on_the_element_resource", "1", "nodata", "/element/p/elements/", "", payload_type, payload("New"),
         title_written},
        {"payload_through_the_collection", "1", "nodata", entries, "/", std::string(payload_type) + ";type=element",
         payload("New"), title_written},
        {"atom_entry", "1", "nodata", entries, "", entry_type, entry("<summary>New</summary>"), summary_written},
        {"feed_onto_a_composite", "c", "va", entries, "/", feed_type, feed("New"), feed_written},
    };
    return forms;
}

// What happens to the element between the PUT's head and its body.
enum class move_kind { renamed, moved, replaced };

// The int is an index into put_forms(), the second value says what happens while the PUT waits.
class waiting_puts : public waiting_edits, public ::testing::WithParamInterface<std::tuple<int, move_kind>> {};

// A PUT acts on what its path names once its body has come, as a request
// arriving then would: the element renamed or moved meanwhile is no
// longer there (404, left as it was); another element now there under its
// name takes the body (200).
TEST_P(waiting_puts, a_put_acts_on_what_its_path_names_when_its_body_has_come) {
    put_form const& f = put_forms()[std::get<0>(GetParam())];
    move_kind const kind = std::get<1>(GetParam());
    std::string const path = elements + f.element;
    std::string now; // where the element the head found is afterwards
    // The URL is put together from the row: "/element_collection/p/elements/" + "1" + "/" for the
    // payload through the collection. The lambda runs inside held(), so `now` is set by the time
    // the checks below read it.
    auto const answer = held("PUT", f.prefix + f.element + f.tail, "Content-Type: " + f.type + "\r\n", f.body, [&] {
        change([&](tollary::trevo::node const& root) {
            // Looked up before any renaming, so n keeps meaning the element the head found,
            // whatever its name is afterwards.
            tollary::trevo::node const n = tu::get_entry(root, path);
            switch (kind) {
            case move_kind::renamed:
                n->set_attribute("name", "renamed");
                now = elements + "renamed";
                break;
            case move_kind::moved:
                tu::get_entry(root, elements + "g")->insert_before(n, tollary::trevo::node());
                now = elements + "g/" + f.element;
                break;
            case move_kind::replaced:
                // The old holder gives up the name before the other element takes it, so the path
                // does not name two siblings in between.
                n->set_attribute("name", "old");
                tu::get_entry(root, elements + f.other)->set_attribute("name", f.element);
                now = elements + "old";
                break;
            }
        });
    });
    // Without this the next check would prove nothing: on a path with no node the written
    // functions are false too.
    ASSERT_NE(tag(now), "<none>");
    EXPECT_FALSE(f.written(*this, now)) << "the element the head found is left as it was";
    if (kind == move_kind::replaced) {
        EXPECT_EQ(answer.status, 200) << answer.head << answer.body;
        EXPECT_TRUE(f.written(*this, path)) << "the element there now took the body";
    } else {
        EXPECT_EQ(answer.status, 404) << answer.head << answer.body;
        // The PUT must not create a new element under the name that became free.
        EXPECT_EQ(tag(path), "<none>");
    }
}

// googletest accepts only letters, digits and underscores in these names and wants them unique, as
// in "atom_entry_moved". `kinds` is indexed by the enumerator's value, so it must keep the order
// of move_kind.
std::string put_case_name(::testing::TestParamInfo<std::tuple<int, move_kind>> const& info) {
    static char const* const kinds[] = {"renamed", "moved", "replaced"};
    return std::string(put_forms()[std::get<0>(info.param)].name) + "_" +
           kinds[static_cast<int>(std::get<1>(info.param))];
}

// Indices 0 to 3, one for each row of put_forms(); a row added there runs only if the 4 is raised
// too. With three kinds this gives 12 tests.
INSTANTIATE_TEST_SUITE_P(forms, waiting_puts,
                         ::testing::Combine(::testing::Range(0, 4),
                                            ::testing::Values(move_kind::renamed, move_kind::moved,
                                                              move_kind::replaced)),
                         put_case_name);

// `name` is an element directly in /p/elements, sent as a full URL; `where` is raw XML such as
// "<bottom/>", the place the element is moved to.
std::string reorder(std::string const& name, std::string const& where) {
    return "<reorder xmlns=\"http://www.morvane.com/schema/2018/atom-patch\"><entries><url>"
           "http://h/element_collection/p/elements/" +
           name + "</url></entries><destination>" + where + "</destination></reorder>";
}

std::string group_entry() {
    return entry("<category term=\"group\" scheme=\"http://www.morvane.com/schema/plexo/types\"/>");
}

char const reorder_type[] = "application/vnd.morvane.atom-reorder+xml";

// A conditional edit and the second client's change to what its tag
// covers.
struct conditional_edit {
    char const* name;
    std::string method, path, type, body;
    // `path` also has to answer GET with an ETag, because the test fetches the tag there before it
    // sends the edit.
    int status; // with the tag still that of the tree
    // The second client's request must change something the tag of `path` covers; otherwise the
    // test fails on its comparison of the two tags.
    std::string other_method, other_path, other_type, other_body;
    int other_status;
};

std::vector<conditional_edit> const& conditional_edits() {
    std::string const group = "/hierarchy_collection/p/";
    std::string const g = "/hierarchy_collection/p/elements/g";
    // In the first three rows the two requests reach element 1 by different routes, so the tag has
    // to follow the state of the element and not the requests made to one URL. The reorder and
    // insert rows move nodata to the top, which changes only the order in the group.
    static std::vector<conditional_edit> const edits = {
        {"payload_on_the_element_resource", "PUT", "/element/p/elements/1", payload_type, payload("New"), 200, "PUT",
         entries + "1/", std::string(payload_type) + ";type=element", payload("Other"), 200},
        {"payload_through_the_collection", "PUT", entries + "1/", std::string(payload_type) + ";type=element",
         payload("New"), 200, "PUT", "/element/p/elements/1", payload_type, payload("Other"), 200},
        {"atom_entry", "PUT", entries + "1", entry_type, entry("<summary>New</summary>"), 200, "PUT",
         "/element/p/elements/1", payload_type, payload("Other"), 200},
        {"feed_onto_a_composite", "PUT", entries + "c/", feed_type, feed("New"), 200, "PUT", entries + "c",
         entry_type, entry("<summary>Other</summary>"), 200},
        {"reorder", "PATCH", group, reorder_type, reorder("1", "<bottom/>"), 204, "PATCH", group, reorder_type,
         reorder("nodata", "<top/>"), 204},
        {"insert", "PATCH", group, "application/vnd.morvane.atom-insert+xml",
         "<insert xmlns=\"http://www.morvane.com/schema/2018/atom-patch\"><entries>" + group_entry() +
             "</entries><destination><top/></destination></insert>",
         201, "PATCH", group, reorder_type, reorder("nodata", "<top/>"), 204},
        {"post_to_a_group", "POST", g + "/", entry_type, group_entry(), 201, "PUT", g, entry_type,
         entry("<summary>Other</summary>"), 200},
        {"group_entry", "PUT", g, entry_type, entry("<summary>New</summary>"), 200, "PUT", g, entry_type,
         entry("<summary>Other</summary>"), 200},
    };
    return edits;
}

class conditional_edits_test : public waiting_edits, public ::testing::WithParamInterface<std::tuple<int, bool>> {
protected:
    // The whole of /p as text, so a changed order of elements shows as well as a changed
    // attribute.
    std::string show() {
        return host.with_document([&](auto const&) {
            return tu::element_to_xml(tu::get_entry(host.document().as_node(), "/p"));
        });
    }
};

// If-Match holds for the state the change is made on: the tag matched when
// the head was read, and a second client changed what it covers before
// the body came. The edit answers 412 and changes nothing; without the
// change it goes on as before.
TEST_P(conditional_edits_test, a_precondition_holds_at_the_change) {
    conditional_edit const& e = conditional_edits()[std::get<0>(GetParam())];
    bool const changed = std::get<1>(GetParam());
    auto const tagged = curl("GET", e.path);
    ASSERT_EQ(tagged.status, 200) << tagged.body;
    std::string const tag = tagged.header("ETag");
    // Fatal, since with an empty tag the If-Match header sent below would state no condition at
    // all.
    ASSERT_FALSE(tag.empty()) << tagged.head;
    std::string const before = show();
    std::string between;
    auto const answer =
        held(e.method, e.path, "Content-Type: " + e.type + "\r\nIf-Match: " + tag + "\r\n", e.body, [&] {
            // In the unchanged case `between` stays empty, and the branch that reads it is not
            // taken.
            if (!changed) return;
            auto const other =
                curl(e.other_method, e.other_path, {"Content-Type: " + e.other_type}, e.other_body, true);
            EXPECT_EQ(other.status, e.other_status) << other.body;
            // Makes sure of the premise: if the tag were still the same, a 412 could not be put
            // down to the second client's change.
            EXPECT_NE(curl("GET", e.path).header("ETag"), tag) << "the second client's change is one the tag shows";
            // Taken after the second client's edit, so the comparison below allows that edit and
            // nothing beyond it.
            between = show();
        });
    if (changed) {
        EXPECT_EQ(answer.status, 412) << answer.head << answer.body;
        EXPECT_EQ(show(), between) << "nothing changed";
    } else {
        EXPECT_EQ(answer.status, e.status) << answer.head << answer.body;
        // Shows that the accepted edit really changed the tree, and did not merely answer with the
        // right status.
        EXPECT_NE(show(), before);
    }
}

// The range comes from the size of the table, so a new row is run without a change here. Eight
// rows, each with and without the second client, make 16 tests, named like
// "reorder_changed_meanwhile".
INSTANTIATE_TEST_SUITE_P(edits, conditional_edits_test,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(conditional_edits().size())),
                                            ::testing::Bool()),
                         [](auto const& info) {
                             return std::string(conditional_edits()[std::get<0>(info.param)].name) +
                                    (std::get<1>(info.param) ? "_changed_meanwhile" : "_unchanged");
                         });

// A tag is made of more than its target's node: an entry of its master
// template, a member's template, a reference's target and its template; a
// group's feed of its children's templates. A change to one of those
// between the edit's head (the tag checked) and its body gives a new tag,
// and the edit 412 with nothing changed.
TEST_F(waiting_edits, if_match_holds_for_every_node_a_tag_is_made_of) {
    namespace trevo = tollary::trevo;
    // Adds one more text node on every call, so the template differs from before each time, even
    // when an earlier row has already changed it.
    auto const thumbnail = [](trevo::node const& root) {
        tu::acquire_entry(root, "/mt/m/thumbnail")
            ->insert_before(root->get_document()->create_text_node("thumbs/new.png"), trevo::node());
    };
    struct row {
        char const* name;
        std::string method, path, type, body;
        std::function<void(trevo::node const& root)> change;
    };
    std::string const summary = entry("<summary>New</summary>");
    std::string const group = "/hierarchy_collection/p/";
    // The rows share one tree and their changes stay, so the order matters. After the second row
    // "/mt/m" is the former "thumbed" template, and it is that one the later thumbnail rows alter.
    row const rows[] = {
        {"the template's thumbnail", "PUT", entries + "1", entry_type, summary, thumbnail},
        {"another template at its path", "PUT", entries + "1", entry_type, summary,
         [](trevo::node const& root) {
             // As with the elements above, the name is freed before the other template takes it.
             tu::get_entry(root, "/mt/m")->set_attribute("name", "old");
             tu::get_entry(root, "/mt/thumbed")->set_attribute("name", "m");
         }},
        {"a member's template", "PUT", entries + "c", entry_type, summary, thumbnail},
        {"a reference's target", "PUT", entries + "r", entry_type, summary,
         [](trevo::node const& root) { tu::get_entry(root, elements + "1")->set_attribute("channel", "B"); }},
        {"a reference's target's template", "PUT", entries + "r", entry_type, summary, thumbnail},
        {"a child's template in a group's feed", "PATCH", group, reorder_type, reorder("1", "<bottom/>"), thumbnail},
    };
    auto const show = [&] {
        return host.with_document(
            [&](auto const&) { return tu::element_to_xml(tu::get_entry(host.document().as_node(), "/p")); });
    };
    for (row const& r : rows) {
        SCOPED_TRACE(r.name);
        // Fetched anew for each row, because the changes of the earlier rows have made the
        // previous tags out of date.
        std::string const tag = curl("GET", r.path).header("ETag");
        ASSERT_FALSE(tag.empty());
        std::string between;
        auto const answer =
            held(r.method, r.path, "Content-Type: " + r.type + "\r\nIf-Match: " + tag + "\r\n", r.body, [&] {
                change(r.change);
                // Read while the edit is still waiting. It shows that the changed node goes into
                // the tag, which is what the 412 below depends on.
                EXPECT_NE(curl("GET", r.path).header("ETag"), tag) << "what changed is in the tag";
                // Templates live outside /p, so for most rows this text is the same as before the
                // change; for the channel row it already holds the new channel.
                between = show();
            });
        EXPECT_EQ(answer.status, 412) << answer.head << answer.body;
        EXPECT_EQ(show(), between) << "nothing changed";
    }
}

// A collection whose elements live at its "element_path": an edit that
// waited acts on what the request's path names when it changes the tree,
// as a request arriving then would; another element now there takes it.
TEST_F(waiting_edits, an_edit_in_a_collection_with_an_element_path_acts_on_what_its_path_names_then) {
    namespace trevo = tollary::trevo;
    change([&](trevo::node const& root) {
        // acquire_entry also creates what is missing, which is how the whole "/legacy" branch
        // comes into being here.
        trevo::node const sub = tu::acquire_entry(root, "/legacy/elements/sub");
        tu::acquire_entry(root, "/legacy/element_path")
            ->insert_before(root->get_document()->create_text_node("/legacy/elements/sub"), trevo::node());
        // The descriptions mark the nodes, so they can still be told apart once their names have
        // changed.
        tu::acquire_entry(sub, "x")->set_attribute("description", "x");
        tu::acquire_entry(sub, "y")->set_attribute("description", "y");
    });
    std::string const path = "/element_collection/legacy/elements/sub/x";
    // Confirms that the path resolves through "element_path" before the held PUT, so a mistake in
    // the setup shows up here.
    auto const found = curl("GET", path);
    ASSERT_EQ(found.status, 200) << found.body;
    auto const answer =
        held("PUT", path, "Content-Type: " + std::string(entry_type) + "\r\n", entry("<summary>New</summary>"), [&] {
            change([&](trevo::node const& root) {
                // x becomes "old" and only then y becomes "x", so the request's path ends up
                // naming the node that was y.
                tu::get_entry(root, "/legacy/elements/sub/x")->set_attribute("name", "old");
                tu::get_entry(root, "/legacy/elements/sub/y")->set_attribute("name", "x");
            });
        });
    EXPECT_EQ(answer.status, 200) << answer.head << answer.body;
    EXPECT_EQ(attr("/legacy/elements/sub/x", "description"), "New") << "the element there now took it";
    // The element the head had found, now called "old", keeps its own description.
    EXPECT_EQ(attr("/legacy/elements/sub/old", "description"), "x");
}

} // namespace
