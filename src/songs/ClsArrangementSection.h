#pragma once
// An arrangement section: one entry of an arrangement's section order (table
// "ArrangementSections"). It names the song section to play, its place, its own name,
// whether the vocals play, how the full-track and acoustic layers are set for it
// (0 follow the arrangement, 1 off, 2 on), and optionally overridden pages that replace
// a state's own pages while this entry plays. The text look-ups give the lyric page of
// an entry, overridden pages taking precedence. Core thread.

#include "data/ClsDataObject.h"
#include "data/ClsDataObjectList.h"
#include "foundation/ClsPointer.h"
#include "foundation/ClsString.h"
#include "songs/ClsPage.h"
#include "songs/ClsSection.h"
#include "songs/ClsState.h"

#include <cstdint>

class ClsArrangement;

class ClsArrangementSection : public ClsDataObject<ClsArrangementSection> {
public:
    int64_t idArrangement = 0;
    int64_t idSection = 0;
    int32_t sequence = 0;
    ClsString name;
    bool playVocals = true;
    int32_t fullTrackOverride = 0;
    int32_t acousticOverride = 0;
    ClsPointer<ClsSection> section;          // linked by the arrangement load; not stored
    ClsArrangement* arrangement = nullptr;   // the arrangement holding the entry; not stored
    ClsPageList overriddenPages;             // idArrangementSection = id, idState = replaced state

    ClsArrangementSection() = default;
    ClsArrangementSection(const ClsArrangementSection& other) : ClsDataObject(other) { CopyFrom(other); }
    ClsArrangementSection& operator=(const ClsArrangementSection& other) { return CopyFrom(other); }

    // The row, then the overridden pages under this entry's id, in one nested transaction.
    bool Insert() override;
    // The row only.
    bool Update() override;
    // The overridden pages, then the row, in one nested transaction.
    bool Remove() override;
    // Overrides outside 0 to 2 read as 0; missing overrides keep their values.
    bool ReadJson(const ClsJson& json) override;
    bool WriteJson(ClsJson& json) const override;
    // Called on the stored entry: other's row and a merge of the overridden pages
    // (flags 7) in one transaction, when Differs finds a difference.
    bool SaveIfChanged(ClsArrangementSection& other) override;

    bool Differs(const ClsArrangementSection& other) const;
    // Copies the columns and the arrangement pointer, shares the section and copies the
    // overridden pages as new objects; the error text stays.
    ClsArrangementSection& CopyFrom(const ClsArrangementSection& other);

    // The lyrics (spelling applied) of the page current that many seconds into the state;
    // with firstIfNone the first page when none has begun.
    ClsString PageTextAt(ClsPointer<ClsState> state, bool firstIfNone, double seconds) const;
    // The n-th page (from 0) of the state, an n-th overridden page for it taking its place.
    ClsString PageTextByIndex(ClsPointer<ClsState> state, int32_t n) const;
    // The page opening the state this entry's section leads to from the first state of
    // the song that has a transition into it; empty without arrangement, section or such a state.
    ClsString LyricsText() const;
    ClsString LyricsTextAt(int32_t n) const;

    // id, idArrangement, idSection, sequence, name, playVocals, fullTrackOverride, acousticOverride.
    bool ReadRow(ClsRecordset& row);

    // Created at 5 to 6; the two override columns added at 7 to 8.
    static bool UpgradeTable(int32_t from, int32_t to);

private:
    ClsPointer<ClsState> TargetState() const;
};

inline constexpr const char* kSelectArrangementSections =
    "SELECT id, idArrangement, idSection, sequence, name, playVocals, fullTrackOverride, acousticOverride FROM "
    "ArrangementSections";

class ClsArrangementSectionList : public ClsDataObjectList<ClsArrangementSection> {
public:
    // Appends the rows (overridden pages are not loaded); always true.
    bool Load(const ClsSqlCondition& where, const ClsString& order) override;
};

// The lists differ in length or, position by position, in a column or the overridden pages.
bool ArrangementSectionsDiffer(const ClsArrangementSectionList& a, const ClsArrangementSectionList& b);
