#include "stomp/frame_grammar.hpp"

#include <boost/fusion/include/std_pair.hpp>
#include <boost/phoenix/bind/bind_function.hpp>
#include <boost/phoenix/core.hpp>
#include <boost/phoenix/operator.hpp>
#include <boost/phoenix/stl/container.hpp>
#include <boost/spirit/include/qi.hpp>

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace tollary::plugin::stomp {

namespace qi = boost::spirit::qi;
namespace phx = boost::phoenix;

namespace {

// How far reading a frame got, or what its headers hold that ends it: the
// reason of a bad frame.
enum progress : int { at_command, at_headers, at_body, bad_escape, bad_length };

// Only the escapes STOMP defines: an undefined one (a backslash before
// anything else, or at the end) is a fatal error of the frame.
bool defined_escapes(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') continue;
        if (++i == text.size()) return false;
        switch (text[i]) {
        case 'n':
        case 'N':
        case 'r':
        case 'R':
        case 'c':
        case 'C':
        case '\\': break;
        default: return false;
        }
    }
    return true;
}

bool is_length(std::string_view text) {
    std::uint64_t n = 0;
    auto const [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return ec == std::errc() && end == text.data() + text.size();
}

// Hands the frame over unless its headers end it; then false (the frame
// fails, its headers kept for the answer) with why in `where`.
bool deliver(frame_callback const& callback, stomp_command command, header_list& headers, std::string& body,
             int& where) {
    // The connection handshake predates header escaping.
    bool const escaped =
        command != stomp_command::CONNECT && command != stomp_command::STOMP && command != stomp_command::CONNECTED;
    for (auto const& [name, value] : headers) {
        if (escaped && !(defined_escapes(name) && defined_escapes(value))) {
            where = bad_escape;
            return false;
        }
        if (name == "content-length" && !is_length(value)) {
            where = bad_length;
            return false;
        }
    }
    callback(stomp_frame(command, std::exchange(headers, {}), std::move(body)));
    return true;
}

std::string bad_frame_reason(int where, int budget_left, int budget) {
    switch (where) {
    case bad_escape: return "undefined escape in a header";
    case bad_length: return "content-length is not a number";
    default: break;
    }
    // An octet refused for want of budget leaves it below zero.
    if (budget_left < 0) return "frame over the budget of " + std::to_string(budget) + " octets";
    switch (where) {
    case at_command: return "unknown command";
    case at_headers: return "bad header line";
    default: return "no NUL where the body ends";
    }
}

// Line ends after a frame, such as heart-beats. Consumed one at a time with
// no copy of the iterator kept, so that the stream's buffered octets can be
// released while a client idles.
void skip_line_ends(frame_iterator& first, frame_iterator const& last) {
    while (first != last) {
        if (*first == '\n') {
            ++first;
            continue;
        }
        if (*first != '\r')
            return;
        frame_iterator ahead = first;
        ++ahead;
        if (ahead == last || *ahead != '\n')
            return;
        first = ++ahead;
    }
}

} // namespace

// Every octet counts: no skipper. The budget of a frame is handed down by
// reference and lowered by each octet of a header name, header value or body;
// an octet refused for want of it sets it to -1.
struct frame_grammar::rules {
    using it = frame_iterator;
    using header = std::pair<std::string, std::string>;

    qi::rule<it> nul, lf, cr, eol;
    qi::rule<it, char(int&)> octet;
    qi::rule<it, stomp_command(mode)> command;
    qi::rule<it, stomp_command()> client_command, server_command;
    qi::rule<it, void(bool&, std::uint64_t&)> content_length;
    qi::rule<it, std::string(int&)> header_name, header_value;
    qi::rule<it, header(bool&, std::uint64_t&, int&)> header_line;
    qi::rule<it, std::string(bool, std::uint64_t, int&)> body;
    // Each header line goes into the list given once its line end is read,
    // so that a frame that fails later leaves the whole lines before the
    // fault there. The budget and the progress are the caller's, for the
    // reason of a frame that fails.
    // locals: has_length, length, command, body, the header line read
    qi::rule<it, void(frame_callback const&, mode, header_list&, int&, int&),
             qi::locals<bool, std::uint64_t, stomp_command, std::string, header>>
        frame;
    int const budget;

    explicit rules(int frame_budget) : budget(frame_budget) {
        using qi::_1;
        using qi::_a;
        using qi::_b;
        using qi::_c;
        using qi::_d;
        using qi::_e;
        using qi::_pass;
        using qi::_r1;
        using qi::_r2;
        using qi::_r3;
        using qi::_r4;
        using qi::_r5;
        using qi::_val;
        using qi::attr;
        using qi::char_;
        using qi::eps;
        using qi::lit;
        using sc = stomp_command;

        nul = lit('\0');
        lf = lit('\n');
        cr = lit('\r');
        eol = -cr >> lf;

        octet = (eps(_r1 > 0) | (eps[_r1 = -1] >> eps(false))) >> char_[(_val = _1, _r1 -= 1)];

        // Tried in this order; the first text that matches is the command.
        client_command %= (lit("SEND") >> attr(sc::SEND)) | (lit("SUBSCRIBE") >> attr(sc::SUBSCRIBE)) |
                          (lit("UNSUBSCRIBE") >> attr(sc::UNSUBSCRIBE)) | (lit("BEGIN") >> attr(sc::BEGIN)) |
                          (lit("COMMIT") >> attr(sc::COMMIT)) | (lit("ABORT") >> attr(sc::ABORT)) |
                          (lit("ACK") >> attr(sc::ACK)) | (lit("NACK") >> attr(sc::NACK)) |
                          (lit("DISCONNECT") >> attr(sc::DISCONNECT)) | (lit("CONNECT") >> attr(sc::CONNECT)) |
                          (lit("STOMP") >> attr(sc::STOMP));
        server_command %= (lit("CONNECTED") >> attr(sc::CONNECTED)) | (lit("MESSAGE") >> attr(sc::MESSAGE)) |
                          (lit("RECEIPT") >> attr(sc::RECEIPT)) | (lit("ERROR") >> attr(sc::ERROR));
        command %= (eps(_r1 == mode::client) >> server_command) | (eps(_r1 == mode::server) >> client_command);

        // Notes the length, then fails on purpose so that the same line is
        // read again as an ordinary header.
        content_length = lit("content-length:") >> qi::uint_parser<std::uint64_t>()[(_r1 = true, _r2 = _1)] >>
                         eps(false);

        // The first colon ends the name. The value takes raw colons: STOMP
        // 1.0 peers send them, and CONNECT is never escaped.
        header_name = +(&~char_("\r\n:") >> octet(_r1));
        header_value = *(&~char_("\r\n") >> octet(_r1));
        header_line %= -content_length(_r1, _r2) >> header_name(_r3) >> ':' >> header_value(_r3);

        // With a length: at most that many octets of any value, as far as the
        // budget goes. Without: up to the first NUL. The NUL after it is the
        // frame's to check.
        body %= (eps(_r1) >> qi::repeat(phx::val(std::uint64_t(0)), _r2)[octet(_r3)]) | *(!nul >> octet(_r3));

        frame = eps[(_a = false, _b = 0, _r4 = budget, _r5 = int(at_command), phx::clear(_r3))] >>
                command(_r2)[_c = _1] >> eol >> eps[_r5 = int(at_headers)] >>
                *(header_line(_a, _b, _r4)[_e = _1] >> eol[phx::push_back(_r3, _e)]) >> eol >>
                eps[_r5 = int(at_body)] >> body(_a, _b, _r4)[_d = _1] >>
                nul[_pass = phx::bind(&deliver, _r1, _c, _r3, _d, _r5)];
    }
};

frame_grammar::frame_grammar(int budget) : rules_(std::make_unique<rules>(budget)) {}

frame_grammar::~frame_grammar() = default;

parse_result frame_grammar::parse(frame_iterator& first, frame_iterator const& last, frame_callback const& callback,
                                  mode m) const {
    parse_result result;
    header_list headers;
    int budget_left = 0;
    int where = at_command;
    while (first != last) {
        if (!qi::parse(
                first, last,
                rules_->frame(phx::cref(callback), m, phx::ref(headers), phx::ref(budget_left), phx::ref(where)))) {
            result.bad_frame = true;
            result.bad_frame_reason = bad_frame_reason(where, budget_left, rules_->budget);
            decode_headers(headers);
            result.bad_frame_headers = std::move(headers);
            break;
        }
        ++result.frames;
        skip_line_ends(first, last);
    }
    return result;
}

parse_result frame_grammar::parse(std::istream& in, frame_callback const& callback, mode m) const {
    auto first = boost::spirit::make_default_multi_pass(std::istreambuf_iterator<char>(in));
    auto const last = boost::spirit::make_default_multi_pass(std::istreambuf_iterator<char>());
    return parse(first, last, callback, m);
}

} // namespace tollary::plugin::stomp
