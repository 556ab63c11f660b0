#pragma once

// The playlist context: what the plug-in knows of one playlist of one
// device between messages (where the newsroom keeps it, where it was built
// in the tree, its profile and templates, the load, add and reservation
// flags). Stored below the handler entry as
// playlist_contexts/<device>_<playlist id> by the handlers that end a load
// or change the reservation, restored on first use.

#include <string>

#include "trevo/node.hpp"

namespace tollary::plugin::shapewright {

class dmtask;

class playlist_context_impl {
public:
    // A context with the defaults; `store_node` is the handler entry.
    playlist_context_impl(std::string playlist_id, std::string device_name, trevo::node store_node);

    std::string const& playlist_id() const noexcept { return playlist_id_; }
    std::string const& device_name() const noexcept { return device_name_; }
    // The key of the parser's map: device name and playlist id, no separator.
    std::string key() const { return device_name_ + playlist_id_; }
    // The stored entry's name: device name, "_", playlist id.
    std::string entry_name() const { return device_name_ + "_" + playlist_id_; }

    // "msg_device_config_add": drive, directory and the profile they name.
    void take_device_config(dmtask const& task);

    // Writes the entry below the store node, in place of an earlier one.
    void store() const;
    // Reads the stored entry, when there is one (a line on the standard log).
    void restore();

    std::string drive;
    std::string directory;
    std::string show_element_path;
    std::string playlist_path;
    std::string playlist_name;
    std::string profile;
    std::string template_type = "template";
    std::string master_template_path;
    bool loading_playlist = false;
    bool adding_playlist = false;
    bool reserved = false;

private:
    std::string playlist_id_;
    std::string device_name_;
    trevo::node store_node_;
};

} // namespace tollary::plugin::shapewright
