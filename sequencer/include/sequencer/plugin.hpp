#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kerrow/os/dynamic_library.hpp"
#include "sequencer/plugin_interface.hpp"
#include "sequencer/sequencer.hpp"

// The engine side of plug-ins: loading the modules, creating, initialising
// and dropping their instances. Libraries are loaded once per process and
// stay loaded until it ends; instances live from an engine's
// initialisation to its next reset.

namespace tollary::schedule {

// A module that is not a plug-in: "Not a plugin: " and the text.
class not_a_plugin : public std::runtime_error {
public:
    explicit not_a_plugin(std::string const& text);
};

// One loaded plug-in library and its entry points, shared by every engine
// of the process.
class plugin : public std::enable_shared_from_this<plugin> {
public:
    plugin(kerrow::osutil::dynamic_library library, create_plugin_function create,
           initialize_plugin_function initialize, destroy_plugin_function destroy);

    std::filesystem::path const& file() const noexcept { return library_.file(); }
    void* create(sequencer* engine) const { return create_(engine); }
    void initialize(void* context) const { initialize_(context); }
    void destroy(void* context) const { destroy_(context); }

private:
    kerrow::osutil::dynamic_library library_;
    create_plugin_function create_;
    initialize_plugin_function initialize_;
    destroy_plugin_function destroy_;
};

// The plug-in of that file, loaded on first use. A failure is kept: every
// later call for the same path throws not_a_plugin "Loading already
// failed". Throws kerrow::osutil::dynamic_library_error when the module
// does not load, not_a_plugin with the path when an entry point is missing.
std::shared_ptr<plugin> load_plugin(std::filesystem::path const& file);

// The ".qpx" files of the folder in the order the file system lists them,
// listed once per process and folder. A folder that cannot be listed
// writes "Could not load plugins: <reason>" to standard error and keeps
// what was found.
std::vector<std::filesystem::path> const& plugin_paths(std::filesystem::path const& folder);

// The file name up to its first "-" or ".": "avpcl-2.qpx" is "avpcl".
std::string plugin_short_name(std::filesystem::path const& file);

// The folder that engines load plug-ins from unless told otherwise: the
// executable's folder and "plugin".
std::filesystem::path default_plugin_directory();

// One plug-in created for one engine. Its context is released exactly
// once, through the library's destroy_plugin, when the last copy goes;
// the owner keeps the library and the engine alive until then.
class plugin_instance {
public:
    // Calls create_plugin with the engine's handle.
    plugin_instance(std::shared_ptr<plugin> p, sequencer const& engine);

    void initialize() const;
    // Gives up this copy's share of the context.
    void release() noexcept { context_.reset(); }
    std::shared_ptr<plugin> const& get_plugin() const noexcept { return plugin_; }

private:
    std::shared_ptr<plugin> plugin_;
    std::shared_ptr<void> context_;
};

// An engine's plug-in instances, in load order.
class plugin_set {
public:
    plugin_set() = default;
    plugin_set(plugin_set const&) = delete;
    plugin_set& operator=(plugin_set const&) = delete;
    ~plugin_set();

    // "load" lines and driver notes on the standard log stream.
    void set_verbose(bool v) noexcept { verbose_ = v; }
    bool verbose() const noexcept { return verbose_; }

    // Loads every plug-in of the folder and creates an instance of each
    // for the engine. A plug-in that fails is reported and skipped.
    void load_all(sequencer const& engine, std::filesystem::path const& folder);
    // initialize_plugin of every instance, in load order.
    void initialize_all();
    // Releases every instance, front to back (destroy_plugin runs).
    void drop_all();

    std::size_t size() const noexcept { return instances_.size(); }
    bool empty() const noexcept { return instances_.empty(); }

private:
    void load_one(sequencer const& engine, std::filesystem::path const& file);

    bool verbose_ = true;
    std::vector<plugin_instance> instances_;
};

} // namespace tollary::schedule
