/*
 * Turns a handler entry of the document into two running HTTP servers. The constructor settles
 * port, base URI, timeout and inline limit, falling back to defaults with a log line, then walks
 * the lookup tree once to build the root lookup. Next it calls start_listeners, which reads those
 * members, so it runs last. Both servers share one settings object with that root lookup. The port
 * obtained is written back to the document as opened_port, and the destructor stops both servers
 * before it removes that element.
 */
#include "webhall.hpp"

#include "kerrow/http/lookup_tree_consumer.hpp"
#include "kerrow/os/fileutil.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/xml/tree_producer.hpp"
#include "trevo_http/trevohttp.hpp"
#include "webhall_core/router.hpp"

#include <charconv>

namespace tollary::plugin::webhall {

namespace {

constexpr std::uint16_t default_port = 8580;
constexpr std::uint32_t default_timeout = 30;

// The element's text when its first child is text; "" otherwise.
std::string first_text(trevo::node const& settings, std::string const& name) {
    trevo::node child = trevo::treeutil::find_child_element(settings, name);
    if (!child)
        return {};
    return trevo::treeutil::simple_flatten(child);
}

// Accepts a whole decimal integer: "80a", "" and values beyond long long are refused. The leading
// plus is removed because from_chars does not take one. After a refused "80a", out already holds
// 80, so the result has to be tested first.
bool parse_integer(std::string const& text, long long& out) {
    std::string_view s = text;
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    auto const [end, err] = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && err == std::errc() && end == s.data() + s.size();
}

} // namespace

webhall::webhall(schedule::sequencer const& engine, trevo::node const& settings)
    : actor_impl(settings), engine_(engine), logger_(engine.get_logger(settings)) {
    std::string const port_text = trevo::treeutil::acquire_child_element_text(settings, "port", "8580");
    long long port = 0;
    if (parse_integer(port_text, port)) {
        port_ = static_cast<std::uint16_t>(port & 0xffff);
    } else {
        logger_->log(30, "Defaulting to port " + std::to_string(default_port) +
                             " due to parse error: not a decimal integer: '" + port_text + "'\n");
        port_ = default_port;
    }

    // Reads port_ when called, so it may run only after the port is settled. With port 0 it yields
    // a URI ending in ":0", which start_listeners replaces.
    auto const default_base = [&] {
        return kerrow::net::URI("http://" + kerrow::hostname() + ":" + std::to_string(port_));
    };
    std::string const base_text = first_text(settings, "base_uri");
    if (base_text.empty()) {
        base_uri_ = default_base();
        // Tells start_listeners that this URI was derived from the port and may be rebuilt; a
        // configured one stays.
        default_base_uri_ = true;
    } else {
        kerrow::net::URI const parsed(base_text);
        if (parsed.get_scheme() == "http" && parsed.has_authority() && !parsed.get_authority().empty()) {
            base_uri_ = parsed;
        } else {
            base_uri_ = default_base();
            default_base_uri_ = true;
            logger_->log(30, "Invalid base-uri specified, defaulting to: " + base_uri_.string() + "\n");
        }
    }

    if (std::string const rewrite = first_text(settings, "unconditionally_rewrite_uri"); !rewrite.empty())
        rewrite_uri_ = kerrow::net::URI(rewrite);

    if (trevo::treeutil::find_child_element(settings, "socket_timeout_seconds")) {
        long long timeout = 0;
        std::string const text = first_text(settings, "socket_timeout_seconds");
        if (parse_integer(text, timeout) && timeout > 0 && timeout <= 0xffffffffLL) {
            socket_timeout_ = static_cast<std::uint32_t>(timeout);
        } else {
            logger_->log(30, "Using default timeout " + std::to_string(default_timeout) +
                                 " due to invalid value: negative timeout value\n");
        }
    }

    std::string const tree_ref =
        trevo::treeutil::acquire_child_element_text(settings, "lookup_tree_ref", "/config/webhall");
    lookup_tree_node_ = trevo::treeutil::acquire_entry(engine_.element(), tree_ref);

    preview_ = std::make_shared<preview_configuration_impl>(logger_, engine_);

    std::string const inline_text =
        trevo::treeutil::acquire_child_element_text(settings, "maximum_inline_content", "0");
    long long inline_content = 0;
    // The sign is tested before parsing, so even "-0" falls back.
    if (!inline_text.empty() && inline_text.front() != '-' && parse_integer(inline_text, inline_content)) {
        maximum_inline_content_ = inline_content;
    } else {
        warn("Found invalid maximum_inline_content handler setting (" + inline_text + "). Fallback to 0.");
    }

    {
        // Factory and consumer are needed during the walk alone; the root lookup outlives them.
        // The factory takes preview_ and the inline limit, so both are set by now.
        sequencer_lookup_factory factory(preview_, maximum_inline_content_,
                                         logger_->create_sublogger("lookup_factory"), engine_);
        kerrow::http::lookup_tree_consumer consumer(factory, logger_);
        trevo::tree_producer().traverse(&consumer, lookup_tree_node_);
        root_lookup_ = consumer.get_root_lookup();
    }

    product_tokens_ = {"Tollary/22764"};
    start_listeners();
}

void webhall::start_listeners() {
    std::string server_text;
    for (auto const& token : product_tokens_)
        server_text += token + " ";
    api::server_settings settings{root_lookup_, server_text, base_uri_, rewrite_uri_, socket_timeout_, logger_};
    namespace ip = boost::asio::ip;

    ipv4_ = api::make_beast_webhall(engine_.asio(), ip::tcp::endpoint(ip::address_v4::any(), port_), settings);
    boost::system::error_code ec;
    // A failed start is logged and does not throw, so the other family is still tried.
    ipv4_->start(ec);
    if (ec)
        logger_->log(20, "Cannot start http server over IPv4 on port " + std::to_string(port_) +
                             ". Please check that the port is not used by another process.\n");
    // Port 0: IPv6 takes the port IPv4 got, so both families meet one port.
    std::uint16_t v6_port = port_;
    // If IPv4 was given 49152 for port 0, IPv6 asks for 49152 too. When IPv4 failed, IPv6 asks for
    // port 0 itself.
    if (port_ == 0 && ipv4_->local_port() != 0)
        v6_port = ipv4_->local_port();
    ipv6_ = api::make_beast_webhall(engine_.asio(), ip::tcp::endpoint(ip::address_v6::any(), v6_port), settings);
    boost::system::error_code ec6;
    ipv6_->start(ec6);
    if (ec6)
        logger_->log(20, "Cannot start http server over IPv6 on port " + std::to_string(v6_port) +
                             ". Please check that the port is not used by another process.\n");

    // A local port of 0 counts as not listening; IPv4's port goes first.
    std::uint16_t const opened = ipv4_->local_port() ? ipv4_->local_port() : ipv6_->local_port();
    if (port_ == 0 && opened != 0 && default_base_uri_) {
        base_uri_ = kerrow::net::URI("http://" + kerrow::hostname() + ":" + std::to_string(opened));
        ipv4_->set_base_uri(base_uri_);
        ipv6_->set_base_uri(base_uri_);
    }
    if (opened != 0)
        trevo::treeutil::set_simple_text(trevo::treeutil::acquire_child_element(configuration(), "opened_port"),
                                         std::to_string(opened));
    // Runs after the base URI has its final port.
    trevohttp::initialize_trevohttp(engine_.element()->get_document(), lookup_tree_node_, base_uri_);
}

// Both servers stop before either is released, and opened_port goes so that the document no longer
// names a port.
webhall::~webhall() {
    if (ipv4_)
        ipv4_->stop();
    if (ipv6_)
        ipv6_->stop();
    ipv6_.reset();
    ipv4_.reset();
    if (trevo::node settings = configuration())
        if (trevo::node opened = trevo::treeutil::find_child_element(settings, "opened_port"))
            settings->remove_child(opened);
}

} // namespace tollary::plugin::webhall
