/*
 * Turns paths into nodes: one that a "ref" element holds as its text, one of which perhaps just
 * the front part exists, and one made up on the spot for a scratch node. The scratch names come
 * from a random generator shared by the whole process, while the tree being searched or extended
 * belongs to the document passed in. An unusable reference or a relative path gives the null node,
 * but an invalid document throws.
 */
#include "trevo/treeutil/references.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <random>
#include <system_error>

#include "loads.hpp"
#include "trevo/document.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::trevo::treeutil {

namespace {

// 20 lowercase letters from one process-wide MT19937, seeded once from
// the system's random source. Documents on different threads draw at the
// same time, each holding only its own document lock, so the generator
// has a mutex of its own.
class scratch_name_generator {
public:
    scratch_name_generator() : engine_(seeded_engine()), letters_('a', 'z') {}

    std::string draw() {
        std::string name(20, 'a');
        std::lock_guard<std::mutex> guard(mutex_);
        for (char& c : name) c = static_cast<char>(letters_(engine_));
        return name;
    }

private:
    static std::mt19937 seeded_engine() {
        std::array<std::uint32_t, 8> words{};
        auto* out = reinterpret_cast<unsigned char*>(words.data());
        std::size_t got = 0;
        // getrandom may deliver fewer bytes than asked for, or be interrupted by a signal before
        // it delivers any, so the loop goes on from what it has until all 32 bytes are filled.
        while (got < sizeof(words)) {
            ssize_t const n = getrandom(out + got, sizeof(words) - got, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw std::system_error(errno, std::generic_category(), "getrandom");
            }
            got += static_cast<std::size_t>(n);
        }
        std::seed_seq seq(words.begin(), words.end());
        return std::mt19937(seq);
    }

    std::mutex mutex_;
    std::mt19937 engine_;
    std::uniform_int_distribution<int> letters_;
};

// Built and seeded on the first call, which the language makes safe between threads. If seeding
// throws, the next call tries again.
scratch_name_generator& generator() {
    static scratch_name_generator g;
    return g;
}

} // namespace

node follow_simple_reference(node const& n) {
    if (!n || n->name() != "ref") return node::null;
    std::string const target = simple_flatten(n);
    if (target.empty()) return node::null;
    // Paths in the tree-file areas may be loaded; any other must be there.
    if (detail::in_tree_file_area(target) || exists_in_memory(n, target)) return get_entry(n, target);
    return node::null;
}

node find_topmost_node(document const& doc, std::string const& p, std::string& remainder) {
    remainder.clear();
    if (!doc) throw false_precondition("find_topmost_node: document is not valid");
    if (p.empty() || p.front() != '/') return node::null;
    node const top = doc.as_node();
    std::string s = p;
    for (;;) {
        if (node found = get_entry(top, s)) return found;
        // Drops the last step and tries the shorter path. With p "/a/b/c" and just "/a" present, s
        // goes from "/a/b/c" to "/a/b" to "/a" while remainder grows from "c" to "b/c". If not
        // even the first step exists, s becomes empty and remainder is the whole of p, leading
        // slash included.
        s.erase(s.rfind('/'));
        if (s.empty()) {
            remainder = p;
            return top;
        }
        remainder = p.substr(s.size() + 1);
    }
}

node get_fresh_internal_node(document const& doc) {
    if (!doc) throw false_precondition("get_fresh_internal_node: document is not valid");
    node const area = acquire_entry(doc.as_node(), "/qtol_internal");
    area->set_attribute("backing", "transient");
    // A name already present in the area is drawn again, so that the caller doesn't get a node
    // somebody else is using. This holds as long as nobody adds to the area between the check and
    // acquire_entry.
    std::string name = generator().draw();
    while (get_entry(area, name)) name = generator().draw();
    return acquire_entry(area, name);
}

} // namespace tollary::trevo::treeutil
