#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tollary::crashtrail::detail::crashtrail_server {

// A request/reply protocol: one request text in, one reply text out; both
// travel ended by terminator().
class crashtrail_protocol {
public:
    virtual ~crashtrail_protocol();
    virtual std::string handle_request(std::string const& request) = 0;
    virtual std::string const& terminator() const = 0;
};

// A bad request; the text is the "message" of the error reply.
class json_protocol_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class json_format_error : public json_protocol_error {
public:
    json_format_error() : json_protocol_error("json format error") {}
};

class bad_thread_id : public json_protocol_error {
public:
    bad_thread_id() : json_protocol_error("bad thread id") {}
};

// The stack could not be listed; the text says why.
class trace_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Lists the stack of a thread of the target process; throws trace_error.
using trace_provider = std::function<std::string(std::uint32_t thread_id)>;

// {"thread_id":"812"} in, a pretty-printed JSON object with "status" and
// "crashtrail" or "message" out; never throws for a bad request or a
// failed listing.
class json_protocol : public crashtrail_protocol {
public:
    explicit json_protocol(trace_provider provider);
    std::string handle_request(std::string const& request) override;
    std::string const& terminator() const override;

private:
    trace_provider provider_;
};

// A thread id as requests carry it: decimal digits, optionally after one
// '+', no other character, at most 4294967295.
std::optional<std::uint32_t> parse_thread_id(std::string_view text);

} // namespace tollary::crashtrail::detail::crashtrail_server
