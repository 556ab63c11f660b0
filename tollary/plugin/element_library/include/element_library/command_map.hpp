#pragma once

// The commands that an element runs for an action.

#include <map>
#include <string>
#include <vector>

namespace tollary::plugin {

class command_map {
public:
    virtual ~command_map();
    // Replaces any earlier list of the action.
    virtual void set_commands(std::string const& action, std::vector<std::string> commands) = 0;
    virtual std::vector<std::string> get_commands(std::string const& action) const = 0;
};

// "noop" gives nothing, a stored action its list, any other action itself.
class qor_action_command_map : public command_map {
public:
    void set_commands(std::string const& action, std::vector<std::string> commands) override;
    std::vector<std::string> get_commands(std::string const& action) const override;

private:
    std::map<std::string, std::vector<std::string>> commands_;
};

} // namespace tollary::plugin
