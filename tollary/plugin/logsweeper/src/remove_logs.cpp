#include "remove_logs.hpp"

#include <charconv>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "kerrow/os/fileutil.hpp"
#include "kerrow/time/time.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace {

namespace fs = std::filesystem;
using std::chrono::sys_days;
using std::chrono::year_month_day;

constexpr char quote = '"';

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The date of the three texts, when they are digits and name a valid date
// of the years 1400 to 9999.
std::optional<sys_days> calendar_date(std::string_view y, std::string_view m, std::string_view d) {
    if (!all_digits(y) || !all_digits(m) || !all_digits(d)) return std::nullopt;
    int year = 0;
    unsigned month = 0, day = 0;
    std::from_chars(y.data(), y.data() + y.size(), year);
    std::from_chars(m.data(), m.data() + m.size(), month);
    std::from_chars(d.data(), d.data() + d.size(), day);
    if (year < 1400 || year > 9999) return std::nullopt;
    year_month_day const date{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
    if (!date.ok()) return std::nullopt;
    return sys_days(date);
}

// The date an engine log's name carries: "qtol-", then YYYYMMDD, anything,
// ".log".
std::optional<sys_days> engine_log_date(std::string_view name) {
    constexpr std::string_view prefix = "qtol-", suffix = ".log";
    if (name.size() < 17 || !name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
    return calendar_date(name.substr(5, 4), name.substr(9, 2), name.substr(11, 2));
}

// The date of an as-run file: exactly base, "-YYYY-MM-DD".
std::optional<sys_days> as_run_date(std::string_view name, std::string_view base) {
    if (name.size() != base.size() + 11 || !name.starts_with(base)) return std::nullopt;
    std::string_view const rest = name.substr(base.size());
    if (rest[0] != '-' || rest[5] != '-' || rest[8] != '-') return std::nullopt;
    return calendar_date(rest.substr(1, 4), rest.substr(6, 2), rest.substr(9, 2));
}

} // namespace

// The sweeps asked for, one after the other, each a chain of pieces of its
// own; the end of one starts the next.
struct remove_logs::sweeps : std::enable_shared_from_this<sweeps> {
    using date_test = std::function<std::optional<sys_days>(std::string_view)>;

    struct sweep {
        fs::path directory;
        sys_days cut;
        date_test date_of;
        std::optional<fs::directory_iterator> listing;
        std::vector<fs::path> entries;
        std::size_t next = 0;
    };

    sweeps(boost::asio::io_context& l, kerrow::logger_ptr log) : loop(l), logger(std::move(log)) {}

    void add(fs::path directory, sys_days cut, date_test date_of) {
        waiting.push_back(sweep{std::move(directory), cut, std::move(date_of), std::nullopt, {}, 0});
        if (!under_way) start_next();
    }

    // `this` lives while a piece runs: its owner is held then. The end may
    // come after it went (the chain dropped): it looks.
    void start_next() {
        if (waiting.empty()) return;
        under_way = true;
        kerrow::steps_in_pieces(
            loop,
            {.what = "a sweep of old log files",
             .sizes = &sweep_pieces,
             .owner = kerrow::owned_by(weak_from_this()),
             .logger = logger},
            [this](std::size_t count) { return step(waiting.front(), count); },
            [this, alive = weak_from_this()](std::exception_ptr) {
                if (alive.expired()) return;
                // Done, or failed in a piece (logged by the runner): the
                // next sweep goes on.
                under_way = false;
                waiting.pop_front();
                start_next();
            });
    }

    // Up to `count` entries of the sweep listed or looked at; true when it
    // is over.
    bool step(sweep& s, std::size_t count) {
        std::error_code ec;
        if (s.next == 0 && !s.listing) s.listing.emplace(s.directory, ec);
        if (ec) return failed(ec);
        fs::directory_iterator const end;
        std::size_t n = 0;
        for (fs::directory_iterator& it = *s.listing; it != end; it.increment(ec)) {
            if (ec) return failed(ec);
            if (n++ == count) return false;
            s.entries.push_back(it->path());
        }
        if (ec) return failed(ec);
        for (; s.next < s.entries.size(); ++s.next) {
            if (n++ == count) return false;
            fs::path const& entry = s.entries[s.next];
            std::string const name = entry.filename().string();
            std::optional<sys_days> const date = s.date_of(name);
            if (!date || *date >= s.cut) continue;
            log(85, "Deleting old log-file: " + name + "\n");
            if (!fs::remove(entry, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
            if (ec) return failed(ec, entry);
        }
        return true;
    }

    bool failed(std::error_code const& ec, fs::path const& entry = {}) const {
        std::string reason = ec.message();
        if (!entry.empty()) reason = entry.string() + ": " + reason;
        log(20, "unable to remove old logfiles, " + reason + "\n");
        return true;
    }

    void log(int level, std::string const& text) const {
        if (logger && logger->should_log(level)) logger->write(level, text);
    }

    boost::asio::io_context& loop;
    kerrow::logger_ptr logger;
    std::deque<sweep> waiting; // the first is under way, when one is
    bool under_way = false;
};

remove_logs::remove_logs(schedule::sequencer const& engine, trevo::node const& settings)
    : engine_(engine), sweeps_(std::make_shared<sweeps>(engine.asio(), engine.get_logger(settings))),
      logger_(sweeps_->logger) {}

void remove_logs::pre(schedule::item i) { i.move_to_post_queue(); }

void remove_logs::post(schedule::item i) {
    trevo::node const element = i.element();
    int const days = days_to_keep(element);
    std::string const type = trevo::treeutil::acquire_child_element_text(element, "type", "qor_log");
    std::tm const local = kerrow::localtime(i.when().system());
    int const year = local.tm_year + 1900;
    if (year < 1400 || year > 9999)
        throw std::runtime_error("logsweeper: the item's date " + std::to_string(year) + " is out of range");
    sys_days const today =
        sys_days(year_month_day{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                                std::chrono::day(static_cast<unsigned>(local.tm_mday))});
    sys_days const cut = today - std::chrono::days(days);

    if (type == "qor_log") {
        sweeps_->add(engine_.get_writable_data_directory(), cut, engine_log_date);
    } else if (type == "as_run_log") {
        sweep_as_run(element, cut);
    } else {
        log(30, std::string("Unknow type. The type can be either ") + quote + "qor_log" + quote + " or " + quote +
                    "as_run_log" + quote + "\n");
    }
}

void remove_logs::log(int level, std::string const& text) const {
    if (logger_ && logger_->should_log(level)) logger_->write(level, text);
}

int remove_logs::days_to_keep(trevo::node const& element) const {
    int n = 7;
    trevo::node const child = trevo::treeutil::find_child_element(element, "older_than");
    std::string const text = child ? trevo::treeutil::simple_flatten(child) : std::string();
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    std::int64_t value = 0;
    bool valid = all_digits(digits) && digits.size() <= 10;
    if (valid) {
        std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (negative) value = -value;
        valid = value >= INT32_MIN && value <= INT32_MAX;
    }
    if (valid) {
        n = static_cast<int>(value);
    } else {
        log(30, "Invalid syntax for time spec, defaulting to 7 days.\n");
    }
    if (n <= 0) {
        log(30, "Will not remove yesterday's log files\n");
        n = 1;
    }
    return n;
}

void remove_logs::sweep_as_run(trevo::node const& element, sys_days cut) const {
    trevo::node const config = trevo::treeutil::get_entry(element->get_document().as_node(), "/config/as_run_log_file");
    if (!config || config->get_attribute("daily_log_file") != "yes") return;
    fs::path file = trevo::treeutil::simple_flatten(config);
    if (file.empty()) return;
    if (!file.has_root_directory())
        file = kerrow::fileutil::get_application_data_folder("Morvane", "Tollary", false) / file;
    std::string const base = file.filename().string();
    if (base.empty()) return;
    sweeps_->add(file.parent_path(), cut, [base](std::string_view name) { return as_run_date(name, base); });
}

} // namespace tollary::plugin
