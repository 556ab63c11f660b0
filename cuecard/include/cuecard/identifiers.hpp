#pragma once

#include <stdexcept>
#include <string>

namespace tollary::cuecard {

class invalid_identifier : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An identifier was to be built from an empty text.
class empty_identifier : public invalid_identifier {
public:
    empty_identifier() : invalid_identifier("empty_identifier") {}
};

// The text that names a playout device (its handler); never empty.
struct device_identifier {
    explicit device_identifier(std::string text) : identifier(std::move(text)) {
        if (identifier.empty()) throw empty_identifier();
    }
    std::string identifier;
};

// The text that names a media item on a device; never empty.
struct media_identifier {
    explicit media_identifier(std::string text) : identifier(std::move(text)) {
        if (identifier.empty()) throw empty_identifier();
    }
    std::string identifier;
};

} // namespace tollary::cuecard
