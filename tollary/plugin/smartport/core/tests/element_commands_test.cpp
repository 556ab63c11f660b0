// W, U and V: elements written from templates, fields updated, the
// framebuffer queries, the default callup; and M with the show
// directories and the profile an element command runs under.

#include <gtest/gtest.h>

#include "trevo/element_changed_multicaster.hpp"
#include "support.hpp"

namespace tollary::plugin::smartport {
namespace {

using testing::ii_host;
namespace tu = trevo::treeutil;

// The varprobe element appends the listed variables to its seen attribute on each command it runs,
// so two commands leave {command=take}{command=continue} and a test can check what ran and in
// which order.
std::string probe(std::string const& name, std::string const& vars = "command") {
    return "<varprobe name=\"" + name + "\" vars=\"" + vars + "\"/>";
}

std::string const folder = "/storage/shows/news/elements";

// Templates in two lookup folders (7 only in the second, and also in the
// element folder); the show news with the element folder; a reference.
std::string const tree =
    "<leaves><entry name=\"t1\"><entry name=\"plexo\"/></entry></leaves>"
    "<templates><entry name=\"a\"><entry name=\"5\"><commands/><entry name=\"layers\">"
    "<selector><ref>/leaves/t1</ref></selector></entry></entry></entry>"
    "<entry name=\"b\"><entry name=\"5\"/><entry name=\"7\"><commands/><entry name=\"layers\">"
    "<selector><ref>/leaves/t1</ref></selector></entry></entry></entry></templates>"
    "<directory><shows><entry name=\"news.show\">/storage/shows/news</entry>"
    "<entry name=\"bare.show\">/storage/shows/bare</entry></shows></directory>"
    "<storage><shows><entry name=\"news\"><entry name=\"element_path\">" +
    folder +
    "</entry><entry name=\"elements\">" + probe("17") + probe("3") +
    "<entry name=\"7\"/><ref name=\"r\">/storage/shows/news/elements/3</ref>"
    "<video name=\"v\"/></entry></entry><entry name=\"bare\"/></shows></storage>";

// The first lookup folder does not exist and must be passed over. Folder a holds template 5 only,
// b holds 5 and 7, so 5 has to resolve to a and 7 to b.
std::string const settings = "<entry name=\"directory\">news</entry><entry name=\"element_path\">" + folder +
                             "</entry><entry name=\"templates_lookup\"><entry>/templates/nowhere</entry>"
                             "<entry>/templates/a</entry><entry>/templates/b</entry></entry>";

struct recorder : trevo::element_listener {
    std::vector<std::string> events;
    void element_created(std::string const& p) override { events.push_back("created " + p); }
    void element_modified(std::string const& p) override { events.push_back("modified " + p); }
    void element_deleted(std::string const& p) override { events.push_back("deleted " + p); }
};

// Runs the commands against the shared tree. The listener is added after the host has built that
// tree, so the event list starts without the fixture's own elements. A derived fixture changes the
// configuration through extra.
struct commands_test : ::testing::Test {
    explicit commands_test(std::string const& extra = "") : h(settings + extra, tree) {
        h.host.with_document([&](trevo::node const&) {
            registration = trevo::add_element_listener(h.host.document(), events);
        });
    }
    ~commands_test() override {
        h.host.with_document([&](trevo::node const&) { registration->dispose(); });
    }
    std::string element(std::string const& name, std::string const& attribute) {
        return h.host.attribute(folder + "/" + name, attribute);
    }
    std::string sequence(std::string const& name) { return h.host.xml(folder + "/" + name + "/data_sequence"); }

    ii_host h;
    std::shared_ptr<recorder> events = std::make_shared<recorder>();
    std::shared_ptr<kerrow::disposable_interface> registration;
};

TEST_F(commands_test, w_writes_an_element_from_the_first_lookup_folder_that_has_the_template) {
    // Leading zeros drop from both numbers: 0012 names element 12 and 0005 template 5. The three
    // fields are Hello, a single space and world.
    EXPECT_EQ(h.line("W\\0012\\0005\\Hello\\ \\world\\\\"), "*\r\n");
    EXPECT_EQ(h.status(), "good: element added");
    EXPECT_EQ(element("12", "template"), "5");
    EXPECT_EQ(h.host.text(folder + "/12/master_template"), "/templates/a/5");
    EXPECT_EQ(element("12", "description"), "Hello\\ \\world");
    // The first item has no name, later ones are item#2 and item#3. The field holding one space
    // becomes an item with value "no" and no text, though the description keeps the space.
    EXPECT_EQ(sequence("12"), "<entry integrated=\"yes\" name=\"data_sequence\"><item>Hello</item>"
                              "<item value=\"no\" name=\"item#2\"/><item name=\"item#3\">world</item></entry>");
    // The whole write shows up as one created event; the attributes and children set on the way
    // raise none of their own.
    EXPECT_EQ(events->events, std::vector<std::string>{"created " + folder + "/12"});
    EXPECT_TRUE(h.host.log_contains("Write: Hello\\ \\world\n"));
    // The second folder's template, although the collection holds a 7 too.
    EXPECT_EQ(h.line("W\\12\\7\\\\"), "*\r\n");
    EXPECT_EQ(h.host.text(folder + "/12/master_template"), "/templates/b/7");
    EXPECT_EQ(element("12", "template"), "7");
    // No fields this time: the description falls back to a placeholder and the old three items are
    // gone, so a rewrite replaces the sequence and does not merge into it.
    EXPECT_EQ(element("12", "description"), "[Empty]");
    EXPECT_EQ(sequence("12"), "<entry integrated=\"yes\" name=\"data_sequence\"/>");
    EXPECT_EQ(events->events.back(), "modified " + folder + "/12");
}

// Latin-1 fields become UTF-8; in UTF-8 mode the bytes reach the tree as
// they are, invalid sequences included, and the element still reads back.
TEST_F(commands_test, w_and_u_fields_in_both_encodings) {
    // In Latin-1 each byte is one character: e9 becomes c3 a9 and ff becomes c3 bf.
    h.line("W\\12\\5\\caf\xe9\\\xff\\\\");
    EXPECT_EQ(h.status(), "good: element added");
    EXPECT_EQ(element("12", "description"), "caf\xc3\xa9\\\xc3\xbf");
    EXPECT_EQ(h.host.text(folder + "/12/data_sequence/item"), "caf\xc3\xa9");
    // The setting changes while the handler is running, and the next W already follows it, without
    // a new initialization.
    h.host.with_document([](trevo::node const& root) {
        tu::set_simple_text(tu::get_entry(root, "/scheduler/ii/encoding"), "UTF-8");
    });
    h.line("W\\12\\5\\\xc3\xa9t\xc3\xa9\\\xff\xfe\\\\");
    EXPECT_EQ(h.status(), "good: element added");
    EXPECT_EQ(element("12", "description"), "\xc3\xa9t\xc3\xa9\\\xff\xfe");
    // The euro sign's three bytes are followed by a lone c3, a lead byte with no continuation; it
    // must be stored as it came.
    h.line("U\\12\\1\\\xe2\x82\xac\xc3\\\\");
    EXPECT_EQ(h.status(), "good: field updated");
    EXPECT_EQ(h.host.text(folder + "/12/data_sequence/item"), "\xe2\x82\xac\xc3");
    EXPECT_FALSE(sequence("12").empty());
}

// A refusal must leave the tree as it was. Template 9 is in neither lookup folder and v is a
// video. r refers to element 3, so a write could alter the reference or its target; both are
// checked.
TEST_F(commands_test, w_refusals) {
    std::string const prefix = "error: Could not create element: ";
    h.line("W\\12\\9\\\\");
    EXPECT_EQ(h.status(), prefix + "'12' from template: '9': Template not in collection.");
    h.line("W\\v\\5\\\\");
    EXPECT_EQ(h.status(), prefix + "'v' from template: '5': Video element is not graphic");
    h.line("W\\r\\5\\text\\\\");
    EXPECT_EQ(h.status(), prefix + "'r' from template: '5': Element is not graphic");
    EXPECT_EQ(h.host.attribute(folder + "/r", "description"), "");
    EXPECT_EQ(h.host.attribute(folder + "/3", "description"), "");
    EXPECT_FALSE(h.host.exists(folder + "/3/master_template"));
    EXPECT_TRUE(events->events.empty());
    h.line("W\\12\\\\");
    EXPECT_EQ(h.status(), "error: Too few fields, Command was: W\\\\12\\\\\\\\");
    EXPECT_FALSE(h.host.exists(folder + "/12"));
}

TEST_F(commands_test, u_updates_one_field) {
    h.line("W\\12\\5\\one\\two\\\\");
    // Field numbers count from 1 and may have leading zeros, so 002 is the second item; the first
    // keeps its text.
    EXPECT_EQ(h.line("U\\0012\\002\\zwei\\\\"), "*\r\n");
    EXPECT_EQ(h.status(), "good: field updated");
    EXPECT_EQ(sequence("12"), "<entry integrated=\"yes\" name=\"data_sequence\"><item>one</item>"
                              "<item name=\"item#2\">zwei</item></entry>");
    EXPECT_EQ(events->events.back(), "modified " + folder + "/12");
    EXPECT_TRUE(h.host.log_contains("II: Update field 2 to zwei , result: "));
    struct row {
        std::string line, error;
    };
    // The rows tell apart an index that parses but is below 1, one that does not parse, and one
    // without an item. 99999999999 exceeds a 32-bit integer and is reported like abc; 9 misses
    // because element 12 has two fields.
    row const rows[] = {
        {"U\\12\\0\\x\\\\", "II: Error - received Update message with field index < 1 (was: 0)"},
        {"U\\12\\-3\\x\\\\", "II: Error - received Update message with field index < 1 (was: -3)"},
        {"U\\12\\abc\\x\\\\", "Invalid field index (non-nummeric)."},
        {"U\\12\\99999999999\\x\\\\", "Invalid field index (non-nummeric)."},
        {"U\\12\\9\\x\\\\", "Field no not found for update command"},
        {"U\\nothing\\1\\x\\\\", "Could not find generic element for: nothing"},
        {"U\\v\\1\\x\\\\", "Video element is not graphic"},
        {"U\\12\\1\\\\", "Too few fields"},
    };
    for (auto const& r : rows) {
        h.line(r.line);
        EXPECT_EQ(h.status(), "error: " + r.error + ", Command was: " + escape_for_log(r.line)) << r.line;
    }
}

TEST_F(commands_test, u_on_a_reference_copies_the_description_it_refers_to) {
    h.host.with_document([](trevo::node const& root) {
        tu::get_entry(root, folder + "/3")->set_attribute("description", "three");
    });
    // M leaves a known status behind. U on the reference must not replace it, so the status check
    // below shows that U reported neither success nor an error.
    h.line("M\\news\\\\");
    h.line("U\\r\\1\\x\\\\");
    EXPECT_EQ(h.host.attribute(folder + "/r", "description"), "three");
    EXPECT_EQ(h.status(), "good: directory news");
    EXPECT_TRUE(events->events.empty());
}

TEST_F(commands_test, framebuffer_queries) {
    // V\5\3 with kind 2: preread of the page of the current directory.
    EXPECT_EQ(h.line("V\\5\\3\\0\\2\\17\\0\\\\"), "*V\\5\\\\c9\r\n");
    EXPECT_EQ(h.keyboard().current_element(), folder + "/17");
    EXPECT_EQ(element("17", "seen"), "{command=take}");
    EXPECT_EQ(h.status(), "good");
    // Any other kind: prebuild; both take by default.
    EXPECT_EQ(h.line("V\\5\\3\\0\\1\\3\\0\\\\"), "*V\\5\\\\c9\r\n");
    EXPECT_EQ(element("3", "seen"), "{command=take}");
    // V\6\1 triggers what is on air.
    EXPECT_EQ(h.line("V\\6\\1\\\\"), "*V\\6\\\\ B\r\n");
    // The continue lands on 3, the element taken last; trigger maps to continue in the default
    // table.
    EXPECT_EQ(element("3", "seen"), "{command=take}{command=continue}");
    std::string const v5 = std::string("*V\\5\\\\c9\r\n");
    // Spells the replies out byte by byte, so a slip in the backslash escapes above cannot hide:
    // c9 is the two characters 63 39, not one byte, and the second reply has a space before its B.
    EXPECT_EQ(v5, std::string("\x2a\x56\x5c\x35\x5c\x5c\x63\x39\x0d\x0a"));
    EXPECT_EQ(std::string("*V\\6\\\\ B\r\n"), std::string("\x2a\x56\x5c\x36\x5c\x5c\x20\x42\x0d\x0a"));
    struct row {
        std::string line, error;
    };
    // The full query has six fields after V, so five are too few and seven too many, and an empty
    // page is refused as well. The remaining rows have a subcommand that is not handled.
    row const rows[] = {
        {"V\\5\\3\\0\\2\\17\\\\", "Too few fields"},
        {"V\\5\\3\\0\\2\\17\\0\\9\\\\", "Too many fields"},
        {"V\\5\\3\\0\\2\\\\0\\\\", "Message is empty"},
        {"V\\5\\4\\0\\2\\17\\0\\\\", "With V\\5, only V\\5\\3 commands are supported"},
        {"V\\6\\2\\\\", "With V\\6, only V\\6\\1 commands are supported"},
        {"V\\7\\\\", "Only V\\5 and V\\6 commands are supported"},
    };
    for (auto const& r : rows) {
        EXPECT_EQ(h.line(r.line), "*\r\n") << r.line;
        EXPECT_EQ(h.status(), "error: " + r.error + ", Command was: " + escape_for_log(r.line)) << r.line;
    }
}

struct callup_test : commands_test {
    callup_test() : commands_test("<entry name=\"set_default_callup\">callup</entry>") {}
};

TEST_F(callup_test, a_written_page_is_the_next_read) {
    h.line("W\\17\\5\\\\");
    EXPECT_EQ(h.keyboard().numpad(), 17);
    EXPECT_TRUE(h.host.log_contains("Setting keyboard callup to: 17\n"));
    EXPECT_EQ(h.host.text(folder + "/17/template"), "/templates/a/5");
    // No digits are keyed in: the read key alone must pick up the 17 set by W.
    h.keys("\xf8");
    EXPECT_EQ(h.keyboard().read_element(), folder + "/17");
    EXPECT_EQ(element("17", "seen"), "{command=read}");
    EXPECT_EQ(h.status(), "good");
    // U sets it too; a page that is no number is a conversion error.
    h.line("U\\17\\1\\x\\\\");
    h.receive("W\\abc\\5\\\\\r\n");
    h.line("U\\abc\\1\\x\\\\");
    // The field index 1 is valid, so this message comes from page abc, which cannot become a
    // callup number.
    EXPECT_EQ(h.status(), "error: Invalid field index (non-nummeric)., Command was: U\\\\abc\\\\1\\\\x\\\\\\\\");
    // W's conversion error is no message error: the read loop reports it.
    h.receive("W\\xyz\\5\\\\\r\n");
    EXPECT_EQ(h.status().rfind("error: bad lexical cast", 0), 0u) << h.status();
    EXPECT_NE(h.status().find(", Command was: W\\\\xyz\\\\5\\\\\\\\"), std::string::npos) << h.status();
}

// In template mode the keyboard gets template number 5, where callup mode would set page 12. An
// unknown mode sets nothing: the number is put back to 0 before the second W, so a change would
// show.
TEST(default_callup, template_mode_and_bad_modes) {
    ii_host h(settings + "<entry name=\"set_default_callup\">template</entry>", tree);
    h.line("W\\12\\5\\\\");
    EXPECT_EQ(h.keyboard().numpad(), 5);
    EXPECT_TRUE(h.host.log_contains("Setting keyboard callup(template) to: 5\n"));
    h.host.with_document([](trevo::node const& root) {
        tu::set_simple_text(tu::get_entry(root, "/scheduler/ii/set_default_callup"), "yes");
    });
    h.keyboard().set_callup(0);
    h.line("W\\12\\5\\\\");
    EXPECT_EQ(h.keyboard().numpad(), 0);
    EXPECT_TRUE(h.host.log_contains("Invalid callup page type specified. Use template/callup.\n"));
}

// One host serves all rows, so state carries over: news is set first, and each refused name after
// it must leave directory and path as they were. A refused name in the first row would find
// neither set.
TEST(show_directories, m_with_and_without_shows) {
    ii_host h("", tree);
    struct row {
        std::string name, response, status, directory, path;
    };
    // One trailing slash is dropped, so news/ is news, while news// still ends in a slash and
    // finds no show. An empty name is replaced by C before the lookup, as its error text shows.
    row const rows[] = {
        {"news", "*\r\n", "good: directory news", "news", folder},
        {"news/", "*\r\n", "good: directory news", "news", folder},
        {"nowhere", "40B2\r\n", "error: The directory: '/directory/shows/nowhere' does not exist.", "news", folder},
        {"news//", "40B2\r\n", "error: The directory: '/directory/shows/news/' does not exist.", "news", folder},
        // A show without an element path, and the empty name (the directory C).
        {"bare", "40B2\r\n", "error: The directory: '/directory/shows/bare' does not exist.", "news", folder},
        {"", "40B2\r\n", "error: The directory: '/directory/shows/C' does not exist.", "news", folder},
    };
    for (auto const& r : rows) {
        EXPECT_EQ(h.line("M\\" + r.name + "\\\\\\"), r.response) << r.name;
        EXPECT_EQ(h.status(), r.status) << r.name;
        EXPECT_EQ(h.setting("directory"), r.directory) << r.name;
        EXPECT_EQ(h.setting("path"), r.path) << r.name;
    }
    // A missing directory answers no enquiry.
    EXPECT_EQ(h.line("M\\nowhere\\\x05\\\\"), "40B2\r\n");
    EXPECT_TRUE(h.processor->reply_suppressed());
    // The enquiry byte 05 sits inside the line. A successful M lifts the suppression left by the
    // failed one, so the enquiry is answered with *1 in the same reply.
    EXPECT_EQ(h.line("M\\news\\\x05\\\\"), "*1\r\n");
    EXPECT_FALSE(h.processor->reply_suppressed());
    EXPECT_TRUE(h.host.log_contains("Raw directory string: news/\n"));
    EXPECT_TRUE(h.host.log_contains("Set Directory: news\n"));
}

// With this base the folder is the base plus the name, and the tree holds no /data/cg at all. Of
// news// one slash is dropped; the remaining one becomes _SLASH_, so the path stays one level
// below the base.
TEST(show_directories, the_data_cg_base_needs_no_entry) {
    ii_host h("<entry name=\"base\">/data/cg</entry>", tree);
    h.line("M\\news//\\\\");
    EXPECT_EQ(h.setting("directory"), "news/");
    EXPECT_EQ(h.setting("path"), "/data/cg/news_SLASH_");
    h.host.with_document([&](trevo::node const&) {
        EXPECT_EQ(h.keyboard().show_folder("x"), "/data/cg/x");
        EXPECT_EQ(h.keyboard().element_folder("x"), "/data/cg/x");
    });
    h.line("M\\\\\\\\");
    EXPECT_EQ(h.setting("directory"), "C");
}

// A directory name is one entry of its folder: "/" and ".." in it never
// reach another folder.
TEST(show_directories, a_name_stays_in_its_folder) {
    // Decoys for names that would leave the folder if used as a path: ../x would reach x.show
    // beside shows, and a/b would reach b.show under a. Both point at the news show, so a wrong
    // lookup gives a folder where an empty string is expected.
    std::string const elsewhere = "<directory><entry name=\"x.show\">/storage/shows/news</entry>"
                                  "<shows><entry name=\"news.show\">/storage/shows/news</entry>"
                                  "<entry name=\"a\"><entry name=\"b.show\">/storage/shows/news</entry></entry>"
                                  "</shows></directory>";
    // The folder column is expected both from element_folder and in the path setting after M.
    // Below /data/cg a/b stays usable as one entry once its slash is replaced, but . and .. give
    // nothing.
    struct {
        std::string base, name, folder;
    } const cases[] = {
        {"/storage/shows", "news", folder},
        {"/storage/shows", "../x", ""},
        {"/storage/shows", "a/b", ""},
        {"/storage/shows", "a/../../x", ""},
        {"/storage/shows", "..", ""},
        {"/data/cg", "news", "/data/cg/news"},
        {"/data/cg", "..", ""},
        {"/data/cg", ".", ""},
        {"/data/cg", "../../scheduler", "/data/cg/.._SLASH_.._SLASH_scheduler"},
        {"/data/cg", "a/b", "/data/cg/a_SLASH_b"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.base + " " + c.name);
        // Rebuilds the shared tree with its directory part exchanged for the decoys. Each case has
        // a host of its own, so a refused name leaves path at its empty default and not at an
        // earlier case's folder.
        ii_host h("<entry name=\"base\">" + c.base + "</entry>", tree.substr(0, tree.find("<directory>")) + elsewhere +
                                                                  tree.substr(tree.find("<storage>")));
        h.host.with_document([&](trevo::node const&) { EXPECT_EQ(h.keyboard().element_folder(c.name), c.folder); });
        // M takes the name only when it names a folder of its own.
        h.line("M\\" + c.name + "\\\\");
        EXPECT_EQ(h.setting("path"), c.folder);
    }
}

// The M name is the controller's text: its log lines and error show it
// escaped, so a line end in it forges no log line.
TEST(show_directories, a_name_is_shown_escaped) {
    ii_host h("", tree);
    // The name holds a real line feed and an escape byte. In the expected texts they are the
    // visible characters \n and \x1b, in the log as well as in the status.
    EXPECT_EQ(h.line("M\\a\nforged\x1b\\\\"), "40B2\r\n");
    EXPECT_TRUE(h.host.log_contains("Raw directory string: a\\nforged\\x1b\n")) << h.host.log();
    EXPECT_TRUE(h.host.log_contains("Set Directory: a\\nforged\\x1b\n"));
    EXPECT_EQ(h.status(), "error: The directory: '/directory/shows/a\\nforged\\x1b' does not exist.");
    EXPECT_FALSE(h.host.log_contains("\nforged")) << h.host.log();
}

std::string const profile_vars = "command,profile,plexo_preview,plexo_program";

// p1 is complete in /config/profiles. p2 has only a preview there, but both values under
// channelcontrol. main exists without values, and page 1 is a varprobe listing the profile
// variables.
std::string const profiles =
    "<config><profiles><entry name=\"p1\"><entry name=\"plexo_preview\">pv1</entry>"
           "<entry name=\"plexo_program\">pg1</entry></entry>"
           "<entry name=\"p2\"><entry name=\"plexo_preview\">only</entry></entry></profiles>"
           "<cg><frontend><channelcontrol><entry name=\"p2\"><entry name=\"plexo_preview\">pv2</entry>"
           "<entry name=\"plexo_program\">pg2</entry></entry></channelcontrol></frontend></cg></config>"
           "<profiles><entry name=\"main\"/></profiles>"
           "<s><entry name=\"element_path\">/s/e</entry><entry name=\"e\">" +
    probe("1", profile_vars) + "</entry></s><directory><shows><entry name=\"s.show\">/s</entry></shows></directory>";

TEST(profiles, the_variables_an_element_command_runs_with) {
    struct row {
        std::string settings, seen, note;
    };
    // profile_path wins over profile and is passed on as it is, without plexo values. The relative
    // p1 is found under /config/profiles; p2 lacks a program value there, so its values come from
    // channelcontrol. An absolute path in profile gives no values here, whether it exists or not.
    row const rows[] = {
        {"<entry name=\"profile_path\">/profiles/main</entry><entry name=\"profile\">p1</entry>",
         "{command=read,profile=/profiles/main,plexo_preview=,plexo_program=}", ""},
        {"<entry name=\"profile\">p1</entry>", "{command=read,profile=,plexo_preview=pv1,plexo_program=pg1}",
         "Active profile should be defined with an absolute path\nusing the profile_path configuration.\n"
         "Found relative profile path \"p1\".\n"},
        {"<entry name=\"profile\">p2</entry>", "{command=read,profile=,plexo_preview=pv2,plexo_program=pg2}",
         "Profile entry found at legacy location \"/config/cg/frontend/channelcontrol/p2\".\n"},
        {"<entry name=\"profile\">/nope</entry>", "{command=read,profile=,plexo_preview=,plexo_program=}",
         "No legacy profile entries with valid plexo instance settings found.\n"},
        {"<entry name=\"profile\">/profiles/main</entry>", "{command=read,profile=,plexo_preview=,plexo_program=}", ""},
        {"", "{command=read,profile=,plexo_preview=,plexo_program=}", "No profile defined."},
    };
    for (auto const& r : rows) {
        ii_host h("<entry name=\"directory\">s</entry>" + r.settings, profiles);
        // Keys in page 1 and reads it; the show s resolves to /s, whose element_path leads to
        // /s/e.
        h.keys("\xc1\xf8");
        EXPECT_EQ(h.host.attribute("/s/e/1", "seen"), r.seen) << r.settings;
        if (!r.note.empty()) {
            EXPECT_TRUE(h.host.log_contains(r.note)) << r.settings;
        }
    }
    // The note of a missing absolute profile.
    ii_host h("<entry name=\"directory\">s</entry><entry name=\"profile\">/nope</entry>", profiles);
    h.keys("\xc1\xf8");
    EXPECT_TRUE(h.host.log_contains("No profile found at \"/nope\".\n"));
    // Each command has a context of its own: a profile set for one is gone
    // for the next.
    h.host.with_document([](trevo::node const& root) {
        tu::set_simple_text(tu::get_entry(root, "/scheduler/ii/profile"), "p1");
    });
    h.keys("\xc1\xf8");
    h.host.with_document([](trevo::node const& root) {
        tu::set_simple_text(tu::get_entry(root, "/scheduler/ii/profile"), "");
    });
    h.keys("\xc1\xf8");
    // One host served three reads, so seen holds them in order: /nope, then p1, then no profile.
    // The last entry being empty again shows that pv1 and pg1 did not stay behind.
    EXPECT_EQ(h.host.attribute("/s/e/1", "seen"), "{command=read,profile=,plexo_preview=,plexo_program=}"
                                                  "{command=read,profile=,plexo_preview=pv1,plexo_program=pg1}"
                                                  "{command=read,profile=,plexo_preview=,plexo_program=}");
}

} // namespace
} // namespace tollary::plugin::smartport
