// Event lines framed after the work that changed the tree: listeners that
// share the dispatcher's deferred lines get the bytes, in the order, that
// a connection making every line for itself at once gets, also when the
// tree changes between two framing pieces.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>

#include "kerrow/protocols/message.hpp"
#include "server_fixture.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/xml/xml_io.hpp"
#include "twiglet/deferred_lines.hpp"
#include "twiglet/pennork_event_dispatcher.hpp"
#include "twiglet/pennork_sender.hpp"

namespace twiglet_testing {
namespace {

namespace trevo = tollary::trevo;
namespace treeutil = tollary::trevo::treeutil;
using tollary::plugin::parlex::deferred_line;
using tollary::plugin::parlex::deferred_lines;
using tollary::plugin::parlex::pennork_event_dispatcher;
using tollary::plugin::parlex::pennork_sender;
using tollary::plugin::parlex::protocol_sender;

class deferred_events_test : public server_fixture {
protected:
    deferred_events_test() {
        st->make_sender = [this](std::shared_ptr<kerrow::asyncore> const& l) {
            senders.push_back(std::make_shared<pennork_sender>(l));
            return senders.back();
        };
        trevo::document_lock lock(doc());
        std::string xml = "<entry><show name=\"show\"><t>lead<e/></t>";
        for (int i = 0; i < 20; ++i) xml += "<i name=\"i" + std::to_string(i) + "\"><c/></i>";
        xml += "</show></entry>";
        std::istringstream in(xml);
        trevo::load_document(doc(), in);
        root = doc()->first_child();
    }
    ~deferred_events_test() override {
        trevo::document_lock lock(doc());
        for (auto const& s : references) doc()->remove_document_listener(s.get());
        dispatcher.reset();
        root.reset();
    }
    trevo::document& doc() { return scope_.document(); }
    trevo::node at(std::string const& path) { return treeutil::get_entry(root, path); }

    // A listener of the form; `shared`: through the dispatcher and its
    // deferred lines, else a reference that makes each line at once.
    raw_client& listen(bool shared, bool pretty) {
        raw_client& c = connect();
        auto const& s = senders.back();
        s->set_xml_form(pretty, false);
        trevo::document_lock lock(doc());
        if (shared) {
            s->share_lines(dispatcher->shared_lines());
            s->share_events(dispatcher->change_lines(), dispatcher->deferred());
            dispatcher->add_sender(s.get());
        } else {
            doc()->add_document_listener(s.get());
            references.push_back(s);
        }
        return c;
    }
    void change(std::function<void()> const& f) {
        trevo::document_lock lock(doc());
        f();
    }
    // Every client has had the marker line, the last of the changes.
    void wait_for_marker() {
        std::string const marker = "* set attribute / end yes\r\n";
        for (auto& c : clients) {
            EXPECT_TRUE(c->wait_for([&] {
                auto const& r = c->received();
                return r.size() >= marker.size() && r.compare(r.size() - marker.size(), marker.size(), marker) == 0;
            })) << c->received().size() << " bytes";
        }
    }

    trevo::scoped_document scope_;
    trevo::node root;
    std::unique_ptr<pennork_event_dispatcher> dispatcher = std::make_unique<pennork_event_dispatcher>(doc());
    std::vector<std::shared_ptr<pennork_sender>> senders;
    std::vector<std::shared_ptr<pennork_sender>> references;
};

TEST_F(deferred_events_test, lines_of_many_changes_are_framed_after_them_with_the_bytes_made_at_once) {
    raw_client& reference = listen(false, false);
    raw_client& pretty_reference = listen(false, true);
    raw_client& a = listen(true, false);
    raw_client& b = listen(true, false);
    raw_client& pretty = listen(true, true);

    // A burst of attribute changes, as a run pass's items make them: the
    // listeners' lines wait in runs of at most run_lines lines, nothing
    // framed yet.
    constexpr std::size_t burst = 300;
    change([&] {
        for (std::size_t k = 0; k < burst; ++k)
            at("/show/i" + std::to_string(k % 20))->set_attribute("k", "v" + std::to_string(k));
    });
    EXPECT_EQ(dispatcher->deferred()->waiting(), burst);
    EXPECT_EQ(dispatcher->deferred()->pieces(), 0u);
    std::size_t const runs = (burst + deferred_lines::run_lines - 1) / deferred_lines::run_lines;
    ASSERT_GT(runs, 1u);
    for (std::size_t i = 2; i < senders.size(); ++i)
        EXPECT_EQ(senders[i]->queued_bytes(), runs * protocol_sender::line_overhead);
    // Then every kind of change, finished and XML lines mixed, a text with
    // a blank and an empty value.
    change([&] {
        at("/show/t")->first_child()->value("new lead");
        at("/show/i1")->set_attribute("empty", "");
        at("/show")->insert_before(doc()->create_element("n"), at("/show/i2"));
        at("/show")->remove_child(at("/show/i3"));
        at("/show/i4")->set_attribute("name", "renamed");
        at("/show/renamed/c")->set_attribute("q", "{braces} and \xc3\xa9");
        at("/show/i5")->insert_before(at("/show/i6/c"), {});
        root->set_attribute("end", "yes");
    });
    wait_for_marker();
    ASSERT_GT(reference.received().size(), 300u * 30);
    EXPECT_EQ(a.received(), reference.received());
    EXPECT_EQ(b.received(), reference.received());
    EXPECT_EQ(pretty.received(), pretty_reference.received());
    EXPECT_NE(pretty_reference.received(), reference.received());
    EXPECT_EQ(dispatcher->deferred()->waiting(), 0u);
}

TEST_F(deferred_events_test, a_change_between_two_framing_pieces_keeps_every_line_as_it_was_made) {
    raw_client& reference = listen(false, false);
    raw_client& a = listen(true, false);
    raw_client& b = listen(true, false);
    dispatcher->deferred()->set_piece_lines(7);
    change([&] {
        for (int k = 0; k < 40; ++k) at("/show/i" + std::to_string(k % 20))->set_attribute("k", std::to_string(k));
    });
    // Behind the first piece: the elements those lines name are renamed,
    // removed and changed again before the rest is framed.
    bool changed_between = false;
    boost::asio::post(loop->get_io_service(), [&] {
        changed_between = dispatcher->deferred()->waiting() > 0;
        change([&] {
            at("/show/i2")->set_attribute("name", "moved_on");
            at("/show")->remove_child(at("/show/i5"));
            for (int k = 0; k < 20; ++k)
                if (trevo::node n = at("/show/i" + std::to_string(k))) n->set_attribute("k", "later");
            root->set_attribute("end", "yes");
        });
    });
    wait_for_marker();
    EXPECT_TRUE(changed_between);
    EXPECT_GT(dispatcher->deferred()->pieces(), 2u);
    EXPECT_NE(reference.received().find("* set attribute /show/i2 k 2\r\n"), std::string::npos);
    EXPECT_NE(reference.received().find("* set attribute /show/i2 name moved_on\r\n"), std::string::npos);
    EXPECT_EQ(a.received(), reference.received());
    EXPECT_EQ(b.received(), reference.received());
}

// Changes from a thread of their own, forty a lock, while the loop frames
// the lines before them: every line arrives once, in its place.
TEST_F(deferred_events_test, changes_from_another_thread_while_lines_are_framed_keep_every_line_in_place) {
    raw_client& reference = listen(false, false);
    raw_client& a = listen(true, false);
    std::thread writer([&] {
        for (int k = 0; k < 20000; k += 40)
            change([&] {
                for (int j = k; j < k + 40; ++j) at("/show/i" + std::to_string(j % 20))->set_attribute("k", std::to_string(j));
            });
        change([&] { root->set_attribute("end", "yes"); });
    });
    writer.join();
    wait_for_marker();
    EXPECT_NE(reference.received().find("* set attribute /show/i19 k 19999\r\n"), std::string::npos);
    EXPECT_EQ(a.received(), reference.received());
}

// The connection's own command: its lines are made at once, so its reply
// waits for no framing piece; the other listeners' are deferred.
TEST_F(deferred_events_test, the_lines_of_a_connections_own_command_are_queued_made) {
    raw_client& reference = listen(false, false);
    raw_client& own = listen(true, false);
    raw_client& other = listen(true, false);
    senders[1]->set_in_command(true);
    change([&] { at("/show/i0")->set_attribute("k", "mine"); });
    EXPECT_GT(senders[1]->queued_bytes(), protocol_sender::line_overhead);
    EXPECT_EQ(senders[2]->queued_bytes(), protocol_sender::line_overhead);
    senders[1]->set_in_command(false);
    change([&] { root->set_attribute("end", "yes"); });
    wait_for_marker();
    EXPECT_EQ(own.received(), reference.received());
    EXPECT_EQ(other.received(), reference.received());
}

// A long text (past deferred_line::long_line) is framed once, at once,
// and every listener gets that line as a message of its fields gives it,
// read from one text node or joined from a run of several; short lines
// around it keep their order.
TEST_F(deferred_events_test, a_long_text_line_is_the_line_of_its_fields_for_every_listener) {
    raw_client& reference = listen(false, false);
    raw_client& a = listen(true, false);
    raw_client& pretty = listen(true, true);
    std::string text;
    while (text.size() < 3 * 64 * 1024) text += "a b{c}\r\n\xc3\xa9 ";
    change([&] {
        at("/show/i0")->set_attribute("k", "before");
        at("/show/t")->first_child()->value(text);
        at("/show/t")->insert_before(doc()->create_text_node("+tail"), at("/show/t/e"));
        at("/show/i0")->set_attribute("k", "after");
        root->set_attribute("end", "yes");
    });
    wait_for_marker();
    auto const line = [](std::vector<std::string> const& f) {
        kerrow::message m(f[0]);
        for (std::size_t i = 1; i < f.size(); ++i) m(f[i]);
        return m.text() + "\r\n";
    };
    std::string const expected =
        line({"*", "set", "attribute", "/show/i0", "k", "before"}) + line({"*", "set", "text", "/show/t", text}) +
        line({"*", "set", "text", "/show/t", text + "+tail"}) +
        line({"*", "set", "attribute", "/show/i0", "k", "after"}) + line({"*", "set", "attribute", "/", "end", "yes"});
    EXPECT_TRUE(reference.received() == expected) << reference.received().size() << " bytes";
    EXPECT_TRUE(a.received() == expected) << a.received().size() << " bytes";
    EXPECT_TRUE(pretty.received() == expected) << pretty.received().size() << " bytes";
}

// A text past deferred_line::off_loop_text is framed on a thread of its
// own from the snapshot taken in the notification: the text changed again
// at once, before that line is made, leaves it as it was, and the next
// line says the later text.
TEST_F(deferred_events_test, a_text_changed_while_its_long_line_is_made_leaves_that_line_as_it_was) {
    raw_client& reference = listen(false, false);
    raw_client& a = listen(true, false);
    raw_client& b = listen(true, true);
    std::string text;
    while (text.size() < 2 * tollary::plugin::parlex::deferred_line::off_loop_text) text += "a b{c}\r\n\xc3\xa9 ";
    change([&] {
        at("/show/t")->first_child()->value(text);
        at("/show/t")->first_child()->value("later");
        root->set_attribute("end", "yes");
    });
    wait_for_marker();
    std::string const expected = kerrow::message("*")("set")("text")("/show/t")(text).text() + "\r\n" +
                                 "* set text /show/t later\r\n* set attribute / end yes\r\n";
    EXPECT_TRUE(reference.received() == expected) << reference.received().size() << " bytes";
    EXPECT_TRUE(a.received() == expected) << a.received().size() << " bytes";
    EXPECT_TRUE(b.received() == expected) << b.received().size() << " bytes";
    EXPECT_EQ(treeutil::get_text_content(at("/show/t")), "later");
}

// Each change names its element by path, and the dispatcher keeps the last
// parent's path for the next change: a run of changes of siblings and of
// one element gives every listener the lines a connection making each path
// afresh gives, also when a rename, a move or a removal between two
// changes of the run gives the element another path.
// Changes made while no connection takes events are heard by nobody: a
// connection that comes back gets the paths of now.
TEST_F(deferred_events_test, a_listener_that_comes_back_names_elements_by_their_path_of_now) {
    raw_client& a = listen(true, false);
    protocol_sender* const s = senders.back().get();
    change([&] { at("/show/i0/c")->set_attribute("k", "1"); });
    change([&] { dispatcher->remove_sender(s); });
    ASSERT_FALSE(dispatcher->registered());
    change([&] { at("/show/i0")->set_attribute("name", "r0"); });
    change([&] { dispatcher->add_sender(s); });
    change([&] {
        at("/show/r0/c")->set_attribute("k", "2");
        root->set_attribute("end", "yes");
    });
    wait_for_marker();
    EXPECT_NE(a.received().find("* set attribute /show/i0/c k 1\r\n"), std::string::npos);
    EXPECT_NE(a.received().find("* set attribute /show/r0/c k 2\r\n"), std::string::npos) << a.received();
}

TEST_F(deferred_events_test, a_run_of_changes_names_each_element_by_its_path_of_that_moment) {
    raw_client& reference = listen(false, false);
    raw_client& a = listen(true, false);
    raw_client& b = listen(true, false);
    struct run_case {
        char const* name;
        std::function<void()> steps;
    };
    trevo::node held;
    run_case const cases[] = {
        {"siblings, then one element three times",
         [&] {
             for (int k = 0; k < 5; ++k) at("/show/i" + std::to_string(k))->set_attribute("k", "s");
             for (char const* v : {"x", "y", "z"}) at("/show/i1")->set_attribute(v, v);
         }},
        {"the parent renamed between two changes of its child",
         [&] {
             at("/show/i0/c")->set_attribute("k", "before");
             at("/show/i0")->set_attribute("name", "r0");
             at("/show/r0/c")->set_attribute("k", "after");
         }},
        {"the grandparent renamed",
         [&] {
             at("/show/i1/c")->set_attribute("k", "before");
             at("/show")->set_attribute("name", "s2");
             at("/s2/i1/c")->set_attribute("k", "after");
             at("/s2")->set_attribute("name", "show");
         }},
        {"the parent moved below a sibling",
         [&] {
             at("/show/i2/c")->set_attribute("k", "before");
             at("/show/i3")->insert_before(at("/show/i2"), {});
             at("/show/i3/i2/c")->set_attribute("k", "after");
             at("/show/i3/c")->set_attribute("k", "sibling of the moved");
         }},
        {"the parent removed and a namesake put in its place",
         [&] {
             at("/show/i4/c")->set_attribute("k", "before");
             at("/show")->remove_child(at("/show/i4"));
             trevo::node n = doc()->create_element("i");
             n->set_attribute("name", "i4");
             n->insert_before(doc()->create_element("c"), {});
             at("/show")->insert_before(n, at("/show/i5"));
             at("/show/i4/c")->set_attribute("k", "after");
         }},
        {"the element renamed, then changed under its new name",
         [&] {
             at("/show/i6/c")->set_attribute("k", "child");
             at("/show/i6")->set_attribute("name", "r6");
             at("/show/r6")->set_attribute("k", "renamed");
             at("/show/r6/c")->set_attribute("k", "child again");
         }},
        {"the root's child, the root, a deeper element",
         [&] {
             at("/show")->set_attribute("k", "top");
             root->set_attribute("k", "root");
             at("/show/t/e")->set_attribute("k", "deep");
             at("/show/t")->set_attribute("k", "its parent");
         }},
        {"an element taken out of the document, then one in it",
         [&] {
             held = at("/show/i7");
             held->child("c")->set_attribute("k", "in");
             at("/show")->remove_child(held);
             held->child("c")->set_attribute("k", "out");
             at("/show/i8/c")->set_attribute("k", "in");
         }},
        {"an element changed, then renamed",
         [&] {
             at("/show/i11")->set_attribute("k", "as i11");
             at("/show/i11")->set_attribute("name", "r11");
         }},
        {"elements changed, then removed",
         [&] {
             at("/show/i12/c")->set_attribute("k", "child of the removed");
             at("/show/i12")->set_attribute("k", "removed");
             at("/show/i13")->set_attribute("k", "removed alone");
             at("/show")->remove_child(at("/show/i12"));
             at("/show")->remove_child(at("/show/i13"));
         }},
        {"one attribute changed twice in a row, then once more after another",
         [&] {
             at("/show/i14")->set_attribute("k", "1");
             at("/show/i14")->set_attribute("k", "2");
             at("/show/i15")->set_attribute("k", "1");
             at("/show/i14")->set_attribute("k", "3");
         }},
        {"an element changed, then moved into a sibling",
         [&] {
             at("/show/i16")->set_attribute("k", "before the move");
             at("/show/i17")->insert_before(at("/show/i16"), {});
             at("/show/i17/i16")->set_attribute("k", "after the move");
         }},
        {"a value long enough to be framed at once, among short ones",
         [&] {
             at("/show/i18")->set_attribute("k", "short");
             at("/show/i18")->set_attribute("k", std::string(deferred_line::long_line, 'v'));
             at("/show/i18/c")->set_attribute("k", "short again");
         }},
        // Last: the names stay as the run leaves them, so a line whose
        // path were read after the run would show it.
        {"siblings and a child changed, then their ancestors renamed",
         [&] {
             at("/show/i9/c")->set_attribute("k", "child");
             at("/show/i9")->set_attribute("k", "element");
             at("/show/i10")->set_attribute("k", "sibling");
             at("/show/i9")->set_attribute("name", "r9");
             at("/show")->set_attribute("name", "s3");
             at("/s3/r9/c")->set_attribute("k", "child after");
         }},
    };
    std::size_t run = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        change([&] {
            root->set_attribute("end", c.name);
            c.steps();
            root->set_attribute("end", "yes");
        });
        // Every client has had this run's last line.
        ++run;
        for (raw_client* client : {&reference, &a, &b}) {
            EXPECT_TRUE(client->wait_for([&] {
                std::string const& r = client->received();
                std::size_t seen = 0;
                for (auto at = r.find("* set attribute / end yes\r\n"); at != std::string::npos;
                     at = r.find("* set attribute / end yes\r\n", at + 1))
                    ++seen;
                return seen == run;
            }));
        }
        EXPECT_EQ(a.received(), reference.received());
        EXPECT_EQ(b.received(), reference.received());
    }
    change([&] { held.reset(); });
    EXPECT_NE(reference.received().find("* set attribute /show/r0/c k after\r\n"), std::string::npos);
    EXPECT_NE(reference.received().find("* set attribute /show/i3/i2/c k after\r\n"), std::string::npos);
    for (char const* line : {"* set attribute /show/i9/c k child\r\n", "* set attribute /show/i11 k {6}as i11\r\n",
                             "* set attribute /show/i12 k removed\r\n",
                             "* set attribute /show/i14 k 1\r\n* set attribute /show/i14 k 2\r\n"})
        EXPECT_NE(reference.received().find(line), std::string::npos) << line;
}

// The listeners that take the same lines share their runs. What one of
// them does amid a burst of changes (a line of its own, its own command,
// a begin line, being let go of or taken in) gives it the bytes a
// reference listener that does the same at the same moment gets, and
// changes nothing for another listener sharing the runs.
TEST_F(deferred_events_test, what_one_listener_does_amid_a_burst_leaves_its_lines_and_the_others_as_made_at_once) {
    struct step_case {
        char const* name;
        bool attached_at_start, attached_at_end;
        // At the burst's middle and at its three quarters, to the shared
        // listener and to its reference.
        std::function<void(pennork_sender&, bool shared)> middle, later;
    };
    auto none = [](pennork_sender&, bool) {};
    auto attach = [this](pennork_sender& s, bool shared) {
        if (shared)
            dispatcher->add_sender(&s);
        else
            doc()->add_document_listener(&s);
    };
    auto detach = [this](pennork_sender& s, bool shared) {
        if (shared)
            dispatcher->remove_sender(&s);
        else
            doc()->remove_document_listener(&s);
    };
    std::vector<step_case> const cases = {
        {"a line of its own", true, true, [](pennork_sender& s, bool) { s.send(kerrow::message("7")("ok")); },
         [](pennork_sender& s, bool) { s.send(kerrow::message("8")("ok")); }},
        {"its own command for a while", true, true, [](pennork_sender& s, bool) { s.set_in_command(true); },
         [](pennork_sender& s, bool) { s.set_in_command(false); }},
        {"a begin line pending", true, true,
         [](pennork_sender& s, bool) {
             s.set_command_id("9");
             s.set_pending_begin(true);
         },
         none},
        {"let go of", true, false, detach, none},
        {"taken in", false, true, attach, none},
        {"let go of and taken in again", true, true, detach, attach},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        raw_client& reference = listen(false, false);
        raw_client& other = listen(true, false);
        raw_client& subject = listen(true, false);
        raw_client& subject_reference = listen(false, false);
        std::size_t const first = senders.size() - 4;
        pennork_sender& shared = *senders[first + 2];
        pennork_sender& own = *senders[first + 3];
        if (!c.attached_at_start)
            change([&] {
                detach(shared, true);
                detach(own, false);
            });
        constexpr int burst = 2 * deferred_lines::run_lines;
        change([&] {
            root->set_attribute("end", c.name);
            for (int k = 0; k < burst; ++k) {
                if (k == burst / 2) {
                    c.middle(shared, true);
                    c.middle(own, false);
                }
                if (k == burst * 3 / 4) {
                    c.later(shared, true);
                    c.later(own, false);
                }
                at("/show/i" + std::to_string(k % 20))->set_attribute("k", "v" + std::to_string(k));
            }
        });
        change([&] { root->set_attribute("end", "yes"); });
        std::string const marker = "* set attribute / end yes\r\n";
        EXPECT_TRUE(other.wait_for([&] { return other.received().ends_with(marker); }));
        EXPECT_TRUE(reference.wait_for([&] { return reference.received().ends_with(marker); }));
        // Every line framed and written: the subject has all it gets.
        EXPECT_TRUE(subject.wait_for([&] {
            return dispatcher->deferred()->waiting() == 0 && shared.queued_bytes() == 0 &&
                   subject.received().size() >= subject_reference.received().size();
        }));
        EXPECT_TRUE(subject_reference.wait_for([&] { return own.queued_bytes() == 0; }));
        subject.read_available();
        EXPECT_GT(subject_reference.received().size(), 100u * 20);
        EXPECT_EQ(other.received(), reference.received());
        EXPECT_EQ(subject.received(), subject_reference.received());
        // This case's listeners go.
        change([&] {
            for (std::size_t i = first; i < senders.size(); ++i) dispatcher->remove_sender(senders[i].get());
            doc()->remove_document_listener(senders[first].get());
            if (c.attached_at_end) doc()->remove_document_listener(&own);
        });
        references.clear();
    }
}

// A listener that reads nothing is dropped past its queue's bound; the
// others, sharing its runs, get every line.
TEST_F(deferred_events_test, a_listener_that_reads_nothing_holds_none_of_the_others_sharing_its_runs) {
    raw_client& reference = listen(false, false);
    raw_client& a = listen(true, false);
    listen(true, false);
    raw_client& b = listen(true, false);
    senders[2]->set_queue_limit(64 * 1024);
    std::string const value(1000, 'v');
    std::string const marker = "* set attribute / end yes\r\n";
    // 8 MB, more than the kernel holds for a client that does not read.
    for (int round = 0; round < 40; ++round) {
        change([&] {
            for (int k = 0; k < 200; ++k)
                at("/show/i" + std::to_string(k % 20))->set_attribute("k", std::to_string(k) + value);
        });
        // The others are read; the third client never is.
        for (raw_client* c : {&reference, &a, &b}) c->read_available();
        pump();
    }
    change([&] { root->set_attribute("end", "yes"); });
    for (raw_client* c : {&reference, &a, &b})
        EXPECT_TRUE(c->wait_for([&] { return c->received().ends_with(marker); }));
    EXPECT_TRUE(senders[2]->dropped());
    EXPECT_GT(reference.received().size(), 40u * 200 * 1000);
    EXPECT_EQ(a.received(), reference.received());
    EXPECT_EQ(b.received(), reference.received());
}

} // namespace
} // namespace twiglet_testing
