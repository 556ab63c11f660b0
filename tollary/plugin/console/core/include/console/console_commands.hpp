#pragma once

// The console's tree shell: cd, ls, pwd, rm, mv, comparetext and help over
// the document tree, the console's current node as the working folder.
// Output goes to the stream given (standard output in the console).

#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "trevo/node.hpp"

namespace tollary::plugin {

class console_command {
public:
    console_command() = default;
    console_command(console_command const&) = delete;
    console_command& operator=(console_command const&) = delete;
    virtual ~console_command();

    virtual std::string description() const = 0;
    virtual std::string help_text() const = 0;
    virtual std::string name() const = 0;
    virtual void execute(trevo::node& current, std::string const& argument, std::ostream& out) = 0;
};

class console_commands {
public:
    explicit console_commands(std::ostream& out = std::cout);

    // Replaces a command of the same name.
    void add(std::shared_ptr<console_command> command);
    // True when the line's first word is "help" or a command; then done.
    bool execute(std::string const& line, trevo::node& current);
    void print_help(std::string const& argument);

private:
    std::ostream& out_;
    std::map<std::string, std::shared_ptr<console_command>> commands_;
};

} // namespace tollary::plugin
