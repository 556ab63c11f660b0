/*
 * Runs console text line by line: a line without '=' starts a command, while a line with one
 * either writes the text of a tree node or stores a variable. process_text makes that choice and
 * passes the work to assign or run_command. Stored variables stay in variables_ between calls and
 * are set on the commands started later. Assignment paths are resolved from current_, whereas
 * command names are looked up from the console item's element first.
 */
#include "console/console_interpreter.hpp"

#include <string_view>

#include "kerrow/log/quote_for_log.hpp"
#include "sequencer/moment_timer.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

std::vector<std::string> split_words(std::string const& line) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, escaped = false;
    for (char c : line) {
        if (c == ' ' && !quoted && !escaped) {
            words.push_back(word);
            word.clear();
            continue;
        }
        if (c == '"' && !escaped) {
            quoted = !quoted;
            continue;
        }
        if (c == '\\' && !escaped) {
            escaped = true;
            continue;
        }
        if (escaped && c == 'n')
            word += '\n';
        else if (escaped && c == 'r')
            word += '\r';
        else if (escaped && c == 't')
            word += '\t';
        else
            word += c;
        // An escape covers one character; one without a special meaning, such as a quote, stands
        // for itself.
        escaped = false;
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

namespace {

// What was typed, as the error lines (the log) show it: control bytes and
// broken UTF-8 escaped, so no input can forge a line or drive a terminal.
std::string shown(std::string_view typed) { return kerrow::escaped_for_log(typed, kerrow::log_escape::text); }

// A '#' counts only at the start of a step: "#document" and "/a/#b" match, "/a/b#1" does not.
bool names_node_word(std::string const& path) {
    for (std::size_t at = path.find('#'); at != std::string::npos; at = path.find('#', at + 1))
        if (at == 0 || path[at - 1] == '/') return true;
    return false;
}

bool has_blank_step(std::string const& path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string_view const step(path.data() + start, end - start);
        // Empty steps, such as the one before a leading slash, pass; only a step made of blanks
        // counts.
        if (!step.empty() && step.find_first_not_of(' ') == std::string_view::npos) return true;
        start = end + 1;
    }
    return false;
}

} // namespace

console_interpreter::console_interpreter(schedule::item console_item, std::ostream& errors)
    : console_item_(std::move(console_item)), errors_(errors), current_(console_item_.element()) {}

void console_interpreter::process_text(std::string const& text) {
    std::size_t start = 0;
    // Without a further line break end is text.size(), so start becomes size + 1 and the loop
    // ends. CR LF leaves an empty line between the two, skipped below.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string const line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        if (line.find('=') != std::string::npos) {
            if (line.starts_with("/") || line.starts_with("./")) {
                // A refused assignment drops the rest of the text; the lines before it keep their
                // effect.
                if (!assign(line)) return;
            } else {
                // The first '=' divides the line: "a=b=c" stores "b=c" under "a".
                std::size_t const eq = line.find('=');
                variables_.emplace_back(line.substr(0, eq), line.substr(eq + 1));
            }
        } else {
            run_command(line);
        }
    }
}

bool console_interpreter::assign(std::string line) {
    if (line.starts_with("./")) line.erase(0, 2);
    // "./=x" has become "=x" by now; the dot makes its path "." instead of an empty one.
    if (line.starts_with("=")) line.insert(0, ".");
    std::size_t const eq = line.find('=');
    std::string path = line.substr(0, eq);
    while (path.size() > 1 && path.back() == ' ') path.pop_back();
    // A step of blanks only ("./ = x", "/data/ /x") names no node: resolved, it would make a child named " ".
    if (has_blank_step(path)) {
        errors_ << "Unknown node [" << shown(path) << "]!" << std::endl;
        return false;
    }
    // The path is resolved before it is judged: "/.", "/data/..", "//scheduler" name the same nodes as "/"
    // and "/scheduler". A step of the node words ("#", "#document", "#FREE[...]") names no entry to write.
    if (names_node_word(path) || trevo::treeutil::is_protected_entry(trevo::treeutil::get_entry(current_, path))) {
        errors_ << "Protected node [" << shown(path) << "] cannot be assigned text to!" << std::endl;
        return false;
    }
    // This can create nodes, so the refusals above must come first.
    trevo::node const target = trevo::treeutil::acquire_entry(current_, path);
    if (!target) {
        errors_ << "Unknown node [" << shown(path) << "]!" << std::endl;
        return false;
    }
    std::string value = line.substr(eq + 1);
    // Only one blank is dropped: "/a=  x" stores " x".
    if (value.starts_with(" ")) value.erase(0, 1);
    for (char c : value) {
        // Plain char may be signed; without the cast such a byte could compare as negative and
        // slip through.
        if (static_cast<unsigned char>(c) >= 0x80) {
            errors_ << "Found non unicode characters in input string!\n" << std::flush;
            return true;
        }
    }
    trevo::treeutil::set_simple_text(target, value);
    return true;
}

void console_interpreter::run_command(std::string const& line) {
    std::vector<std::string> const words = split_words(line);
    if (words.empty()) return;
    // An empty name would resolve to the console's own entry.
    trevo::node const element = words.front().empty() ? trevo::node() : resolve_command(words.front());
    if (!element) {
        errors_ << "Invalid reference to '" << shown(words.front()) << "'" << std::endl;
        return;
    }
    schedule::item child(console_item_, element);
    for (auto const& [name, value] : variables_) child.set_variable(name, value);
    // The words after the command become variables named by position: `cmd a b` sets "1" to "a"
    // and "2" to "b".
    for (std::size_t n = 1; n < words.size(); ++n) child.set_variable(std::to_string(n), words[n]);
    child.when(child.get_sequencer().get_timer()->now());
    child.schedule();
}

// The first match wins: the console item's element, then current_, then the prefixes in their
// listed order. A null node means that none matched.
trevo::node console_interpreter::resolve_command(std::string const& name) {
    if (trevo::node n = trevo::treeutil::get_entry(console_item_.element(), name)) return n;
    if (current_) {
        if (trevo::node n = trevo::treeutil::get_entry(current_, name)) return n;
    }
    // Once filled, the list is reused and the setting is not read again; while it is empty, a
    // lookup that gets this far tries to load it.
    if (search_path_.empty()) load_search_path();
    for (std::string const& prefix : search_path_) {
        if (trevo::node n = trevo::treeutil::get_entry(console_item_.element(), prefix + name)) return n;
    }
    return trevo::node();
}

void console_interpreter::load_search_path() {
    trevo::node const command = trevo::treeutil::acquire_entry(current_ ? current_ : console_item_.element(),
                                                               "/scheduler/command");
    if (!command) return;
    std::string const setting =
        trevo::treeutil::acquire_child_element_text(command, "path", "/logic/element/commands");
    std::size_t start = 0;
    while (start <= setting.size()) {
        std::size_t end = setting.find(';', start);
        if (end == std::string::npos) end = setting.size();
        // Empty parts are skipped, so "a;;b" gives the prefixes "a" and "b".
        if (end > start) search_path_.push_back(setting.substr(start, end - start));
        start = end + 1;
    }
}

} // namespace tollary::plugin
