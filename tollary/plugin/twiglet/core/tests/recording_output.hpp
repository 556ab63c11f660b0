#pragma once

// A piece output for tests of answers written in pieces: every `every`-th
// look makes a piece; each delivered piece is kept (with whether the
// document lock was held then), and `between` runs after it, given the
// number of pieces so far.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "trevo/document_lock.hpp"
#include "twiglet/parlex_message.hpp"

namespace twiglet_testing {

class recording_output final : public tollary::plugin::parlex::piece_output {
public:
    explicit recording_output(unsigned every) : every_(every) {}
    bool due(std::size_t) override { return ++looks_ % every_ == 0; }
    void deliver(std::string& text) override {
        held_lock.push_back(tollary::trevo::this_thread_holds_a_document_lock());
        pieces.push_back(text);
        text.clear();
        if (between) between(pieces.size());
    }
    // The pieces in order, as one text.
    std::string joined() const {
        std::string out;
        for (auto const& p : pieces) out += p;
        return out;
    }
    std::vector<std::string> pieces;
    std::vector<bool> held_lock;
    std::function<void(std::size_t)> between;

private:
    unsigned every_;
    unsigned looks_ = 0;
};

} // namespace twiglet_testing
