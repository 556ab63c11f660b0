/*
 * Tests how the parser manager installs factories by type name and makes parsers from them. A fake
 * parser carries a tag from the factory that made it and the properties it was given, so a test
 * can tell which installation served a request. Log lines are read through registry_scope, which
 * has to exist before the manager is used.
 */
#include "plexogateway/parsermgr.hpp"

#include <gtest/gtest.h>

#include "gateway_test_support.hpp"

namespace {

using namespace plexogateway;

// Returns its origin as the message text and reads the encoding only when asked. It does not own
// the properties, so they must outlive it.
class fake_parser : public parser_base {
public:
    fake_parser(std::string origin, properties_interface* p) : origin_(std::move(origin)), properties_(p) {}
    void set_callback(parsercallback*) override {}
    bool feed(std::streambuf&) override { return false; }
    bool parse(std::string const&) override { return true; }
    std::string get_message_text() const override { return origin_; }
    std::string get_error() const override { return {}; }
    std::string get_encoding() const override { return properties_ ? properties_->get("encoding") : ""; }

private:
    std::string origin_;
    properties_interface* properties_;
};

std::shared_ptr<properties_impl> props(std::string const& encoding) {
    auto p = make_properties();
    p->set("encoding", encoding);
    return p;
}

TEST(parser_manager, the_first_installation_of_a_type_wins) {
    gateway_test::registry_scope scope;
    parsermgr mgr;
    // The properties are a temporary here, so reading UTF-16 from the parser later also needs them
    // to be kept alive after this call. The two checks below cover the factory and its properties
    // separately.
    mgr.install_parser("MOS", [](properties_interface* p) { return new fake_parser("first", p); }, props("UTF-16"));
    mgr.install_parser("MOS", [](properties_interface* p) { return new fake_parser("second", p); }, props("UTF-8"));
    auto parser = mgr.create_parser("MOS");
    ASSERT_NE(parser, nullptr);
    EXPECT_EQ(parser->get_message_text(), "first");
    EXPECT_EQ(parser->get_encoding(), "UTF-16");
}

TEST(parser_manager, each_parser_is_new_and_logged_once) {
    gateway_test::registry_scope scope;
    parsermgr mgr;
    mgr.install_parser("MOS", [](properties_interface* p) { return new fake_parser("x", p); }, props(""));
    // Both parsers are held at once, so the second cannot be given the address of a freed first
    // one.
    auto a = mgr.create_parser("MOS");
    auto b = mgr.create_parser("MOS");
    EXPECT_NE(a, b);
    EXPECT_EQ(scope.count("parsermgr: creating parser instance of type: MOS\n"), 2u);
}

TEST(parser_manager, an_unknown_or_empty_type_is_traced_and_gives_none) {
    gateway_test::registry_scope scope;
    parsermgr mgr;
    mgr.install_parser("MOS", [](properties_interface* p) { return new fake_parser("x", p); }, props(""));
    // "mos" shows that type names are case-sensitive. The log is cleared in each round, so the
    // count of one belongs to this type alone.
    for (char const* type : {"", "mos", "XML"}) {
        scope.clear();
        EXPECT_EQ(mgr.create_parser(type), nullptr) << type;
        EXPECT_EQ(scope.count(std::string("ERROR: parsermgr: failed to create parser of type: ") + type + "\n"), 1u);
        // Level 85 is that of plain log lines; a failed request must write none, so nothing claims
        // that a parser is being created.
        for (auto const& m : scope.target()->messages()) EXPECT_NE(m.level, 85) << m.text;
    }
}

TEST(parser_manager, a_factory_giving_none_gives_none) {
    gateway_test::registry_scope scope;
    parsermgr mgr;
    // The explicit return type is needed, as the lambda would otherwise return std::nullptr_t.
    // Null properties are accepted at installation.
    mgr.install_parser("MOS", [](properties_interface*) -> parser_base* { return nullptr; }, nullptr);
    EXPECT_EQ(mgr.create_parser("MOS"), nullptr);
}

TEST(parser_manager, is_found_under_its_name) {
    gateway_test::registry_scope scope;
    EXPECT_EQ(parsermgr::get(), nullptr);
    // The text must match the name that parsermgr::get() looks up; an installed registry alone is
    // not enough.
    services::add("plexogateway::parser::parsermgr", std::make_shared<parsermgr>());
    EXPECT_NE(parsermgr::get(), nullptr);
}

} // namespace
