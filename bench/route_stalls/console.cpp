// The console group of route_stalls_bench: the operator console's lines,
// written to the scheduler's standard input, on an element of 100,000
// children.

#include "route_stalls.hpp"

#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace route_stalls {

namespace {

std::string console_body() {
    return "<a k=\"0\">text</a><cbox/>" + children("lsbig", 100000) + children("src100k", 100000);
}

std::string console_handlers() { return "<handler type=\"console\" name=\"console\"/>"; }

void console_line(servers const& s, std::string const& line) {
    if (!write_all(s.console, line + "\n")) throw std::runtime_error("the console took no line");
}

// The scheduler's output from `from` on, read as it grows: `wait_for`
// answers when a text has come.
class output_watch {
public:
    explicit output_watch(fs::path path) : path_(std::move(path)), from_(size()) {}
    void wait_for(std::string const& text, clock_type::duration limit = seconds(60)) {
        std::string seen;
        for (auto const until = clock_type::now() + limit;;) {
            std::ifstream in(path_, std::ios::binary);
            in.seekg(static_cast<std::streamoff>(from_));
            std::string block((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // A text cut by the last read is found with the bytes after it.
            std::size_t const keep = std::min(seen.size(), text.size());
            seen = seen.substr(seen.size() - keep) + block;
            from_ += block.size();
            if (seen.find(text) != std::string::npos) return;
            if (clock_type::now() > until) throw std::runtime_error("the console never printed " + text);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    std::size_t size() const {
        std::error_code ignored;
        auto const n = fs::file_size(path_, ignored);
        return ignored ? 0 : static_cast<std::size_t>(n);
    }
    fs::path path_;
    std::size_t from_;
};

std::vector<bench_case> console_cases() {
    std::vector<bench_case> cases;
    {
        // `ls -r` of the 100,000 children, then a line of the try's own:
        // answered when its output has come after the listing's.
        bench_case c = named("console_ls_r_100k", "console");
        c.run = [](servers const& s, int k) {
            std::string const mark = "/lsend" + std::to_string(k);
            output_watch output(s.output);
            timing t;
            t.from = clock_type::now();
            console_line(s, "ls -r /lsbig");
            console_line(s, "ls " + mark);
            output.wait_for("Node " + mark + " not found!");
            t.answered = t.settled = clock_type::now();
            return t;
        };
        cases.push_back(c);
    }
    {
        // `rm -r` of a copy of the 100,000 children (made first, unmeasured):
        // answered when `get` no longer finds it; the window runs on while
        // it is let go of.
        bench_case c = named("console_rm_r_100k", "console");
        c.run = [](servers const& s, int k) {
            std::string const path = "/cbox/r" + std::to_string(k);
            worker w(s.control);
            w.must("copy /src100k " + path + " last");
            let_settle(s);
            timing t;
            t.from = clock_type::now();
            console_line(s, "rm -r " + path);
            poll_until(
                w, "get " + path + " 0", [](std::vector<std::string> const& r) { return r.empty() || r[0] != "ok"; },
                "the console never removed " + path);
            t.answered = clock_type::now();
            hold_window(t, t.answered);
            return t;
        };
        cases.push_back(c);
    }
    return cases;
}

} // namespace

group console_group() {
    group g{"console", console_body, console_handlers, false, false, seconds(120), console_cases()};
    g.with_console = true;
    return g;
}

} // namespace route_stalls
