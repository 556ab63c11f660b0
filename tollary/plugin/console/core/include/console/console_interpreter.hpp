#pragma once

// The console's line language (engine thread, under the document lock):
//   /path = text  or  ./path = text   sets the node's simple text
//   name=value                         stores a variable for later runs
//   command word "quoted words" a\ b   runs the command element as a child
//                                      of the console's item, with the
//                                      stored variables and "1", "2", ...

#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "sequencer/item.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// The words of a command line: blanks separate (two blanks give an empty
// word, a blank at the end none), double quotes group, a backslash takes
// the next character as it is, and \n, \r, \t stand for LF, CR and tab.
std::vector<std::string> split_words(std::string const& line);

class console_interpreter {
public:
    // `errors` receives the messages of refused lines.
    explicit console_interpreter(schedule::item console_item, std::ostream& errors = std::cerr);

    void set_current_node(trevo::node n) { current_ = std::move(n); }
    trevo::node const& current_node() const noexcept { return current_; }
    void clear_variables() { variables_.clear(); }
    std::vector<std::pair<std::string, std::string>> const& variables() const noexcept { return variables_; }

    // One or more lines (CR and LF both end a line).
    void process_text(std::string const& text);
    void run_command(std::string const& line);
    // The element a command name stands for: below the console's entry,
    // below the current node, then along the search path; else null.
    trevo::node resolve_command(std::string const& name);

private:
    // False when the rest of the text must be dropped.
    bool assign(std::string line);
    void load_search_path();

    schedule::item console_item_;
    std::ostream& errors_;
    trevo::node current_;
    std::vector<std::string> search_path_;
    std::vector<std::pair<std::string, std::string>> variables_;
};

} // namespace tollary::plugin
