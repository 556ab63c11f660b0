/*
 * Reads the text lines an SRC-8 III box sends over a stream buffer and reports the input lines
 * that changed between two statuses. Data runs one way: bytes become a line, the line is trimmed
 * to its status text, the status becomes numbers, and two statuses are compared. read_loop drives
 * this and keeps the last accepted status text in previous_, which every comparison starts from.
 * Unusable text is thrown as bad_data, which costs the loop that one line and not the whole
 * connection.
 */
#include "gpi/src_8_III.hpp"

#include <charconv>
#include <cctype>

#include "gpi/bad_data.hpp"
#include "gpi/escaped_text.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace tu = trevo::treeutil;

namespace {

void log_to(kerrow::logger_base* logger, int level, std::string const& text) {
    if (logger && logger->should_log(level)) logger->write(level, text);
}

bool is_eof(std::streambuf::int_type c) {
    return std::streambuf::traits_type::eq_int_type(c, std::streambuf::traits_type::eof());
}

// Where "S<digit>P," first starts, or npos.
std::size_t status_start(std::string const& line) {
    // The bound keeps line[i + 3] in range and makes lines shorter than four bytes fail at once.
    // "xxS0P,1" gives 2.
    for (std::size_t i = 0; i + 4 <= line.size(); ++i)
        if (line[i] == 'S' && std::isdigit(static_cast<unsigned char>(line[i + 1])) && line[i + 2] == 'P' &&
            line[i + 3] == ',')
            return i;
    return std::string::npos;
}

// Parses, or answers nothing.
bool parses(std::string const& status, std::vector<int>& values) {
    // Lets read_loop ask whether a text parses without leaving its own try block. On failure
    // values keeps what it held before.
    try {
        values = parse_src_8_III_status(status);
        return true;
    } catch (bad_data const&) {
        return false;
    }
}

} // namespace

std::string read_src_8_III_line(std::streambuf& port, std::atomic<bool> const& stop, kerrow::logger_base* logger) {
    std::string line;
    // sgetc may block, so the stop flag is looked at after it: a stop set during the wait ends the
    // line before another byte is taken. End of input and a stop both return what was gathered so
    // far.
    while (!is_eof(port.sgetc()) && !stop.load()) {
        char const c = static_cast<char>(port.sbumpc());
        if (c == '\r') continue;
        if (c == '\n') break;
        line += c;
        // Checked after the append, so a line of exactly the limit is refused even if its LF comes
        // next. The unread rest stays in the stream and is read as a line of its own.
        if (line.size() >= src_8_III_max_line) {
            log_to(logger, 60, "Read serial input (SRC-8 III): " + escaped_text(line) + "\n");
            throw bad_data("Line too long, cut at " + std::to_string(src_8_III_max_line) + " bytes: " +
                           escaped_text(line.substr(0, 64)) + "...");
        }
    }
    log_to(logger, 60, "Read serial input (SRC-8 III): " + escaped_text(line) + "\n");
    return line;
}

std::string read_src_8_III_status(std::streambuf& port, std::atomic<bool> const& stop, kerrow::logger_base* logger) {
    std::string line = read_src_8_III_line(port, stop, logger);
    // Banner lines in a row are all skipped.
    while (!stop.load() && line.compare(0, 9, "SRC-8 VER") == 0) line = read_src_8_III_line(port, stop, logger);
    // A read the stop ended is no input from the box: the stopping caller drops it.
    if (stop.load()) return line;
    // Junk before the status is tolerated, for example a line whose first bytes were garbled; only
    // a line without any status start is refused.
    std::size_t const start = status_start(line);
    if (start == std::string::npos) throw bad_data("Invalid data received: " + escaped_text(line));
    if (start > 0) log_to(logger, 30, "Skipped leading junk: " + escaped_text(line.substr(0, start)) + "\n");
    return line.substr(start);
}

// Element 0 of the result is the digit after the first character; the input values follow from
// element 1. The first field after the head is skipped, so "S1P,0,1,,0,2" gives 1, 1, 0, 2.
std::vector<int> parse_src_8_III_status(std::string const& status) {
    char const* const bad = "Bad data in src_8_III::parse_input_status.";
    if (status.size() < 2 || !std::isdigit(static_cast<unsigned char>(status[1]))) throw bad_data(bad);
    std::vector<int> values{status[1] - '0'};
    // Counts non-empty pieces only, so doubled commas do not shift the values.
    std::size_t piece = 0;
    std::size_t pos = 0;
    while (pos <= status.size()) {
        // Without a further comma the piece ends at the end of the text; pos then becomes size + 1
        // and the loop ends.
        std::size_t const comma = std::min(status.find(',', pos), status.size());
        if (comma > pos) {
            if (piece >= 2) {
                int value = 0;
                char const* const first = status.data() + pos;
                char const* const last = status.data() + comma;
                auto const [end, error] = std::from_chars(first, last, value);
                // The whole piece must be a number that fits an int: "1x" stops early and "+1" is
                // not accepted by from_chars.
                if (error != std::errc() || end != last) throw bad_data(bad);
                values.push_back(value);
            }
            ++piece;
        }
        pos = comma + 1;
    }
    return values;
}

std::vector<std::pair<int, int>> src_8_III_changes(std::string const& previous, std::string const& current,
                                                   kerrow::logger_base* logger) {
    std::vector<int> const a = parse_src_8_III_status(previous);
    std::vector<int> const b = parse_src_8_III_status(current);
    std::vector<std::pair<int, int>> changes;
    // Nine is the head digit plus eight input lines. Statuses of different length are not compared
    // at all, since their positions may not correspond.
    if (a.size() != b.size() || a.size() < 9) {
        log_to(logger, 30,
               "Cannot compute line changes, input is invalid.\na: " + escaped_text(previous) + "\nb: " +
                   escaped_text(current) + "\n");
        return changes;
    }
    for (int i = 0; i < 8; ++i) {
        int const was = a[static_cast<std::size_t>(i) + 1];
        int const now = b[static_cast<std::size_t>(i) + 1];
        // A value other than 0 or 1 reports nothing, but it still counts as the old value next
        // time: 1, 2, 1 reports nothing for the first step and a high for the second.
        if (was == now) continue;
        if (now == 1) changes.emplace_back(i, 1);
        if (now == 0) changes.emplace_back(i, 0);
    }
    return changes;
}

src_8_III::src_8_III(schedule::actor_impl& actor, schedule::sequencer const& engine, trevo::node const& node)
    : gpi_serial_driver(actor, engine, node) {
    std::string const description = "gpi handler running in SRC-8 III mode";
    entry()->set_attribute("description", description);
    log(80, description + "\n");
    trevo::document_lock lock(entry()->get_document());
    // Only entries that exist are set; a missing one is skipped.
    for (char const* name : {"in_lines", "out_lines"})
        if (trevo::node n = tu::get_entry(entry(), name)) tu::set_simple_text(n, "8");
}

void src_8_III::set_relay(int, bool) { log(20, "set_relay not implemented.\n"); }

void src_8_III::set_initial_status(std::vector<int> const& values) {
    trevo::document_lock lock(entry()->get_document());
    // Asked once the lock is held, so a stop that came while this thread waited for the lock is
    // noticed before the tree is touched.
    if (stopping()) return;
    serve_event("the SRC-8 III initial status", [&] {
        // A status shorter than nine values sets the lines it has.
        for (std::size_t i = 1; i < values.size() && i <= 8; ++i)
            set_input_status(static_cast<int>(i) - 1 + offset(), values[i] == 1);
    });
}

void src_8_III::read_loop() {
    static char const request[] = "*0SPA\r";
    auto& port = *this->port();
    kerrow::logger_base* const logger = this->logger().get();
    try {
        // Six bytes are the request with its CR but without the terminating null.
        port.sputn(request, 6);
        // Stored before it is parsed. If parsing throws, previous_ holds an unreadable text, and
        // the loop below then takes the first good status as the starting point.
        previous_ = read_src_8_III_status(port, stop_flag(), logger);
        if (!stopping()) set_initial_status(parse_src_8_III_status(previous_));
    } catch (bad_data const& e) {
        log(30, std::string("Got bad data during read of initial status, \n") +
                    "will not be able to initialize gpi state.\n" + e.what() + "\n");
    }
    while (!stopping()) {
        try {
            std::string status = read_src_8_III_status(port, stop_flag(), logger);
            if (stopping()) return;
            std::vector<int> values;
            if (!parses(previous_, values) && parses(status, values)) {
                // The first good status after an unreadable one starts
                // the comparisons, as the initial status would have.
                set_initial_status(values);
                previous_ = std::move(status);
            } else {
                // The changes are computed in full before the first report, so a bad status throws
                // without reporting a part of them. previous_ then keeps the last good text, and
                // the next good status is compared with that, so a lasting change is still found.
                for (auto const& [line, level] : src_8_III_changes(previous_, status, logger))
                    report_input_change(line, level);
                previous_ = std::move(status);
            }
            // This peek waits for the next byte, so the status just read has to be handled before
            // it.
            if (is_eof(port.sgetc())) return;
        } catch (bad_data const& e) {
            log(30, std::string("Got bad data during serial read of current event, \n") +
                        "will not invoke line triggers.\n" + e.what() + "\n");
            // At end of input every later read is empty too.
            if (!stopping() && is_eof(port.sgetc())) return;
        }
    }
}

} // namespace tollary::plugin
