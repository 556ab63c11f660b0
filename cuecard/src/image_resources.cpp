/*
 * Sorts an entry's images into progresses to wait for, all within the constructor. Plain image
 * names go straight to the loaded set, keyed by engine, while image URLs also need an availability
 * source. That source is chosen by which of two components the document node carries: staging
 * through the provider or HTTP polling. Having both or neither adds an error progress to the
 * available set.
 */
#include "image_resources.hpp"

#include "cuecard/playlist_functions.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/net/uri.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::cuecard {

namespace {

void log(int level, std::string const& text) {
    auto const logger = kerrow::get_logger_context();
    if (logger->should_log(level)) logger->stream(level) << text;
}

// The engine is the last component of the target path, so "show/engine1" and "engine1" lead to the
// same key for an image.
void add_engine_resources(trevo::document const& doc, std::string const& image, target_set const& targets,
                          progress_set& into) {
    for (auto const& target : targets)
        into.insert(acquire_resource_on_engine_from_weak_map(
            doc, resource_on_engine_key(last_path_component(target), image)));
}

} // namespace

void image_resources::add_error_progress(std::string const& text) {
    auto error = std::make_shared<resource_on_playout_server>("error");
    error->set_error(text);
    available_progresses.insert(std::move(error));
}

image_resources::image_resources(trevo::weak_node const& entry, resource_targets const& images,
                                 std::shared_ptr<progress_set_provider> const& provider, std::string const& channel) {
    trevo::node const e = entry.try_lock();
    // If the entry is already gone, all the sets stay empty and no error progress is added.
    if (!e) return;
    trevo::document const doc = e->get_document();

    for (auto const& [image, targets] : images)
        if (!is_asset_uri(image)) add_engine_resources(doc, image, targets, loaded_progresses);

    for (auto const& [image, targets] : images) {
        if (!is_asset_uri(image)) continue;
        try {
            // The parse serves only as a check, and its result is discarded. Insertion comes after
            // it, so a URL with an invalid port is logged and left out of image_urls; other
            // exceptions leave the constructor.
            kerrow::net::uri::parse(image);
            image_urls.insert(image);
        } catch (kerrow::net::invalid_port_number_exception const& ex) {
            log(30, "Found an invalid image uri in the data tab field of " + trevo::treeutil::path(e) + " (" +
                        ex.what() + ").\n");
        }
    }
    // Without URLs there is nothing to monitor, so a missing or conflicting monitoring setup is
    // not reported for such entries.
    if (image_urls.empty()) return;

    trevo::node const doc_node = doc.as_node();
    bool const staging = doc_node->get_component("tarsel_image") != nullptr;
    bool const polling = doc_node->get_component("assetpoll") != nullptr;
    auto const all_on_engines = [&] {
        for (auto const& [image, targets] : images) add_engine_resources(doc, image, targets, loaded_progresses);
    };

    if (staging && polling) {
        log(20, "Found conflict configurations for image availability monitoring. Both tarsel actor for image "
                "and assetpoll actor are enabled. Please check your configurations.\n");
        add_error_progress("Found conflict configurations. Both tarsel actor for image and assetpoll actor are enabled.");
    } else if (staging) {
        // Staging covers the plexo handlers of all channels, and the member keeps those resources
        // held. Only the handlers of the requested channel supply progresses, so a slow engine on
        // another channel does not delay this entry. The provider must be non-null in this branch.
        staging_resources = provider->acquire_image_staging_resource(image_urls);
        image_staging_set const on_channel = provider->acquire_image_staging_resource(image_urls, channel);
        if (on_channel.empty()) {
            add_error_progress("No image publishing point configuration found. Please check your configuration.");
        } else {
            for (auto const& r : on_channel) {
                available_progresses.insert(r.image);
                loaded_progresses.insert(r.staged_image);
            }
        }
    } else if (polling) {
        for (auto const& url : image_urls) http_resources.insert(acquire_http_resource(doc, url));
        available_progresses.insert(http_resources.begin(), http_resources.end());
        all_on_engines();
    } else {
        // The images are still tracked on the engines here, alongside the error that explains why
        // their availability is unknown.
        all_on_engines();
        log(20, "No handler found to process image availability monitoring. Please check your configurations to "
                "ensure that either tarsel actor for image or assetpoll actor is enabled.\n");
        add_error_progress(
            "Neither tarsel actor for images nor assetpoll actor is enabled. Please check your configuration.");
    }
}

} // namespace tollary::cuecard
