#pragma once
// A playlist in the host's document for the asset availability tests:
// playout handlers with their publishing points, a profile whose
// execution groups use them, and a playlist with a video element, a
// graphics element holding a clip field, a reference to a video element
// and an image user. Resources are the playlist-entry library's own,
// acquired on the playlist node as the library's entries acquire them.

#include "support.hpp"

#include "cuecard/progress.hpp"
#include "cuecard/resources.hpp"

#include <memory>
#include <string>
#include <vector>

namespace tarsel_test {

// vid1 and vid3 share the video publishing point atom1, vid2 has atom2;
// the graphics handler gfx1 has the image publishing point img1 and the
// video publishing point atom9 (not of playout type video).
inline std::string const playout_handlers = R"(
  <entry name="vid1" type="plexo_video"><entry name="host">v1</entry>
    <entry name="publishing_point_uri">http://pp/1</entry><entry name="publishing_point_atom_id">atom1</entry></entry>
  <entry name="vid2" type="plexo_video"><entry name="host">v2</entry>
    <entry name="publishing_point_uri">http://pp/2</entry><entry name="publishing_point_atom_id">atom2</entry></entry>
  <entry name="vid3" type="plexo_video"><entry name="host">v3</entry>
    <entry name="publishing_point_uri">http://pp/1</entry><entry name="publishing_point_atom_id">atom1</entry></entry>
  <entry name="gfx1" type="plexo"><entry name="host">g1</entry>
    <entry name="publishing_point_uri">http://pp/9</entry><entry name="publishing_point_atom_id">atom9</entry>
    <entry name="image_publishing_point_uri">http://ipp/1</entry>
    <entry name="image_publishing_point_atom_id">img1</entry></entry>)";

inline std::string const playlist_document = R"(
  <profiles><entry name="Main"><execution_groups><entry name="main">
    <entry name="m1"><entry name="video">vid1</entry><entry name="plexo">gfx1</entry></entry>
    <entry name="m2"><entry name="video">vid2</entry></entry>
    <entry name="m3"><entry name="video">vid3</entry></entry>
  </entry></execution_groups><program><entry name="video">main</entry></program></entry>
  <entry name="Solo"><execution_groups><entry name="solo">
    <entry name="s1"><entry name="video">vid1</entry></entry>
  </entry></execution_groups><program><entry name="video">solo</entry></program></entry></profiles>
  <storage><entry name="clips"><video name="V"><entry name="asset_xml"/></video></entry></storage>
  <show><entry name="pl"><entry name="elements">
    <video name="E"><entry name="asset_xml"/></video>
    <video name="D" duration="12"><entry name="asset_xml"/></video>
    <element name="T"><entry name="fields"><entry name="clipfield"/></entry></element>
    <ref name="R">/storage/clips/V</ref>
    <ref name="Gone">/storage/clips/none</ref>
    <element name="I"/>
  </entry></entry></show>)";

inline std::string const playlist_path = "/show/pl";
inline std::string const profile_path = "/profiles/Main";

// Hears a resource's notifications.
class resource_watch : public tollary::cuecard::progress_observer {
public:
    explicit resource_watch(tollary::cuecard::observable_progress& progress)
        : handle_(progress.add_observer(this)) {}
    ~resource_watch() override { handle_->dispose(); }
    void state_changed(tollary::cuecard::observable_progress const&,
                       tollary::cuecard::status const& previous) override {
        previous_states.push_back(previous);
    }
    void errors_changed(tollary::cuecard::observable_progress const&, tollary::cuecard::error_set const&) override {
        ++error_changes;
    }
    std::vector<tollary::cuecard::status> previous_states;
    int error_changes = 0;

private:
    kerrow::disposable_ptr handle_;
};

// The error texts of a resource, sorted.
inline std::vector<std::string> errors_of(tollary::cuecard::observable_progress const& progress) {
    std::vector<std::string> texts;
    if (auto const* errors = progress.get_errors())
        for (auto const& e : *errors) texts.push_back(*e);
    std::sort(texts.begin(), texts.end());
    return texts;
}

class playlist_test : public host_test {
protected:
    explicit playlist_test(int log_level = 100) : host_test(log_level, playout_handlers, playlist_document) {}

    // The clip's resource on a publishing point, as the library's entries
    // acquire it; the test keeps it alive (the registry holds it weakly).
    std::shared_ptr<tollary::cuecard::video_on_playout_server> clip_resource(std::string const& point,
                                                                           std::string const& media = "c1") {
        return host.with_document([&](tollary::trevo::node const& root) {
            return tollary::cuecard::acquire_video_asset(tollary::trevo::treeutil::get_entry(root, playlist_path),
                                                        tollary::cuecard::device_identifier(point),
                                                        tollary::cuecard::media_identifier(media));
        });
    }
    std::shared_ptr<tollary::cuecard::image_on_playout_server> image_resource(std::string const& point,
                                                                            std::string const& url) {
        return host.with_document([&](tollary::trevo::node const& root) {
            return tollary::cuecard::acquire_image_asset(tollary::trevo::treeutil::get_entry(root, playlist_path),
                                                        tollary::cuecard::device_identifier(point), url);
        });
    }
    // Runs f under the document lock, as the plug-in's tasks run.
    template <class F>
    void locked(F f) {
        host.with_document([&](auto const&) {
            f();
            return 0;
        });
    }
};

// An availability entry with the given derivatives.
inline tollary::plugin::dramsey3::availability_entry_ptr
entry_of(std::vector<tollary::plugin::dramsey3::published_derivative_ptr> derivatives) {
    auto entry = std::make_shared<tollary::plugin::dramsey3::availability_entry>();
    entry->edit_uri = "http://mam/availability/1";
    entry->published_derivatives = std::move(derivatives);
    return entry;
}

struct derivative_values {
    std::string point_id{};
    float progress = -1.0f;
    float total = 100.0f;
    std::string error{};
    std::string warning{};
    std::string content_url{};
    std::string image_uuid{};
    std::string point_uri = "http://pp/x";
};

inline tollary::plugin::dramsey3::published_derivative_ptr derivative(derivative_values const& v) {
    return std::make_shared<tollary::plugin::dramsey3::published_derivative>(
        v.content_url, v.point_uri, v.point_id, v.image_uuid, "", "", v.error, v.warning, v.total, v.progress);
}

} // namespace tarsel_test
