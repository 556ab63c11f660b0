#pragma once
// Namespace and link-relation URIs shared by every reader and writer of the
// system's documents. Header only, so a library can use the values without
// linking the Atom library (the data-format library does).

namespace kerrow::atom::syndication {

// Public vocabularies, as their specifications publish them.
inline constexpr const char* ATOM_NAMESPACE = "http://www.w3.org/2005/Atom";
inline constexpr const char* APP_NAMESPACE = "http://www.w3.org/2007/app";
inline constexpr const char* MEDIA_NAMESPACE = "http://search.yahoo.com/mrss/";
inline constexpr const char* DCTERMS_NAMESPACE = "http://purl.org/dc/terms/";
inline constexpr const char* XHTML_NAMESPACE = "http://www.w3.org/1999/xhtml";

// The maker's own vocabularies: fixed, distinct URIs under its schema domain.
inline constexpr const char* ATOM_EXT_NAMESPACE = "http://www.morvane.com/schema/atom-ext";
inline constexpr const char* PLEXO_ATOM_NAMESPACE = "http://www.morvane.com/schema/plexo/atom";
inline constexpr const char* PLEXO_TYPES_NAMESPACE = "http://www.morvane.com/schema/plexo/types";
inline constexpr const char* PLEXOMEDIA_NAMESPACE = "http://www.morvane.com/schema/plexo/media";
inline constexpr const char* PLEXO_APPID_NAMESPACE = "http://www.morvane.com/schema/plexo/appid";
inline constexpr const char* PLEXO_UIAPI_NAMESPACE = "http://www.morvane.com/schema/plexo/uiapi";
inline constexpr const char* MAM_NAMESPACE = "http://www.morvane.com/schema/mam";
inline constexpr const char* ACL_NAMESPACE = "http://www.morvane.com/schema/acl";
inline constexpr const char* CORE_NAMESPACE = "http://www.morvane.com/schema/core";
inline constexpr const char* ELEMENT_SCHEDULE_NAMESPACE = "http://www.morvane.com/schema/element-schedule";
// The documents that insert and reorder the entries of a collection.
inline constexpr const char* ATOM_PATCH_NAMESPACE = "http://www.morvane.com/schema/2018/atom-patch";
inline constexpr const char* QUENBY_CHANGELOGENTRY_NAMESPACE = "http://www.morvane.com/schema/quenby/changelogentry";
// The collection types of the client product's service document ("changelog").
inline constexpr const char* QUENBY_COLLECTION_TYPE_NAMESPACE = "http://www.morvane.com/schema/quenby/collectiontype";
// The default namespaces of the preview server's snapshot requests and of
// the error documents written in place of a thumbnail.
inline constexpr const char* SNAPSHOT_REQUEST_NAMESPACE = "http://www.morvane.com/schema/plexo/snapshotrequest";
inline constexpr const char* ERROR_NAMESPACE = "http://www.morvane.com/schema/plexo/error";

}  // namespace kerrow::atom::syndication

namespace kerrow::atom::channel_state {

// Channel-state documents and the link relations of their feeds.
inline constexpr const char* STATE_NAMESPACE = "http://www.morvane.com/schema/channelstate";
inline constexpr const char* STOMP_RELATION = "http://www.morvane.com/schema/relations/2016/stomp";
inline constexpr const char* STOMP_WS_RELATION = "http://www.morvane.com/schema/relations/2016/stomp-ws";
// The link from a profile's entry to its channel state.
inline constexpr const char* PROFILE_STATE_RELATION = "http://www.morvane.com/schema/relations/2016/profilestate";
inline constexpr const char* PROFILE_STATE_OPERATIONS_RELATION =
    "http://www.morvane.com/schema/relations/2017/profilestate_operations";

}  // namespace kerrow::atom::channel_state

namespace kerrow::atom::data_format {

// The model and payload vocabulary is the maker's types namespace.
inline constexpr const char* MORF_NAMESPACE = syndication::PLEXO_TYPES_NAMESPACE;
inline constexpr const char* BGFX_NAMESPACE = "http://www.morvane.com/schema/bgfx";

}  // namespace kerrow::atom::data_format
