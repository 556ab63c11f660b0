// The MVCP command vocabulary of the client and the judgement of replies.

#include <charconv>

#include "mvcp/command_line.hpp"
#include "mvcp/mvcp_connection.hpp"

namespace tollary::plugin::mvcp {

namespace {
constexpr char const* serialized_task_name = "Serialized MVCP callback.";

// Every word, the command itself included, goes through add_argument. Methods that leave words out
// or take a variable number of them use the builder directly instead.
std::string line_of(std::initializer_list<std::string> words) {
    command_line_builder b;
    for (auto const& w : words) b.add_argument(w);
    return b.str();
}

// The first three characters as a decimal integer (an optional sign and
// digits only); nothing when they are not one, or when the line is shorter.
std::optional<int> reply_code(std::string const& status_line) {
    // Without this check a two-character line such as "20" would parse cleanly as the code 20.
    if (status_line.size() < 3) return std::nullopt;
    std::string const piece = status_line.substr(0, 3);
    char const* first = piece.data();
    char const* last = first + piece.size();
    // std::from_chars takes a minus sign but no plus, so a leading plus is stepped over by hand:
    // "+20" gives 20.
    if (first != last && *first == '+') ++first;
    int code = 0;
    auto const [end, ec] = std::from_chars(first, last, code);
    // from_chars stops at the first character it can't use and still reports success, so the end
    // position must be compared too: "20x" parses as 20 but ends before the x and is refused.
    if (first == last || ec != std::errc() || end != last) return std::nullopt;
    return code;
}
} // namespace

// Turns a callback into one that only posts a task, so that the requester's code runs from the
// serializer and not inside the connection's reading of the reply. The wrapper captures the
// serializer and the callback but not this, so it holds no reference back to the connection.
reply_function mvcp_connection::serialized(reply_function f) const {
    return [serializer = serializer_, f = std::move(f)](std::string const& status, std::vector<std::string> lines) {
        // A request may be made with an empty callback: the command is still queued and its reply
        // is dropped here.
        if (!serializer || !f) return;
        // The status is copied because the reference may no longer be valid when the task runs,
        // while the lines are already owned and can be moved. The task is mutable for that move
        // and for clearing f, which frees whatever the callback captured as soon as it has run,
        // even if the task object lives on.
        serializer->add_task([f, status, lines = std::move(lines)]() mutable {
            f(status, std::move(lines));
            f = nullptr;
        },
                             serialized_task_name);
    };
}

// The same for line requests, with one task for each line. The callback is copied into each task
// and not moved, since the wrapper is called again for the next line of the same reply.
line_function mvcp_connection::serialized(line_function f) const {
    return [serializer = serializer_, f = std::move(f)](std::string const& line) {
        if (!serializer || !f) return;
        serializer->add_task([f, line]() mutable {
            f(line);
            f = nullptr;
        },
                             serialized_task_name);
    };
}

void mvcp_connection::log_request(std::string const& text) const {
    if (logger_ && logger_->should_log(95)) logger_->stream(95) << text << "\n";
}

void mvcp_connection::log_unit_request(std::string const& word, std::string const& unit) const {
    if (logger_ && logger_->should_log(95))
        logger_->stream(95) << "Requesting " << word << " on unit '" << unit << "'.\n";
}

// The request methods share this shape: log, build the line, queue it with a wrapped callback.
// They return before the reply is known and don't judge it; a caller passes the status and lines
// it receives to check_reply.
void mvcp_connection::request_pls(reply_function on_reply) {
    log_request("Requesting PLS");
    queue_request("PLS", serialized(std::move(on_reply)));
}

void mvcp_connection::request_cls(reply_function on_reply) {
    log_request("Requesting CLS");
    queue_request("CLS", serialized(std::move(on_reply)));
}

// Queued as a line request, so on_line is called for the status line, for each line after it and
// for the end mark, instead of once with a collected reply.
void mvcp_connection::request_mon(line_function on_line) {
    log_request("Requesting MON");
    queue_line_request("MON", serialized(std::move(on_line)));
}

void mvcp_connection::request_uls(reply_function on_reply) {
    log_request("Requesting ULS");
    queue_request("ULS", serialized(std::move(on_reply)));
}

// All four values are handed to the builder even when empty, unlike the optional words of
// request_load.
void mvcp_connection::request_uadd(reply_function on_reply, std::string const& a, std::string const& b,
                                   std::string const& c, std::string const& d) {
    log_request("Requesting UADD");
    queue_request(line_of({"UADD", a, b, c, d}), serialized(std::move(on_reply)));
}

void mvcp_connection::request_ucls(reply_function on_reply, std::string const& unit) {
    log_unit_request("UCLS", unit);
    queue_request(line_of({"UCLS", unit}), serialized(std::move(on_reply)));
}

void mvcp_connection::request_stop(reply_function on_reply, std::string const& unit) {
    log_unit_request("STOP", unit);
    queue_request(line_of({"STOP", unit}), serialized(std::move(on_reply)));
}

void mvcp_connection::request_unld(reply_function on_reply, std::string const& unit) {
    log_unit_request("UNLD", unit);
    queue_request(line_of({"UNLD", unit}), serialized(std::move(on_reply)));
}

// The words are positional. Unit U0 and clip "clip" alone give "LOAD U0 clip"; a third word "A"
// with create gives "LOAD U0 clip A CRTE"; create without a third word gives "LOAD U0 clip BOTH
// CRTE".
void mvcp_connection::request_load(reply_function on_reply, std::string const& unit, std::string const& clip,
                                   std::string const& third, bool create) {
    if (logger_ && logger_->should_log(95))
        logger_->stream(95) << "Requesting LOAD on unit '" << unit << "'. Clip '" << clip << "'.\n";
    command_line_builder b;
    b.add_word("LOAD").add_argument(unit).add_argument(clip);
    if (!third.empty()) {
        b.add_argument(third);
        if (create) b.add_word("CRTE");
    } else if (create) {
        // BOTH fills the third word's place, so CRTE stays the word after it in either case.
        b.add_word("BOTH").add_word("CRTE");
    }
    queue_request(b.str(), serialized(std::move(on_reply)));
}

// Keys and values are sent in the order of the vector, with duplicates kept. An empty vector gives
// a line that ends with the group.
void mvcp_connection::request_set(reply_function on_reply, std::string const& unit, std::string const& group,
                                  std::vector<std::pair<std::string, std::string>> const& pairs) {
    log_unit_request("SET", unit);
    command_line_builder b;
    b.add_word("SET").add_argument(unit).add_argument(group);
    for (auto const& [key, value] : pairs) b.add_argument(key).add_argument(value);
    queue_request(b.str(), serialized(std::move(on_reply)));
}

// Empty values are left out of the line, so with all four empty it is just "/SEQA CUE U0" for the
// unit U0.
void mvcp_connection::request_cue(reply_function on_reply, std::string const& unit, std::string const& a,
                                  std::string const& b, std::string const& c, std::string const& d) {
    log_unit_request("CUE", unit);
    command_line_builder line;
    line.add_word("/SEQA").add_word("CUE").add_argument(unit);
    if (!a.empty()) line.add_argument(a);
    if (!b.empty()) {
        // The second value is known by its position, so "*" holds the place of a missing first
        // one: an empty a with b "20" gives "/SEQA CUE U0 * 20". Without it, 20 would be read as
        // a.
        if (a.empty()) line.add_word("*");
        line.add_argument(b);
    }
    if (!c.empty()) line.add_argument(c);
    if (!d.empty()) line.add_argument(d);
    queue_request(line.str(), serialized(std::move(on_reply)));
}

void mvcp_connection::request_cuer(reply_function on_reply, std::string const& unit, std::string const& a,
                                   std::string const& b) {
    log_unit_request("CUER", unit);
    command_line_builder line;
    line.add_word("/SEQA").add_word("CUER").add_argument(unit);
    if (!a.empty()) line.add_argument(a);
    if (!b.empty()) {
        // The same place holder as in request_cue, needed only when b is given without a.
        if (a.empty()) line.add_word("*");
        line.add_argument(b);
    }
    queue_request(line.str(), serialized(std::move(on_reply)));
}

void mvcp_connection::request_rec(reply_function on_reply, std::string const& unit) {
    log_unit_request("REC", unit);
    queue_request(line_of({"/SEQA", "REC", unit}), serialized(std::move(on_reply)));
}

void mvcp_connection::request_play(reply_function on_reply, std::string const& unit) {
    log_unit_request("PLAY", unit);
    queue_request(line_of({"/SEQA", "PLAY", unit}), serialized(std::move(on_reply)));
}

void mvcp_connection::request_paus(reply_function on_reply, std::string const& unit) {
    log_unit_request("PAUS", unit);
    queue_request(line_of({"PAUS", unit}), serialized(std::move(on_reply)));
}

// An empty speed is left out, which gives the bare form "SHTL U0".
void mvcp_connection::request_shtl(reply_function on_reply, std::string const& unit, std::string const& speed) {
    log_unit_request("SHTL", unit);
    command_line_builder b;
    b.add_word("SHTL").add_argument(unit);
    if (!speed.empty()) b.add_argument(speed);
    queue_request(b.str(), serialized(std::move(on_reply)));
}

void mvcp_connection::request_step(reply_function on_reply, std::string const& unit, std::string const& frames) {
    log_unit_request("STEP", unit);
    queue_request(line_of({"STEP", unit, frames}), serialized(std::move(on_reply)));
}

// Unit and position are joined as they stand, as in "GOTO U0 100", so neither may contain a blank:
// it would split the value into two words.
void mvcp_connection::request_goto(reply_function on_reply, std::string const& unit, std::string const& position) {
    log_unit_request("GOTO", unit);
    // GOTO alone goes out unquoted.
    queue_request("GOTO " + unit + " " + position, serialized(std::move(on_reply)));
}

void mvcp_connection::request_uerr(reply_function on_reply, std::string const& unit) {
    log_unit_request("UERR", unit);
    queue_request(line_of({"UERR", unit}), serialized(std::move(on_reply)));
}

// Returns true for the code 100 and for 200 to 299. Any other reply puts the whole text into the
// connection's status and returns false, so callers needn't report the error there themselves.
bool mvcp_connection::check_reply(std::string const& status_line, std::vector<std::string> const& lines) {
    auto const code = reply_code(status_line);
    if (!code && logger_ && logger_->should_log(20))
        logger_->stream(20) << "Illegal reply received, could not extract 3 digit code from head: " << status_line
                            << "\n";
    // An unreadable code becomes 0, which lies outside the accepted range, so such a line is
    // logged as illegal and then also takes the failure path below.
    int const c = code.value_or(0);
    if (c == 100 || (c >= 200 && c <= 299)) {
        if (logger_ && logger_->should_log(95)) logger_->stream(95) << "OK response: '" << status_line << "'.\n";
        return true;
    }
    // The data lines are joined to the status with commas to make one line of text: "404 Invalid"
    // with the lines "a" and "b" becomes "404 Invalid,a,b".
    std::string text = status_line;
    for (auto const& l : lines) text += "," + l;
    if (logger_ && logger_->should_log(20)) {
        // The code changes only the wording of the log here; the status and the result are the
        // same for both branches.
        if (c >= 500 && c <= 599)
            logger_->stream(20) << "Invalid response from MVCP server: '" << text << "'.\n";
        else
            logger_->stream(20) << "Unhandled response from MVCP server: '" << text << "'.\n";
    }
    // Set outside the logging condition, so the failure shows in the status even with no logger.
    set_status_error("MVCP Error: " + text);
    return false;
}

bool check_reply(mvcp_connection& connection, std::string const& status_line, std::vector<std::string> const& lines) {
    return connection.check_reply(status_line, lines);
}

} // namespace tollary::plugin::mvcp
