#pragma once
// A section: a named part of a structured song ("Intro", "Verse 1", "End (Soft)"), the
// unit an arrangement puts in order (table "Sections"). The song's transitions say which
// state plays a section after which state; the helpers here read that graph for the
// live service, the library screens and the arrangement lyrics. Built like ClsPage.

#include "data/ClsDataObject.h"
#include "data/ClsDataObjectList.h"
#include "foundation/ClsMap.h"
#include "foundation/ClsPointer.h"
#include "foundation/ClsString.h"

#include <cstdint>

class ClsState;
class ClsStructuredSong;

class ClsSection : public ClsDataObject<ClsSection> {
public:
    int64_t idSong = 0;
    ClsString name;
    int32_t sequence = 0;
    ClsStructuredSong* song = nullptr; // the song holding the section in memory; not stored

    bool Insert() override;
    bool Update() override;
    bool Remove() override;
    bool ReadJson(const ClsJson& json) override;
    bool WriteJson(ClsJson& json) const override;
    bool SaveIfChanged(ClsSection& other) override;

    bool SameColumns(const ClsSection& other) const;
    // id, idSong, name, sequence.
    bool ReadRow(ClsRecordset& row);

    // The first page's lyrics of the first state (in the song's state order) that plays
    // this section after some state and has non-empty first-page lyrics, with the lyric
    // spelling applied; empty without a song or such a state.
    ClsString LyricsText() const;
    // The same for the n-th such state, counted from 0.
    ClsString LyricsTextAt(int32_t n) const;
    // Adds to states (replacing entries of the same id) every state that plays this
    // section after some state, then, for each of those, the targets other than the
    // last of each of its own transition lists (next-to-last back to first).
    void CollectStates(ClsMap<int64_t, ClsPointer<ClsState>>& states) const;

    static bool UpgradeTable(int32_t from, int32_t to);
};

inline constexpr const char* kSelectSections = "SELECT id, idSong, name, sequence FROM Sections";

class ClsSectionList : public ClsDataObjectList<ClsSection> {
public:
    // Appends the rows; false when the statement fails.
    bool Load(const ClsSqlCondition& where, const ClsString& order) override;
    // An array or null replaces the content; any other kind leaves it.
    bool ReadJsonArray(const ClsJson& value);
};
