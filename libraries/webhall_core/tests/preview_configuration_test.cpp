// The preview server's service document and templates: the pure functions
// as tables, then the preview configuration in the engine host against the
// stand-in preview server (tests/peers/preview_server.py).

#include "webhall_core/preview_configuration.hpp"
#include "webhall_core/preview_service_document.hpp"
#include "webhall_core/router.hpp"

#include "kerrow/http/errors.hpp"

#include "element_test_support.hpp"
#include "preview_peer.hpp"

#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace tollary::plugin::webhall;
using namespace webhall_test;
namespace tu = tollary::trevo::treeutil;

// Each row runs through expand_snapshot_uri with its own placeholder, so one table covers both
// kinds of template. The second row still has its last {payload-url} afterwards: the value
// replaces the first occurrence and no more. An empty template gives an empty result, not an
// error.
TEST(preview_service_document, expansion) {
    struct row {
        char const* template_text;
        // The placeholder that `value` takes the place of. {request} is not listed here because
        // the function fills it from `request` in either kind of template.
        char const* pattern;
        char const* request;
        char const* value;
        char const* result;
    } const rows[] = {
        {"http://p/s?r={request}&u={payload-url}", "{payload-url}", "R", "U", "http://p/s?r=R&u=U"},
        {"x?r={request}&u={payload-url}&v={payload-url}", "{payload-url}", "R", "U", "x?r=R&u=U&v={payload-url}"},
        // The search for the pattern runs on the text after the request went in.
        {"x?r={request}&u={payload-url}", "{payload-url}", "A{payload-url}", "U", "x?r=AU&u={payload-url}"},
        {"x?u={payload-url}", "{payload-url}", "R", "U", "x?u=U"},
        {"x?r={request}&i={payload-xml}", "{payload-xml}", "R", "<a/>", "x?r=R&i=<a/>"},
        {"", "{payload-url}", "R", "U", ""},
    };
    for (auto const& r : rows)
        EXPECT_EQ(expand_snapshot_uri(r.template_text, r.pattern, r.request, r.value), r.result) << r.template_text;
    // A template has to hold both {request} and the pattern of its kind. The second check fails on
    // the kind, since {payload-xml} does not stand in for {payload-url}, and the third shows that
    // the order of the two does not matter.
    EXPECT_TRUE(template_contains_patterns("{request}{payload-url}", "{payload-url}"));
    EXPECT_FALSE(payload_url_template_valid("{request}{payload-xml}"));
    EXPECT_TRUE(inline_payload_template_valid("{payload-xml}?{request}"));
}

// Runs the same templates through both validators. Only validate_preview_settings looks at the
// host and at a template that is missing; validate_uri_templates accepts two empty templates, or
// one good one alone, and here leaves out the setting's path.
TEST(preview_service_document, validation_texts) {
    std::string const payload_label = "Preview Server URI template for payload URL";
    std::string const inline_label = "Preview Server URI template for inline payload";
    // Goes between label and `middle` for validate_preview_settings only, so the two expected
    // texts of an invalid template differ by just this part.
    std::string const payload_setting = " setting (/config/preview_server/uri_template_for_payload_url)";
    std::string const inline_setting = " setting (/config/preview_server/uri_template_for_inline_payload)";
    std::string const middle = " is invalid.\nThe template does not contain required pattern ";
    // Expected when exactly one of the two templates is set and is itself valid. A malformed one
    // is reported first: with host h and the payload template {payload-url} alone, the text is
    // about {request}, not about the missing inline template.
    std::string const missing =
        "Either URI template settings for payload url (/config/preview_server/uri_template_for_payload_url) or "
        "inline payload (/config/preview_server/uri_template_for_inline_payload) is missing.";
    // Expected only when both templates are empty as well. With two valid templates an empty host
    // is accepted, and with one template the text about the missing other one comes instead.
    std::string const no_host = "Preview Server service document URI setting (/config/preview_server/host) is empty.";
    struct row {
        char const* host;
        char const* payload;
        char const* inline_;
        std::string settings_error; // validate_preview_settings
        std::string document_error; // validate_uri_templates without setting names
    } const rows[] = {
        {"h", "{request}{payload-url}", "{request}{payload-xml}", "", ""},
        {"", "{request}{payload-url}", "{request}{payload-xml}", "", ""},
        {"h", "", "", "", ""},
        {"", "", "", no_host, ""},
        {"h", "{request}{payload-url}", "", missing, ""},
        {"", "", "{request}{payload-xml}", missing, ""},
        {"h", "{payload-url}", "", payload_label + payload_setting + middle + "{request}.",
         payload_label + middle + "{request}."},
        {"h", "{request}", "", payload_label + payload_setting + middle + "{payload-url}.",
         payload_label + middle + "{payload-url}."},
        {"h", "", "{request}", inline_label + inline_setting + middle + "{payload-xml}.",
         inline_label + middle + "{payload-xml}."},
        // Both invalid: only the payload-URL template is reported.
        {"h", "x", "y", payload_label + payload_setting + middle + "{request}.", payload_label + middle + "{request}."},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(std::string(r.host) + "|" + r.payload + "|" + r.inline_);
        // An empty expected string stands for "no error", which value_or also makes of a nullopt.
        EXPECT_EQ(validate_preview_settings(r.host, r.payload, r.inline_).value_or(""), r.settings_error);
        EXPECT_EQ(validate_uri_templates(r.payload, r.inline_, false).value_or(""), r.document_error);
    }
}

// A port of 0 means that the URL gave none, whether the colon is absent or has nothing after it. A
// missing path becomes "/", a query stays part of the path, and a text without a scheme is all
// path. The brackets of an IPv6 host are kept, and the colons inside them are not taken for the
// port's.
TEST(preview_service_document, url_parts) {
    struct row {
        char const* text;
        char const* scheme;
        char const* host;
        char const* path;
        int port;
    } const rows[] = {
        {"http://preview.example:8080/a/b", "http", "preview.example", "/a/b", 8080},
        {"http://preview.example", "http", "preview.example", "/", 0},
        {"http://preview.example:/svc", "http", "preview.example", "/svc", 0},
        {"just/a/path", "", "", "just/a/path", 0},
        {"http://[::1]:8081/svc", "http", "[::1]", "/svc", 8081},
        {"http://[::1]/svc", "http", "[::1]", "/svc", 0},
        {"http://", "", "", "http", 0},
        {"http://h:65535/a/b?q=1", "http", "h", "/a/b?q=1", 65535},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.text);
        tollary::plugin::url_parts const parts(r.text);
        EXPECT_EQ(parts.scheme, r.scheme);
        EXPECT_EQ(parts.host, r.host);
        EXPECT_EQ(parts.path, r.path);
        EXPECT_EQ(parts.port, r.port);
    }
    // Letters after or in place of digits, a sign, a space and a number past 65535 all have to be
    // refused. The table above accepts 65535 itself, so the two together pin the upper limit.
    for (char const* bad : {"http://h:80a0/x", "http://h:port/", "http://h:-1/", "http://h:65536/", "http://h: 80/"}) {
        try {
            // The constructor does the parsing and has to throw; reaching the next statement means
            // that the bad port was accepted.
            tollary::plugin::url_parts parts(bad);
            ADD_FAILURE() << bad << " gave port " << parts.port;
        } catch (kerrow::net::invalid_port_number_exception const& e) {
            // The message quotes the whole URL, not just the port.
            EXPECT_EQ(e.what(), "Invalid port number from " + std::string(bad) + ".");
        }
    }
    // The cut is at the last separator, so "a:b:c" keeps "a:b" together. Without a separator the
    // whole text is the first part and the second is empty.
    EXPECT_EQ(tollary::plugin::split_last("a:b:c", ":"), (std::pair<std::string, std::string>{"a:b", "c"}));
    EXPECT_EQ(tollary::plugin::split_last("abc", ":"), (std::pair<std::string, std::string>{"abc", ""}));
}

// Reads service documents into the two templates and checks what is logged. Elements count by
// namespace and exact id, so the prefix is free while a different case of the id is ignored.
TEST(preview_service_document, reading) {
    // Makes the app namespace the default and binds x to the extension's. The row whose service
    // element has neither is refused as having the wrong root, although its local name is right.
    std::string const app = R"(xmlns="http://www.w3.org/2007/app" xmlns:x="http://www.morvane.com/schema/atom-ext")";
    struct row {
        std::string body;
        char const* payload;
        char const* inline_;
        // A fragment the log must contain, or "" when nothing may be logged. In the last row 40
        // digits and "<oops" make 45 characters, so offset 44 is the final one, and the quoted
        // excerpt is the 21 characters from offset 24 to 44.
        char const* log;
    } const rows[] = {
        {"<service " + app + R"(><workspace><x:snapshot id="snapshot-from-payload-url" template="P"/>)"
                             R"(<x:snapshot id="snapshot-from-inline-payload" template="I"/></workspace></service>)",
         "P", "I", ""},
        // The first workspace counts once it gave the inline template.
        {"<service " + app + R"(><workspace><x:snapshot id="snapshot-from-inline-payload" template="I"/></workspace>)"
                             R"(<workspace><x:snapshot id="snapshot-from-payload-url" template="P"/></workspace></service>)",
         "", "I", ""},
        // No namespace, another case of the id, a missing template, a later one wins.
        {"<service " + app + R"(><workspace><snapshot xmlns="" id="snapshot-from-payload-url" template="A"/>)"
                             R"(<x:snapshot id="Snapshot-From-Payload-Url" template="B"/>)"
                             R"(<x:snapshot id="snapshot-from-inline-payload"/>)"
                             R"(<x:snapshot id="snapshot-from-payload-url" template="C"/>)"
                             R"(<x:snapshot id="snapshot-from-payload-url" template="D"/></workspace></service>)",
         "D", "", ""},
        {R"(<app:service xmlns:app="http://www.w3.org/2007/app"><app:workspace><e:snapshot )"
         R"(xmlns:e="http://www.morvane.com/schema/atom-ext" id="snapshot-from-payload-url" template="P"/>)"
         R"(</app:workspace></app:service>)",
         "P", "", ""},
        {R"(<feed xmlns="http://www.w3.org/2005/Atom"/>)", "", "",
         "Failed to extract template uris from service document.Reason: Root element is not an app:service"},
        {R"(<service><workspace/></service>)", "", "",
         "Failed to extract template uris from service document.Reason: Root element is not an app:service"},
        {"<service " + app + "><workspace>", "", "", "Cannot parse service document from preview-server. Reason: "},
        {"0123456789012345678901234567890123456789<oops", "", "", "near offset 44 (error near [...4567890123456789<oops])"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.body);
        // A new logger for each row, since a line left from an earlier row would break the check
        // for an empty log.
        memory_logger log;
        // Both start empty, so the rows that fail to parse also show that nothing was put into
        // them.
        std::string payload, inline_;
        parse_service_document(r.body, payload, inline_, log.logger);
        EXPECT_EQ(payload, r.payload);
        EXPECT_EQ(inline_, r.inline_);
        if (*r.log) {
            EXPECT_NE(log.text().find(r.log), std::string::npos) << log.text();
        } else {
            EXPECT_EQ(log.text(), "");
        }
    }
}

// The engine host with /config/preview_server, and the preview
// configuration made the way the webhall actor makes it.
struct preview_host {
    // The settings have to be in the document before the host starts, because the configuration is
    // made right after and the tests expect its values without a reload.
    explicit preview_host(std::string const& settings) : host(document(settings)) {
        host.start();
        preview = std::make_shared<preview_configuration_impl>(log.logger, host.engine());
    }
    // The text goes in unescaped, so `settings` must be well-formed XML made of children of
    // preview_server.
    static std::string document(std::string const& settings) {
        return "<entry><config><preview_server>" + settings + "</preview_server></config></entry>";
    }
    // Runs the engine loop until `done` holds (bounded: a guard, not a speed target).
    template <class Pred>
    bool run_until(Pred done, std::chrono::seconds limit = std::chrono::seconds(20)) {
        // The steady clock keeps the limit unaffected by changes of the system time.
        auto const end = std::chrono::steady_clock::now() + limit;
        // The condition is tested before the loop turns, so one that already holds returns true
        // without running the engine. Callbacks are expected to run from settle() below, which is
        // why tests wait here and do not just sleep.
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            host.settle();
            // Leaves the peer, a process of its own, time to answer without a busy loop.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // Edits the document and then hands it to reload, which is where the tests expect a changed
    // host to be noticed. It is used with a configuration that already has a host element.
    void set_host(std::string const& url) {
        host.with_document([&](tollary::trevo::node root) {
            tu::set_simple_text(tu::get_entry(root, "/config/preview_server/host"), url);
            return 0;
        });
        preview->reload(log.logger, host.document());
    }
    // The numbers of the registrations whose callbacks have run, in the order they ran. Its size
    // is what most tests wait for.
    std::vector<int> order;
    // The callback keeps a pointer to this object, so the object must neither move nor go away
    // while a registration is pending. The timeout of 5 seconds is shorter than the 20 of
    // run_until, so a retrieval that times out still ends within the wait.
    void register_one(int n) {
        preview->register_for_uri_templates([this, n] { order.push_back(n); }, std::chrono::seconds(5));
    }

    // The order of these three matters: the constructor makes `preview` from the logger and the
    // engine, and destruction in reverse order lets go of `preview` before the host and the log.
    memory_logger log;
    tollary::schedule::testing::plugin_test_host host;
    std::shared_ptr<preview_configuration_impl> preview;
};

// Registrations made while a retrieval is under way join it: the callbacks run in the order of
// registration after a single GET.
TEST(preview_configuration, three_registrations_send_one_get) {
    preview_peer peer;
    preview_host h("<host>" + peer.url() + "</host>");
    for (int n : {1, 2, 3})
        h.register_one(n);
    EXPECT_TRUE(h.order.empty()); // never inline
    ASSERT_TRUE(h.run_until([&] { return h.order.size() == 3; })) << h.log.text();
    EXPECT_EQ(h.order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(peer.count(), 1);
    // No error and both templates filled in is the state that later registrations find as ready.
    EXPECT_EQ(h.preview->error(), std::nullopt);
    std::string const base = "http://127.0.0.1:" + std::to_string(peer.port());
    EXPECT_EQ(h.preview->uri_template_for_payload_url(), base + "/snap?r={request}&u={payload-url}");
    EXPECT_EQ(h.preview->uri_template_for_inline_payload(), base + "/snap?r={request}&x={payload-xml}");
    EXPECT_EQ(h.log.text().find("is now on-going") != std::string::npos, true) << h.log.text();
    EXPECT_NE(h.log.text().find("Successfully retrieved the URI templates"), std::string::npos);
    // Ready: the next registration sends nothing and still runs later.
    h.register_one(4);
    // Still 3 right after the call: a registration that needs no request has its callback deferred
    // to the engine loop too.
    EXPECT_EQ(h.order.size(), 3u);
    ASSERT_TRUE(h.run_until([&] { return h.order.size() == 4; }));
    EXPECT_EQ(peer.count(), 1);
    // Follows the retrieved template through to a finished URI: R and U take the places of
    // {request} and {payload-url}.
    EXPECT_EQ(snapshot_uri_for_payload_url(*h.preview, "R", "U"), base + "/snap?r=R&u=U");
}

// A host that cannot be parsed is a final outcome: the callback still runs, the error says what to
// correct, and later registrations do not try again.
TEST(preview_configuration, a_bad_port_sends_nothing) {
    preview_host h("<host>http://127.0.0.1:80x/service</host>");
    h.register_one(1);
    ASSERT_TRUE(h.run_until([&] { return h.order.size() == 1; }));
    EXPECT_EQ(h.preview->error().value_or(""),
              "Invalid Preview Server Service Document URI: http://127.0.0.1:80x/service.\nThe port is not a "
              "number.\nPlease correct the preview server setting (/config/preview_server/host).");
    // The log is emptied so that the check below sees only what the second registration causes.
    h.log.target->clear();
    h.register_one(2); // ready: no second attempt
    ASSERT_TRUE(h.run_until([&] { return h.order.size() == 2; }));
    // There is no peer whose requests could be counted, so the absence of this log line is the
    // evidence that nothing was sent.
    EXPECT_EQ(h.log.text().find("Requesting a service document"), std::string::npos) << h.log.text();
}

// Takes one configuration through a 404, an empty 200 and a good document. Each registration after
// an unsuccessful retrieval sends a new GET, so the count goes up by one each time.
TEST(preview_configuration, a_failed_retrieval_is_retried_at_the_next_registration) {
    preview_peer peer;
    peer.mode("404");
    preview_host h("<host>" + peer.url() + "</host>");
    h.register_one(1);
    ASSERT_TRUE(h.run_until([&] { return h.order.size() == 1; }));
    EXPECT_EQ(h.preview->error().value_or(""),
              "Failed to retrieve the Preview Server Service Document located at " + peer.url() +
                  ".\nReceived an unexpected status code: 404 Not Found.\nA new retrieval attempt will be made for "
                  "the next request.");
    EXPECT_NE(h.log.text().find("Please make sure that the preview server setting (/config/preview_server/host) is "
                                "correct and the preview server (" + peer.url() + ") is running.\n"),
              std::string::npos);
    // An empty 200 leaves the error and the templates alone and is retried too.
    peer.mode("empty");
    h.register_one(2);
    ASSERT_TRUE(h.run_until([&] { return h.order.size() == 2; }));
    // The mode changes are HTTP requests to the same peer, but they are not part of this count: it
    // is 2 for two retrievals.
    EXPECT_EQ(peer.count(), 2);
    // The error is still that of the first retrieval, which shows that the empty answer did not
    // replace it.
    EXPECT_NE(h.preview->error().value_or("").find("404 Not Found"), std::string::npos);
    EXPECT_EQ(h.preview->uri_template_for_payload_url(), "");
    peer.mode("doc");
    h.register_one(3);
    ASSERT_TRUE(h.run_until([&] { return h.order.size() == 3; }));
    EXPECT_EQ(peer.count(), 3);
    // A successful retrieval clears the error that the earlier ones left.
    EXPECT_EQ(h.preview->error(), std::nullopt);
}

// The counterpart of the retry after a failure: once a document has arrived, even one that is not
// XML or has the wrong root, its lack of templates is final for this host.
TEST(preview_configuration, documents_without_usable_templates_are_not_retried) {
    struct row {
        char const* mode;
        char const* error;
    } const rows[] = {
        {"notemplates", " did not contain required URI templates.\nPlease upgrade your Preview Server"},
        {"notxml", " did not contain required URI templates."},
        {"otherroot", " did not contain required URI templates."},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.mode);
        // A peer and a host for each row, so the count starts at zero and no error carries over.
        preview_peer peer;
        peer.mode(r.mode);
        preview_host h("<host>" + peer.url() + "</host>");
        h.register_one(1);
        ASSERT_TRUE(h.run_until([&] { return h.order.size() == 1; }));
        // Only a part is compared, since the full text has more around it than the row gives.
        EXPECT_NE(h.preview->error().value_or("").find(r.error), std::string::npos) << *h.preview->error();
        h.register_one(2);
        ASSERT_TRUE(h.run_until([&] { return h.order.size() == 2; }));
        // The second registration was answered from the stored outcome, without another GET.
        EXPECT_EQ(peer.count(), 1);
    }
}

// The registration outlives the change of host: its callback, waiting on the silent peer, runs
// once the new host has answered.
TEST(preview_configuration, a_host_change_asks_the_new_host) {
    preview_peer silent, other;
    silent.mode("silent");
    preview_host h("<host>" + silent.url() + "</host>");
    h.register_one(1);
    // Waits until the first request has reached the silent peer. If the host changed earlier,
    // there might be no ongoing request to cancel.
    ASSERT_TRUE(h.run_until([&] { return silent.count() == 1; }));
    h.log.target->clear();
    h.set_host(other.url());
    EXPECT_NE(h.log.text().find("Cancel the ongoing request and request to the new host (" + other.url() + ")"),
              std::string::npos)
        << h.log.text();
    // The callback was registered only once, before the change, so a size of 1 means that it was
    // carried over and not run twice.
    ASSERT_TRUE(h.run_until([&] { return h.order.size() == 1; }));
    EXPECT_EQ(other.count(), 1);
    EXPECT_EQ(h.preview->error(), std::nullopt);
    EXPECT_EQ(h.preview->host(), other.url());
    // Changing only the name does not ask again.
    h.host.with_document([&](tollary::trevo::node root) {
        tu::acquire_child_element_text(tu::get_entry(root, "/config/preview_server"), "name", "renamed");
        return 0;
    });
    // The reload takes in the new name but has to see that the host is the same; otherwise the
    // count below would become 2.
    h.preview->reload(h.log.logger, h.host.document());
    EXPECT_EQ(h.preview->name(), "renamed");
    h.register_one(2);
    ASSERT_TRUE(h.run_until([&] { return h.order.size() == 2; }));
    EXPECT_EQ(other.count(), 1);
}

// The timeout comes with the registration. Half a second is used here in place of register_one's 5
// seconds, and when it runs out the callback still runs, with the error set.
TEST(preview_configuration, silence_is_cut_by_the_timeout) {
    preview_peer silent;
    silent.mode("silent");
    preview_host h("<host>" + silent.url() + "</host>");
    h.preview->register_for_uri_templates([&] { h.order.push_back(1); }, std::chrono::milliseconds(500));
    ASSERT_TRUE(h.run_until([&] { return h.order.size() == 1; }));
    EXPECT_NE(h.preview->error().value_or("").find("Failed to retrieve the Preview Server Service Document"),
              std::string::npos);
}

// With both templates configured the service document is not needed, so the peer sees no request
// although a host is set.
TEST(preview_configuration, configured_templates_need_no_server) {
    preview_peer peer;
    preview_host h("<host>" + peer.url() + "</host><uri_template_for_payload_url>p?{request}{payload-url}"
                   "</uri_template_for_payload_url><uri_template_for_inline_payload>i?{request}{payload-xml}"
                   "</uri_template_for_inline_payload><settings><thumbnail_height>90</thumbnail_height></settings>");
    for (int n : {1, 2})
        h.register_one(n);
    ASSERT_TRUE(h.run_until([&] { return h.order.size() == 2; }));
    EXPECT_EQ(peer.count(), 0);
    EXPECT_EQ(h.preview->uri_template_for_payload_url(), "p?{request}{payload-url}");
    EXPECT_EQ(h.preview->configured_uri_template_for_inline_payload(), "i?{request}{payload-xml}");
    EXPECT_EQ(h.preview->thumbnail_height(), "90");
    // A setting without an element reads as empty and is not added to the document. The default
    // applies to an element that is present but empty, as settings_defaults_and_errors shows.
    EXPECT_EQ(h.preview->thumbnail_width(), "");
    EXPECT_FALSE(h.host.exists("/config/preview_server/settings/thumbnail_width"));
}

// A lookup whose answer waits for the templates, and that may be gone
// (the lookup tree goes with the webhall actor) before the answer runs.
struct waiting_lookup : preview_server_dependant_lookup {
    using preview_server_dependant_lookup::preview_server_dependant_lookup;
    // Null is enough here, as the test looks only at the error given to its callback.
    kerrow::http::resource_ptr lookup(std::string const&, kerrow::http::request::query_map const&) override {
        return nullptr;
    }
};

TEST(preview_configuration, an_answer_after_the_lookup_went_is_a_503) {
    preview_host h("<host>http://127.0.0.1:1/</host>");
    auto lookup = std::make_shared<waiting_lookup>(h.preview, h.host.engine().get_weak_reference(), h.log.logger);
    // Empty until the callback has run, which keeps "no answer yet" apart from "none", an answer
    // without an error.
    std::optional<std::string> code;
    lookup->async_lookup("/x", {}, [&](kerrow::http::resource_ptr, std::optional<kerrow::http::client_error> e) {
        code = e ? e->code() : "none";
    });
    // Gives up the test's only reference while the answer is still waiting. It has to come before
    // run_until turns the loop, or the answer could find the lookup alive.
    lookup.reset();
    ASSERT_TRUE(h.run_until([&] { return code.has_value(); }));
    EXPECT_EQ(*code, "503");
}

TEST(preview_configuration, settings_defaults_and_errors) {
    {
        // The width element is there but empty, so it gets the default 256, and the check on the
        // document shows that the default is written back. The height has no element and stays
        // empty.
        preview_host h("<settings><thumbnail_width/></settings>");
        EXPECT_EQ(h.preview->thumbnail_width(), "256");
        EXPECT_EQ(h.preview->thumbnail_height(), "");
        EXPECT_EQ(h.host.text("/config/preview_server/settings/thumbnail_width"), "256");
        EXPECT_EQ(h.preview->error().value_or(""),
                  "Preview Server service document URI setting (/config/preview_server/host) is empty.");
        // Nothing configured: no preview server, said at detail level.
        for (auto const& m : h.log.target->messages())
            if (m.text.find("is empty.") != std::string::npos) EXPECT_EQ(m.level, 60);
        // The loop above would pass without a single matching message, so this makes sure that
        // there was one.
        EXPECT_TRUE(h.log.target->contains("is empty.")) << h.log.text();
        h.register_one(1); // no host: runs at once, later
        EXPECT_TRUE(h.order.empty());
        ASSERT_TRUE(h.run_until([&] { return h.order.size() == 1; }));
    }
    {
        // The inline template lacks {payload-xml} and the payload template is absent. The error is
        // about the invalid one; the absent one appears only in the log.
        preview_host h("<host>http://127.0.0.1:1/</host><uri_template_for_inline_payload>{request}"
                       "</uri_template_for_inline_payload>");
        EXPECT_EQ(h.preview->error().value_or(""),
                  "Preview Server URI template for inline payload setting "
                  "(/config/preview_server/uri_template_for_inline_payload) is invalid.\nThe template does not "
                  "contain required pattern {payload-xml}.");
        EXPECT_NE(h.log.text().find("No uri_template_for_payload_url in the configuration."), std::string::npos);
    }
}

} // namespace
