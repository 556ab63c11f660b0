#pragma once

// What one request (an answer, a run, a look-up) may do while it follows
// references, counted over the whole request, never per nesting level or
// per branch: references that fan out without leading back (two to the
// next level, level after level) cost a number of visits that doubles
// with each level, from a document of a few dozen nodes. The bounds lie
// far above what honest documents need (a hundred thousand references to
// one template at any depth, each with its fields); past one, the walk
// ends with walk_bound_reached, which the request answers as its one
// error.
//
//   walk_budget budget;           // one for the request
//   budget.follow();              // a reference followed
//   budget.visit();               // a member or node read
//   budget.write(text.size());    // bytes written out
//
// No lock of its own: one request's walk, on one thread.

#include <cstddef>
#include <stdexcept>
#include <string>

namespace tollary::trevo::treeutil {

// A walk went past one of its bounds; what() names the bound.
class walk_bound_reached : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class walk_budget {
public:
    static constexpr std::size_t max_references = 1'000'000;
    static constexpr std::size_t max_members = 10'000'000;
    static constexpr std::size_t max_bytes = std::size_t{64} << 20;

    // Each throws walk_bound_reached once its count passes its bound.
    void follow() { count(references_, 1, max_references, "references followed"); }
    void visit() { count(members_, 1, max_members, "members read"); }
    void write(std::size_t bytes) { count(bytes_, bytes, max_bytes, "bytes written"); }

private:
    static void count(std::size_t& counted, std::size_t n, std::size_t bound, char const* what) {
        counted += n;
        if (counted > bound)
            throw walk_bound_reached("more than " + std::to_string(bound) + " " + what + " in one request");
    }

    std::size_t references_ = 0;
    std::size_t members_ = 0;
    std::size_t bytes_ = 0;
};

} // namespace tollary::trevo::treeutil
