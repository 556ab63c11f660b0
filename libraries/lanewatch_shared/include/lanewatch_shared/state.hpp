#pragma once
// The channel-state records that the channel-state plug-in fills: per
// profile and channel, what each layer shows.

#include "lanewatch_shared/atom.hpp"
#include "lanewatch_shared/element_path.hpp"

#include <pugixml.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace tollary::plugin::lanewatch {

// The profile and channel that a change or a message is about; no channel:
// the profile as a whole.
struct destination_components {
    std::string profile;
    std::optional<std::string> channel;

    friend bool operator==(destination_components const&, destination_components const&) = default;
};

using state_callback = std::function<void()>;
using document_ptr = std::unique_ptr<pugi::xml_document>;

struct video_state {
    element_path element;
    lanewatch::atom atom;
    document_ptr document; // for the device layer: the device's own XML
};

// One template that a graphic uses on one renderer: the template's name
// and value texts (name, value, name, value ...), the renderer handler's
// name and the template's front scene. Layer rules compare the scene only.
struct extra_record {
    std::vector<std::string> names;
    std::string first;  // the renderer handler
    std::string second; // the scene
};
using scene_use = extra_record;

struct graphic_state {
    element_path element;
    lanewatch::atom atom;
    document_ptr first_document;
    document_ptr second_document;
    std::vector<extra_record> extra_records;
};

struct tl_layer_state {
    graphic_state graphic;
    std::string state;
};

// Transition logic: its layers by name.
struct tl_state {
    std::map<std::string, tl_layer_state> layers;
};

struct unknown_state {};
struct empty_state {};

// The alternative's index is the kind: video 0, transition logic 1,
// graphic 2, unknown 3, empty 4.
using layer_content = std::variant<video_state, tl_state, graphic_state, unknown_state, empty_state>;

// One-shot change callbacks: appended at the end, run from the front, each
// once. Registering calls nothing, whatever changed before.
void add_change_callback(std::vector<state_callback>& callbacks, state_callback f);
// Moves the list out (the container's list is empty afterwards, so what a
// callback registers waits for the next change), then calls each callable
// once, in order, each in its own try: a throw is logged at level 20 on
// the thread's logger context and the next one still runs.
void run_and_clear_callbacks(std::vector<state_callback>& callbacks);

struct layer_state {
    std::vector<state_callback> callbacks;
    layer_content kind{unknown_state{}};

    // Replaces the content (taken over) and notifies, also when the new
    // content equals the old.
    void set(layer_content content);
};

// The state of one channel. Layers are numbered front 0, middle 1, back 2
// and device 3 (the channel's video device).
struct lanewatch {
    layer_state front;
    layer_state middle;
    layer_state back;
    layer_state device;
    std::array<std::uint8_t, 16> id{};
};

struct profile_state {
    std::vector<state_callback> callbacks;
    std::map<std::string, lanewatch> channels;
};

struct state {
    std::vector<state_callback> callbacks;
    std::map<std::string, profile_state> profiles;
};

// A state action that cannot run; the text is for the operator.
class action_error : public std::runtime_error {
public:
    explicit action_error(std::string const& text);
    ~action_error() override;
};

// No logic for what is on air: "No action available: " and the reason.
class no_action_available : public action_error {
public:
    explicit no_action_available(std::string const& reason);
    ~no_action_available() override;
};

// How other plug-ins ask the channel-state plug-in to run a state action;
// failures are thrown as action_error.
class action_handler {
public:
    virtual ~action_handler();
    virtual void run_action(std::string const& command, std::string const& profile, std::string const& channel,
                            int layer, std::vector<std::string> const& tl_layers) = 0;
};

} // namespace tollary::plugin::lanewatch
