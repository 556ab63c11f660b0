#include "plexogateway/gateway.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kerrow/core/utf16.hpp"
#include "kerrow/os/dynamic_library.hpp"
#include "kerrow/os/fileutil.hpp"
#include "plexogateway/autoconnector.hpp"
#include "plexogateway/config_reference.hpp"
#include "plexogateway/configurationmgr.hpp"
#include "plexogateway/connection.hpp"
#include "plexogateway/connectionmgr.hpp"
#include "plexogateway/dispatcher.hpp"
#include "plexogateway/logger.hpp"
#include "plexogateway/messagefactory.hpp"
#include "plexogateway/parsermgr.hpp"
#include "plexogateway/statemgr.hpp"
#include "plexogateway/trace_error.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace plexogateway {

namespace trevo = tollary::trevo;

namespace {

std::mutex base_lock;
std::filesystem::path module_base;

std::filesystem::path base_directory() {
    {
        std::lock_guard<std::mutex> guard(base_lock);
        if (!module_base.empty()) return module_base;
    }
    return kerrow::fileutil::exe_directory();
}

// A failed start step: the log text, the report's description and message.
struct start_failure {
    std::string log;
    std::string description;
    std::string message;
};

// Opens `name` in `folder` and resolves `export_name`. A name that would
// leave the folder, a file the loader refuses and a missing export all
// fail alike, with the loader's text.
void* open_module(std::filesystem::path const& folder, std::string const& name, char const* export_name,
                  std::string& error) {
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos) {
        error = "name leaves the folder";
        return nullptr;
    }
    try {
        kerrow::osutil::dynamic_library lib(folder / name);
        void* f = lib.symbol(export_name);
        if (!f) error = std::string("no export ") + export_name;
        // The library stays mapped for the life of the process.
        return f;
    } catch (std::exception const& e) {
        error = e.what();
        return nullptr;
    }
}

class capture_single_message : public parsercallback {
public:
    void message_parsed(std::string const& text, extractlist_ptr extracts) override {
        received = true;
        last_text = text;
        last_extracts = std::move(extracts);
    }
    bool received = false;
    std::string last_text;
    extractlist_ptr last_extracts;
};

class gateway_impl : public gateway {
public:
    gateway_impl(std::shared_ptr<kerrow::logger_base> logger, std::shared_ptr<plugin_registry> registry)
        : logger_(std::move(logger)), plugin_registry_(std::move(registry)) {}
    ~gateway_impl() override;

    bool start(tollary::schedule::sequencer* engine, tollary::schedule::item host, trevo::node settings) override;
    void run() override {
        while (!stop_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    void request_stop() override { stop_.store(true); }
    void dispatch_raw(gateway_message m) override;

private:
    void log(int level, std::string const& text) const {
        if (logger_) logger_->log(level, text);
    }
    void report(gw_trevo_log_level level, std::string const& description, std::string const& message) const {
        if (auto c = configurationmgr::get()) c->report_event_to_trevo(level, description, "PlexoGateway", message);
    }
    bool fail(start_failure const& f) const {
        log(log::level_error, f.log);
        if (!f.description.empty()) report(gw_trevo_log_level::error, f.description, f.message);
        return false;
    }

    std::atomic<bool> stop_{false};
    std::unique_ptr<services> registry_;
    std::shared_ptr<kerrow::logger_base> logger_;
    pluginmgr* plugins_ = nullptr;
    std::shared_ptr<plugin_registry> plugin_registry_;
    // Connectors installed for no actor type (the dispatcher owns the others).
    std::vector<std::unique_ptr<connector>> idle_connectors_;
};

bool gateway_impl::start(tollary::schedule::sequencer* engine, tollary::schedule::item host,
                         trevo::node settings) {
    log(log::level_progress, "Starting gateway...\n");
    std::filesystem::path base;
    try {
        base = base_directory();
    } catch (std::runtime_error const&) {
        log(log::level_error, "Failed to start gateway. Couldn't get executable path.\n");
        return false;
    }
    std::string const config_path = trevo::treeutil::acquire_child_element_text(settings, "config_path", "");
    std::string const system_path = trevo::treeutil::acquire_child_element_text(settings, "system_path", "");
    trevo::node const doc_root = settings->get_document();
    trevo::node const config = trevo::treeutil::get_entry(doc_root, config_path);
    trevo::node const system = trevo::treeutil::get_entry(doc_root, system_path);

    registry_ = std::make_unique<services>();
    services::set_handle(registry_.get());
    services::add(log::logger::service_name, std::make_shared<log::logger>(logger_));
    log(log::level_info, "*** Initializing PlexoGateway ");
    if (!config) {
        log(log::level_error, "Failed to initialize Plexo Gateway.\nCouldn't find '" + config_path +
                                  "' node in default.xml file.\n");
        return false;
    }
    if (!system) {
        log(log::level_error,
            "Failed to initialize Plexo Gateway.\nCouldn't find '" + system_path + "' node in xml file.\n");
        return false;
    }
    services::add(messagefactory::service_name, std::make_shared<messagefactory>());
    services::add(configurationmgr::service_name, std::make_shared<configurationmgr>(host, config, settings));

    auto entry = [&](char const* name) { return trevo::treeutil::get_entry(system, name); };
    auto elements = [](trevo::node const& parent) {
        std::vector<trevo::node> out;
        if (!parent) return out;
        for (trevo::node_impl* c : parent->children())
            if (c->type() == trevo::node_types::element_node) out.emplace_back(c);
        return out;
    };

    bool const log_internal = is_true(get_config_attribute(entry("logger"), "log_internal_messages", config));
    auto d = std::make_shared<dispatcher>(settings->get_document(), log_internal);

    for (trevo::node const& group : elements(entry("routing"))) {
        // The sender's actor type is the group's from_actor_type. Documents
        // written before it was read name their groups after the actor type:
        // without the attribute the name stands in, with a warning.
        std::string from = get_config_attribute(group, "from_actor_type", config);
        if (!group->plain_attribute_range().contains("from_actor_type")) {
            from = group->get_entry_name();
            log(log::level_warning, "Routing group '" + from + "' has no from_actor_type; its name is taken as the "
                                    "sender's actor type.\n");
        }
        for (trevo::node const& rule : elements(group)) {
            std::string key = get_config_attribute(rule, "message_type", config);
            std::string const context = get_config_attribute(rule, "message_context", config);
            if (!context.empty()) key += "." + context;
            d->add_routing_entry(from, key, get_config_attribute(rule, "to_actor_type", config));
        }
    }

    if (trevo::node const connectors = entry("connectors")) {
        log(log::level_progress, "Loading connectors\n");
        for (trevo::node const& c : elements(connectors)) {
            std::string const name = c->get_attribute("name");
            std::filesystem::path const path = base / "connector" / name;
            std::string error;
            auto make = reinterpret_cast<create_connector_function>(
                open_module(base / "connector", name, "create_connector", error));
            if (!make) {
                std::string const text =
                    "Failed to initialize connector in dispatcher. Couldn't open dynamic library: " + path.string() +
                    "\n";
                if (auto l = log::logger::get()) l->log("gateway: " + name + ": " + error);
                return fail({text, text, ""});
            }
            connector* made = make(registry_.get());
            if (auto l = log::logger::get()) l->log("Created new connector: '" + name + "'.");
            auto targets = elements(c);
            if (!made) continue;
            if (targets.empty()) idle_connectors_.emplace_back(made);
            for (trevo::node const& t : targets) d->install_connector(get_config_attribute(t, "to_actor_type", config), made);
        }
    }
    services::add(dispatcher::service_name, d);

    services::add(connectionmgr::service_name,
                  std::make_shared<connectionmgr>(engine ? engine->get_low_pri_task_serializer() : nullptr,
                                                  settings, log_internal));
    services::add(statemgr::service_name, std::make_shared<statemgr>());

    int interval = 10;
    bool inject = false;
    if (trevo::node const ac = entry("autoconnector")) {
        if (!to_int32(get_config_attribute(ac, "interval", config), interval)) {
            interval = 10;
            log(log::level_error,
                "Failed to read autoconnector's retry interval. Bad integer value. Using default 10 sec. retry "
                "interval.\n");
        }
        inject = is_true(ac->get_attribute("inject_message_id"));
    }
    log(log::level_info, "autoconnector: reconnect interval='" + std::to_string(interval) + "' sec.");
    services::add(autoconnector::service_name, std::make_shared<autoconnector>(interval, inject));

    auto pm = std::make_shared<pluginmgr>();
    plugins_ = pm.get();
    services::add(pluginmgr::service_name, pm);

    if (trevo::node const plugins = entry("plugins")) {
        log(log::level_progress, "Loading plugins\n");
        for (trevo::node const& p : elements(plugins)) {
            std::string const enabled = get_config_attribute(p, "enabled", config);
            if (!enabled.empty() && !is_true(enabled)) continue;
            std::string const type = get_config_attribute(p, "type", config);
            std::string const dll = p->get_attribute("dllname");
            auto props = make_properties();
            read_properties(trevo::treeutil::get_entry(p, "properties"), config, *props);
            std::string error;
            auto make = reinterpret_cast<create_actor_function>(open_module(base / "gw-plugin", dll, "create_actor", error));
            if (!make) {
                std::string const full = (base / "gw-plugin" / dll).string();
                std::string const text =
                    "Failed to initialize pluginmanager. Couldn't open dynamic library: " + dll + "\n";
                std::string hint;
                if (full.find("mosdb") != std::string::npos || full.find("mosnotifier") != std::string::npos)
                    hint = "Make sure you have a oracle client installed and configured, and that the system is "
                           "rebooted after install.";
                if (auto l = log::logger::get()) l->log("gateway: " + dll + ": " + error);
                return fail({text + hint, text, hint});
            }
            pm->install_plugin(make(engine, type, props, registry_.get()));
        }
    }
    if (plugin_registry_) plugin_registry_->add_plugin_manager(plugins_, registry_.get());

    auto parsers = std::make_shared<parsermgr>();
    services::add(parsermgr::service_name, parsers);
    if (trevo::node const list = entry("parsers")) {
        log(log::level_progress, "Loading parsers\n");
        for (trevo::node const& p : elements(list)) {
            std::string const type = get_config_attribute(p, "type", config);
            std::string const dll = p->get_attribute("dllname");
            auto props = make_properties();
            read_properties(trevo::treeutil::get_entry(p, "properties"), config, *props);
            std::string error;
            auto make = reinterpret_cast<create_parser_function>(open_module(base / "parser", dll, "create_parser", error));
            if (!make) {
                std::string const text =
                    "Failed to initialize parsermanager. Couldn't open dynamic library: " + dll + "\n";
                if (auto l = log::logger::get()) l->log("gateway: " + dll + ": " + error);
                return fail({text, text, ""});
            }
            parsers->install_parser(type, make, props);
        }
    }

    if (trevo::node const ports = entry("ports")) {
        log(log::level_progress, "Initializing server socket ports\n");
        auto mgr = connectionmgr::get();
        for (trevo::node const& p : elements(ports)) {
            std::string const name = get_config_attribute(p, "name", config);
            std::string const parser_type = get_config_attribute(p, "parser_type", config);
            std::string const key = get_config_attribute(p, "initial_message_key", config);
            int port = -1;
            if (!to_int32(get_config_attribute(p, "port", config), port)) port = -1;
            if (name.empty() || parser_type.empty() || port < 1) {
                std::string const text = "Failed to create local server socket listener. Missing port data [port: '" +
                                         std::to_string(port) + "' with name: '" + name + "', parser_type: '" +
                                         parser_type + "'].\n";
                return fail({text, text, ""});
            }
            try {
                mgr->create_port(port, name, parser_type, key);
            } catch (std::runtime_error const&) {
                std::string const first =
                    "Failed to open local server socket listener on port: '" + std::to_string(port) + "'. ";
                std::string const hint =
                    "Another instance of the plexogateway or another application may be using the same port.\n";
                return fail({first + hint, first, hint + " Make sure no other plexoGateway is running."});
            }
        }
    }

    if (auto a = autoconnector::get()) a->start();
    log(log::level_progress, "**** PlexoGateway Initialized\n");
    report(gw_trevo_log_level::info, "PlexoGateway Initialized", "");
    return true;
}

gateway_impl::~gateway_impl() {
    log(log::level_progress, "Stopping gateway.\n");
    if (!registry_) return;
    if (auto c = configurationmgr::get()) {
        report(gw_trevo_log_level::info, "Stopping gateway.", "");
        c->set_shutdown(true);
    }
    if (auto a = autoconnector::get()) {
        a->stop_and_join_thread();
        log(log::level_progress, " -> Auto connector stopped.\n");
    }
    auto cm = connectionmgr::get();
    if (cm) {
        cm->shut_down_ports();
        log(log::level_progress, " -> Socket server ports closed.\n");
        cm->signal_shutdown_to_connections();
        log(log::level_progress, " -> All connections signaled to stop processing.\n");
    }
    if (plugins_) {
        plugins_->remove_all_plugins();
        if (plugin_registry_) plugin_registry_->remove_plugin_manager(plugins_);
        plugins_ = nullptr;
        log(log::level_progress, " -> Removed all plugins.\n");
    }
    for (char const* name : {autoconnector::service_name, statemgr::service_name, dispatcher::service_name,
                             configurationmgr::service_name, messagefactory::service_name, pluginmgr::service_name})
        services::remove(name);
    idle_connectors_.clear();
    if (cm) {
        cm->shut_down_connections();
        log(log::level_progress, " -> All connections closed.\n");
        services::remove(connectionmgr::service_name);
        cm.reset();
    }
    log(log::level_progress, " -> Unregistered all services.\n");
    registry_.reset();
    services::set_handle(nullptr);
    plugin_registry_.reset();
    logger_.reset();
}

void gateway_impl::dispatch_raw(gateway_message m) {
    extractlist_ptr extracts;
    if (!m.parser_type.empty()) {
        auto pm = parsermgr::get();
        std::shared_ptr<parser_base> parser = pm ? pm->create_parser(m.parser_type) : nullptr;
        if (!parser) {
            trace_error("Failed to crate parser of type: " + m.parser_type);
            return;
        }
        capture_single_message capture;
        parser->set_callback(&capture);
        bool ok;
        if (parser->get_encoding() == "UTF-16") {
            std::u16string const units = kerrow::utf8_to_utf16(m.msg);
            std::string bytes;
            bytes.reserve(units.size() * 2);
            for (char16_t u : units) {
                bytes.push_back(static_cast<char>(u >> 8));
                bytes.push_back(static_cast<char>(u & 0xff));
            }
            ok = parser->parse(bytes);
        } else {
            ok = parser->parse(m.msg);
        }
        parser->set_callback(nullptr);
        if (!ok) trace_error(parser->get_error());
        if (!capture.received) {
            trace_error("Failed to parse message during dispatch:\n" + m.msg);
            return;
        }
        extracts = capture.last_extracts;
    }
    auto factory = messagefactory::get();
    if (!factory) return;
    if (!extracts) extracts = factory->create_extractlist();
    extracts->add("actor_type", m.actor_type);
    extracts->add("source_ip", m.source_ip);
    if (extracts->get("message_type").empty()) extracts->add("message_type", "default");
    message_ptr made = factory->create_message(m.msg, extracts);
    if (m.data) made->set_data(m.data);
    if (auto d = dispatcher::get()) d->dispatch(made);
}

} // namespace

void set_module_base(std::filesystem::path base) {
    std::lock_guard<std::mutex> guard(base_lock);
    module_base = std::move(base);
}

bool to_int32(std::string const& text, int& out) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i == text.size()) return false;
    for (std::size_t j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9') return false;
    errno = 0;
    long long const v = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    out = static_cast<int>(v);
    return true;
}

} // namespace plexogateway

extern "C" plexogateway::gateway* create_gateway(std::shared_ptr<kerrow::logger_base> logger,
                                                 std::shared_ptr<plexogateway::plugin_registry> registry) {
    return new plexogateway::gateway_impl(std::move(logger), std::move(registry));
}
