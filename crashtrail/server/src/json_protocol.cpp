/*
 * Answers one request text with one reply text. handle_request has read_thread_id parse the JSON
 * and check the id, passes the id to the provider and writes the outcome as JSON. Bad requests and
 * failed listings arrive as two exception families, and both become a reply with status "error";
 * an exception of another type goes through to the caller.
 */
#include "crashtrail/server/json_protocol.hpp"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sstream>

namespace tollary::crashtrail::detail::crashtrail_server {

namespace pt = boost::property_tree;

crashtrail_protocol::~crashtrail_protocol() = default;

std::optional<std::uint32_t> parse_thread_id(std::string_view text) {
    // A '-' is refused rather than wrapped: "-1" names no thread.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so value is at most 4294967295 before the next one and the
        // 64-bit product cannot overflow; "4294967296" is refused at its last digit.
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

json_protocol::json_protocol(trace_provider provider) : provider_(std::move(provider)) {}

std::string const& json_protocol::terminator() const {
    static std::string const text = "\r\n\r\n";
    return text;
}

namespace {

std::uint32_t read_thread_id(std::string const& request) {
    pt::ptree tree;
    try {
        std::istringstream in(request);
        pt::read_json(in, tree);
    } catch (pt::json_parser_error const&) {
        throw json_format_error();
    }
    std::string text;
    try {
        // The tree keeps JSON scalars as text, so 812 and "812" are both accepted.
        text = tree.get<std::string>("thread_id");
    } catch (pt::ptree_bad_path const&) {
        throw bad_thread_id();
    } catch (pt::ptree_error const& e) {
        throw json_protocol_error(e.what());
    }
    auto id = parse_thread_id(text);
    if (!id) throw bad_thread_id();
    return *id;
}

} // namespace

std::string json_protocol::handle_request(std::string const& request) {
    pt::ptree reply;
    try {
        std::uint32_t const thread_id = read_thread_id(request);
        std::string trace = provider_(thread_id);
        reply.put("status", "ok");
        reply.put("crashtrail", trace);
    } catch (json_protocol_error const& e) {
        reply.clear();
        reply.put("status", "error");
        reply.put("message", e.what());
    } catch (trace_error const& e) {
        reply.clear();
        reply.put("status", "error");
        reply.put("message", e.what());
    }
    std::ostringstream out;
    // The writer escapes line breaks inside strings, so a trace of many lines cannot contain the
    // terminator that ends the reply on the wire.
    pt::write_json(out, reply, true);
    return out.str();
}

} // namespace tollary::crashtrail::detail::crashtrail_server
