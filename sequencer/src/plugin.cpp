#include "sequencer/plugin.hpp"

#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>
#include <utility>

#include "kerrow/os/fileutil.hpp"
#include "sequencer/sequencer_impl.hpp"

namespace tollary::schedule {

namespace {

// Plug-ins whose load failure means a missing hardware driver: a note, not
// an error.
struct driver_note {
    char const* short_name;
    char const* hardware;
};
constexpr driver_note driver_notes[] = {
    {"avpcl", "A+V PCL Time code reader card"},
    {"framepulse", "A+V PCL Time code reader card"},
    {"gpi", "SeaLevel GPI"},
};

// Plug-ins with a free-text note of their own; none at present.
struct free_note {
    char const* short_name;
    char const* text;
};
constexpr free_note other_notes[] = {{nullptr, nullptr}};

// Process-wide records. They are only touched while an engine initialises
// (document lock held); the mutex covers engines of different documents
// on different threads. It is never held while plug-in code runs.
std::mutex records_mutex;

std::map<std::filesystem::path, std::shared_ptr<plugin>>& loaded_plugins() {
    static auto* map = new std::map<std::filesystem::path, std::shared_ptr<plugin>>();
    return *map;
}

std::map<std::filesystem::path, std::vector<std::filesystem::path>>& listed_folders() {
    static auto* map = new std::map<std::filesystem::path, std::vector<std::filesystem::path>>();
    return *map;
}

bool ends_with_qpx(std::string const& name) {
    return name.size() >= 4 && name.compare(name.size() - 4, 4, ".qpx") == 0;
}

// The factory names an engine has now; what a failed create_plugin added
// beyond them is taken out again.
struct registered_names {
    std::vector<std::string> actors, filters, iterators;
};

} // namespace

// -- errors and the entry points' helper ------------------------------------

not_a_plugin::not_a_plugin(std::string const& text) : std::runtime_error("Not a plugin: " + text) {}

void print_handler_creation_failure(std::string_view class_name, std::exception const& error) {
    std::ostringstream text;
    text << "FAIL " << class_name << " could not create handler:\n     " << error.what() << "\n";
    std::cerr << text.str();
}

// -- libraries ---------------------------------------------------------------

plugin::plugin(kerrow::osutil::dynamic_library library, create_plugin_function create,
               initialize_plugin_function initialize, destroy_plugin_function destroy)
    : library_(std::move(library)), create_(create), initialize_(initialize), destroy_(destroy) {}

std::shared_ptr<plugin> load_plugin(std::filesystem::path const& file) {
    {
        std::lock_guard lock(records_mutex);
        auto [at, inserted] = loaded_plugins().emplace(file, nullptr);
        if (!inserted) {
            if (at->second) return at->second;
            throw not_a_plugin("Loading already failed");
        }
    }
    // The empty entry stays behind when anything below throws: the path is
    // never tried again in this process.
    kerrow::osutil::dynamic_library library(file);
    auto create = reinterpret_cast<create_plugin_function>(library.symbol("create_plugin"));
    auto initialize = reinterpret_cast<initialize_plugin_function>(library.symbol("initialize_plugin"));
    auto destroy = reinterpret_cast<destroy_plugin_function>(library.symbol("destroy_plugin"));
    if (!create || !initialize || !destroy) throw not_a_plugin(file.string());
    auto p = std::make_shared<plugin>(std::move(library), create, initialize, destroy);
    std::lock_guard lock(records_mutex);
    loaded_plugins()[file] = p;
    return p;
}

std::vector<std::filesystem::path> const& plugin_paths(std::filesystem::path const& folder) {
    std::lock_guard lock(records_mutex);
    auto [at, inserted] = listed_folders().emplace(folder, std::vector<std::filesystem::path>());
    if (!inserted) return at->second;
    std::vector<std::filesystem::path>& paths = at->second;
    try {
        for (auto const& entry : std::filesystem::directory_iterator(folder))
            if (ends_with_qpx(entry.path().filename().string())) paths.push_back(entry.path());
    } catch (std::filesystem::filesystem_error const& e) {
        std::cerr << "Could not load plugins: " << e.what() << "\n";
    }
    return paths;
}

std::string plugin_short_name(std::filesystem::path const& file) {
    std::string const name = file.filename().string();
    return name.substr(0, name.find_first_of("-."));
}

std::filesystem::path default_plugin_directory() { return kerrow::fileutil::exe_directory() / "plugin"; }

// -- instances ---------------------------------------------------------------

plugin_instance::plugin_instance(std::shared_ptr<plugin> p, sequencer const& engine) : plugin_(std::move(p)) {
    sequencer handle = engine;
    void* context = plugin_->create(&handle);
    // destroy_plugin runs once, when the last copy of the instance goes.
    // It runs from a destructor, so what it throws is reported, not let out.
    context_ = std::shared_ptr<void>(context, [lib = plugin_, engine](void* c) {
        try {
            lib->destroy(c);
        } catch (std::exception const& e) {
            std::cerr << "Exception in destroy_plugin of " << lib->file().string() << ": " << e.what() << "\n";
        } catch (...) {
            std::cerr << "Exception in destroy_plugin of " << lib->file().string() << "\n";
        }
    });
}

void plugin_instance::initialize() const {
    // A handler that its plug-in asks for may throw what its factory lets
    // pass; that fails the handler, never the engine's initialisation.
    try {
        plugin_->initialize(context_.get());
    } catch (std::exception const& e) {
        std::ostringstream line;
        line << "Exception in initialize_plugin of " << plugin_->file().string() << ": " << e.what() << "\n";
        std::cerr << line.str();
    } catch (...) {
        std::cerr << "Exception in initialize_plugin of " + plugin_->file().string() + "\n";
    }
}

// -- the engine's set --------------------------------------------------------

plugin_set::~plugin_set() { drop_all(); }

void plugin_set::load_all(sequencer const& engine, std::filesystem::path const& folder) {
    // A copy: the list must not change under the loop, and the lock is not
    // held while plug-in code runs.
    std::vector<std::filesystem::path> const paths = plugin_paths(folder);
    for (auto const& file : paths) load_one(engine, file);
}

void plugin_set::load_one(sequencer const& engine, std::filesystem::path const& file) {
    std::string const short_name = plugin_short_name(file);
    if (verbose_) std::clog << "load " << file.filename().string() << "\n";
    sequencer_impl& impl = engine.impl();
    registered_names before{impl.actor_factory_names(), impl.filter_factory_names(), impl.iterator_factory_names()};
    try {
        std::shared_ptr<plugin> p = load_plugin(file);
        try {
            instances_.emplace_back(p, engine);
        } catch (std::runtime_error const&) {
            // Factories of a plug-in that failed to create would otherwise
            // stay registered with no destroy_plugin ever to remove them.
            impl.remove_factories_except(before.actors, before.filters, before.iterators);
            throw;
        }
    } catch (std::runtime_error const& e) {
        for (auto const& note : driver_notes) {
            if (short_name != note.short_name) continue;
            if (verbose_)
                std::clog << "NOTE " << note.hardware << " drivers not installed.\nNOTE " << short_name
                          << " plugin will not be active.\n\n";
            return;
        }
        for (auto const& note : other_notes) {
            if (!note.short_name || short_name != note.short_name) continue;
            if (verbose_)
                std::clog << "NOTE " << note.text << "\nNOTE " << short_name << " plugin will not be active.\n\n";
            return;
        }
        std::ostringstream line;
        line << "Couldn't load plugin " << file.string() << ": " << e.what() << "\n";
        std::cerr << line.str();
    }
}

void plugin_set::initialize_all() {
    // A copy: an initialize_plugin may reset the engine, which empties the
    // list.
    std::vector<plugin_instance> const instances = instances_;
    for (auto const& i : instances) i.initialize();
}

void plugin_set::drop_all() {
    // Front to back; each release runs that plug-in's destroy_plugin, which
    // may reach the engine again, so the list is left first.
    std::vector<plugin_instance> instances = std::move(instances_);
    instances_.clear();
    for (auto& i : instances) i.release();
}

} // namespace tollary::schedule
