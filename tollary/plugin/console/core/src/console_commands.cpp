#include "console/console_commands.hpp"

#include <algorithm>
#include <utility>

#include "kerrow/core/error_text.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/errors.hpp"
#include "trevo/node_data.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/release_in_pieces.hpp"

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
    void execute(trevo::node& current, std::string const& argument, std::ostream& out, console_work&) override {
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

// What the lines of one node say: a text's value, or an element's
// attributes ("name" among them) when they are asked for.
struct line_facts {
    bool text = false;
    std::string value;
    trevo::stringmap attributes;
};

line_facts facts_of(trevo::node_data const& d, bool document, bool attributes) {
    line_facts f;
    f.text = !d.is_parent();
    if (f.text) {
        f.value = d.get_value();
    } else if (attributes && !document) {
        // As an element's all_attributes() gives them.
        trevo::attribute_map all = d.attribute_range();
        all["name"] = d.get_entry_name();
        f.attributes = trevo::stringmap(all.begin(), all.end());
    }
    return f;
}

void node_line(line_facts const& n, std::string const& prefix, std::string const& label, bool attributes,
               std::ostream& out) {
    out << prefix << label;
    if (n.text) {
        if (!attributes) {
            std::string shortened = n.value.substr(0, 40);
            if (n.value.size() > 40) shortened += "...";
            out << "# " << escape_controls(shortened) << "\n";
        } else {
            out << "\n" << prefix << " # " << escape_controls(n.value) << "\n";
        }
        return;
    }
    out << "\n";
    if (!attributes) return;
    for (auto const& [key, value] : n.attributes) out << prefix << " |-" << key << "=" << value << "\n";
}

// The lines of `ls` and `ls -r`, of a snapshot of the listed node taken
// when the line is read, so that lines printed in pieces describe that one
// instant whatever changes the tree in between. `ls -r`: depth first, each
// node's path (the paths those of a walk of the live subtree then); its own
// stack, not recursion, so a deep tree cannot exhaust the stack. `ls`: the
// children, indented, each by its name.
class tree_listing {
public:
    tree_listing(trevo::node const& top, bool attributes, bool recursive)
        : attributes_(attributes), recursive_(recursive), top_(top->create_snapshot()),
          top_label_(trevo::treeutil::path(top)), top_is_document_(top->type() == trevo::node_types::document_node) {}

    // Prints until `until`, the clock read every `steps_per_look` nodes;
    // true once every line is out.
    bool print(std::ostream& out, std::chrono::steady_clock::time_point until) {
        std::size_t const look = std::max<std::size_t>(console_pieces.steps_per_look, 1);
        for (std::size_t n = 1;; ++n) {
            if (top_) {
                if (recursive_)
                    line(out, top_, top_label_, top_is_document_);
                else if (top_->is_parent())
                    open_.push_back({top_, std::string(), top_is_document_});
                top_.reset();
                continue;
            }
            while (!open_.empty() && open_.back().next == open_.back().data->get_children().size()) open_.pop_back();
            if (open_.empty()) return true;
            parent& p = open_.back();
            trevo::const_node_data_ptr const c = p.data->get_children()[p.next++];
            // The document's child is the root, "/"; the root's children are "/name".
            if (recursive_)
                line(out, c, p.document ? std::string("/") : p.label + "/" + c->get_entry_name(), false);
            else
                node_line(facts_of(*c, false, attributes_), "  ", p.document ? std::string("/") : c->get_entry_name(),
                          attributes_, out);
            if (n % look == 0) {
                // The lines so far go to the output in batches of a few
                // hundred microseconds' worth (a batch wakes the log's
                // writer thread, so not a few lines each), counted in the
                // piece's time.
                if (n % (look * hand_over_looks) == 0) out.flush();
                if (std::chrono::steady_clock::now() >= until) return false;
            }
        }
    }

private:
    static constexpr std::size_t hand_over_looks = 16;

    // A parent whose children are being listed: the next one's index.
    struct parent {
        trevo::const_node_data_ptr data;
        std::string label; // "" for the root
        bool document;
        std::size_t next = 0;
    };

    void line(std::ostream& out, trevo::const_node_data_ptr const& d, std::string label, bool document) {
        node_line(facts_of(*d, document, attributes_), "", label, attributes_, out);
        if (!d->is_parent()) return;
        if (label == "/") label.clear();
        open_.push_back({d, std::move(label), document});
    }

    bool attributes_;
    bool recursive_;
    trevo::const_node_data_ptr top_;
    std::string top_label_;
    bool top_is_document_;
    std::vector<parent> open_;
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
    void execute(trevo::node& current, std::string const& argument, std::ostream& out, console_work& work) override {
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
        auto listing = std::make_shared<tree_listing>(target, attributes, recursive);
        // A text node is at most one line: only a parent leaves lines for later.
        if (!work.io || target->type() == trevo::node_types::text_node) {
            listing->print(out, std::chrono::steady_clock::time_point::max());
            return;
        }
        work.doc = target->get_document();
        work.rest = [listing, &out](std::chrono::steady_clock::time_point until) { return listing->print(out, until); };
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
};

class pwd_command : public console_command {
public:
    std::string description() const override { return "Print the current working directory"; }
    std::string help_text() const override {
        return "pwd: Print the current working directory\nusage: pwd\n\nNo options provided\n";
    }
    std::string name() const override { return "pwd"; }
    void execute(trevo::node& current, std::string const&, std::ostream& out, console_work&) override {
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
    void execute(trevo::node& current, std::string const& argument, std::ostream& out, console_work& work) override {
        std::string rest = argument;
        bool const force = rest.starts_with("-r ");
        if (force) rest.erase(0, 3);
        trevo::node target = trevo::treeutil::get_entry(current, rest);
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
        // A large subtree goes in pieces on the loop, behind the line.
        if (work.io) trevo::treeutil::release_in_pieces(std::move(target), parent->get_document(), *work.io);
    }
};

class mv_command : public console_command {
public:
    std::string description() const override { return "Moves a node(arg 1) to node(arg 2))"; }
    std::string help_text() const override {
        return "mv: move SOURCE(s) to DEST.\nUsage: mv SOURCE DEST\n\nNo options provided.\n";
    }
    std::string name() const override { return "mv"; }
    void execute(trevo::node& current, std::string const& argument, std::ostream& out, console_work&) override {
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
    void execute(trevo::node& current, std::string const& argument, std::ostream& out, console_work&) override {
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
    void execute(trevo::node&, std::string const&, std::ostream&, console_work&) override {}
};

} // namespace

console_command::~console_command() = default;

// What waits for the end of a command's work in pieces.
struct console_commands::pending {
    std::vector<std::function<void()>> then;
};

console_commands::console_commands(std::ostream& out, boost::asio::io_context* io, kerrow::logger_ptr logger)
    : out_(out), io_(io), logger_(std::move(logger)) {
    add(std::make_shared<cd_command>());
    add(std::make_shared<ls_command>());
    add(std::make_shared<pwd_command>());
    add(std::make_shared<rm_command>());
    add(std::make_shared<mv_command>());
    add(std::make_shared<comparetext_command>());
    add(std::make_shared<help_command>());
}

console_commands::~console_commands() = default;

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
    console_work work{io_};
    it->second->execute(current, argument, piece_, work);
    if (!work.rest) {
        piece_.flush();
        return true;
    }
    pending_ = std::make_shared<pending>();
    // The first piece within the call. The commands gone, the rest is
    // dropped, and the end (called after them) does nothing.
    kerrow::run_in_pieces(
        *io_,
        {.what = "the console's " + word,
         .sizes = &console_pieces,
         .hold = trevo::piece_lock(work.doc),
         .owner = kerrow::owned_by(std::weak_ptr<pending>(pending_)),
         .logger = logger_},
        [this, rest = std::move(work.rest)](kerrow::piece& p) {
            bool const done = rest(p.until());
            piece_.flush();
            return done;
        },
        [this, word, doc = work.doc, alive = std::weak_ptr<pending>(pending_)](std::exception_ptr error) {
            if (!alive.expired()) finish(word, doc, error);
        });
    return true;
}

void console_commands::after(std::function<void()> next) {
    if (!pending_) return next();
    pending_->then.push_back(std::move(next));
}

void console_commands::finish(std::string const& command, trevo::document const& doc, std::exception_ptr const& error) {
    trevo::document_lock const lock(doc);
    // Failed (logged by the runner): the error is the command's last line.
    if (error) piece_ << command << ": " << kerrow::error_text(error) << "\n";
    piece_.flush();
    std::shared_ptr<pending> const ended = std::move(pending_);
    for (auto& next : ended->then) next();
}

int console_commands::gathered_lines::sync() {
    std::string lines = std::move(*this).str();
    str(std::string());
    if (!lines.empty()) out_ << lines;
    out_.flush();
    return 0;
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
