#pragma once
// A region: one audio file that a state of a structured song plays, on one layer,
// starting at an offset into the state (table "Regions"). The file lies in the song's
// audio folder (see SongPaths.h). ClsRegionSet holds one state's regions by id.
// Built like ClsPage.

#include "data/ClsDataObject.h"
#include "data/ClsDataObjectSet.h"
#include "foundation/ClsString.h"

#include <cstdint>

// Region layers; the arrangement player sets each layer's level, other types play silent.
inline constexpr int32_t kRegionFullTrack = 1;
inline constexpr int32_t kRegionAcoustic = 2;
inline constexpr int32_t kRegionVocals = 3;

class ClsRegion : public ClsDataObject<ClsRegion> {
public:
    int64_t idState = 0;
    int32_t type = kRegionFullTrack;
    ClsString filename; // the audio file's name in the song's folder
    double offset = 0;  // seconds into the state at which the file starts

    bool Insert() override;
    bool Update() override;
    bool Remove() override;
    // Every member from the JSON (a missing "type" reads as 0). Refused when "filename"
    // is not empty and not a single safe path component: it becomes part of a path.
    bool ReadJson(const ClsJson& json) override;
    bool WriteJson(ClsJson& json) const override;
    bool SaveIfChanged(ClsRegion& other) override;

    bool SameColumns(const ClsRegion& other) const;
    // id, idState, type, filename, offset.
    bool ReadRow(ClsRecordset& row);

    static bool UpgradeTable(int32_t from, int32_t to);
};

inline constexpr const char* kSelectRegions = "SELECT id, idState, type, filename, offset FROM Regions";

class ClsRegionSet : public ClsDataObjectSet<ClsRegion> {
public:
    // Adds the rows (a second row with an id replaces the first); false when the
    // statement fails.
    bool Load(const ClsSqlCondition& where) override;
    // An array or null replaces the content. Refused, leaving the set as it was, for any
    // other kind, an element that does not read, or an id that repeats in the array.
    bool ReadJsonArray(const ClsJson& value);
    // The regions as a JSON array in walk order (null when one cannot be written).
    void WriteJsonArray(ClsJson& array) const;
};
