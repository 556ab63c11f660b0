#include "kerrow_atom/atom_document_parser.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using kerrow::atom::atom_document_parser;
using kerrow::atom::invalid_atom_document;

std::string error_of(std::function<void()> f) {
    try {
        f();
    } catch (invalid_atom_document const& e) {
        return e.what();
    }
    return "";
}

struct parser_case {
    char const* name;
    char const* text;
    char const* id;       // expected id or error text
    char const* self;     // expected self link or error text
    char const* monitor;  // expected monitor link
};

TEST(atom_document_parser, table) {
    parser_case const cases[] = {
        {"default namespace",
         R"(<entry xmlns="http://www.w3.org/2005/Atom"><id>urn:1</id><link rel="self" href="http://h/e"/>)"
         R"(<link rel="monitor" href="stomp://h:61613/?destination=/q"/></entry>)",
         "urn:1", "http://h/e", "stomp://h:61613/?destination=/q"},
        {"prefixed",
         R"(<atom:entry xmlns:atom="http://www.w3.org/2005/Atom"><atom:id>urn:2</atom:id>)"
         R"(<atom:link rel="self" href="http://h/2"/></atom:entry>)",
         "urn:2", "http://h/2", ""},
        {"other namespace", R"(<entry xmlns="urn:other"><id>x</id></entry>)", "Could not extract atom document",
         "Could not extract atom document", ""},
        {"other root name", R"(<service xmlns="http://www.w3.org/2005/Atom"><id>x</id></service>)",
         "Could not extract atom document", "Could not extract atom document", ""},
        {"feed id only in entries",
         R"(<feed xmlns="http://www.w3.org/2005/Atom"><entry><id>e</id><link rel="self" href="http://e"/>)"
         R"(<link rel="monitor" href="stomp://e"/></entry></feed>)",
         "Could not extract atom id from document", "Could not extract self link from document", ""},
        {"first self link wins",
         R"(<entry xmlns="http://www.w3.org/2005/Atom"><id>i</id><link rel="self" href="http://1"/>)"
         R"(<link rel="self" href="http://2"/></entry>)",
         "i", "http://1", ""},
        {"self link without href",
         R"(<entry xmlns="http://www.w3.org/2005/Atom"><id>i</id><link rel="self"/><link rel="monitor"/></entry>)",
         "i", "Could not extract self link from document", ""},
        {"rel letter case",
         R"(<entry xmlns="http://www.w3.org/2005/Atom"><id>i</id><link rel="Self" href="http://1"/></entry>)", "i",
         "Could not extract self link from document", ""},
        {"link without rel", R"(<entry xmlns="http://www.w3.org/2005/Atom"><id>i</id><link href="http://1"/></entry>)",
         "i", "Could not extract self link from document", ""},
        {"id holding an element",
         R"(<entry xmlns="http://www.w3.org/2005/Atom"><id><b>x</b></id><link rel="self" href=""/></entry>)", "", "",
         ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        atom_document_parser p(c.text);
        std::string id, self;
        std::string id_error = error_of([&] { id = p.get_atom_id(); });
        std::string self_error = error_of([&] { self = p.get_self_link(); });
        EXPECT_EQ(id_error.empty() ? id : id_error, c.id);
        EXPECT_EQ(self_error.empty() ? self : self_error, c.self);
        EXPECT_EQ(p.get_monitor_link(), c.monitor);
        // A failed extraction raises only once.
        EXPECT_NO_THROW(p.get_atom_id());
        EXPECT_NO_THROW(p.get_self_link());
        if (!id_error.empty()) {
            EXPECT_EQ(p.get_atom_id(), "");
        }
    }
}

TEST(atom_document_parser, rejects_malformed_text) {
    EXPECT_EQ(error_of([] { atom_document_parser p("<entry>"); }), "Atom document is invalid");
    EXPECT_EQ(error_of([] { atom_document_parser p(""); }), "Atom document is invalid");
    EXPECT_NO_THROW(atom_document_parser p("<other/>"));
}

} // namespace
