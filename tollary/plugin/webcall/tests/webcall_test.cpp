// The webcall handler in a real engine against the HTTP client tests'
// python3 http.server fixture: replies of any status and redirects run
// `on_response`, transport failures `on_failure`; request descriptions
// that cannot be sent are logged and send nothing. The logic's variables
// are read back through `set` and `var`.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kerrow/protocols/http/client.hpp"
#include "local_servers.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

std::string const webcall_document = R"(<entry>
    <scheduler><log_level>50</log_level></scheduler>
    <show/>
    <results/>
  </entry>)";

// `set` elements that copy the named variables to /results/KEY/NAME.
std::string copy_variables(std::string const& key, std::vector<std::string> const& names) {
    std::string out;
    for (auto const& n : names)
        out += "<set><path>/results/" + key + "/" + n + "</path><value><var>" + n + "</var></value></set>";
    return out;
}

// A webcall element: the given request parts, and logic that records the
// reply's parts (or the failure's reason) below /results/KEY.
std::string webcall_element(std::string const& key, std::string const& request,
                            std::vector<std::string> const& reply_variables = {"status", "message", "version", "body"}) {
    return "<webcall>" + request + "<on_response>" + copy_variables(key, reply_variables) +
           "<set><path>/results/" + key + "/outcome</path><value>response</value></set></on_response>" +
           "<on_failure>" + copy_variables(key, {"reason"}) + "<set><path>/results/" + key +
           "/outcome</path><value>failure</value></set></on_failure></webcall>";
}

std::string get(std::string const& url) { return "<method>GET</method><uri><![CDATA[" + url + "]]></uri>"; }

struct webcall_handler : ::testing::Test {
    test_support::http_fixture server;
    plugin_test_host host{webcall_document, {"webcall", "set", "var", "log"}};

    void SetUp() override {
        host.start();
        host.run_until_idle();
        host.clear_log();
    }

    // Schedules the element 1 s ahead, with item variables; returns its node.
    trevo::node schedule(std::string const& element_xml, std::map<std::string, std::string> const& variables = {}) {
        trevo::node element = host.insert("/show", element_xml);
        host.with_document([&](trevo::node) {
            item i(host.engine(), element, host.at(host.now() + 1));
            for (auto const& [name, value] : variables) i.set_variable(name, value);
            i.schedule();
        });
        return element;
    }
    // Runs the items, then waits (wall clock) for the outcome of KEY.
    bool outcome_of(std::string const& key) {
        EXPECT_TRUE(host.run_until_idle());
        return host.settle_until([&] { return host.exists("/results/" + key + "/outcome"); }, 6000);
    }
    std::string result(std::string const& key, std::string const& name) {
        return host.text("/results/" + key + "/" + name);
    }
};

TEST_F(webcall_handler, a_reply_runs_on_response_with_its_parts_and_headers) {
    schedule(webcall_element("ok", get(server.url("/status/200")), {"status", "message", "version", "body",
                                                                    "Content-Length"}));
    ASSERT_TRUE(outcome_of("ok")) << host.log();
    EXPECT_EQ(result("ok", "outcome"), "response");
    EXPECT_EQ(result("ok", "status"), "200");
    EXPECT_EQ(result("ok", "message"), "OK");
    EXPECT_EQ(result("ok", "version"), "HTTP/1.1");
    EXPECT_EQ(result("ok", "body"), "status 200");
    EXPECT_EQ(result("ok", "Content-Length"), "10");
}

TEST_F(webcall_handler, error_statuses_and_redirects_are_replies) {
    schedule(webcall_element("missing", get(server.url("/status/404"))));
    ASSERT_TRUE(outcome_of("missing"));
    EXPECT_EQ(result("missing", "outcome"), "response");
    EXPECT_EQ(result("missing", "status"), "404");
    EXPECT_EQ(result("missing", "message"), "Not Found");

    schedule(webcall_element("moved", get(server.url("/redirect/1")), {"status", "Location", "body"}));
    ASSERT_TRUE(outcome_of("moved"));
    EXPECT_EQ(result("moved", "status"), "302");
    EXPECT_EQ(result("moved", "Location"), "/redirect/0");
    EXPECT_EQ(result("moved", "body"), "moved");
    EXPECT_FALSE(server.entered("GET /redirect/0")) << "the redirect was followed";
}

TEST_F(webcall_handler, transport_failures_run_on_failure_with_the_reason) {
    struct failure_case {
        char const* what;
        std::string url;
    };
    std::vector<failure_case> const cases = {
        {"nothing listens", "http://127.0.0.1:" + std::to_string(kerrow::testing::free_port()) + "/x"},
        {"the server closes mid-reply", server.url("/cut")},
    };
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const key = "failed" + std::to_string(n++);
        host.clear_log();
        schedule(webcall_element(key, get(c.url)));
        ASSERT_TRUE(outcome_of(key)) << host.log();
        EXPECT_EQ(result(key, "outcome"), "failure");
        std::string const reason = result(key, "reason");
        EXPECT_FALSE(reason.empty());
        EXPECT_EQ(host.log_count("The http request failed. Reason: " + reason + "\n"), 1u) << host.log();
        EXPECT_FALSE(host.log_contains("cancelled")) << host.log();
    }
}

TEST_F(webcall_handler, an_endless_reply_fails_the_request_and_the_engine_goes_on) {
    struct row {
        char const* name;
        char const* mode;
        char const* reason;
    } const rows[] = {
        {"endless", "chunked", kerrow::protocols::http::response_too_large_text},
        // libcurl itself says only "Out of memory" there.
        {"endless_header", "line", kerrow::protocols::http::response_header_too_large_text},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.mode);
        std::string const name = r.name;
        schedule(webcall_element(name, get(server.url(std::string("/endless?mode=") + r.mode))));
        EXPECT_TRUE(host.run_until_idle());
        ASSERT_TRUE(host.settle_until([&] { return host.exists("/results/" + name + "/outcome"); }, 24000))
            << host.log();
        EXPECT_EQ(result(name, "outcome"), "failure");
        EXPECT_EQ(result(name, "reason"), r.reason);
        EXPECT_EQ(host.log_count(std::string("The http request failed. Reason: ") + r.reason + "\n"), 1u)
            << host.log();
    }
    schedule(webcall_element("after", get(server.url("/status/200"))));
    ASSERT_TRUE(outcome_of("after")) << host.log();
    EXPECT_EQ(result("after", "status"), "200");
}

TEST_F(webcall_handler, a_post_sends_its_body_and_header_fields) {
    schedule(webcall_element("posted",
                             "<method>POST</method><uri>" + server.url("/echo") +
                                 "</uri><headers><field><name>Content-Type</name><value>text/plain</value></field>"
                                 "<field><name>X-<var>which</var></name><value>from <var>who</var></value></field>"
                                 "</headers><body>the <var>who</var> body</body>",
                             {"status", "body", "X-Method", "X-Got-Test"}),
             {{"which", "Test"}, {"who", "item"}});
    ASSERT_TRUE(outcome_of("posted")) << host.log();
    EXPECT_EQ(result("posted", "status"), "200");
    EXPECT_EQ(result("posted", "X-Method"), "POST");
    EXPECT_EQ(result("posted", "X-Got-Test"), "from item");
    EXPECT_EQ(result("posted", "body"), "the item body");
}

struct refusal_case {
    char const* what;
    std::string request; // without the URI when `uri` is false
    std::string log;     // after the level-20 head
    char const* head = "Invalid webcall: ";
};

TEST_F(webcall_handler, descriptions_that_cannot_be_sent_are_logged_and_send_nothing) {
    std::string const uri = "<uri>" + server.url("/status/201") + "</uri>";
    std::vector<refusal_case> const cases = {
        {"no method", uri, "Method not specified."},
        {"no uri", "<method>GET</method>", "URI not specified."},
        {"neither: the URI is checked first", "", "URI not specified."},
        {"a body without a content type", "<method>POST</method>" + uri + "<body>data</body>",
         "Request body needs Content-Type header specification."},
        {"a header child that is no field",
         "<method>GET</method>" + uri + "<headers><name>X</name></headers>",
         "Incorrect header specification, <headers> can only hold <field> elements."},
        {"a field without a value",
         "<method>GET</method>" + uri + "<headers><field><name>X</name></field></headers>",
         "Incorrect header specification, value or name missing."},
        {"a field without a name",
         "<method>GET</method>" + uri + "<headers><field><value>v</value></field></headers>",
         "Incorrect header specification, value or name missing."},
        {"a name that flattens to nothing",
         "<method>GET</method>" + uri + "<headers><field><name><var>unset</var></name><value>v</value></field>"
         "</headers>",
         "Incorrect header specification. header name cannot be empty"},
        {"a port that is no number", "<method>GET</method><uri>http://127.0.0.1:abc/x</uri>",
         "Invalid port number from http://127.0.0.1:abc/x.", "Invalid webcall uri: "},
        {"a CR LF in a header value",
         "<method>GET</method>" + uri + "<headers><field><name>X-Test</name><value><var>evil</var></value></field>"
         "</headers>",
         "HTTP request refused: a header field holds CR, LF or NUL in its name or value."},
        {"a method that is no token", "<method>GET <var>evil</var></method>" + uri,
         "HTTP request refused: the method is not an HTTP token."},
    };
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const key = "refused" + std::to_string(n++);
        host.clear_log();
        schedule(webcall_element(key, c.request), {{"evil", "x\r\nInjected: yes"}});
        EXPECT_TRUE(host.run_until_idle());
        EXPECT_EQ(host.log_count(std::string(c.head) + c.log + "\nRequest was:\n<webcall"), 1u) << host.log();
        EXPECT_FALSE(host.exists("/results/" + key));
    }
    // The server never saw one of them: a later request is the first.
    schedule(webcall_element("after", get(server.url("/status/202"))));
    ASSERT_TRUE(outcome_of("after"));
    EXPECT_EQ(server.entered_lines(), (std::vector<std::string>{"ENTER GET /status/202"}));
}

TEST_F(webcall_handler, missing_logic_is_logged) {
    schedule("<webcall>" + get(server.url("/status/200")) + "</webcall>");
    schedule("<webcall>" + get("http://127.0.0.1:" + std::to_string(kerrow::testing::free_port()) + "/") +
             "</webcall>");
    EXPECT_TRUE(host.run_until_idle());
    ASSERT_TRUE(host.settle_until([&] {
        return host.log_contains("No HTTP response logic found.\n") && host.log_contains("No HTTP failure logic found.\n");
    }, 6000)) << host.log();
}

TEST_F(webcall_handler, an_item_deactivated_mid_request_only_logs_the_cancellation) {
    trevo::node element = schedule(webcall_element("held", get(server.url("/hold"))));
    EXPECT_TRUE(host.run_until_idle());
    ASSERT_TRUE(host.settle_until([&] { return server.entered("GET /hold"); }, 6000));
    host.with_document([&](trevo::node) { host.engine().deactivate(element); });
    EXPECT_TRUE(host.log_contains("The http request has been cancelled. Reason: ")) << host.log();
    // Let the server answer now: nothing more happens.
    schedule(webcall_element("release", get(server.url("/release"))));
    ASSERT_TRUE(outcome_of("release"));
    host.settle_until_quiet([&] { return host.log().size(); });
    EXPECT_FALSE(host.exists("/results/held"));
    EXPECT_FALSE(host.log_contains("The http request failed")) << host.log();
    EXPECT_EQ(host.log_count("The http request has been cancelled."), 1u) << host.log();
}

TEST_F(webcall_handler, two_hundred_requests_in_one_pass_get_one_outcome_each) {
    int const count = 200;
    for (int n = 0; n < count; ++n) {
        std::string const key = "many" + std::to_string(n);
        std::string const element =
            "<webcall>" + get(server.url("/status/200?n=" + std::to_string(n))) + "<on_response><set><path>/results/" +
            key + "/outcome</path><value><var>status</var></value></set><log>outcome " + std::to_string(n) +
            " <var>status</var></log></on_response>"
            "<on_failure><set><path>/results/" + key + "/outcome</path><value>failure</value></set></on_failure>"
            "</webcall>";
        trevo::node node = host.insert("/show", element);
        host.with_document([&](trevo::node) { item(host.engine(), node, host.at(host.now() + 1)).schedule(); });
    }
    EXPECT_TRUE(host.run_until_idle());
    auto all_done = [&] {
        return host.with_document([&](trevo::node root) {
            auto results = trevo::treeutil::get_entry(root, "/results");
            int done = 0;
            for (auto c = results->first_child(); c; c = c->next_sibling()) ++done;
            return done == count;
        });
    };
    ASSERT_TRUE(host.settle_until(all_done, 24000)) << host.log();
    host.settle_until_quiet([&] { return host.log().size(); });
    for (int n = 0; n < count; ++n) {
        EXPECT_EQ(result("many" + std::to_string(n), "outcome"), "200") << n;
        EXPECT_EQ(host.log_count("outcome " + std::to_string(n) + " 200\n"), 1u) << n;
    }
    EXPECT_EQ(server.entered_lines().size(), std::size_t(count));
    EXPECT_FALSE(host.log_contains("The http request failed")) << host.log();
}

// A peer whose kernel completes the connection and takes the request, and
// that never answers: it listens and never accepts.
class silent_server {
public:
    silent_server() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), size) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            throw std::runtime_error("silent server");
        port_ = ntohs(a.sin_port);
    }
    ~silent_server() { ::close(fd_); }
    std::string url(std::string const& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    int fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port_ = 0;
};

struct webcall_time_out : webcall_handler {
    silent_server silent;
    void SetUp() override {
        host.args() = host.args().http_client_timeout(kerrow::time::from_seconds(1));
        webcall_handler::SetUp();
    }
};

TEST_F(webcall_time_out, a_server_that_never_answers_fails_the_request_at_the_engines_time_out) {
    schedule(webcall_element("silent", get(silent.url("/never"))));
    ASSERT_TRUE(outcome_of("silent")) << host.log();
    EXPECT_EQ(result("silent", "outcome"), "failure");
    std::string const reason = result("silent", "reason");
    EXPECT_EQ(reason, "Timeout was reached");
    EXPECT_EQ(host.log_count("The http request failed. Reason: " + reason + "\n"), 1u) << host.log();
}

} // namespace
} // namespace tollary::schedule::testing
