// How late "*CONTROL PLAY" reaches a render-engine stand-in on 127.0.0.1
// when "take" items 10 ms apart run through a whole engine on the system
// clock (pre, the clip actor, the player's coroutine woken at the run
// phase, the engine connection), against a thread that writes the same
// three commands on a plain socket at the same moments. Reports the 50th
// and 99th percentile and the largest lateness of both, and the ratios.
// Arguments: the number of takes and their spacing in milliseconds.
// Measured (Release, loaded shared machine): 10 ms apart, p50 about 1 s
// against 0.12 ms raw, because the engine's pass keeps running due items
// while the next one is within its 10 ms run threshold and only then lets
// the event loop write the queued commands; 50 ms apart, p50 0.55 ms
// against 0.18 ms raw (ratio about 3), p99 6.1 ms against 5.6 ms.

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/watchdog.hpp"
#include "kerrow/log/logger.hpp"
#include "plexo_video/player.hpp"
#include "plexo_video_core/wrapper.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/xml.hpp"

namespace {

using namespace tollary;
using namespace tollary::plugin::plexo_video_util;
namespace asio = boost::asio;
using asio::ip::tcp;

// Answers every request at once and notes when each "*CONTROL PLAY" came.
class receiver {
public:
    explicit receiver(std::shared_ptr<kerrow::timer> timer)
        : timer_(std::move(timer)), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~receiver() {
        stop_ = true;
        // Shut down, not only closed: that is what wakes a blocking accept
        // or read on another thread.
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        ::shutdown(current_, SHUT_RDWR);
        thread_.join();
        boost::system::error_code ec;
        acceptor_.close(ec);
    }
    unsigned short port() const { return acceptor_.local_endpoint().port(); }
    std::vector<kerrow::time> plays() {
        std::lock_guard<std::mutex> lock(mutex_);
        return plays_;
    }
    bool saw(std::string const& part) {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_.find(part) != std::string::npos;
    }

private:
    static std::string answer_for(std::string const& c) {
        if (c.find("PENDING*SUPPORT GET") != std::string::npos)
            return "0";
        if (c == "MAIN*CONFIGURATION*REFRESH_RATE GET")
            return "0.04";
        if (c == "MAIN*CONFIGURATION*VIDEO*SCAN_MODE GET")
            return "P";
        if (c == "SCENE NEW")
            return "SCENE*#1";
        if (c == "SCENE INFO" || c == "ONAIR GET_PEER_INFO")
            return "";
        return "OK";
    }
    void serve() {
        while (!stop_) {
            tcp::socket s(io_);
            boost::system::error_code ec;
            acceptor_.accept(s, ec);
            if (ec)
                return;
            current_ = s.native_handle();
            s.set_option(tcp::no_delay(true));
            std::string buffer;
            char chunk[65536];
            while (!stop_) {
                std::size_t const n = s.read_some(asio::buffer(chunk), ec);
                if (ec)
                    break;
                kerrow::time const now = timer_->now();
                buffer.append(chunk, n);
                std::string out;
                for (std::size_t nul; (nul = buffer.find('\0')) != std::string::npos;) {
                    std::string const request = buffer.substr(0, nul);
                    buffer.erase(0, nul + 1);
                    std::size_t const blank = request.find(' ');
                    std::string const id = request.substr(0, blank);
                    std::string const command = blank == std::string::npos ? "" : request.substr(blank + 1);
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        if (command.size() > 13 && command.compare(command.size() - 13, 13, "*CONTROL PLAY") == 0)
                            plays_.push_back(now);
                        if (seen_.size() < 100000)
                            seen_ += command + "\n";
                    }
                    if (id != "-1")
                        out += id + " " + answer_for(command) + std::string(1, '\0');
                }
                asio::write(s, asio::buffer(out), ec);
            }
        }
    }

    std::shared_ptr<kerrow::timer> timer_;
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::atomic<bool> stop_{false};
    std::atomic<int> current_{-1};
    std::mutex mutex_;
    std::vector<kerrow::time> plays_;
    std::string seen_;
    std::thread thread_;
};

std::shared_ptr<plexo_video_interface> build_player(boost::asio::io_context& io,
                                                    std::shared_ptr<kerrow::task_serializer> const& serializer,
                                                    plexo_connection_manager::connection_factory factory,
                                                    std::unique_ptr<plexo_engine::plexo_engine_udp_listener> listener,
                                                    std::shared_ptr<plexo_video_settings_impl> settings,
                                                    kerrow::logger_ptr logger) {
    auto p = std::make_shared<plexo_video>(io, serializer, std::move(factory), std::move(listener),
                                           std::move(settings), std::move(logger));
    p->attach_connection_handlers();
    return p;
}

struct percentiles {
    double p50 = 0, p99 = 0, max = 0;
};

percentiles lateness_of(std::vector<kerrow::time> const& arrivals, std::vector<kerrow::time> const& moments) {
    std::vector<std::int64_t> late;
    for (std::size_t i = 0; i < std::min(arrivals.size(), moments.size()); ++i)
        late.push_back((arrivals[i] - moments[i]).count());
    std::sort(late.begin(), late.end());
    percentiles p;
    if (late.empty())
        return p;
    auto at = [&](double q) {
        return static_cast<double>(late[std::min(late.size() - 1, static_cast<std::size_t>(q * late.size()))]) / 1000.0;
    };
    p.p50 = at(0.5);
    p.p99 = at(0.99);
    p.max = static_cast<double>(late.back()) / 1000.0;
    return p;
}

// The same three commands, written at each moment on one plain socket.
std::vector<kerrow::time> raw_writes(std::shared_ptr<kerrow::timer> const& timer,
                                     std::vector<kerrow::time> const& moments) {
    receiver r(timer);
    asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), r.port()));
    std::string const p = "RENDERER*BACK_LAYER*VIDEO*CLIPIN*1";
    int id = 0;
    for (kerrow::time const& t : moments) {
        while (timer->now() + kerrow::timedelta::milliseconds(1) < t)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        while (timer->now() < t) {
        }
        std::string out;
        for (std::string const& c : {p + "*LOOP_MODE SET 0", p + "*NAME SET \"<clip_root>clip\"", p + "*CONTROL PLAY"})
            out += std::to_string(++id) + " " + c + std::string(1, '\0');
        asio::write(s, asio::buffer(out));
    }
    for (int i = 0; i < 200 && r.plays().size() < moments.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return r.plays();
}

void BM_clip_take(benchmark::State& state) {
    int const count = static_cast<int>(state.range(0));
    std::int64_t const spacing_ms = state.range(1);
    std::shared_ptr<kerrow::timer> timer = kerrow::get_system_timer();
    for (auto _ : state) {
        receiver engine_side(timer);
        trevo::scoped_document scope;
        trevo::document doc = scope.document();
        trevo::node root = doc->create_element("entry");
        doc->insert_before(root, trevo::node::null);
        std::vector<kerrow::time> moments;
        std::vector<kerrow::time> plays;
        auto logger = std::make_shared<kerrow::line_logger>("sequencer", 20);
        logger->set_log_target(std::make_shared<kerrow::memory_log_target>());
        auto core = std::make_shared<kerrow::asyncore>(logger);
        auto watchdog = std::make_shared<kerrow::watchdog_impl>();
        trevo::node settings;
        {
            trevo::document_lock lock(doc);
            settings = trevo::treeutil::xml_to_element(
                doc, "<scheduler><handler name='plexo_video' type='plexo_video'><hostname>127.0.0.1</hostname>"
                     "<port>" + std::to_string(engine_side.port()) +
                         "</port><fullscreen>no</fullscreen></handler></scheduler>");
            root->insert_before(settings, trevo::node::null);
        }
        {
            schedule::sequencer engine(
                schedule::sequencer::init_args().shared_core(core).logger(logger).root(settings).watchdog(watchdog));
            engine.add_actor_factory("plexo_video", make_wrapper_factory(build_player));
            {
                trevo::document_lock lock(doc);
                engine.ensure_handler("plexo_video", "plexo_video");
                (void)engine.find_actor("plexo_video", "plexo_video");
            }
            for (int i = 0; i < 400 && !engine_side.saw(" CLIPSTATUS 1"); ++i) {
                engine.run(false, true);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            {
                trevo::document_lock lock(doc);
                trevo::node cue = trevo::treeutil::xml_to_element(
                    doc, "<plexo_video name='take'><name>clip</name><command>take</command></plexo_video>");
                root->insert_before(cue, trevo::node::null);
                kerrow::time const first = timer->now() + kerrow::timedelta::seconds(1);
                for (int k = 0; k < count; ++k) {
                    moments.push_back(first + kerrow::timedelta::milliseconds(spacing_ms * k));
                    schedule::item(engine, cue, schedule::moment(moments.back())).schedule();
                }
            }
            engine.run(true, false);
            for (int i = 0; i < 200 && engine_side.plays().size() < moments.size(); ++i) {
                engine.run(false, true);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            plays = engine_side.plays();
            engine.destroy();
        }
        watchdog->stop();

        percentiles const engine_late = lateness_of(plays, moments);
        kerrow::time const start = timer->now() + kerrow::timedelta::milliseconds(200);
        std::vector<kerrow::time> raw_moments;
        for (int k = 0; k < count; ++k)
            raw_moments.push_back(start + kerrow::timedelta::milliseconds(spacing_ms * k));
        percentiles const raw_late = lateness_of(raw_writes(timer, raw_moments), raw_moments);

        state.counters["plays"] = static_cast<double>(plays.size());
        state.counters["p50_us"] = engine_late.p50;
        state.counters["p99_us"] = engine_late.p99;
        state.counters["max_us"] = engine_late.max;
        state.counters["raw_p50_us"] = raw_late.p50;
        state.counters["raw_p99_us"] = raw_late.p99;
        state.counters["raw_max_us"] = raw_late.max;
        state.counters["ratio_p50"] = raw_late.p50 > 0 ? engine_late.p50 / raw_late.p50 : 0;
        state.counters["ratio_p99"] = raw_late.p99 > 0 ? engine_late.p99 / raw_late.p99 : 0;
    }
}
// Takes 10 ms apart over 2 s; another spacing is a run of its own
// (CLIP_TAKE_SPACING_MS=50, for instance).
int spacing_from_environment() {
    char const* v = std::getenv("CLIP_TAKE_SPACING_MS");
    int const ms = v ? std::atoi(v) : 10;
    return ms > 0 && ms <= 1000 ? ms : 10;
}
BENCHMARK(BM_clip_take)
    ->Args({2000 / spacing_from_environment(), spacing_from_environment()})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
