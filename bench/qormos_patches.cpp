// 1,000 story and item patches (item replace with smart update, story move,
// item move) on one playlist of 200 stories of 10 items, each handled as
// the MOS actor's worker does (under the document lock). The reference in
// the same run is a full roReplace of the same playlist; the ratio of one
// patch to the 20 ms lock budget is printed too. A roListAll of 200
// running orders over a directory that holds them is measured against the
// directory's 5 ms budget and the same reference. Then a roCreate of
// 20,000 and of 100,000 stories with the longest wait of another thread for
// the document lock meanwhile, and the same for a roStorySend of one story
// with 100,000 paragraphs (10 items) and of one with 1,000 items.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <thread>

#include "plexogateway/messagefactory.hpp"
#include "plexogateway/services.hpp"
#include "qormos/worker.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/memory_document.hpp"
#include "trevo/treeutil/xml.hpp"

namespace {

namespace trevo = tollary::trevo;

std::string item(std::string const& id) {
    return "<item><itemID>" + id + "</itemID><objID>o" + id + "</objID><mosID>dev</mosID></item>";
}

std::string running_order() {
    std::string body = "<roReplace><roID>RO1</roID><roSlug>s</roSlug>";
    for (int s = 0; s < 200; ++s) {
        body += "<story><storyID>S" + std::to_string(s) + "</storyID>";
        for (int i = 0; i < 10; ++i) body += item("S" + std::to_string(s) + "I" + std::to_string(i));
        body += "</story>";
    }
    return body + "</roReplace>";
}

struct fixture {
    trevo::scoped_document scope;
    trevo::document doc = scope.document();
    plexogateway::messagefactory factory;
    tollary::gateway::qormos::message_handler handler{doc, "QORMOS", [](plexogateway::message_ptr const&) {}};

    fixture() {
        trevo::document_lock lock(doc);
        doc->insert_before(trevo::treeutil::xml_to_element(doc, "<entry/>"), trevo::node::null);
    }
    plexogateway::message_ptr message(std::string const& type, std::string const& body) {
        std::string const text = "<mos><mosID>m</mosID><ncsID>N</ncsID>" + body + "</mos>";
        auto m = factory.create_message("NCS", "", text, "N", "m", "", "RO1", "", type);
        trevo::document_lock lock(doc);
        m->set_data(trevo::treeutil::xml_to_element(doc, text));
        return m;
    }
    plexogateway::message_ptr patch(int n) {
        std::string const s = "S" + std::to_string(n % 200);
        switch (n % 3) {
        case 0:
            return message("roItemReplace", "<roItemReplace><roID>RO1</roID><storyID>" + s + "</storyID><itemID>" + s +
                                                "I3</itemID>" + item(s + "I3") + "</roItemReplace>");
        case 1:
            return message("roStoryMove", "<roStoryMove><roID>RO1</roID><storyID>" + s + "</storyID><storyID>S" +
                                              std::to_string((n + 7) % 200) + "</storyID></roStoryMove>");
        default:
            return message("roItemMoveMultiple", "<roItemMoveMultiple><roID>RO1</roID><storyID>" + s +
                                                     "</storyID><itemID>" + s + "I9</itemID><itemID>" + s +
                                                     "I0</itemID></roItemMoveMultiple>");
        }
    }
};

fixture& shared() {
    static fixture f;
    return f;
}

double patch_seconds = 0, full_seconds = 0, list_seconds = 0;

void bm_ro_list_all(benchmark::State& state) {
    auto& f = shared();
    std::string body = "<roListAll>";
    for (int r = 0; r < 200; ++r)
        body += "<ro><roID>L" + std::to_string(r) + "</roID><roSlug>s</roSlug><roEdStart>2024-01-01T10:00:00"
                "</roEdStart></ro>";
    auto m = f.message("roListAll", body + "<ro><roID>RO1</roID><roSlug>s</roSlug></ro></roListAll>");
    f.handler.handle(m); // the directory holds them
    double total = 0;
    std::size_t runs = 0;
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        f.handler.handle(m);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++runs;
    }
    list_seconds = total / runs;
}

void bm_full_running_order(benchmark::State& state) {
    auto& f = shared();
    auto m = f.message("roReplace", running_order());
    auto const start = std::chrono::steady_clock::now();
    std::size_t n = 0;
    for (auto _ : state) {
        f.handler.handle(m);
        ++n;
    }
    full_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / n;
}

void bm_thousand_patches(benchmark::State& state) {
    auto& f = shared();
    f.handler.handle(f.message("roReplace", running_order()));
    std::vector<plexogateway::message_ptr> patches;
    for (int i = 0; i < 1000; ++i) patches.push_back(f.patch(i));
    double total = 0;
    std::size_t runs = 0;
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        for (auto const& p : patches) f.handler.handle(p);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++runs;
    }
    patch_seconds = total / runs / 1000;
}

// Another thread asking for the document lock every millisecond, as the
// engine's passes do; stop_ms gives its longest wait.
class lock_contender {
public:
    explicit lock_contender(trevo::document doc) : doc_(std::move(doc)), thread_([this] { run(); }) {}
    ~lock_contender() {
        if (thread_.joinable()) stop_ms();
    }
    double stop_ms() {
        done_ = true;
        thread_.join();
        return static_cast<double>(longest_.load()) / 1e6;
    }

private:
    void run() {
        while (!done_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            auto const asked = std::chrono::steady_clock::now();
            trevo::document_lock lock(doc_);
            auto const waited = (std::chrono::steady_clock::now() - asked).count();
            if (waited > longest_) longest_ = waited;
        }
    }
    trevo::document doc_;
    std::atomic<bool> done_{false};
    std::atomic<std::int64_t> longest_{0};
    std::thread thread_;
};

// The scope's document with its root entry.
trevo::document rooted(trevo::scoped_document& scope) {
    trevo::document doc = scope.document();
    trevo::document_lock lock(doc);
    doc->insert_before(trevo::treeutil::xml_to_element(doc, "<entry/>"), trevo::node::null);
    return doc;
}

// A roCreate of `stories` stories of one item each: parsed as the extended
// MOS parser does (into a document of the message's own, or with
// `shared_parse` into the shared one under its lock, as it once did), then
// handled by the worker, while another thread asks for the document lock
// every millisecond as the engine's passes do. The roAck leaves when the
// worker takes the message, right after the parse.
void ro_create_under_contention(int stories, bool shared_parse) {
    trevo::scoped_document scope;
    trevo::document doc = rooted(scope);
    plexogateway::messagefactory factory;
    tollary::gateway::qormos::message_handler handler{doc, "QORMOS", [](plexogateway::message_ptr const&) {}};
    std::string text = "<mos><mosID>m</mosID><ncsID>N</ncsID><roCreate><roID>BIG</roID><roSlug>s</roSlug>";
    for (int n = 0; n < stories; ++n)
        text += "<story><storyID>S" + std::to_string(n) + "</storyID>" + item("S" + std::to_string(n) + "I") +
                "</story>";
    text += "</roCreate></mos>";
    lock_contender contender(doc);
    auto const start = std::chrono::steady_clock::now();
    trevo::node data;
    if (shared_parse) {
        trevo::document_lock lock(doc);
        data = trevo::treeutil::xml_to_element(doc, text);
    } else {
        trevo::document own(new trevo::memory_document());
        trevo::document_lock lock(own);
        data = trevo::treeutil::xml_to_element(own, text);
    }
    auto const parsed = std::chrono::steady_clock::now();
    auto m = factory.create_message("NCS", "", text, "N", "m", "", "BIG", "", "roCreate");
    m->set_data(data);
    handler.handle(m);
    auto const handled = std::chrono::steady_clock::now();
    double const longest = contender.stop_ms();
    auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::printf("roCreate of %d stories (%s parse): parse %.0f ms, worker %.0f ms, longest document-lock wait "
                "%.1f ms\n",
                stories, shared_parse ? "shared" : "own", ms(parsed - start), ms(handled - parsed), longest);
    std::fflush(stdout);
}

// A roStorySend of one story of `items` items among `paragraphs` paragraphs
// of about 100 bytes into a running order of 200 stories of 10 items, parsed
// as the extended MOS parser does (a document of its own), then handled by
// the worker while another thread asks for the document lock every
// millisecond.
void story_send_under_contention(int paragraphs, int items) {
    trevo::scoped_document scope;
    trevo::document doc = rooted(scope);
    plexogateway::messagefactory factory;
    tollary::gateway::qormos::message_handler handler{doc, "QORMOS", [](plexogateway::message_ptr const&) {}};
    auto own_message = [&](std::string const& type, std::string const& body) {
        std::string const text = "<mos><mosID>m</mosID><ncsID>N</ncsID>" + body + "</mos>";
        trevo::document own(new trevo::memory_document());
        trevo::node data;
        {
            trevo::document_lock lock(own);
            data = trevo::treeutil::xml_to_element(own, text);
        }
        auto m = factory.create_message("NCS", "", text, "N", "m", "", "RO1", "", type);
        m->set_data(data);
        return m;
    };
    handler.handle(own_message("roReplace", running_order()));
    std::string body = "<roStorySend><roID>RO1</roID><storyID>S100</storyID><storySlug>sent</storySlug>"
                       "<storyNum>100</storyNum><storyBody><storyPresenter>P</storyPresenter>";
    int const every = items > 0 ? paragraphs / items : paragraphs + 1;
    for (int n = 0, i = 0; n < paragraphs; ++n) {
        if (i < items && n % every == 0) body += item("S100I" + std::to_string(i++));
        body += "<p>Paragraph " + std::to_string(n) +
                " of the story as the newsroom sends it, with its text for the prompter.</p>";
    }
    body += "</storyBody></roStorySend>";
    auto m = own_message("roStorySend", body);
    lock_contender contender(doc);
    auto const start = std::chrono::steady_clock::now();
    handler.handle(m);
    auto const handled = std::chrono::steady_clock::now();
    double const longest = contender.stop_ms();
    std::printf("roStorySend of %d paragraphs and %d items (%.1f MB): worker %.0f ms, longest document-lock wait "
                "%.1f ms\n",
                paragraphs, items, static_cast<double>(body.size()) / 1e6,
                std::chrono::duration<double, std::milli>(handled - start).count(), longest);
    std::fflush(stdout);
}

BENCHMARK(bm_full_running_order)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(bm_thousand_patches)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(bm_ro_list_all)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    plexogateway::services registry;
    plexogateway::services::set_handle(&registry);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("one patch: %.3f ms; full roReplace (reference): %.3f ms; patch/reference = %.4f; "
                "patch/20 ms budget = %.4f\n",
                patch_seconds * 1e3, full_seconds * 1e3, full_seconds > 0 ? patch_seconds / full_seconds : 0.0,
                patch_seconds / 0.020);
    std::printf("roListAll of 200: %.3f ms; list/reference = %.4f; list/5 ms budget = %.4f\n", list_seconds * 1e3,
                full_seconds > 0 ? list_seconds / full_seconds : 0.0, list_seconds / 0.005);
    // QORMOS_BENCH_SHARED_PARSE=1: parse as the extended MOS parser once did.
    bool const shared_parse = std::getenv("QORMOS_BENCH_SHARED_PARSE") != nullptr;
    for (int stories : {20000, 100000}) ro_create_under_contention(stories, shared_parse);
    story_send_under_contention(100000, 10);
    story_send_under_contention(1000, 1000);
    plexogateway::services::set_handle(nullptr);
    return 0;
}
