/*
 * Builds a string of `links` numbered ref elements where each holds the path of the next and the
 * final one holds `last`; zero links give an empty string.
 */
#include "sequencer/testing/reference_chain.hpp"

namespace tollary::schedule::testing {

std::string reference_chain(int links, std::string const& name, std::string const& prefix, std::string const& last) {
    std::string refs;
    for (int k = 0; k < links; ++k)
        refs += "<ref name=\"" + name + std::to_string(k) + "\">" +
                (k + 1 < links ? prefix + name + std::to_string(k + 1) : last) + "</ref>";
    return refs;
}

} // namespace tollary::schedule::testing
