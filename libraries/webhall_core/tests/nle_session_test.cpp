// Editing-suite session objects: the readers, and posts of quenby and
// sarkel pages to an element collection.

#include "webhall_core/collection_manager.hpp"
#include "webhall_core/nle_session.hpp"

#include "element_test_support.hpp"

#include "kerrow/http/accept.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo_http/trevohttp.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tollary::plugin::webhall;
using namespace webhall_test;
namespace tu = tollary::trevo::treeutil;

std::string const app = "http://www.w3.org/2007/app";

// The same session written three ways, and in a foreign namespace.
std::string session(std::string const& form, std::string const& type, std::string const& msec = "12500") {
    std::string open, p;
    if (form == "prefixed") {
        open = "<s:session xmlns:s=\"" + app + "\">";
        p = "s:";
    } else if (form == "default") {
        open = "<session xmlns=\"" + app + "\">";
    } else if (form == "bare") {
        open = "<session>";
    } else {
        open = "<o:session xmlns:o=\"urn:other\">";
        p = "o:";
    }
    std::string const close = form == "prefixed" ? "</s:session>" : form == "other" ? "</o:session>" : "</session>";
    return open + "<" + p + "element><outside/></" + p + "element><" + p + "page id=\"pg7\" type=\"" + type + "\"><" + p +
           "element name=\"first\"><entry name=\"data\"/></" + p + "element><" + p + "element name=\"second\"/></" + p +
           "page><" + p + "cliplength msec=\"" + msec + "\"/>" + close;
}

TEST(nle_session, readers_alike_in_every_namespace_form) {
    for (std::string const form : {"prefixed", "default", "bare"}) {
        SCOPED_TRACE(form);
        pugi::xml_document doc;
        parse_nle_session(doc, session(form, "sarkel"));
        EXPECT_EQ(nle_page_id(doc), "pg7");
        EXPECT_EQ(nle_page_type(doc), "sarkel");
        EXPECT_EQ(nle_clip_length_ms(doc), "12500");
        std::string const element = nle_element_xml(doc);
        EXPECT_NE(element.find("name=\"first\""), std::string::npos) << element;
        EXPECT_NE(element.find("\n\t<entry name=\"data\""), std::string::npos) << element;
    }
    pugi::xml_document other;
    parse_nle_session(other, session("other", "sarkel"));
    EXPECT_EQ(nle_page_id(other), "");
    EXPECT_EQ(nle_page_type(other), "");
    EXPECT_EQ(nle_element_xml(other), "");
    EXPECT_EQ(nle_clip_length_ms(other), "");

    pugi::xml_document none;
    parse_nle_session(none, "<session/>");
    EXPECT_EQ(nle_clip_length_ms(none), "");
    EXPECT_EQ(nle_element_xml(none), "");
    pugi::xml_document bad;
    EXPECT_THROW(
        {
            try {
                parse_nle_session(bad, "<session>");
            } catch (std::runtime_error const& e) {
                EXPECT_STREQ(e.what(), "Failed to parse NLE session object");
                throw;
            }
        },
        std::runtime_error);
}

class nle_posts : public ::testing::Test {
protected:
    nle_posts() {
        host.start();
        host.with_document([&](auto const& root) {
            tollary::trevohttp::initialize_trevohttp(host.document(), tu::get_entry(root, "/config/webhall"),
                                                     kerrow::net::URI("http://h/"));
            return 0;
        });
    }

    std::pair<recording_reply*, std::shared_ptr<recording_reply>> post(std::string const& body,
                                                                       std::string const& type = "nle+xml") {
        auto req = std::make_shared<fake_request>("http://h/", "http://h/element_collection/p", kerrow::http::POST);
        req->content = kerrow::http::mime_type("application", "vnd.morvane." + type);
        auto rep = std::make_shared<recording_reply>();
        element_collection_manager(req, host.document(), preview, log.logger).post(*rep, body);
        return {rep.get(), rep};
    }

    std::string last_child_xml() {
        return host.with_document([&](auto const& root) {
            auto const elements = tu::get_entry(root, "/p/elements");
            std::ostringstream out;
            out << elements->last_child()->name() << " director_duration="
                << elements->last_child()->get_attribute("director_duration") << " text="
                << tu::simple_flatten(tollary::trevo::const_node(elements->last_child()));
            return out.str();
        });
    }

    tollary::schedule::testing::plugin_test_host host{
        show_xml().substr(0, show_xml().size() - 8) +
        "<config><webhall><element_collection id=\"element_collection\"/><pending_element id=\"pending\"/></webhall>"
        "</config><external><quenbydb><elements><entry name=\"here\"/></elements></quenbydb></external></entry>"};
    memory_logger log;
    static_preview_configuration preview{log.logger};
};

TEST_F(nle_posts, quenby_pages_become_references_with_the_clip_length) {
    for (std::string const form : {"prefixed", "default", "bare"}) {
        auto const [rep, hold] = post(session(form, "quenby"));
        EXPECT_EQ(rep->status_code, 202) << form << rep->body_stream.str();
        EXPECT_EQ(last_child_xml(), "ref director_duration=12.500 text=/external/quenbydb/elements/pg7");
    }
    std::string text = session("bare", "quenby");
    text.replace(text.find("pg7"), 3, "here");
    auto const [created, hold] = post(text);
    EXPECT_EQ(created->status_code, 201) << created->body_stream.str();
    EXPECT_EQ(created->type_text, "application/atom+xml;type=entry");
    EXPECT_NE(created->location_text.find("/element_collection/p/elements/"), std::string::npos);

    auto const [zero, hold2] = post(session("bare", "quenby", "soon"));
    EXPECT_EQ(zero->status_code, 202);
    EXPECT_EQ(last_child_xml(), "ref director_duration=0.000 text=/external/quenbydb/elements/pg7");

    // The page id stays the reference's text, markup and all.
    std::string odd = session("bare", "quenby");
    odd.replace(odd.find("pg7"), 3, "a&lt;b&amp;c");
    auto const [escaped, hold3] = post(odd);
    EXPECT_EQ(escaped->status_code, 202);
    EXPECT_EQ(last_child_xml(), "ref director_duration=12.500 text=/external/quenbydb/elements/a<b&c");
}

TEST_F(nle_posts, sarkel_pages_take_the_element_and_the_seconds) {
    auto const [rep, hold] = post(session("default", "sarkel"));
    EXPECT_EQ(rep->status_code, 201) << rep->body_stream.str();
    EXPECT_EQ(last_child_xml().substr(0, 30), "element director_duration=12.5");
    auto const [zero, hold2] = post(session("bare", "sarkel", ""));
    EXPECT_EQ(zero->status_code, 201) << zero->body_stream.str();
    EXPECT_EQ(last_child_xml().substr(0, 28), "element director_duration=0 ");
}

TEST_F(nle_posts, other_pages_and_bad_sessions_are_refused) {
    struct row {
        std::string body;
        int status;
        std::string text;
    } const rows[] = {
        {session("bare", "other"), 400, "Unsupported page type."},
        {session("other", "quenby"), 400, "Unsupported page type."},
        {"<session><page type=\"quenby\"/></session>", 400, "Unsupported page type."},
        {"<session><page type=\"sarkel\"/></session>", 400, "Unsupported page type."},
        {"<session>", 400, "Failed to parse NLE session object"},
    };
    std::size_t const before = host.with_document([&](auto const& root) {
        return tu::get_entry(root, "/p/elements")->number_of_children();
    });
    for (auto const& r : rows) {
        auto const [rep, hold] = post(r.body);
        EXPECT_EQ(rep->status_code, r.status) << r.body;
        EXPECT_EQ(rep->body_stream.str(), r.text) << r.body;
    }
    EXPECT_EQ(host.with_document([&](auto const& root) { return tu::get_entry(root, "/p/elements")->number_of_children(); }),
              before);
}

} // namespace
