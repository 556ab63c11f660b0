/*
 * Holds the text rules of command scripts as plain functions on strings, with no access to the
 * tree. A script is cut into lines, a command line into words, and an assignment's path is brought
 * to one spelling before it is compared with the protected ones.
 */
#include "command/script_text.hpp"

#include <string_view>

namespace tollary::plugin {

std::vector<std::string> script_lines(std::string const& script) {
    std::vector<std::string> lines;
    std::string current;
    for (char c : script) {
        if (c == '\r' || c == '\n') {
            // An empty line, such as the one between CR and LF, adds nothing.
            if (!current.empty()) lines.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) lines.push_back(std::move(current));
    return lines;
}

std::vector<std::string> split_command_words(std::string const& line) {
    std::vector<std::string> words;
    std::string word;
    bool escaped = false;
    bool quoted = false;
    for (char c : line) {
        // Tested first, so an escape also works inside quotes, and an escaped blank or quote is
        // plain text. A lone backslash at the end of the line is dropped.
        if (escaped) {
            word += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
            escaped = false;
        } else if (c == ' ' && !quoted) {
            words.push_back(std::move(word));
            word.clear();
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == '\\') {
            escaped = true;
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

std::string normalised_path(std::string const& path, std::string const& base_path) {
    std::string const full = !path.empty() && path.front() == '/' ? path : base_path + "/" + path;
    std::vector<std::string_view> steps;
    // The steps are views into `full`, which must outlive them.
    std::string_view rest(full);
    while (!rest.empty()) {
        std::size_t const slash = rest.find('/');
        std::string_view const step = rest.substr(0, slash);
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
        if (step.empty() || step == ".") continue;
        if (step == "..") {
            // The empty result sets a climb above the root apart from "/", the root itself.
            if (steps.empty()) return std::string();
            steps.pop_back();
            continue;
        }
        steps.push_back(step);
    }
    std::string out = "/";
    for (std::size_t k = 0; k < steps.size(); ++k) {
        if (k) out += '/';
        out += steps[k];
    }
    return out;
}

bool is_protected_path(std::string const& path, std::string const& base_path) {
    // "#document" names the document node itself, whatever the base.
    if (path == "#document") return true;
    std::string const n = normalised_path(path, base_path);
    // Compared whole, so "/x/../scheduler" is caught while "/scheduler/command/path" stays
    // writable.
    return n.empty() || n == "/" || n == "/#" || n == "/scheduler";
}

} // namespace tollary::plugin
