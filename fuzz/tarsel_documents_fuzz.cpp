// Feeds arbitrary bytes, as the media asset service's replies, to the
// availability entry, distribution bundle and plan-entry readers and to the
// publishing point answer of the resolver. Checks: nothing throws or
// crashes, the readers' records keep their rules (a bundle holds one entry
// per asset, each with one; "available" and "held" derivatives are
// normalised), and a publishing point answer tells its waiter exactly once,
// with an id only when one was read.
#include "tarsel_core/availability_entry.hpp"
#include "tarsel_core/distribution_plan_entry.hpp"
#include "tarsel_core/publishingpoint_atom_id_resolver.hpp"

#include "kerrow/log/logger.hpp"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

namespace {

using namespace tollary::plugin::dramsey3;
namespace http = kerrow::protocols::http;

// Keeps the receiver of the one request the resolver sends.
class capturing_client : public http::client_interface {
public:
    kerrow::disposable_ptr request(http::request, http::http_receiver_ptr r) override {
        receiver = std::move(r);
        return std::make_shared<kerrow::generic_disposable>(nullptr);
    }
    http::http_receiver_ptr receiver;
};

struct counting_response : dramsey3_atom_id_resolver_response {
    void resolved(availability_entry_ptr entry) override {
        ++told;
        if (entry->published_derivatives.at(0)->publishing_point_id.empty()) std::abort();
    }
    void resolve_failed(std::string const&) override { ++told; }
    int told = 0;
};

void check_derivatives(availability_entry const& e) {
    for (auto const& d : e.published_derivatives) {
        if (!d) std::abort();
        if (d->state == "available" && (d->total != 100.0f || d->progress != 100.0f)) std::abort();
        if (d->state == "held" && (d->progress != 0.0f || d->error != d->state_description)) std::abort();
        try {
            (void)d->progress_ratio();
        } catch (progress_error const&) {
        }
    }
}

// Every level on, so each log text is composed; kept in memory, cleared
// for each input.
struct memory_logger {
    std::shared_ptr<kerrow::memory_log_target> target = std::make_shared<kerrow::memory_log_target>();
    std::shared_ptr<kerrow::line_logger> logger = std::make_shared<kerrow::line_logger>("", 100);
    memory_logger() { logger->set_log_target(target); }
};

memory_logger& logs() {
    static memory_logger l;
    return l;
}

kerrow::logger_ptr logger() { return logs().logger; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string const text(reinterpret_cast<char const*>(data), size);
    logs().target->clear();

    auto entry = parse_availability_entry(text, logger());
    if (!entry) std::abort();
    check_derivatives(*entry);

    auto bundle = parse_distribution_bundle(text, logger());
    if (!bundle) std::abort();
    std::set<std::string> assets;
    for (auto const& e : *bundle) {
        if (!e || e->asset_uri.empty() || !assets.insert(e->asset_uri).second) std::abort();
        check_derivatives(*e);
    }

    (void)parse_distribution_plan_entry(text, logger());

    auto client = std::make_shared<capturing_client>();
    dramsey3_publishingpoint_atom_id_resolver resolver(client);
    auto waiting = std::make_shared<availability_entry>();
    waiting->published_derivatives.push_back(
        std::make_shared<published_derivative>("", "http://mam/pp", "", "", "", "", "", "", 100.0f, -1.0f));
    auto response = std::make_shared<counting_response>();
    resolver.resolve(waiting, response);
    if (!client->receiver || response->told != 0) std::abort();
    client->receiver->on_response(http::response{"HTTP/1.1", "200", "OK", {}, text});
    if (response->told != 1) std::abort();
    return 0;
}
