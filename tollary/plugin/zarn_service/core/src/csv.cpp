#include "zarn_feed/csv.hpp"

namespace tollary::plugin::quenby {

namespace {

using traits = std::istream::traits_type;

bool ends_field(traits::int_type c) { return c == traits::eof() || c == '\n' || c == '\r' || c == ','; }

// The next character without taking it; the end of the input once it was
// met, without the fail state that a peek at a stream at its end would set.
traits::int_type look(std::istream& in) { return in.eof() ? traits::eof() : in.peek(); }

} // namespace

std::istream& read_csv_field(std::istream& in, std::string& out) {
    std::string field;
    while (!in.fail()) {
        auto c = look(in);
        if (ends_field(c)) break;
        in.get();
        if (c != '"') {
            field.push_back(traits::to_char_type(c));
            continue;
        }
        // A quoted run: to the next single quote, or the end of the input.
        while (!in.fail()) {
            auto q = in.get();
            if (q == traits::eof()) {
                in.setstate(std::ios::failbit);
                break;
            }
            if (q == '"') {
                if (look(in) != '"') break;
                in.get();
            }
            field.push_back(traits::to_char_type(q));
        }
    }
    out = std::move(field);
    return in;
}

std::istream& read_csv_separator(std::istream& in) {
    if (in.get() != ',') in.setstate(std::ios::failbit);
    return in;
}

} // namespace tollary::plugin::quenby
