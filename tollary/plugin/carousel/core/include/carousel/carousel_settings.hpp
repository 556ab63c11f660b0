#pragma once

// What a carousel's run state and its entry elements share: the carousel
// node (which holds the carousel's settings and its `status`) and the
// carousel's logger, and the status reports, which also put a
// notification on the playlist the carousel belongs to (item variable
// `playlist`):
//
//   <playlist>/notifications/<carousel name> description="Carousel"
//       message severity="error"   the error text
//
// Engine thread, document lock held.

#include <memory>
#include <string>

#include "element_library/element_collection.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

class carousel_settings {
public:
    carousel_settings(trevo::node carousel, kerrow::logger_ptr logger);

    trevo::node const& carousel_node() const noexcept { return carousel_; }
    kerrow::logger_ptr const& logger() const noexcept { return logger_; }

    // `status` "error: " and the message, and the playlist's notification.
    void set_error(schedule::item const& i, std::string const& message) const;
    // `status` "good: ", and the playlist's notification removed.
    void set_good(schedule::item const& i) const;

    // The element collection of the playlist at the item variable
    // `playlist`; none when that is empty. element_collection_not_found
    // when it names nothing.
    std::shared_ptr<element_collection> playlist_collection(schedule::item const& i,
                                                            kerrow::logger_ptr const& logger) const;

private:
    trevo::node carousel_;
    kerrow::logger_ptr logger_;
};

// The entry notifications/<carousel name> below the playlist node (made
// when missing) with `description`, and its child `message` with
// severity "error" and the message as its text.
void add_playlist_notification(trevo::node const& playlist, std::string const& carousel_name,
                               std::string const& description, std::string const& message);
// Removes notifications/<carousel name> when it exists.
void remove_playlist_notification(trevo::node const& playlist, std::string const& carousel_name);

} // namespace tollary::plugin
