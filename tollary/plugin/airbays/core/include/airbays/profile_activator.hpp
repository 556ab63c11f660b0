#pragma once
// A profile's private playlist in the document's internal scratch area, the
// area for the private copies of "arm_copy", and the hooks into the
// tree-defined playlist logic. The activation counter turns the arms of
// all channels of a profile into one activate and one deactivate.

#include <memory>
#include <string>

#include "kerrow/log/logger.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::airbays {

class profile_activator {
public:
    virtual ~profile_activator();
    // The playlist entry ("playlist") and its "elements" entry, where the
    // slot nodes of the armed channels go.
    virtual trevo::node playlist() const = 0;
    virtual trevo::node elements() const = 0;
    // Holds one copies container per "arm_copy".
    virtual trevo::node copy_area() const = 0;
    // Each schedules its logic below /logic/playlist (see the README).
    virtual void activate() = 0;
    virtual void deactivate() = 0;
    virtual void initialize_element(trevo::node const& n) = 0;
    virtual void initialize() = 0;
};

// The activator over the engine's scheduling. Construction makes, below a
// fresh internal node, the entry "playlist" with its "elements" and then
// the copy area (an unnamed entry); destruction takes the playlist out (the internal node
// and the copy area stay, so that a private copy still on air keeps its
// references). A hook whose logic entry is missing queues nothing and logs
// at level 30. Runs under the document lock.
class seq_profile_activator : public profile_activator {
public:
    seq_profile_activator(trevo::node const& profile, schedule::sequencer const& engine, kerrow::logger_ptr logger);
    ~seq_profile_activator() override;
    seq_profile_activator(seq_profile_activator const&) = delete;
    seq_profile_activator& operator=(seq_profile_activator const&) = delete;

    trevo::node playlist() const override { return playlist_; }
    trevo::node elements() const override { return elements_; }
    trevo::node copy_area() const override { return copy_area_; }
    void activate() override;
    void deactivate() override;
    void initialize_element(trevo::node const& n) override;
    void initialize() override;

private:
    void run_hook(char const* logic, std::initializer_list<std::pair<char const*, std::string>> variables) const;

    trevo::document document_;
    trevo::node internal_;
    trevo::node playlist_;
    trevo::node elements_;
    trevo::node profile_;
    trevo::node copy_area_;
    schedule::weak_sequencer engine_;
    kerrow::logger_ptr logger_;
};

// One per profile, shared by the profile and its channels: the first live
// instance activates the playlist, the end of the last one deactivates it.
class activation_counter {
public:
    class instance {
    public:
        explicit instance(std::shared_ptr<profile_activator> activator);
        // Calls deactivate; a failure there is logged, never thrown.
        ~instance();
        instance(instance const&) = delete;
        instance& operator=(instance const&) = delete;

    private:
        std::shared_ptr<profile_activator> activator_;
    };

    explicit activation_counter(std::shared_ptr<profile_activator> activator);

    // The live instance, or a new one (which activates).
    std::shared_ptr<instance> acquire();
    profile_activator& activator() const { return *activator_; }

private:
    std::weak_ptr<instance> instance_;
    std::shared_ptr<profile_activator> activator_;
};

} // namespace tollary::plugin::airbays
