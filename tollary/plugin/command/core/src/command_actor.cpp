/*
 * Runs the text of a script element from top to bottom while the element is in its pre. The actor
 * flattens the script and hands it to a command_context that lives for that one run and holds the
 * variables and search paths gathered so far. Each line becomes an assignment to the tree, a
 * variable for later commands, or a child item scheduled at once. Because lines act in order, a
 * variable reaches only the commands below it.
 */
#include "command/command_actor.hpp"

#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "command/script_text.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace {

// Command names are appended to this without a separator, so "/cmd1" is found under it and "cmd1"
// is not.
char const* const default_search_path = "/logic/element/commands";

// One run of a script.
class command_context {
public:
    // `element_` is read from `item_` after `i` has been moved away, so `item_` must stay declared
    // before it.
    command_context(schedule::item i, std::shared_ptr<schedule::moment_timer const> timer)
        : item_(std::move(i)), element_(item_.element()), timer_(std::move(timer)) {}

    // The first "=" anywhere decides, even inside quotes: `sub "a=b"` defines a variable and runs
    // nothing.
    void run(std::string const& script) {
        for (std::string const& line : script_lines(script)) {
            std::size_t const eq = line.find('=');
            if (eq == std::string::npos) {
                run_command_line(line);
            } else if (line.rfind("/", 0) == 0 || line.rfind("./", 0) == 0) {
                // Only an assignment can end the script; a command that is not found is reported
                // and the next line runs.
                if (!assign(line)) return;
            } else {
                variables_.emplace_back(line.substr(0, eq), line.substr(eq + 1));
            }
        }
    }

private:
    // False when the script has to stop.
    bool assign(std::string line) {
        if (line.rfind("./", 0) == 0) line.erase(0, 2);
        // "./=v" has become "=v" here; the added "." keeps the path from being empty.
        if (!line.empty() && line.front() == '=') line = "." + line;
        std::size_t const eq = line.find('=');
        std::string path = line.substr(0, eq);
        while (path.size() > 1 && path.back() == ' ') path.pop_back();
        std::string value = line.substr(eq + 1);
        if (!value.empty() && value.front() == ' ') value.erase(0, 1);

        // Checked before acquire_entry, which can add missing entries to the tree.
        if (is_protected_path(path, trevo::treeutil::path(element_))) {
            std::cerr << "Protected node [" << path << "] cannot be assigned text to!" << std::endl;
            return false;
        }
        trevo::node const target = trevo::treeutil::acquire_entry(element_, path);
        if (!target) {
            std::cerr << "Unknown node [" << path << "]!" << std::endl;
            return false;
        }
        // Read as unsigned, since a signed char would never reach 0x80. One such byte refuses the
        // whole value but not the lines after it.
        for (unsigned char c : value) {
            if (c >= 0x80) {
                std::cerr << "Found non unicode characters in input string!\n";
                return true;
            }
        }
        trevo::treeutil::set_simple_text(target, value);
        return true;
    }

    void run_command_line(std::string const& line) {
        std::vector<std::string> words = split_command_words(line);
        if (words.empty()) return;
        std::string const& name = words.front();
        trevo::node const found = resolve(name);
        if (!found) {
            std::cerr << "Invalid reference to '" << name << "'" << std::endl;
            return;
        }
        schedule::item const child(item_, found);
        // Arguments are set after the variables, so with "1=z" and then "sub a" the command sees
        // 1=a. Of two variables with one name, the later wins.
        for (auto const& [variable, value] : variables_) child.set_variable(variable, value);
        for (std::size_t k = 1; k < words.size(); ++k) child.set_variable(std::to_string(k), words[k]);
        child.when(timer_->now());
        child.schedule();
    }

    trevo::node resolve(std::string const& name) {
        // An empty name would find the script's own element and run the
        // script again, without end.
        if (name.empty()) return trevo::node();
        if (trevo::node found = trevo::treeutil::get_entry(element_, name)) return found;
        // Read at the first name not found directly, then kept for the rest of the run.
        if (search_paths_.empty()) read_search_paths();
        for (std::string const& base : search_paths_)
            if (trevo::node found = trevo::treeutil::get_entry(element_, base + name)) return found;
        return trevo::node();
    }

    void read_search_paths() {
        trevo::node const settings = trevo::treeutil::acquire_entry(element_, "/scheduler/command");
        if (!settings) return;
        std::string const text = trevo::treeutil::acquire_child_element_text(settings, "path", default_search_path);
        std::size_t start = 0;
        // The last piece ends at the text's size, which moves `start` one past it and ends the
        // loop. Empty pieces are skipped: "/nowhere;;/second" gives two paths.
        while (start <= text.size()) {
            std::size_t end = text.find(';', start);
            if (end == std::string::npos) end = text.size();
            if (end > start) search_paths_.push_back(text.substr(start, end - start));
            start = end + 1;
        }
    }

    schedule::item item_;
    trevo::node element_;
    std::shared_ptr<schedule::moment_timer const> timer_;
    std::vector<std::string> search_paths_;
    std::vector<std::pair<std::string, std::string>> variables_;
};

} // namespace

command::command(schedule::sequencer const& engine, trevo::node const&) : timer_(engine.get_timer()) {}

void command::pre(schedule::item i) {
    // Taken whole before `i` is moved and before any line runs, so assignments cannot change the
    // lines still to come.
    std::string const script = i.flatten_children();
    command_context(std::move(i), timer_).run(script);
}

void command::run(schedule::item) {}
void command::post(schedule::item) {}

} // namespace tollary::plugin
