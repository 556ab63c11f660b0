#include "rundown_ear/multicasters.hpp"

#include <utility>

#include "trevo/errors.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::rundown_ear {

namespace {

char const component_name[] = "playlist_changed_multicaster";
char const adding_refused[] = "Adding of listeners while handling events is not allowed.";

// Sets a handling flag for one forwarding and gives it back its earlier
// value afterwards, also when a listener throws, so that a nested
// forwarding does not end the refusals of the outer one.
class handling_scope {
public:
    explicit handling_scope(bool& flag) : flag_(flag), outer_(flag) { flag_ = true; }
    ~handling_scope() { flag_ = outer_; }
    handling_scope(handling_scope const&) = delete;
    handling_scope& operator=(handling_scope const&) = delete;

private:
    bool& flag_;
    bool outer_;
};

// Every listener holds an item of its own: a child of the event's item for
// the same element (a null item stays null).
schedule::item item_for_listener(schedule::item const& i) {
    if (!i) return i;
    return schedule::item(i, i.element());
}

} // namespace

// -- playlist_event_multicaster -------------------------------------------

playlist_event_multicaster::playlist_event_multicaster(std::shared_ptr<kerrow::logger_base> logger)
    : logger_(std::move(logger)) {}

playlist_event_multicaster::playlist_event_multicaster(playlist_event_multicaster const& other)
    : playlist_event_listener(), playlist_event_publisher(), std::enable_shared_from_this<playlist_event_multicaster>(),
      listeners_(other.listeners_), logger_(other.logger_) {}

playlist_event_multicaster::playlist_event_multicaster(playlist_event_multicaster&& other) noexcept
    : playlist_event_listener(), playlist_event_publisher(), std::enable_shared_from_this<playlist_event_multicaster>(),
      listeners_(std::move(other.listeners_)), logger_(std::move(other.logger_)) {}

playlist_event_multicaster& playlist_event_multicaster::operator=(playlist_event_multicaster const& other) {
    listeners_ = other.listeners_;
    logger_ = other.logger_;
    return *this;
}

playlist_event_multicaster& playlist_event_multicaster::operator=(playlist_event_multicaster&& other) noexcept {
    listeners_ = std::move(other.listeners_);
    logger_ = std::move(other.logger_);
    return *this;
}

playlist_event_multicaster::~playlist_event_multicaster() = default;

std::shared_ptr<kerrow::disposable_interface>
playlist_event_multicaster::add_listener(std::shared_ptr<playlist_event_listener> listener) {
    if (handling_) throw trevo::trevo_error(adding_refused);
    // Taken first, so that a refused call leaves no listener behind.
    std::weak_ptr<playlist_event_multicaster> self = shared_from_this();
    listeners_.push_back(std::move(listener));
    return std::make_shared<trevo::disposable_listener<playlist_event_multicaster>>(self,
                                                                                    std::prev(listeners_.end()));
}

template <class Call>
void playlist_event_multicaster::forward(schedule::item const& i, Call call) {
    handling_scope scope(handling_);
    for (auto const& l : listeners_) call(*l, item_for_listener(i));
}

bool playlist_event_multicaster::check_path(schedule::item const& i, std::string const& path,
                                            char const* event_text) const {
    trevo::node element = i.element();
    trevo::node base = element ? trevo::node(element->get_document()) : trevo::node();
    if (trevo::treeutil::get_entry(base, path)) return true;
    if (logger_ && logger_->should_log(30))
        logger_->stream(30) << event_text << "trevo node at path: " << path << "." << "\n";
    return false;
}

void playlist_event_multicaster::entry_added(schedule::item i, std::string const& entry_path) {
    handling_scope scope(handling_);
    if (!check_path(i, entry_path, "Entry added event was fired with non-existed ")) return;
    forward(i, [&](playlist_event_listener& l, schedule::item own) { l.entry_added(own, entry_path); });
}

void playlist_event_multicaster::entry_removed(schedule::item i, std::string const& entry_path,
                                               trevo::node const& removed) {
    forward(i, [&](playlist_event_listener& l, schedule::item own) { l.entry_removed(own, entry_path, removed); });
}

void playlist_event_multicaster::entry_moved(schedule::item i, std::string const& entry_path) {
    handling_scope scope(handling_);
    if (!check_path(i, entry_path, "Entry moved event was fired with non-existed ")) return;
    forward(i, [&](playlist_event_listener& l, schedule::item own) { l.entry_moved(own, entry_path); });
}

void playlist_event_multicaster::entry_modified(schedule::item i, std::string const& entry_path) {
    handling_scope scope(handling_);
    if (!check_path(i, entry_path, "Entry modified event was fired with non-existed ")) return;
    forward(i, [&](playlist_event_listener& l, schedule::item own) { l.entry_modified(own, entry_path); });
}

void playlist_event_multicaster::entry_attribute_changed(schedule::item i, std::string const& entry_path,
                                                         std::string const& name, std::string const& old_value,
                                                         std::string const& new_value) {
    handling_scope scope(handling_);
    if (!check_path(i, entry_path, "Entry attribute changed event was fired with non-existed ")) return;
    forward(i, [&](playlist_event_listener& l, schedule::item own) {
        l.entry_attribute_changed(own, entry_path, name, old_value, new_value);
    });
}

void playlist_event_multicaster::meta_child_inserted(schedule::item i, std::string const& path) {
    handling_scope scope(handling_);
    if (!check_path(i, path, "Meta child inserted event was fired with non-existed ")) return;
    forward(i, [&](playlist_event_listener& l, schedule::item own) { l.meta_child_inserted(own, path); });
}

void playlist_event_multicaster::meta_child_removed(schedule::item i, std::string const& path,
                                                    trevo::node const& removed) {
    forward(i, [&](playlist_event_listener& l, schedule::item own) { l.meta_child_removed(own, path, removed); });
}

void playlist_event_multicaster::meta_child_text_changed(schedule::item i, std::string const& path,
                                                         std::string const& old_text, std::string const& new_text) {
    handling_scope scope(handling_);
    if (!check_path(i, path, "Meta child text changed event was fired with non-existed ")) return;
    forward(i, [&](playlist_event_listener& l, schedule::item own) {
        l.meta_child_text_changed(own, path, old_text, new_text);
    });
}

// -- playlist_changed_multicaster -----------------------------------------

playlist_changed_multicaster::playlist_changed_multicaster() = default;

playlist_changed_multicaster::playlist_changed_multicaster(playlist_changed_multicaster const& other)
    : rundown_ear(), std::enable_shared_from_this<playlist_changed_multicaster>(), listeners_(other.listeners_) {}

playlist_changed_multicaster::playlist_changed_multicaster(playlist_changed_multicaster&& other) noexcept
    : rundown_ear(), std::enable_shared_from_this<playlist_changed_multicaster>(),
      listeners_(std::move(other.listeners_)) {}

playlist_changed_multicaster& playlist_changed_multicaster::operator=(playlist_changed_multicaster const& other) {
    listeners_ = other.listeners_;
    return *this;
}

playlist_changed_multicaster& playlist_changed_multicaster::operator=(playlist_changed_multicaster&& other) noexcept {
    listeners_ = std::move(other.listeners_);
    return *this;
}

playlist_changed_multicaster::~playlist_changed_multicaster() = default;

std::shared_ptr<kerrow::disposable_interface>
playlist_changed_multicaster::add_listener(std::shared_ptr<rundown_ear> listener) {
    if (handling_) throw trevo::trevo_error(adding_refused);
    std::weak_ptr<playlist_changed_multicaster> self = shared_from_this();
    listeners_.push_back(std::move(listener));
    return std::make_shared<trevo::disposable_listener<playlist_changed_multicaster>>(self,
                                                                                      std::prev(listeners_.end()));
}

template <class Call>
void playlist_changed_multicaster::forward(schedule::item const& i, Call call) {
    handling_scope scope(handling_);
    for (auto const& l : listeners_) call(*l, item_for_listener(i));
}

void playlist_changed_multicaster::playlist_activated(schedule::item i, playlist_event_publisher& publisher,
                                                      std::string const& playlist, std::string const& profile) {
    forward(i, [&](rundown_ear& l, schedule::item own) { l.playlist_activated(own, publisher, playlist, profile); });
}

void playlist_changed_multicaster::playlist_deactivated(schedule::item i, std::string const& playlist,
                                                        std::string const& profile) {
    forward(i, [&](rundown_ear& l, schedule::item own) { l.playlist_deactivated(own, playlist, profile); });
}

// -- the document's multicaster -------------------------------------------

wrapped_multicaster::wrapped_multicaster(std::shared_ptr<playlist_changed_multicaster> multicaster)
    : multicaster_(std::move(multicaster)) {}

wrapped_multicaster::~wrapped_multicaster() = default;

std::shared_ptr<playlist_changed_multicaster> acquire_playlist_changed_multicaster(trevo::document const& doc) {
    if (auto const* found = dynamic_cast<wrapped_multicaster const*>(doc->get_component(component_name)))
        return found->multicaster();
    auto multicaster = std::make_shared<playlist_changed_multicaster>();
    doc->set_component(component_name, std::make_shared<wrapped_multicaster>(multicaster));
    return multicaster;
}

std::shared_ptr<kerrow::disposable_interface> add_rundown_ear(trevo::document const& doc,
                                                              std::shared_ptr<rundown_ear> listener) {
    return acquire_playlist_changed_multicaster(doc)->add_listener(std::move(listener));
}

} // namespace tollary::plugin::rundown_ear
