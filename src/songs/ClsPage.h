#pragma once
// A page: one screenful of a structured song's lyrics that becomes current a given time
// into the audio of its state (table "Pages"). A page that names an arrangement section
// is an overridden page: while that arrangement section plays it replaces the state's
// own pages. ClsPageList serves both as a state's own pages and as an arrangement
// section's overridden pages. Callers that insert pages hold a transaction; the page's
// own writes open none, except SaveIfChanged. Core thread.

#include "data/ClsDataObject.h"
#include "data/ClsDataObjectList.h"
#include "foundation/ClsString.h"

#include <cstdint>

class ClsPage : public ClsDataObject<ClsPage> {
public:
    int64_t idState = 0;
    int64_t idArrangementSection = 0; // 0: a page of the state itself, stored as NULL
    ClsString lyrics;                 // lines separated by "\n"; may hold chord marks
    double offset = 0;                // seconds into the state's audio

    // The id from the table's counter unless positive; a temporary idState binds the id
    // its state received earlier in the transaction.
    bool Insert() override;
    bool Update() override;
    bool Remove() override;
    // Every member read with the JSON readers (missing ones as 0 or ""); always true.
    bool ReadJson(const ClsJson& json) override;
    bool WriteJson(ClsJson& json) const override;
    bool SaveIfChanged(ClsPage& other) override;

    // Every stored column equal (lyrics byte for byte, offset exactly).
    bool SameColumns(const ClsPage& other) const;

    // id, idState, idArrangementSection, lyrics, offset. Line breaks stored as "\r" or
    // U+2028 read as "\n" (so "\r\n" reads as two line feeds).
    bool ReadRow(ClsRecordset& row);

    // The step that creates the table (5 to 6).
    static bool UpgradeTable(int32_t from, int32_t to);
};

class ClsPageList : public ClsDataObjectList<ClsPage> {
public:
    // Appends the rows (never empties the list first). False when the statement fails.
    bool Load(const ClsSqlCondition& where, const ClsString& order) override;

    // An array or null (no pages) replaces the content; any other kind is refused and
    // leaves the list as it was.
    bool ReadJsonArray(const ClsJson& value);

    // False only when both lists hold pages with equal columns position by position.
    static bool Differs(const ClsPageList& a, const ClsPageList& b);
};

inline constexpr const char* kSelectPages = "SELECT id, idState, idArrangementSection, lyrics, offset FROM Pages";
