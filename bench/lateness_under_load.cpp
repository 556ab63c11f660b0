// On-air timing while the servers are busy. One whole engine in this
// process, its plug-ins loaded from bin/plugin, on the system clock: the
// HTTP interface (webhall), the control server (twiglet), the STOMP server
// and the clip player (plexo_video) in front of a render-engine stand-in on
// loopback. For each spacing (1, 10, 20 and 40 ms) it runs items that
// note how late their run phase starts, then "take" items whose
// "*CONTROL PLAY" the stand-in timestamps when it reads it; and a thread
// that writes the same commands on a plain socket at the same moments (the
// reference). Each is run idle and then under load: wrk keep-alive GETs of
// /coffee, control clients doing get/set round trips, and a STOMP message
// fanned out to a thousand subscribed sessions every 100 ms from the
// engine's event loop. Prints p50, p99 and max of each, the load's own
// rates, the loaded take-to-wire figures less the raw socket's, and for
// each spacing idle and loaded the engine thread's CPU time over wall time
// from the first moment to the last (its /proc/self/task/TID/stat); then
// the `ratio:` lines: engine_cpu_idle_10ms, run_p99_ms_idle,
// run_max_ms_idle, run_p99_ms_loaded, run_max_ms_loaded and
// take_over_raw_p99_ms_loaded (the worst spacing of each).
//
// Before the load, one control client (one request in flight) does get/set
// round trips for --client-seconds beside no timed item and then beside a
// `sequence` of two `set`s of each --client-spacings spacing playing round
// and round; `ratio:` lines client_{p99,p999}_ms_{none,beside}_Nms, their
// differences client_{p99,p999}_over_none_ms_Nms and
// client_round_trips_vs_none_Nms (round trips beside over none).
//
//   lateness_under_load_bench [--seconds 2] [--spacings 1,10,20,40] [--stomp-sessions 1000]
//                             [--control-clients 32] [--wrk-connections 16]
//                             [--client-spacings 1,5,10,20,40] [--client-seconds 3]
//                             [--synchronizer default|standard] [--margin-us N] [--slice-us N]
//
// A count of 0 leaves that part of the load out. The engine paces its runs
// with its default synchronizer (linux_synchronizer; --margin-us sets its
// margin) or with standard_synchronizer, which spins the whole wait.
// --slice-us sets the engine thread's scheduler slice after the engine
// asked for its own (0: the kernel's default), for comparisons.
//
// wrk comes from scripts/install-bench-deps; without it the HTTP load is
// left out (and said so).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/thread_name.hpp"
#include "kerrow/async/watchdog.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "sequencer/sequencer_impl.hpp"
#include "sequencer/synchronizer.hpp"
#include "stomp_host_actor/stomp_host_actor.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/xml.hpp"
#include "bench_support.hpp"
#include "engine_stand_in.hpp"

namespace {

using bench_support::connect_to;
using bench_support::free_port;
using bench_support::send_all;
using bench_support::wait_listening;

namespace fs = std::filesystem;
namespace asio = boost::asio;
using asio::ip::tcp;
using namespace tollary;
using steady = std::chrono::steady_clock;


// -- the render-engine stand-in ------------------------------------------------

using bench_support::clip_engine;

// -- figures ----------------------------------------------------------------------

struct figures {
    double p50 = 0, p99 = 0, max = 0; // milliseconds
    std::size_t count = 0;
};

// CPU time of one thread over the wall time of the windows it was watched.
struct cpu_share {
    double cpu = 0, wall = 0; // seconds
    double of_a_core() const { return wall > 0 ? cpu / wall : 0; }
};

// User plus system time of a thread of this process, in seconds.
double thread_cpu_seconds(long tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string const stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold spaces: count fields from its end.
    auto const close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 1));
    std::string field;
    for (int k = 3; k < 14; ++k) rest >> field; // state .. cmajflt
    unsigned long long utime = 0, stime = 0;
    rest >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

figures figures_of(std::vector<std::int64_t> late_ns) {
    figures f;
    f.count = late_ns.size();
    if (late_ns.empty()) return f;
    std::sort(late_ns.begin(), late_ns.end());
    auto at = [&](double q) {
        std::size_t const i = std::min(late_ns.size() - 1, static_cast<std::size_t>(q * static_cast<double>(late_ns.size())));
        return static_cast<double>(late_ns[i]) / 1e6;
    };
    f.p50 = at(0.5);
    f.p99 = at(0.99);
    f.max = static_cast<double>(late_ns.back()) / 1e6;
    return f;
}

figures lateness(std::vector<kerrow::time> const& arrivals, std::vector<kerrow::time> const& moments) {
    std::vector<std::int64_t> late;
    for (std::size_t i = 0; i < std::min(arrivals.size(), moments.size()); ++i)
        late.push_back((arrivals[i] - moments[i]).count());
    return figures_of(std::move(late));
}

// -- the engine ---------------------------------------------------------------------

// Notes how late each run starts on the engine's base timer.
class timing_actor : public schedule::actor_impl {
public:
    timing_actor(trevo::node config, std::mutex* mutex, std::vector<std::int64_t>* lateness,
                 std::shared_ptr<kerrow::timer> timer)
        : actor_impl(std::move(config)), mutex_(mutex), lateness_(lateness), timer_(std::move(timer)) {}
    void pre(schedule::item i) override { i.move_to_run_queue(); }
    void run(schedule::item i) override {
        std::int64_t const late = (timer_->now() - i.when().system()).count();
        {
            std::lock_guard<std::mutex> lock(*mutex_);
            lateness_->push_back(late);
        }
        i.deactivate();
    }

private:
    std::mutex* mutex_;
    std::vector<std::int64_t>* lateness_;
    std::shared_ptr<kerrow::timer> timer_;
};

struct options {
    double seconds = 2;
    std::vector<int> spacings{1, 10, 20, 40};
    int stomp_sessions = 1000;
    int control_clients = 32;
    int wrk_connections = 16;
    bool standard_synchronizer = false;
    int margin_us = -1; // the default margin
    int slice_us = -1;  // the engine's own
    // The control client beside timed items: a sequence of `set`s at each
    // spacing, and beside none.
    std::vector<int> client_spacings{1, 5, 10, 20, 40};
    double client_seconds = 3;
};

// One control client's round trips over a stretch of time.
struct round_trips {
    std::vector<std::int64_t> ns;
    double seconds = 0;
    double at(double q) const {
        if (ns.empty()) return 0;
        std::vector<std::int64_t> sorted = ns;
        std::sort(sorted.begin(), sorted.end());
        std::size_t const i = std::min(sorted.size() - 1, static_cast<std::size_t>(q * static_cast<double>(sorted.size())));
        return static_cast<double>(sorted[i]) / 1e6;
    }
    // The share of the time spent in round trips over 0.5 ms.
    double slow_share() const {
        std::int64_t slow = 0;
        for (std::int64_t d : ns)
            if (d > 500000) slow += d;
        return seconds > 0 ? static_cast<double>(slow) / 1e9 / seconds : 0;
    }
};

class rig {
public:
    explicit rig(options const& o) : options_(o) {
        bin_ = fs::canonical("/proc/self/exe").parent_path().parent_path();
        http_port_ = free_port();
        control_port_ = free_port();
        stomp_port_ = free_port();
        doc_ = scope_.document();
        root_ = doc_->create_element("entry");
        {
            trevo::document_lock lock(doc_);
            doc_->insert_before(root_, trevo::node::null);
            std::string const xml =
                "<scheduler>" +
                bench_support::listeners(control_port_, http_port_, stomp_port_,
                                         "<max_queue_size>1000</max_queue_size>") +
                "<handler name='plexo_video' type='plexo_video'><hostname>127.0.0.1</hostname><port>" +
                std::to_string(engine_side_.port()) +
                "</port><fullscreen>no</fullscreen></handler><handler name='timed' type='timed'/></scheduler>";
            settings_ = trevo::treeutil::xml_to_element(doc_, xml);
            root_->insert_before(settings_, trevo::node::null);
            root_->insert_before(trevo::treeutil::xml_to_element(
                                     doc_, "<config><webhall><root/><coffee id='coffee'/></webhall></config>"),
                                 trevo::node::null);
            root_->insert_before(trevo::treeutil::xml_to_element(doc_, "<a k='0'>text</a>"), trevo::node::null);
            cue_ = trevo::treeutil::xml_to_element(
                doc_, "<plexo_video name='take'><name>clip</name><command>take</command></plexo_video>");
            root_->insert_before(cue_, trevo::node::null);
            timed_ = doc_->create_element("timed");
            root_->insert_before(timed_, trevo::node::null);
        }
        logger_->set_log_target(std::make_shared<kerrow::memory_log_target>());
        engine_ = std::make_unique<schedule::sequencer>(schedule::sequencer::init_args()
                                                            .shared_core(core_)
                                                            .logger(logger_)
                                                            .root(settings_)
                                                            .watchdog(watchdog_)
                                                            .plugin_directory(bin_ / "plugin")
                                                            .sync(synchronizer(o)));
        engine_->add_actor_factory("timed", [this](schedule::sequencer, trevo::node config) {
            return schedule::actor(new timing_actor(config, &mutex_, &run_late_, timer_), config);
        });
        // The engine thread: its loop until the end.
        loop_ = std::thread([this] {
            engine_tid_ = static_cast<long>(::syscall(SYS_gettid));
            {
                trevo::document_lock lock(doc_);
                engine_->ensure_handler("plexo_video", "plexo_video");
            }
            engine_->run(false, false);
        });
        // Plug-ins load when the engine initialises on its thread.
        for (bool ready = false; !ready;) {
            in_engine([&] { ready = !engine_->impl().needs_initialization(); });
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        in_engine([this] { (void)engine_->find_actor("plexo_video", "plexo_video"); });
        in_engine([this] {
            if (options_.slice_us >= 0)
                (void)kerrow::thread::set_current_thread_slice(std::chrono::microseconds(options_.slice_us));
            std::printf("engine thread slice: %lld us\n",
                        static_cast<long long>(kerrow::thread::current_thread_slice().count() / 1000));
        });
        for (int i = 0; i < 800 && !engine_side_.saw(" CLIPSTATUS 1"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!wait_listening(http_port_) || !wait_listening(control_port_) || !wait_listening(stomp_port_))
            throw std::runtime_error("the engine's servers did not start listening");
    }

    ~rig() {
        stop_load();
        engine_->stop();
        engine_->notify();
        loop_.join();
        engine_->destroy();
        engine_.reset();
        watchdog_->stop();
    }

    static std::shared_ptr<schedule::synchronizer> synchronizer(options const& o) {
        if (o.standard_synchronizer) return std::make_shared<schedule::standard_synchronizer>();
        if (o.margin_us < 0) return std::make_shared<schedule::linux_synchronizer>();
        return std::make_shared<schedule::linux_synchronizer>(kerrow::timedelta::microseconds(o.margin_us));
    }

    // Runs `f` as a task of the engine (its thread, the document lock held).
    void in_engine(std::function<void()> f) {
        std::promise<void> done;
        auto finished = done.get_future();
        engine_->get_task_serializer()->add_task(
            [&] {
                f();
                done.set_value();
            },
            "bench");
        engine_->notify();
        finished.wait();
    }

    figures run_phases(int spacing_ms, cpu_share& cpu) {
        std::vector<kerrow::time> moments = schedule_items(timed_, spacing_ms);
        watch_engine_cpu(moments, cpu);
        wait_past(moments.back());
        std::vector<std::int64_t> late;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            late.swap(run_late_);
        }
        return figures_of(std::move(late));
    }

    figures takes(int spacing_ms, cpu_share& cpu) {
        (void)engine_side_.take_plays();
        std::vector<kerrow::time> moments = schedule_items(cue_, spacing_ms);
        watch_engine_cpu(moments, cpu);
        wait_past(moments.back());
        for (int i = 0; i < 200 && engine_side_.play_count() < moments.size(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::vector<kerrow::time> const plays = engine_side_.take_plays();
        // Figures of takes that never reached the wire (no clip player
        // among the plug-ins) would read as a fast engine.
        if (plays.size() < moments.size())
            throw std::runtime_error("only " + std::to_string(plays.size()) + " of " + std::to_string(moments.size()) +
                                     " takes reached the render-engine stand-in (is plexo_video.qpx in " +
                                     (bin_ / "plugin").string() + "?)");
        return lateness(plays, moments);
    }

    figures raw(int spacing_ms) {
        std::vector<kerrow::time> moments;
        kerrow::time const first = timer_->now() + kerrow::timedelta::milliseconds(200);
        for (int k = 0; k < count_for(spacing_ms); ++k)
            moments.push_back(first + kerrow::timedelta::milliseconds(spacing_ms * k));
        return lateness(bench_support::raw_clip_takes(timer_, moments), moments);
    }

    void start_load() {
        stop_load_ = false;
        load_started_ = steady::now();
        round_trips_ = 0;
        stomp_frames_ = 0;
        http_rate_ = 0;
        if (has_wrk() && options_.wrk_connections > 0) {
            wrk_ = std::thread([this] {
                std::string const command = "wrk -t2 -c" + std::to_string(options_.wrk_connections) + " -d" +
                                            std::to_string(static_cast<int>(load_seconds())) +
                                            "s http://127.0.0.1:" + std::to_string(http_port_) + "/coffee 2>&1";
                std::string const out = bench_support::run_command(command).output;
                auto const at = out.find("Requests/sec:");
                if (at != std::string::npos) http_rate_ = std::stod(out.substr(at + 13));
            });
        }
        for (int c = 0; c < options_.control_clients; ++c)
            control_.emplace_back([this, c] { control_client(c, stop_load_, [this](std::int64_t) { ++round_trips_; }); });
        start_stomp();
    }

    void stop_load() {
        stop_load_ = true;
        for (auto& t : control_) t.join();
        control_.clear();
        if (publishing_) {
            publishing_ = false;
            in_engine([] {});
        }
        stomp_io_.stop();
        if (stomp_thread_.joinable()) stomp_thread_.join();
        stomp_clients_.clear();
        load_seconds_measured_ = std::chrono::duration<double>(steady::now() - load_started_).count();
        // wrk runs for the time the loaded phases were given.
        if (wrk_.joinable()) wrk_.join();
    }

    void print_load_rates() const {
        double const s = load_seconds_measured_ > 0 ? load_seconds_measured_ : 1;
        if (has_wrk())
            std::printf("load       http %.0f requests/s (wrk -t2 -c%d /coffee)\n", http_rate_.load(),
                        options_.wrk_connections);
        else
            std::printf("load       http: wrk not found, no HTTP load\n");
        std::printf("load       control %.0f round trips/s (%d clients)\n", static_cast<double>(round_trips_) / s,
                    options_.control_clients);
        std::printf("load       stomp %.0f frames/s (%d sessions, %llu messages, one every 100 ms)\n",
                    static_cast<double>(stomp_frames_) / s, options_.stomp_sessions,
                    static_cast<unsigned long long>(published_.load()));
    }

    // The loaded phases' whole length, for wrk's -d.
    double load_seconds() const {
        return static_cast<double>(options_.spacings.size()) * 3 * (options_.seconds + 1.7) + 2;
    }

    // One control client's round trips, one request in flight, for
    // `seconds`: beside a sequence of two `set`s each `spacing_ms` long
    // playing round and round (with the default pre_schedule of 5 s every
    // spacing that divides it has its pres due at each run's instant), or
    // beside no timed item (spacing 0).
    round_trips client_beside(int spacing_ms, double seconds) {
        schedule::item playing;
        if (spacing_ms > 0) {
            in_engine([&] {
                char duration[32];
                std::snprintf(duration, sizeof duration, "%.3f", spacing_ms / 1000.0);
                std::string set = std::string("<set duration='") + duration +
                                  "'><path>/a</path><attribute>s</attribute><value>V</value></set>";
                trevo::node const sequence = trevo::treeutil::xml_to_element(
                    doc_, "<sequence name='beside'>" + std::string(set).replace(set.find('V'), 1, "1") +
                              std::string(set).replace(set.find('V'), 1, "2") + "</sequence>");
                root_->insert_before(sequence, trevo::node::null);
                playing = schedule::item(*engine_, sequence, schedule::moment(timer_->now() + kerrow::timedelta::milliseconds(200)));
                playing.schedule();
            });
            // Its first runs before the client starts.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
        round_trips r;
        std::atomic<bool> stop{false};
        std::mutex m;
        auto const began = steady::now();
        std::thread client([&] {
            control_client(0, stop, [&](std::int64_t ns) {
                std::lock_guard<std::mutex> lock(m);
                r.ns.push_back(ns);
            });
        });
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        stop = true;
        client.join();
        r.seconds = std::chrono::duration<double>(steady::now() - began).count();
        if (playing) {
            in_engine([&] {
                trevo::node const sequence = playing.element();
                playing.deactivate();
                if (sequence && sequence->parent()) sequence->parent()->remove_child(sequence);
            });
        }
        return r;
    }

    static bool has_wrk() { return bench_support::run_command("command -v wrk").status == 0; }

private:
    int count_for(int spacing_ms) const {
        return std::max(1, static_cast<int>(options_.seconds * 1000 / spacing_ms));
    }

    std::vector<kerrow::time> schedule_items(trevo::node const& element, int spacing_ms) {
        std::vector<kerrow::time> moments;
        in_engine([&] {
            kerrow::time const first = timer_->now() + kerrow::timedelta::seconds(1);
            for (int k = 0; k < count_for(spacing_ms); ++k) {
                moments.push_back(first + kerrow::timedelta::milliseconds(spacing_ms * k));
                schedule::item(*engine_, element, schedule::moment(moments.back())).schedule();
            }
        });
        return moments;
    }

    // The engine thread's CPU time from the first moment to the last.
    void watch_engine_cpu(std::vector<kerrow::time> const& moments, cpu_share& share) {
        auto sleep_to = [this](kerrow::time const& t) {
            while (timer_->now() < t) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        sleep_to(moments.front());
        double const cpu = thread_cpu_seconds(engine_tid_);
        auto const wall = steady::now();
        sleep_to(moments.back());
        share.cpu += thread_cpu_seconds(engine_tid_) - cpu;
        share.wall += std::chrono::duration<double>(steady::now() - wall).count();
    }

    void wait_past(kerrow::time const& last) {
        while (timer_->now() < last + kerrow::timedelta::milliseconds(300))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // Get/set round trips until `stop`, each one's length given to `each`.
    void control_client(int c, std::atomic<bool> const& stop, std::function<void(std::int64_t)> const& each) {
        int fd = connect_to(control_port_);
        if (fd < 0) return;
        auto reply = [fd, buffer = std::string()](std::string const& id) mutable {
            // Lines until the one that starts with the id and is no "begin".
            char chunk[65536];
            for (;;) {
                std::size_t end;
                while ((end = buffer.find("\r\n")) != std::string::npos) {
                    std::string line = buffer.substr(0, end);
                    buffer.erase(0, end + 2);
                    if (line.compare(0, id.size() + 1, id + " ") == 0 && line.compare(id.size() + 1, 5, "begin") != 0)
                        return true;
                }
                ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) return false;
                buffer.append(chunk, static_cast<std::size_t>(n));
            }
        };
        bool ok = send_all(fd, "1 protocol pennork noevents\r\n") && reply("1");
        for (long i = 0; ok && !stop; ++i) {
            std::string const id = std::to_string(i + 2);
            std::string const line =
                i % 2 == 0 ? id + " get /a 0\r\n" : id + " set attribute /a k v" + std::to_string(c) + "\r\n";
            auto const sent = steady::now();
            ok = send_all(fd, line) && reply(id);
            if (ok) each(std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now() - sent).count());
        }
        ::close(fd);
    }

    struct stomp_client {
        explicit stomp_client(asio::io_context& io) : socket(io) {}
        tcp::socket socket;
        std::vector<char> buffer = std::vector<char>(65536);
    };

    void start_stomp() {
        if (options_.stomp_sessions <= 0) return;
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        stomp_io_.restart();
        std::string const hello =
            std::string("CONNECT\naccept-version:1.2\n\n") + std::string(1, '\0') +
            "SUBSCRIBE\nid:0\ndestination:/bench\nreceipt:r\n\n" + std::string(1, '\0');
        tcp::endpoint const at(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(stomp_port_));
        for (int i = 0; i < options_.stomp_sessions; ++i) {
            auto c = std::make_unique<stomp_client>(stomp_io_);
            boost::system::error_code ec;
            c->socket.connect(at, ec);
            if (ec) break;
            asio::write(c->socket, asio::buffer(hello), ec);
            int frames = 0;
            while (!ec && frames < 2) {
                auto n = c->socket.read_some(asio::buffer(c->buffer), ec);
                frames += static_cast<int>(std::count(c->buffer.begin(), c->buffer.begin() + static_cast<long>(n), '\0'));
            }
            if (ec) break;
            read_stomp(*c);
            stomp_clients_.push_back(std::move(c));
        }
        stomp_thread_ = std::thread([this] {
            auto work = asio::make_work_guard(stomp_io_);
            stomp_io_.run();
        });
        publishing_ = true;
        in_engine([this] { publish(); });
    }

    void read_stomp(stomp_client& c) {
        c.socket.async_read_some(asio::buffer(c.buffer), [this, &c](boost::system::error_code ec, std::size_t n) {
            if (ec) return;
            stomp_frames_ += static_cast<std::uint64_t>(std::count(c.buffer.begin(), c.buffer.begin() + static_cast<long>(n), '\0'));
            read_stomp(c);
        });
    }

    // On the engine thread: one message to every session, again in 100 ms.
    void publish() {
        if (!publishing_) return;
        if (auto server = plugin::stomp::find_stomp_host(*engine_, "stomp_host")) {
            server->queue_message("/bench", {{"content-type", "text/plain"}}, std::string(1000, 'x'), logger_);
            ++published_;
        }
        engine_->main_asyncore().add_delayed_task([this] { publish(); }, "bench publish",
                                                  kerrow::timedelta::milliseconds(100));
    }

    options options_;
    fs::path bin_;
    int http_port_ = 0, control_port_ = 0, stomp_port_ = 0;
    std::shared_ptr<kerrow::timer> timer_ = kerrow::get_system_timer();
    clip_engine engine_side_{timer_};
    trevo::scoped_document scope_;
    trevo::document doc_;
    trevo::node root_, settings_, cue_, timed_;
    std::shared_ptr<kerrow::line_logger> logger_ = std::make_shared<kerrow::line_logger>("sequencer", 20);
    std::shared_ptr<kerrow::asyncore> core_ = std::make_shared<kerrow::asyncore>(logger_);
    std::shared_ptr<kerrow::watchdog_impl> watchdog_ = std::make_shared<kerrow::watchdog_impl>();
    std::unique_ptr<schedule::sequencer> engine_;
    std::thread loop_;
    std::atomic<long> engine_tid_{0};
    std::mutex mutex_;
    std::vector<std::int64_t> run_late_;

    std::atomic<bool> stop_load_{true};
    steady::time_point load_started_;
    double load_seconds_measured_ = 0;
    std::thread wrk_;
    std::atomic<double> http_rate_{0};
    std::vector<std::thread> control_;
    std::atomic<std::uint64_t> round_trips_{0};
    asio::io_context stomp_io_;
    std::thread stomp_thread_;
    std::vector<std::unique_ptr<stomp_client>> stomp_clients_;
    std::atomic<std::uint64_t> stomp_frames_{0};
    std::atomic<bool> publishing_{false};
    std::atomic<std::uint64_t> published_{0};
};

void print(char const* what, int spacing, char const* state, figures const& f) {
    std::printf("%-12s spacing=%-3d %-6s n=%-5zu p50 %8.3f ms   p99 %8.3f ms   max %8.3f ms\n", what, spacing, state,
                f.count, f.p50, f.p99, f.max);
    std::fflush(stdout);
}

void print(int spacing, char const* state, cpu_share const& c) {
    std::printf("engine-cpu   spacing=%-3d %-6s %.3f of a core (%.2f s CPU over %.2f s, run and take phases)\n",
                spacing, state, c.of_a_core(), c.cpu, c.wall);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string const a = argv[i];
        std::string const v = argv[i + 1];
        if (a == "--seconds") {
            o.seconds = std::stod(v);
        } else if (a == "--spacings") {
            o.spacings = bench_support::positive_numbers(v);
        } else if (a == "--stomp-sessions") {
            o.stomp_sessions = std::atoi(v.c_str());
        } else if (a == "--control-clients") {
            o.control_clients = std::atoi(v.c_str());
        } else if (a == "--wrk-connections") {
            o.wrk_connections = std::atoi(v.c_str());
        } else if (a == "--synchronizer") {
            o.standard_synchronizer = v == "standard";
        } else if (a == "--margin-us") {
            o.margin_us = std::atoi(v.c_str());
        } else if (a == "--slice-us") {
            o.slice_us = std::atoi(v.c_str());
        } else if (a == "--client-spacings") {
            o.client_spacings = bench_support::positive_numbers(v);
        } else if (a == "--client-seconds") {
            o.client_seconds = std::stod(v);
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    if (o.standard_synchronizer)
        std::printf("synchronizer: standard (spins the whole wait)\n");
    else
        std::printf("synchronizer: linux, margin %lld us\n",
                    static_cast<long long>(
                        (o.margin_us < 0 ? schedule::linux_synchronizer::default_margin.count() / 1000 : o.margin_us)));
    try {
        rig r(o);
        struct row {
            int spacing;
            figures run_idle, take_idle, raw_idle, run_loaded, take_loaded, raw_loaded;
            cpu_share cpu_idle, cpu_loaded;
        };
        std::vector<row> rows;
        for (int s : o.spacings) {
            row x{};
            x.spacing = s;
            x.run_idle = r.run_phases(s, x.cpu_idle);
            x.take_idle = r.takes(s, x.cpu_idle);
            x.raw_idle = r.raw(s);
            print("run", s, "idle", x.run_idle);
            print("take-wire", s, "idle", x.take_idle);
            print("raw-wire", s, "idle", x.raw_idle);
            print(s, "idle", x.cpu_idle);
            rows.push_back(x);
        }
        // The control client beside timed items and beside none, in pairs.
        struct client_row {
            int spacing;
            round_trips none, beside;
        };
        std::vector<client_row> client_rows;
        for (int s : o.client_spacings) {
            client_row c{s, r.client_beside(0, o.client_seconds), r.client_beside(s, o.client_seconds)};
            for (auto const* side : {&c.none, &c.beside})
                std::printf("client       beside=%-6s %-3d round trips %-7zu p50 %7.3f ms  p99 %7.3f ms  p99.9 %7.3f ms  "
                            "max %7.3f ms  over 0.5 ms %5.1f%% of the time\n",
                            side == &c.none ? "none" : "items", s, side->ns.size(), side->at(0.5), side->at(0.99),
                            side->at(0.999), side->at(1.0), 100 * side->slow_share());
            std::fflush(stdout);
            client_rows.push_back(std::move(c));
        }
        r.start_load();
        for (auto& x : rows) {
            x.run_loaded = r.run_phases(x.spacing, x.cpu_loaded);
            x.take_loaded = r.takes(x.spacing, x.cpu_loaded);
            x.raw_loaded = r.raw(x.spacing);
            print("run", x.spacing, "loaded", x.run_loaded);
            print("take-wire", x.spacing, "loaded", x.take_loaded);
            print("raw-wire", x.spacing, "loaded", x.raw_loaded);
            print(x.spacing, "loaded", x.cpu_loaded);
        }
        r.stop_load();
        r.print_load_rates();
        for (auto const& x : rows)
            std::printf("loaded     spacing=%-3d run p99 %.3f ms max %.3f ms; take-wire over raw: p99 %+.3f ms, "
                        "max %+.3f ms\n",
                        x.spacing, x.run_loaded.p99, x.run_loaded.max, x.take_loaded.p99 - x.raw_loaded.p99,
                        x.take_loaded.max - x.raw_loaded.max);
        // The worst spacing of each figure.
        double cpu_10ms = 0, run_p99_idle = 0, run_max_idle = 0, run_p99_loaded = 0, run_max_loaded = 0;
        double take_over_raw = -1e9;
        for (auto const& x : rows) {
            if (x.spacing == 10) cpu_10ms = x.cpu_idle.of_a_core();
            run_p99_idle = std::max(run_p99_idle, x.run_idle.p99);
            run_max_idle = std::max(run_max_idle, x.run_idle.max);
            run_p99_loaded = std::max(run_p99_loaded, x.run_loaded.p99);
            run_max_loaded = std::max(run_max_loaded, x.run_loaded.max);
            take_over_raw = std::max(take_over_raw, x.take_loaded.p99 - x.raw_loaded.p99);
        }
        bench_support::print_ratio("engine_cpu_idle_10ms", cpu_10ms);
        bench_support::print_ratio("run_p99_ms_idle", run_p99_idle);
        bench_support::print_ratio("run_max_ms_idle", run_max_idle);
        bench_support::print_ratio("run_p99_ms_loaded", run_p99_loaded);
        bench_support::print_ratio("run_max_ms_loaded", run_max_loaded);
        bench_support::print_ratio("take_over_raw_p99_ms_loaded", rows.empty() ? 0 : take_over_raw);
        for (auto const& c : client_rows) {
            auto ratio = [&](char const* what, double value) {
                bench_support::print_ratio(("client_" + std::string(what) + "_" + std::to_string(c.spacing) + "ms").c_str(),
                                           value);
            };
            ratio("p99_ms_none", c.none.at(0.99));
            ratio("p99_ms_beside", c.beside.at(0.99));
            ratio("p999_ms_none", c.none.at(0.999));
            ratio("p999_ms_beside", c.beside.at(0.999));
            ratio("p99_over_none_ms", c.beside.at(0.99) - c.none.at(0.99));
            ratio("p999_over_none_ms", c.beside.at(0.999) - c.none.at(0.999));
            ratio("round_trips_vs_none",
                  c.none.ns.empty() ? 0 : static_cast<double>(c.beside.ns.size()) / static_cast<double>(c.none.ns.size()));
        }
    } catch (std::exception const& e) {
        std::fprintf(stderr, "lateness_under_load: %s\n", e.what());
        return 1;
    }
    return 0;
}
