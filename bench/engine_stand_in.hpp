// The render-engine stand-in of the timing benches: on 127.0.0.1 it takes
// one connection after another on its own thread, reads NUL-ended
// requests "ID COMMAND" and answers what has come in one write per read,
// "ID ANSWER" NUL for each request its handler answers. The handler also
// notes what it needs, with the moment of the read on the bench's timer.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "kerrow/time/clock.hpp"
#include "kerrow/time/time.hpp"

namespace bench_support {

class engine_stand_in {
public:
    // The answer to one request (none: nothing is written for it).
    using handler = std::function<std::optional<std::string>(kerrow::time now, std::string const& id,
                                                             std::string const& command)>;

    engine_stand_in(std::shared_ptr<kerrow::timer> timer, handler handle)
        : timer_(std::move(timer)), handle_(std::move(handle)),
          acceptor_(io_, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~engine_stand_in() {
        stop_ = true;
        // Shut down, not only closed: that is what wakes a blocking accept
        // or read on another thread.
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        ::shutdown(current_, SHUT_RDWR);
        thread_.join();
        boost::system::error_code ec;
        acceptor_.close(ec);
    }
    engine_stand_in(engine_stand_in const&) = delete;
    engine_stand_in& operator=(engine_stand_in const&) = delete;

    unsigned short port() const { return acceptor_.local_endpoint().port(); }

private:
    void serve() {
        using boost::asio::ip::tcp;
        while (!stop_) {
            tcp::socket s(io_);
            boost::system::error_code ec;
            acceptor_.accept(s, ec);
            if (ec) return;
            current_ = s.native_handle();
            s.set_option(tcp::no_delay(true));
            std::string buffer;
            char chunk[65536];
            while (!stop_) {
                std::size_t const n = s.read_some(boost::asio::buffer(chunk), ec);
                if (ec) break;
                kerrow::time const now = timer_->now();
                buffer.append(chunk, n);
                std::string out;
                for (std::size_t nul; (nul = buffer.find('\0')) != std::string::npos;) {
                    std::string const request = buffer.substr(0, nul);
                    buffer.erase(0, nul + 1);
                    std::size_t const blank = request.find(' ');
                    std::string const id = request.substr(0, blank);
                    std::string const command = blank == std::string::npos ? "" : request.substr(blank + 1);
                    if (auto const answer = handle_(now, id, command))
                        out += id + " " + *answer + std::string(1, '\0');
                }
                boost::asio::write(s, boost::asio::buffer(out), ec);
            }
        }
    }

    std::shared_ptr<kerrow::timer> timer_;
    handler handle_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::atomic<bool> stop_{false};
    std::atomic<int> current_{-1};
    std::thread thread_;
};

// The stand-in of a clip player's engine: it answers the player's set-up
// questions and "OK" to everything else (nothing to the id -1), and notes
// when each "*CONTROL PLAY" came.
class clip_engine {
public:
    explicit clip_engine(std::shared_ptr<kerrow::timer> timer)
        : server_(std::move(timer), [this](kerrow::time now, std::string const& id, std::string const& command) {
              return handle(now, id, command);
          }) {}

    unsigned short port() const { return server_.port(); }
    std::vector<kerrow::time> plays() {
        std::lock_guard<std::mutex> lock(mutex_);
        return plays_;
    }
    std::vector<kerrow::time> take_plays() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(plays_, {});
    }
    std::size_t play_count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return plays_.size();
    }
    bool saw(std::string const& part) {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_.find(part) != std::string::npos;
    }

private:
    static std::string answer_for(std::string const& c) {
        if (c.find("PENDING*SUPPORT GET") != std::string::npos) return "0";
        if (c == "MAIN*CONFIGURATION*REFRESH_RATE GET") return "0.04";
        if (c == "MAIN*CONFIGURATION*VIDEO*SCAN_MODE GET") return "P";
        if (c == "SCENE NEW") return "SCENE*#1";
        if (c == "SCENE INFO" || c == "ONAIR GET_PEER_INFO") return "";
        return "OK";
    }
    std::optional<std::string> handle(kerrow::time now, std::string const& id, std::string const& command) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (command.size() > 13 && command.compare(command.size() - 13, 13, "*CONTROL PLAY") == 0)
                plays_.push_back(now);
            if (seen_.size() < 100000) seen_ += command + "\n";
        }
        if (id == "-1") return std::nullopt;
        return answer_for(command);
    }

    std::mutex mutex_;
    std::vector<kerrow::time> plays_;
    std::string seen_;
    engine_stand_in server_; // last: its thread goes before what it writes to
};

// Returns at `t` on the timer: asleep until a millisecond before, then
// spinning.
inline void wait_until(std::shared_ptr<kerrow::timer> const& timer, kerrow::time t) {
    while (timer->now() + kerrow::timedelta::milliseconds(1) < t)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    while (timer->now() < t) {
    }
}

// The reference of the clip benches: the player's three commands of a
// take, written at each moment in one write on a plain socket to a clip
// engine of its own; when each "*CONTROL PLAY" came.
inline std::vector<kerrow::time> raw_clip_takes(std::shared_ptr<kerrow::timer> const& timer,
                                                std::vector<kerrow::time> const& moments) {
    using boost::asio::ip::tcp;
    clip_engine r(timer);
    boost::asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), r.port()));
    s.set_option(tcp::no_delay(true));
    std::string const p = "RENDERER*BACK_LAYER*VIDEO*CLIPIN*1";
    int id = 0;
    for (kerrow::time const& t : moments) {
        wait_until(timer, t);
        std::string out;
        for (std::string const& c : {p + "*LOOP_MODE SET 0", p + "*NAME SET \"<clip_root>clip\"", p + "*CONTROL PLAY"})
            out += std::to_string(++id) + " " + c + std::string(1, '\0');
        boost::asio::write(s, boost::asio::buffer(out));
    }
    for (int i = 0; i < 200 && r.play_count() < moments.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return r.take_plays();
}

} // namespace bench_support
