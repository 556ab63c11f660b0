// The tarsel group of route_stalls_bench: a playlist of 10,000 video
// elements activated for a profile while the media asset service (a
// stand-in on 127.0.0.1) holds back its answer to the plan's POST, so that
// every element waits for the plan; the answer then lets them all be
// posted into the plan's bundle.

#include "route_stalls.hpp"

#include "http_stand_in.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace route_stalls {

namespace {

constexpr int tarsel_elements = 10000;

char const* const atom_ns = "http://www.w3.org/2005/Atom";

// The media asset service: a service document naming the plan
// collection, plans (their POST answered once `open`), availability
// entries for the assets posted into a bundle (counted), publishing
// points, empty bundles for the polls, 204 to every DELETE.
class media_service {
public:
    media_service()
        : server_(4, [this](http_stand_in::request const& in, http_stand_in::response& out) { answer(in, out); }) {}

    std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

    // Plans posted from now on wait until open().
    void hold_plans() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
    }
    void open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // Waits until a plan's POST waits, or `limit` has passed.
    bool wait_for_held_plan(clock_type::duration limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return held_ > 0; });
    }
    // Waits until `count` assets have been posted in all, or `limit` has passed.
    bool wait_for_assets(long count, clock_type::duration limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return assets_ >= count; });
    }
    long assets() {
        std::lock_guard<std::mutex> lock(mutex_);
        return assets_;
    }

private:
    void answer(http_stand_in::request const& in, http_stand_in::response& out) {
        namespace http = boost::beast::http;
        std::string const target(in.target());
        auto const is = [&](char const* prefix) { return target.rfind(prefix, 0) == 0; };
        out.set(http::field::content_type, "application/atom+xml");
        if (in.method() == http::verb::delete_) {
            out.result(http::status::no_content);
            return;
        }
        if (in.method() == http::verb::get && target == "/service") {
            out.body() = std::string("<service xmlns=\"http://www.w3.org/2007/app\" xmlns:atom=\"") + atom_ns +
                         "\"><workspace><atom:title>w</atom:title><collection href=\"" + base() +
                         "/plans\"><atom:title>plans</atom:title><categories><atom:category "
                         "scheme=\"http://www.morvane.com/schema/plexo/types\" term=\"distributionplan\"/>"
                         "</categories></collection></workspace></service>";
            return;
        }
        if (in.method() == http::verb::post && is("/plans")) {
            long n = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ++held_;
                changed_.notify_all();
                changed_.wait(lock, [&] { return open_; });
                --held_;
                n = ++plans_;
            }
            std::string const plan = base() + "/plans/" + std::to_string(n);
            out.result(http::status::created);
            out.body() = std::string("<atom:entry xmlns:atom=\"") + atom_ns +
                         "\" xmlns:core=\"http://www.morvane.com/schema/core\"><atom:id>urn:plan:" +
                         std::to_string(n) + "</atom:id><atom:title/><atom:link rel=\"edit\" href=\"" + plan +
                         "\"/><atom:content type=\"application/vnd.morvane.distributionplan+xml\">"
                         "<mam:distributionplan xmlns:app=\"http://www.w3.org/2007/app\" "
                         "xmlns:mam=\"http://www.morvane.com/schema/mam\"><app:collection href=\"" +
                         base() + "/bundles/" + std::to_string(n) +
                         "\"/><mam:expires>2099-01-01T00:00:00Z</mam:expires><mam:publishingpoint "
                         "href=\"urn:pp:1\"/></mam:distributionplan></atom:content></atom:entry>";
            return;
        }
        if (in.method() == http::verb::post && is("/bundles/")) {
            long k = 0;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                k = ++assets_;
            }
            changed_.notify_all();
            std::string const entry = base() + "/availability/" + std::to_string(k);
            out.result(http::status::created);
            out.body() = std::string("<atom:entry xmlns:atom=\"") + atom_ns +
                         "\" xmlns:mam=\"http://www.morvane.com/schema/mam\"><atom:id>urn:availability:" +
                         std::to_string(k) + "</atom:id><atom:link rel=\"edit\" href=\"" + entry +
                         "\"/><atom:link rel=\"self\" href=\"" + entry +
                         "\"/><atom:content type=\"application/xml\"><mam:availability><mam:asset href=\"" + base() +
                         "/assets/" + std::to_string(k) + "\"/></mam:availability></atom:content></atom:entry>";
            return;
        }
        if (in.method() == http::verb::get && is("/pp/")) {
            out.body() = std::string("<atom:entry xmlns:atom=\"") + atom_ns + "\"><atom:id>atom1</atom:id></atom:entry>";
            return;
        }
        if (in.method() == http::verb::get && is("/bundles/")) {
            out.body() = std::string("<atom:feed xmlns:atom=\"") + atom_ns + "\"><atom:id>urn:bundle</atom:id></atom:feed>";
            return;
        }
        out.result(http::status::not_found);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    long held_ = 0, plans_ = 0, assets_ = 0;
    http_stand_in server_;
};

media_service& service() {
    static media_service s;
    return s;
}

// The handler, the playlist monitor's and the playout handler whose
// publishing point the profile's videos go to.
std::string tarsel_handlers() {
    std::string const base = service().base();
    return "<handler type=\"tarsel\" name=\"tarsel\"><service_document>" + base +
           "/service</service_document></handler><handler type=\"rundown_observer\" name=\"rundown_observer\"/>"
           "<entry name=\"vid1\" type=\"plexo_video\"><entry name=\"host\">v1</entry><entry "
           "name=\"publishing_point_uri\">" +
           base + "/pp/1</entry><entry name=\"publishing_point_atom_id\">atom1</entry></entry>";
}

// 10,000 video elements, each with its clip's Atom entry (escaped); the
// activation announces each of them.
std::string tarsel_body() {
    std::string const base = service().base();
    std::string s = "<a k=\"0\">text</a><profiles><entry name=\"main\"><execution_groups><entry name=\"main\">"
                    "<entry name=\"m1\"><entry name=\"video\">vid1</entry></entry></entry></execution_groups>"
                    "<program><entry name=\"video\">main</entry></program></entry></profiles>"
                    "<show><entry name=\"pl\"><entry name=\"elements\">";
    for (int i = 0; i < tarsel_elements; ++i) {
        std::string const n = std::to_string(i);
        s += "<video name=\"v" + n + "\"><entry name=\"asset_xml\">&lt;atom:entry xmlns:atom=&quot;" + atom_ns +
             "&quot;&gt;&lt;atom:id&gt;urn:clip:" + n + "&lt;/atom:id&gt;&lt;atom:title&gt;" + n +
             "&lt;/atom:title&gt;&lt;atom:link rel=&quot;self&quot; href=&quot;" + base + "/assets/v" + n +
             "&quot;/&gt;&lt;/atom:entry&gt;</entry></video>";
    }
    return s + "</entry></entry></show><runs><entry name=\"on\"><rundown_observer name=\"on\"><action>activate"
               "</action><playlist>/show/pl</playlist><profile>/profiles/main</profile>"
               "<send_add_during_init>yes</send_add_during_init></rundown_observer></entry><entry name=\"off\"><rundown_observer name=\"off\"><action>deactivate</action><playlist>/show/pl"
               "</playlist><profile>/profiles/main</profile></rundown_observer></entry></runs>";
}

// The playlist activated (`on`) or deactivated, until its active profile
// says so.
void set_active(servers const& s, bool on) {
    worker w(s.control);
    w.must(std::string("schedule /runs/") + (on ? "on" : "off") + " {0} {0} {0} {0}");
    poll_until(
        w, "get /show/pl/active_profile",
        [on](std::vector<std::string> const& r) {
            bool const active = r.size() > 1 && r[0] == "ok" && r[1].find("/profiles/main") != std::string::npos;
            return active == on;
        },
        on ? "the playlist never became active" : "the playlist stayed active");
}

// The plan's answer lets the 10,000 waiting elements be posted: measured
// until the service has had every asset's POST.
bench_case plan_reply_case() {
    bench_case c = named("tarsel_plan_reply_10k", "tarsel");
    c.run = [](servers const& s, int) {
        media_service& m = service();
        m.hold_plans();
        set_active(s, true);
        if (!m.wait_for_held_plan(seconds(60))) throw std::runtime_error("no plan was posted");
        // The activation's walk has heard every element.
        let_settle(s);
        long const before = m.assets();
        timing t;
        t.from = clock_type::now();
        m.open();
        if (!m.wait_for_assets(before + tarsel_elements, seconds(120)))
            throw std::runtime_error("only " + std::to_string(m.assets() - before) + " assets were posted");
        t.answered = t.settled = clock_type::now();
        // The next try starts from an inactive playlist.
        set_active(s, false);
        let_settle(s);
        return t;
    };
    c.finish = [] { service().open(); };
    return c;
}

} // namespace

group tarsel_group() {
    return {"tarsel", tarsel_body, tarsel_handlers, false, false, seconds(300), {plan_reply_case()}};
}

} // namespace route_stalls
