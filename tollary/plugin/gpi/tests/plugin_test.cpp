// The actor in the test host: the box type chosen, its own settings, GPO
// items, and the port stream on its own.

#include <gtest/gtest.h>

#include <poll.h>

#include "gpi/tty_streambuf.hpp"
#include "gpi_support.hpp"
#include "trevo/treeutil/paths.hpp"

namespace {

using namespace gpi_test;
using namespace tollary;
namespace tu = trevo::treeutil;

// The actor tests build a plugin_test_host on a document with one gpi handler entry, start it, let
// it settle, and then read what the actor left behind: attributes and text of its entry, and log
// lines. Defaults and corrected settings are written back into the document, so the tests look for
// them as nodes. The two stream tests do without the host and open a tty_streambuf on one end of a
// pty pair, with a thread or a peer process supplying the other side.
TEST(gpi_actor, box_types_and_settings) {
    // An empty description or message switches that check off for its row. Box type names match by
    // exact case: SeaLevelMax falls back to SRC-8, while SeaLevelMAX is taken as it stands.
    struct {
        std::string settings, description, message;
    } const cases[] = {
        {"<box_type>SeaLevelMax</box_type>", "gpi handler running in SRC-8 mode",
         "Unknown box type specified. Defaulting to SRC-8.\n"},
        {"<box_type>SRC8</box_type>", "gpi handler running in SRC-8 mode",
         "Unknown box type specified. Defaulting to SRC-8.\n"},
        {"", "gpi handler running in SRC-8 mode", "GPI driver initialization complete.\n"},
        {"<box_type>SRC-8 III</box_type>", "gpi handler running in SRC-8 III mode", ""},
        {"<box_type>SeaLevelMAX</box_type>", "", "GPI handler running in SealevelMAX mode\n"},
        {"<box_type>SRC-8 III</box_type><offset>abc</offset>", "gpi handler running in SRC-8 III mode",
         "Bad offset specified, ignoring value.\n"},
        {"<box_type>SRC-8 III</box_type><offset>-2</offset>", "gpi handler running in SRC-8 III mode",
         "Bad offset specified, ignoring value.\n"},
        {"<verbose>yes</verbose>", "gpi handler running in SRC-8 mode",
         "Adding log_level node to gpi configuration, setting it to: 90\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.settings);
        plugin_test_host host(document(c.settings), {"gpi"});
        host.start();
        host.settle();
        if (!c.description.empty()) {
            EXPECT_EQ(host.attribute(entry, "description"), c.description);
        }
        if (!c.message.empty()) {
            EXPECT_TRUE(host.log_contains(c.message)) << host.log();
        }
        // A missing box_type yields the same mode as an unknown one, so the absent warning is what
        // tells the two apart.
        if (c.settings.empty()) {
            EXPECT_EQ(host.text(entry + "/box_type"), "SRC-8");
            EXPECT_EQ(host.text(entry + "/baseentry"), "/sys/gpi");
            EXPECT_TRUE(host.exists(entry + "/offset"));
            EXPECT_FALSE(host.log_contains("Unknown box type"));
        }
        if (c.settings == "<verbose>yes</verbose>") {
            EXPECT_EQ(host.text(entry + "/log_level"), "90");
        }
    }
}

// Counterpart of the verbose row above: 90 is filled in when the handler has no log_level, and a
// 60 that is already there stays.
TEST(gpi_actor, verbose_leaves_an_existing_log_level) {
    plugin_test_host host(document("<verbose>yes</verbose><log_level>60</log_level>"), {"gpi"});
    host.start();
    host.settle();
    EXPECT_EQ(host.text(entry + "/log_level"), "60");
}

// The same relative path ends in two ways. Without a sys/gpi entry in the document the setting is
// rewritten to the absolute default; with one, the text is kept as given.
TEST(gpi_actor, relative_baseentry) {
    {
        plugin_test_host host(document("<baseentry>sys/gpi</baseentry>"), {"gpi"});
        host.start();
        host.settle();
        EXPECT_EQ(host.text(entry + "/baseentry"), "/sys/gpi");
    }
    plugin_test_host host(document("<baseentry>sys/gpi</baseentry><sys><gpi/></sys>"), {"gpi"});
    host.start();
    host.settle();
    EXPECT_EQ(host.text(entry + "/baseentry"), "sys/gpi");
}

// Item a has no text and item b asks for a level Q. Both are logged, yet neither b nor the handler
// entry gets an error status.
TEST(gpi_actor, a_bad_gpo_item_is_not_failed) {
    plugin_test_host host(document("<box_type>SRC-8 III</box_type>",
                                   "<logic><entry name=\"out\"><gpi name=\"a\"></gpi><gpi name=\"b\">1=Q</gpi>"
                                   "</entry></logic>"),
                          {"gpi"});
    host.start();
    host.settle();
    host.with_document([&](trevo::node const& root) {
        host.engine().schedule_now(tu::get_entry(root, "/logic/out"));
        return 0;
    });
    host.run_for(0.5);
    EXPECT_TRUE(host.log_contains("GPO command is empty\n"));
    EXPECT_TRUE(host.log_contains("Invalid syntax for GPO.\n"));
    EXPECT_EQ(host.attribute("/logic/out/b", "status").find("fail"), std::string::npos);
    EXPECT_EQ(host.attribute(entry, "status"), "");
}

TEST(tty_streambuf, interrupt_ends_a_waiting_read_and_every_later_one) {
    pty_pair pty;
    plugin::tty_streambuf port(pty.device);
    port.configure(9600, 8, 0, 0, "None");
    using traits = std::streambuf::traits_type;
    // 0 means the reader has not finished, 1 that it got eof, 2 that it got a character.
    std::atomic<int> result{0};
    std::thread reader([&] { result = port.sgetc() == traits::eof() ? 1 : 2; });
    // The reader waits in poll until interrupted.
    std::this_thread::sleep_for(20ms);
    // The sleep makes a blocked reader likely, not certain. The result is the same if the reader
    // comes late, because the interrupt stays in force.
    port.interrupt();
    reader.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(port.sgetc(), traits::eof());
    // The interrupt ends reading alone: a character is still accepted and the sync still reports
    // success.
    EXPECT_EQ(port.sputc(traits::to_char_type(0x41)), 0x41);
    EXPECT_EQ(port.pubsync(), 0);
}

// Makes the protected overflow callable, since sputc cannot hand it eof.
struct probe : plugin::tty_streambuf {
    using tty_streambuf::overflow;
    using tty_streambuf::tty_streambuf;
};

TEST(tty_streambuf, a_burst_arrives_in_one_read_and_eof_writes_nothing) {
    pty_pair pty;
    probe port(pty.device);
    port.configure(9600, 8, 0, 0, "None");
    peer_process box({"/usr/bin/python3", peer_script("gpi_box.py"), "--serial", pty.far_end});
    ASSERT_EQ(box.line(), "ready");
    // Commands are text lines, so the bytes travel as hex. Waiting for "ok" before the first read
    // lets the whole burst be sent first.
    ASSERT_EQ(box.command("send " + hex("abcdef")), "ok");
    EXPECT_EQ(port.sbumpc(), 'a');
    // The rest of the burst is in the get area already.
    EXPECT_EQ(port.in_avail(), 5);
    EXPECT_EQ(port.sputn("xyz", 3), 3);
    EXPECT_EQ(port.overflow(std::streambuf::traits_type::eof()), std::streambuf::traits_type::eof());
    std::string received;
    auto const end = std::chrono::steady_clock::now() + 20s;
    // Three bytes come back as six hex digits; the deadline keeps a lost byte from hanging the
    // test.
    while (received.size() < 6 && std::chrono::steady_clock::now() < end) {
        received = box.command("received");
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(received, hex("xyz"));
    // A device that opens but is no terminal is refused by the constructor.
    EXPECT_THROW(plugin::tty_streambuf("/dev/null"), std::system_error);
}

} // namespace
