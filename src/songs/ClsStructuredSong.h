#pragma once
// A structured song of the song library, provided by the server (table "StructuredSongs"):
// catalogue data, and the children that say how it plays: song facts and sections, states
// with their regions and own lyric pages, and the transitions that join states into a
// graph (see ClsState). The song owns its children, writes them with itself, saves a
// newer version received from the server, and reads and writes its JSON form (the
// "/songs/" data and the content of running-order items). The local download state
// (downloaded, downloadedVersion) belongs to this device and is never in the JSON.
//
// Songs come from ClsStructuredSongSet's load (children linked, song pointers set), from
// JSON, from a copy, or new. Written songs are copied into StructuredSongCache.
// Core thread only.

#include "data/ClsDataObject.h"
#include "foundation/ClsList.h"
#include "foundation/ClsPointer.h"
#include "foundation/ClsString.h"
#include "songs/ClsObjectCache.h"
#include "songs/ClsSection.h"
#include "songs/ClsSongFact.h"
#include "songs/ClsState.h"
#include "songs/ClsTransition.h"

#include <cstdint>

// Search modes of MatchesSearch.
inline constexpr int32_t kSearchTitle = 0;
inline constexpr int32_t kSearchLyrics = 1;

class ClsStructuredSong : public ClsDataObject<ClsStructuredSong> {
public:
    ClsString productID;
    ClsString directory; // the song's audio folder under "audio/" in the content folder
    ClsString title;
    ClsString subtitle;
    ClsString composer;
    int32_t version = 0;           // current version of the audio package on the server
    bool downloaded = false;       // the package is on this device
    int32_t downloadedVersion = 0; // the version that was downloaded
    ClsString key;
    ClsString catalogueStatus = "hidden"; // "hidden", "pending", "available", "unavailable"
    ClsString availabilityNote;           // shown when the song cannot be used; may be empty
    bool hasArtwork = true;

    ClsSongFactList facts;       // in sequence order when loaded
    ClsSectionList sections;     // in sequence order when loaded
    ClsStateSet states;          // by id
    ClsTransitionSet transitions; // by id

    ClsStructuredSong() = default;
    // The states point at each other: copies are made with CopyFrom, never member-wise.
    ClsStructuredSong(const ClsStructuredSong&) = delete;
    ClsStructuredSong& operator=(const ClsStructuredSong&) = delete;
    ~ClsStructuredSong() override { ClearStates(); }

    bool CanInsert() const override { return true; }
    bool CanUpdate() const override { return true; }

    // The song and all its children as new rows in one transaction: facts, sections, the
    // states in ascending absolute id (each with its regions and pages), the transitions.
    // Temporary ids are allocated and the children's references resolved; a copy goes
    // into the cache.
    bool Insert() override;
    // The song's own row only; the cache is left alone.
    bool Update() override;
    // The song with all its children, in one transaction (the foreign keys refuse the
    // song's row while children remain). Still refused while an arrangement uses it.
    bool Remove() override;
    // The server's form. Refused for a bad "catalogueStatus", a "directory" or region
    // file that is not a single safe path component, and a "states" or "transitions"
    // member that is not an array (or null) or repeats an id: such a song must never
    // be taken for one without states and merged over the stored one.
    bool ReadJson(const ClsJson& json) override;
    bool WriteJson(ClsJson& json) const override;
    // Called on the stored song with its newer version: the rows that changed are
    // written in one transaction, keeping this device's download state.
    bool SaveIfChanged(ClsStructuredSong& other) override;

    static ClsPointer<ClsStructuredSong> CopyConstruct(const ClsStructuredSong& other);
    // Deep copy: the copy's states point at each other, never at the source's.
    ClsStructuredSong& CopyFrom(const ClsStructuredSong& other);
    bool Differs(const ClsStructuredSong& other) const;
    // The thirteen stored columns and the id are equal.
    bool SameColumns(const ClsStructuredSong& other) const;
    // Drops the states' links to each other, the initial state and the states.
    void ClearStates();
    // After the rows were inserted: the children in memory take the ids that replaced
    // their temporary ones, and the sets are keyed by them.
    void ResolveChildIds();
    // Links the states by the transitions (in ascending sequence) where the from state,
    // the section and the target all belong to the song.
    void LinkTransitions();

    // The table's schema steps: created at 5 to 6, catalogueStatus and availabilityNote
    // at 25 to 26, hasArtwork at 26 to 27.
    static bool UpgradeSchema(int32_t from, int32_t to);

    // The thirteen columns of the songs' SELECT.
    bool ReadRow(ClsRecordset& row);

    // Queries.
    // The state with the smallest absolute id (the first met among equal ones), found
    // once and kept until the states are cleared; empty for a song without states.
    ClsPointer<ClsState> InitialState() const;
    // The distinct non-empty file names of the regions of the states reachable from the
    // initial state, in breadth-first order (each state's regions in set order).
    void CollectAudioFiles(ClsList<ClsString>& files) const;
    // Every audio file of the song is present (a song without files is).
    bool IsDownloaded() const;
    // The path of one of the song's audio files; false when a name is not safe.
    bool AudioFilePath(const ClsString& filename, ClsString& path) const;
    ClsString CatalogueStatusText() const;
    ClsString UnavailableMessage() const;
    // The library search: an empty text matches; kSearchTitle looks in the title,
    // kSearchLyrics in the pages' lyrics without chord marks, both ignoring case; any
    // other mode matches.
    bool MatchesSearch(const ClsString& text, int32_t mode) const;

private:
    mutable ClsPointer<ClsState> m_initialState; // cache of InitialState; not stored
};

inline constexpr const char* kSelectStructuredSongs =
    "SELECT id, productID, directory, title, subtitle, composer, version, downloaded, downloadedVersion, key, "
    "catalogueStatus, availabilityNote, hasArtwork FROM StructuredSongs";

inline constexpr int64_t kStructuredSongCacheLifetime = 300;

// The process-wide cache of structured songs, made on first use.
ClsObjectCache<ClsStructuredSong>& StructuredSongCache();
