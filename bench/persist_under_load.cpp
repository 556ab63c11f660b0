// Batched document writes of the engine's persister on its own thread (in
// its background mode) while the tree keeps changing, first on the machine
// as it is, then with twice as many busy processes as there are cores.
// A feeder changes one entry and asks for a batched write every 100 ms,
// as path watchers do; every write is the real one (persist_ostream with
// the validator, fsync and renames). Prints the median and longest write
// time and the median and longest gap between the starts of two batched
// writes, for both phases, then
//   ratio: persist_write_loaded_over_idle   (median loaded / median idle)
//   ratio: persist_gap_idle_s, persist_gap_loaded_s   (longest gaps)
//
//   persist_under_load_bench [--nodes 100000] [--writes 5] [--phase-seconds 60] [--load-factor 2]
//
// A phase ends after --writes writes or --phase-seconds, whichever comes
// first; the busy processes end with the phase (and on their own after
// the phase's time plus ten seconds, should this program die).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kerrow/async/thread_loop.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/background_persister.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/xml/persist.hpp"
#include "trevo/xml/persist_ostream.hpp"

namespace {

using namespace tollary;
using steady = std::chrono::steady_clock;

struct options {
    int nodes = 100000;
    int writes = 5;
    double phase_seconds = 60;
    int load_factor = 2;
};

// About `nodes` nodes: sections of 100 entries, each an element with a text.
trevo::node build(trevo::document const& doc, int nodes, std::vector<trevo::node>& leaves) {
    trevo::node root = doc->create_element("catalogue");
    int made = 1;
    for (int i = 0; made < nodes; ++i) {
        trevo::node s = doc->create_element("section");
        s->set_attribute("name", "s" + std::to_string(i));
        ++made;
        for (int j = 0; j < 100 && made < nodes; ++j, made += 2) {
            trevo::node e = doc->create_element("entry");
            e->set_attribute("name", "e" + std::to_string(j));
            e->insert_before(doc->create_text_node("value & text " + std::to_string(j)), trevo::node::null);
            s->insert_before(e, trevo::node::null);
            leaves.push_back(e);
        }
        root->insert_before(s, trevo::node::null);
    }
    doc->insert_before(root, trevo::node::null);
    return root;
}

struct write_record {
    steady::time_point start;
    double seconds;
};

struct phase_result {
    std::vector<write_record> writes;
    std::vector<double> write_times() const {
        std::vector<double> t;
        for (auto const& w : writes) t.push_back(w.seconds);
        std::sort(t.begin(), t.end());
        return t;
    }
    double median_write() const {
        auto const t = write_times();
        return t.empty() ? 0 : t[t.size() / 2];
    }
    double longest_write() const {
        auto const t = write_times();
        return t.empty() ? 0 : t.back();
    }
    std::vector<double> gaps() const {
        std::vector<double> g;
        for (std::size_t i = 1; i < writes.size(); ++i)
            g.push_back(std::chrono::duration<double>(writes[i].start - writes[i - 1].start).count());
        std::sort(g.begin(), g.end());
        return g;
    }
};

class bench {
public:
    bench(options o, std::string file) : options_(o), file_(std::move(file)) {
        trevo::document_lock lock(doc());
        root_ = build(doc(), o.nodes, leaves_);
    }
    ~bench() {
        trevo::document_lock lock(doc());
        leaves_.clear();
        root_.reset();
    }

    phase_result phase() {
        phase_result r;
        std::mutex mutex;
        std::condition_variable done;
        // The runner's end step writes once more at once: not a batched write.
        std::atomic<bool> measuring{true};
        auto quiet = std::make_shared<kerrow::line_logger>("bench", 0);
        auto writer = [&](trevo::subtree_location const& location, std::string const& file) {
            auto const start = steady::now();
            trevo::persist_ostream out(file, quiet);
            out.set_validator(&schedule::validate_persisted_file);
            trevo::persist_to_xml(location, out);
            double const took = std::chrono::duration<double>(steady::now() - start).count();
            if (!measuring) return;
            std::lock_guard lock(mutex);
            r.writes.push_back({start, took});
            done.notify_all();
        };
        auto loop = std::make_shared<schedule::persist_loop>(quiet, schedule::persist_loop::clock_function(), writer);
        std::atomic<bool> stop{false};
        std::thread feeder([&] {
            for (long n = 0; !stop; ++n) {
                trevo::subtree_location location{"/", nullptr};
                {
                    trevo::document_lock lock(doc());
                    leaves_[static_cast<std::size_t>(n) % leaves_.size()]->set_attribute("changed",
                                                                                         std::to_string(n));
                    location.snapshot = root_->create_snapshot();
                }
                loop->persist(std::move(location), file_);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        {
            kerrow::thread::scoped_thread_loop_runner runner(loop, "persist loop");
            std::unique_lock lock(mutex);
            done.wait_for(lock, std::chrono::duration<double>(options_.phase_seconds),
                          [&] { return static_cast<int>(r.writes.size()) >= options_.writes; });
            measuring = false;
            stop = true;
        }
        feeder.join();
        return r;
    }

private:
    trevo::document& doc() { return scope_.document(); }

    options options_;
    std::string file_;
    trevo::scoped_document scope_;
    std::vector<trevo::node> leaves_;
    trevo::node root_;
};

// Busy processes, each in a session of its own, ended by the destructor
// (or by their own deadline).
class busy_load {
public:
    busy_load(int count, double seconds) {
        for (int i = 0; i < count; ++i) {
            pid_t const pid = ::fork();
            if (pid == 0) {
                // Sessions of their own, as other programs of a busy machine
                // have (with autogroups, a session shares the CPU as one).
                ::setsid();
                auto const until = steady::now() + std::chrono::duration<double>(seconds + 10);
                volatile unsigned long spin = 0;
                while (steady::now() < until)
                    for (int k = 0; k < 100000; ++k) spin = spin + 1;
                ::_exit(0);
            }
            if (pid > 0) children_.push_back(pid);
        }
    }
    ~busy_load() {
        for (pid_t pid : children_) ::kill(pid, SIGKILL);
        for (pid_t pid : children_) ::waitpid(pid, nullptr, 0);
    }
    std::size_t size() const { return children_.size(); }

private:
    std::vector<pid_t> children_;
};

void print(char const* name, phase_result const& r) {
    auto const g = r.gaps();
    std::printf("%-7s %zu writes, median %.3f s, longest %.3f s; gaps between writes: median %.2f s, longest %.2f s\n",
                name, r.writes.size(), r.median_write(), r.longest_write(), g.empty() ? 0.0 : g[g.size() / 2],
                g.empty() ? 0.0 : g.back());
}

} // namespace

int main(int argc, char** argv) {
    options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string const a = argv[i];
        double const v = std::atof(argv[i + 1]);
        if (a == "--nodes") o.nodes = static_cast<int>(v);
        else if (a == "--writes") o.writes = static_cast<int>(v);
        else if (a == "--phase-seconds") o.phase_seconds = v;
        else if (a == "--load-factor") o.load_factor = static_cast<int>(v);
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "persist_load_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    std::filesystem::path const dir = pattern;
    int const cores = static_cast<int>(std::thread::hardware_concurrency());
    phase_result idle, loaded;
    {
        bench b(o, (dir / "doc.xml").string());
        idle = b.phase();
        busy_load load(cores * o.load_factor, o.phase_seconds);
        std::printf("load    %zu busy processes on %d cores\n", load.size(), cores);
        loaded = b.phase();
    }
    std::filesystem::remove_all(dir);
    std::printf("nodes   %d\n", o.nodes);
    print("idle", idle);
    print("loaded", loaded);
    auto const gi = idle.gaps();
    auto const gl = loaded.gaps();
    std::printf("ratio: persist_write_loaded_over_idle %.2f\n",
                idle.median_write() > 0 ? loaded.median_write() / idle.median_write() : 0.0);
    std::printf("ratio: persist_gap_idle_s %.2f\n", gi.empty() ? 0.0 : gi.back());
    std::printf("ratio: persist_gap_loaded_s %.2f\n", gl.empty() ? 0.0 : gl.back());
    return 0;
}
