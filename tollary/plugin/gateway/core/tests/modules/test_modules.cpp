// Gateway modules for the host tests; built as test_connector.cgw,
// test_plugin.pgw, test_parser.par and (without any export)
// noexport.cgw. They report through the gateway logger, which the tests
// read.

#include <memory>
#include <string>

#include "plexogateway/actor.hpp"
#include "plexogateway/connector.hpp"
#include "plexogateway/logger.hpp"
#include "plexogateway/parser_base.hpp"
#include "plexogateway/pluginmgr.hpp"
#include "plexogateway/services.hpp"

#if defined(GW_TEST_CONNECTOR)
#include "plexogateway/connectionmgr.hpp"
#include "plexogateway/messagefactory.hpp"
#include "plexogateway/mosbuilder.hpp"
#include "trevo/document_lock.hpp"
#endif

namespace {

// Drops the text when no registry or logger is reachable. A build without the connector or the
// plugin part has no caller, hence maybe_unused.
[[maybe_unused]] void say(std::string const& text) {
    if (auto l = plexogateway::log::logger::get()) l->log(text);
}

#if defined(GW_TEST_CONNECTOR)
// Records what reaches it; for the peer tests it also prints the ids and
// the data node, and answers heartbeats on the connection they came from.
class test_connector : public plexogateway::connector {
public:
    // Lets a test read from the log that the host really deleted the connector.
    ~test_connector() override { say("test_connector: deleted"); }
    void process(std::string to_actor_type, plexogateway::message_ptr m) override {
        say("test_connector: " + to_actor_type + " <- " + m->actor_type() + " " + m->message_type() + " [" +
            m->msg() + "]");
        std::string data = "none";
        // A message without a data node leaves "none"; a node named "roCreate" with 3 children
        // gives "roCreate/3". The document stays locked while the node is read and is released
        // before the result is logged.
        if (tollary::trevo::node n = m->get_data()) {
            tollary::trevo::document_lock lock(n->get_document());
            data = n->name() + "/" + std::to_string(n->number_of_children());
        }
        say("test_connector: ids " + m->message_type() + " mosid=" + m->mosid() + " ncsid=" + m->ncsid() +
            " messageid=" + m->get_extract("messageid") + " ro_id=" + m->ro_id() + " data=" + data);
        // Both log lines are written before this point, so every message is recorded, while only a
        // heartbeat goes on to be answered. If either service is missing, the answer is silently
        // left out.
        if (m->message_type() != "heartbeat") return;
        auto mgr = plexogateway::connectionmgr::get();
        auto factory = plexogateway::messagefactory::get();
        if (!mgr || !factory) return;
        // The builder takes mosid before ncsid, but create_message below takes ncsid before mosid.
        // Both are strings, so a swap would still compile. The messageid of the request is handed
        // on to the reply.
        plexogateway::mosbuilder b(m->mosid(), m->ncsid(), {2, 8, 4}, m->get_extract("messageid"));
        mgr->send(factory->create_message(m->actor_type(), "", b.build_heartbeat(), m->ncsid(), m->mosid(), "", "",
                                          m->source_ip(), "heartbeat"),
                  m->actor_type(), m->source_ip());
    }
};
#endif

#if defined(GW_TEST_PLUGIN)
class test_actor : public plexogateway::actor {
public:
    test_actor(std::string type, std::string prop) : type_(std::move(type)), prop_(std::move(prop)) {
        // Reads the members, since the parameters have been moved from by now.
        say("test_plugin: created " + type_ + " prop=" + prop_);
    }
    ~test_actor() override { say("test_plugin: deleted " + type_ + " prop=" + prop_); }
    // The object's address is its identity, so two actors with equal type and prop still differ.
    actor const* id() const override { return this; }
    std::string get_type() const override { return type_; }
    void put(plexogateway::message_ptr m) override { say("test_plugin: " + type_ + " got [" + m->msg() + "]"); }

private:
    std::string type_;
    std::string prop_;
};
#endif

#if defined(GW_TEST_PARSER)
// Every parse is one message; the text "bad" parses with an error.
class test_parser : public plexogateway::parser_base {
public:
    explicit test_parser(std::string encoding) : encoding_(std::move(encoding)) {}
    void set_callback(plexogateway::parsercallback* c) override { callback_ = c; }
    bool feed(std::streambuf& in) override {
        while (in.in_avail() > 0) in.sbumpc();
        return true;
    }
    bool parse(std::string const& text) override {
        auto e = plexogateway::make_extractlist();
        std::string hex;
        // The unsigned type keeps bytes from 0x80 up from giving a negative index where char is
        // signed. Byte 0xe9 yields digits[14] and digits[9], so "e9"; the hex text shows a test
        // exactly which bytes arrived.
        for (unsigned char c : text) {
            static char const digits[] = "0123456789abcdef";
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        e->add("bytes", hex);
        // The text "plain" gives a message with an empty type; any other text gives "parsed".
        e->add("message_type", text == "plain" ? "" : "parsed");
        e->add("actor_type", "from-parser");
        // The message is delivered before the result is known, so "bad" reaches the callback too
        // and then returns false. Without a callback the parse still gives its result.
        if (callback_) callback_->message_parsed(text, e);
        return text != "bad";
    }
    std::string get_message_text() const override { return {}; }
    std::string get_error() const override { return "test_parser: bad text"; }
    std::string get_encoding() const override { return encoding_; }

private:
    std::string encoding_;
    plexogateway::parsercallback* callback_ = nullptr;
};
#endif

} // namespace

extern "C" {
#if defined(GW_TEST_CONNECTOR)
// The C linkage gives the factory a plain symbol name, and the visibility attribute exports it
// even where symbols are hidden by default. The module keeps no pointer to the new object; its
// deletion is left to the caller.
__attribute__((visibility("default"))) plexogateway::connector* create_connector(plexogateway::services* registry) {
    plexogateway::services::set_handle(registry);
    return new test_connector;
}
#endif
#if defined(GW_TEST_PLUGIN)
__attribute__((visibility("default"))) plexogateway::actor* create_actor(
    tollary::schedule::sequencer*, std::string type, std::shared_ptr<plexogateway::properties_interface> props,
    plexogateway::services* registry) {
    // Must come before the new actor, whose constructor already logs through the registry.
    plexogateway::services::set_handle(registry);
    return new test_actor(type, props ? props->get("p") : "");
}
#endif
#if defined(GW_TEST_PARSER)
// Takes no registry and sets no handle, which is enough because test_parser never logs. Null
// properties give an empty encoding.
__attribute__((visibility("default"))) plexogateway::parser_base* create_parser(
    plexogateway::properties_interface* props) {
    return new test_parser(props ? props->get("encoding") : "");
}
#endif
}
