#pragma once
// A song fact: a name and value shown with a structured song, in a fixed order (table
// "SongFacts"). Built like ClsPage; the song's load sets the non-owning song pointer.

#include "data/ClsDataObject.h"
#include "data/ClsDataObjectList.h"
#include "foundation/ClsString.h"

#include <cstdint>

class ClsStructuredSong;

class ClsSongFact : public ClsDataObject<ClsSongFact> {
public:
    int64_t idSong = 0;
    ClsString name;
    ClsString value;
    int32_t sequence = 0;
    ClsStructuredSong* song = nullptr; // the song holding the fact in memory; not stored

    bool Insert() override;
    bool Update() override;
    bool Remove() override;
    bool ReadJson(const ClsJson& json) override;
    bool WriteJson(ClsJson& json) const override;
    bool SaveIfChanged(ClsSongFact& other) override;

    bool SameColumns(const ClsSongFact& other) const;
    // id, idSong, name, value, sequence.
    bool ReadRow(ClsRecordset& row);

    static bool UpgradeTable(int32_t from, int32_t to);
};

inline constexpr const char* kSelectSongFacts = "SELECT id, idSong, name, value, sequence FROM SongFacts";

class ClsSongFactList : public ClsDataObjectList<ClsSongFact> {
public:
    // Appends the rows; false when the statement fails.
    bool Load(const ClsSqlCondition& where, const ClsString& order) override;
    // An array or null replaces the content; any other kind leaves it.
    bool ReadJsonArray(const ClsJson& value);
};
