#include "console/console_commands.hpp"

#include "trevo/errors.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {
namespace {

// LF, CR and tab as \n, \r and \t, so a value stays on its line.
std::string escape_controls(std::string const& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out;
}

// Splits "a b" at its first blank; without one both halves are the whole.
std::pair<std::string, std::string> two_paths(std::string const& argument) {
    std::size_t const space = argument.find(' ');
    if (space == std::string::npos) return {argument, argument};
    return {argument.substr(0, space), argument.substr(space + 1)};
}

class cd_command : public console_command {
public:
    std::string description() const override { return "Changes (node)directory to specified element."; }
    std::string help_text() const override {
        return "cd: Changed working directory/node to specified element/dir\nusage: cd [dir]\n\nChange the current "
               "directory/node to DIR. \nIf DIR begins with a slash (/),\ndir is interpreted as an absolute "
               "path.\ndir = ..  Specifies that you want to change to the parent directory.\n";
    }
    std::string name() const override { return "cd"; }
    void execute(trevo::node& current, std::string const& argument, std::ostream& out) override {
        if (!argument.empty()) {
            trevo::node const target = trevo::treeutil::get_entry(current, argument);
            if (target) {
                current = target;
                out << trevo::treeutil::path(current) << "\n";
            } else {
                out << "The system cannot find the path specified." << "\n";
            }
            return;
        }
        if (trevo::node_impl* parent = current->parent())
            current = trevo::node(parent);
        else
            out << "No parent available!";
        out << trevo::treeutil::path(current) << "\n";
    }
};

class ls_command : public console_command {
public:
    std::string description() const override { return "List the contents of the current folder."; }
    std::string help_text() const override {
        return "ls: List information about DIR (the current directory by default).\nUsage: ls [OPTION]... "
               "[DIR]...\n\nValid options:\n-r                  : Recursive display, will do depth first\n         "
               "             display of all nodes\n-l                  : Display attributes as well on nodes\n";
    }
    std::string name() const override { return "ls"; }
    void execute(trevo::node& current, std::string const& argument, std::ostream& out) override {
        std::string rest = argument;
        bool const recursive = take_option(rest, "-r");
        bool const attributes = take_option(rest, "-l");
        if (rest.starts_with(" ")) rest.erase(0, 1);
        trevo::node target = current;
        if (!rest.empty()) {
            target = trevo::treeutil::get_entry(current, rest);
            if (!target) {
                out << "Node " << rest << " not found!\n";
                return;
            }
        }
        out << "Contents of " << trevo::treeutil::path(target) << ":\n";
        if (recursive) {
            list_tree(target, attributes, out);
            return;
        }
        for (trevo::node_impl* c = target->first_child(); c; c = c->next_sibling()) {
            trevo::node const child(c);
            node_line(child, "  ", trevo::treeutil::name(child), attributes, out);
        }
    }

private:
    // Only an argument of two characters or more carries options.
    static bool take_option(std::string& rest, std::string const& option) {
        if (rest.size() < 2) return false;
        std::size_t const at = rest.find(option);
        if (at == std::string::npos) return false;
        rest.erase(at, option.size());
        return true;
    }

    static void list_tree(trevo::node const& n, bool attributes, std::ostream& out) {
        // Depth first without recursion, so a deep tree cannot exhaust the stack.
        std::vector<trevo::node> stack = {n};
        while (!stack.empty()) {
            trevo::node const top = stack.back();
            stack.pop_back();
            node_line(top, "", trevo::treeutil::path(top), attributes, out);
            if (top->type() == trevo::node_types::text_node) continue;
            std::vector<trevo::node> children;
            for (trevo::node_impl* c = top->first_child(); c; c = c->next_sibling()) children.emplace_back(c);
            for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
        }
    }

    static void node_line(trevo::node const& n, std::string const& prefix, std::string const& label,
                          bool attributes, std::ostream& out) {
        out << prefix << label;
        if (n->type() == trevo::node_types::text_node) {
            std::string const value = n->value();
            if (!attributes) {
                std::string shortened = value.substr(0, 40);
                if (value.size() > 40) shortened += "...";
                out << "# " << escape_controls(shortened) << "\n";
            } else {
                out << "\n" << prefix << " # " << escape_controls(value) << "\n";
            }
            return;
        }
        out << "\n";
        if (!attributes) return;
        for (auto const& [key, value] : n->all_attributes()) out << prefix << " |-" << key << "=" << value << "\n";
    }
};

class pwd_command : public console_command {
public:
    std::string description() const override { return "Print the current working directory"; }
    std::string help_text() const override {
        return "pwd: Print the current working directory\nusage: pwd\n\nNo options provided\n";
    }
    std::string name() const override { return "pwd"; }
    void execute(trevo::node& current, std::string const&, std::ostream& out) override {
        out << trevo::treeutil::path(current) << "\n";
    }
};

class rm_command : public console_command {
public:
    std::string description() const override { return "Delete nodes command"; }
    std::string help_text() const override {
        return "rm: Removes element and text nodes from the TREVO. \nusage: rm PATH\n\nThe node specified by PATH "
               "is removed from the TREVO tree.\n\nValid options:\n-r                  : force deletion of elements "
               "with children\n";
    }
    std::string name() const override { return "rm"; }
    void execute(trevo::node& current, std::string const& argument, std::ostream& out) override {
        std::string rest = argument;
        bool const force = rest.starts_with("-r ");
        if (force) rest.erase(0, 3);
        trevo::node const target = trevo::treeutil::get_entry(current, rest);
        if (!target) {
            out << "The system cannot find the node " << rest << "\n";
            return;
        }
        if (target == current) {
            out << "Cannot delete cwd. Use cd .. first\n";
            return;
        }
        // The document, its root element and /scheduler (every handler's settings) stay.
        if (trevo::treeutil::is_protected_entry(target)) {
            out << "Protected node [" << rest << "] cannot be removed!\n";
            return;
        }
        if (target->first_child() && !force) {
            out << "Node " << rest << " has children, use -r to delete it anyway or delete its children first!\n";
            return;
        }
        trevo::node_impl* const parent = target->parent();
        if (!parent) {
            out << "Node " << rest << " is the top of the tree and cannot be removed!\n";
            return;
        }
        parent->remove_child(target);
    }
};

class mv_command : public console_command {
public:
    std::string description() const override { return "Moves a node(arg 1) to node(arg 2))"; }
    std::string help_text() const override {
        return "mv: move SOURCE(s) to DEST.\nUsage: mv SOURCE DEST\n\nNo options provided.\n";
    }
    std::string name() const override { return "mv"; }
    void execute(trevo::node& current, std::string const& argument, std::ostream& out) override {
        auto const [from, to] = two_paths(argument);
        trevo::node const source = trevo::treeutil::get_entry(current, from);
        trevo::node const destination = trevo::treeutil::get_entry(current, to);
        if (!source) {
            out << "Srcnode not found!\n";
            return;
        }
        if (!destination) {
            out << "Destnode not found!\n";
            return;
        }
        // Moved, a protected entry would leave the place every reader looks for it.
        if (trevo::treeutil::is_protected_entry(source)) {
            out << "Protected node [" << from << "] cannot be moved!\n";
            return;
        }
        // The document holds one element: a node moved into it replaces the root and the whole tree.
        if (destination->type() == trevo::node_types::document_node) {
            out << "Cannot move " << from << " to " << to << ": it would replace the root element!\n";
            return;
        }
        try {
            destination->insert_before(source, trevo::node::null);
        } catch (trevo::trevo_error const& e) {
            // The tree refuses a move below the node itself and leaves it where it was.
            out << "Cannot move " << from << " to " << to << ": " << e.what() << "\n";
        }
    }
};

class comparetext_command : public console_command {
public:
    std::string description() const override { return "Compares text nodes"; }
    std::string help_text() const override {
        return "comparetext: Compares two text nodes and responds with true or false\nusage: comparetext node1 "
               "node2\n       node1 and node2 must be paths to text nodes\n       The path can be relative or "
               "absolute\n";
    }
    std::string name() const override { return "comparetext"; }
    void execute(trevo::node& current, std::string const& argument, std::ostream& out) override {
        if (argument.starts_with(" ")) return;
        auto const [first_path, second_path] = two_paths(argument);
        trevo::node const first = trevo::treeutil::get_entry(current, first_path);
        trevo::node const second = trevo::treeutil::get_entry(current, second_path);
        if (!first) {
            out << "Node: " << first_path << " not found!\n";
            return;
        }
        if (!second) {
            out << "Node: " << second_path << " not found!\n";
            return;
        }
        if (first->type() != trevo::node_types::text_node) {
            out << "Node: " << first_path << " not a text node!\n";
            return;
        }
        if (second->type() != trevo::node_types::text_node) {
            out << "Node: " << second_path << " not a text node!\n";
            return;
        }
        out << (first->value() == second->value() ? "true\n" : "false\n");
    }
};

class help_command : public console_command {
public:
    std::string description() const override { return "Displays help on a command"; }
    std::string help_text() const override {
        return "help: displays help on a command CMD\nusage: help CMD\n\nNo options available\n";
    }
    std::string name() const override { return "help"; }
    // The registry answers "help" itself.
    void execute(trevo::node&, std::string const&, std::ostream&) override {}
};

} // namespace

console_command::~console_command() = default;

console_commands::console_commands(std::ostream& out) : out_(out) {
    add(std::make_shared<cd_command>());
    add(std::make_shared<ls_command>());
    add(std::make_shared<pwd_command>());
    add(std::make_shared<rm_command>());
    add(std::make_shared<mv_command>());
    add(std::make_shared<comparetext_command>());
    add(std::make_shared<help_command>());
}

void console_commands::add(std::shared_ptr<console_command> command) {
    std::string const name = command->name();
    commands_[name] = std::move(command);
}

bool console_commands::execute(std::string const& line, trevo::node& current) {
    std::size_t const space = line.find(' ');
    std::string const word = line.substr(0, space);
    std::string const argument = space == std::string::npos ? std::string() : line.substr(space + 1);
    if (word == "help") {
        print_help(argument);
        out_ << std::flush;
        return true;
    }
    auto const it = commands_.find(word);
    if (it == commands_.end()) return false;
    it->second->execute(current, argument, out_);
    out_ << std::flush;
    return true;
}

void console_commands::print_help(std::string const& argument) {
    if (argument.empty()) {
        out_ << "Commands:\n  reinitialize    Reinitialize the Tollary.\n  list            Print long queue status.\n";
        for (auto const& [name, command] : commands_) out_ << "  " << name << "\t\t" << command->description() << "\n";
        out_ << "\n\n";
        return;
    }
    auto const it = commands_.find(argument);
    if (it == commands_.end()) {
        out_ << "No such command '" << argument << "' found\n";
        return;
    }
    std::string const help = it->second->help_text();
    if (!help.empty())
        out_ << help;
    else
        out_ << it->second->description() << "\n";
}

} // namespace tollary::plugin
