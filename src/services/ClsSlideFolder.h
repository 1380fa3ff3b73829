#pragma once
// Slide folders group slides into a tree: a folder has an optional parent, a name and a
// loop switch (a folder played as a service item starts again after its last slide),
// and a slide names its folder in idFolder. The table "SlideFolders" starts with six
// shared folders. The slides screen creates, renames, moves and deletes folders and
// records their change-log entries (table code 8) itself. Core thread only.

#include "data/ClsDataObject.h"
#include "data/ClsDataObjectList.h"
#include "data/ClsDataObjectSet.h"
#include "data/ClsSqlCondition.h"
#include "foundation/ClsString.h"

#include <cstdint>

class ClsJson;
class ClsRecordset;

class ClsSlideFolder : public ClsDataObject<ClsSlideFolder> {
public:
    int64_t idUser = 0;   // owner; 0: a shared folder (NULL)
    int64_t idParent = 0; // parent folder; 0: the top level (NULL)
    ClsString name;
    int32_t loop = 0;     // 1: the slides play again from the first after the last

    // One step of the table's schema upgrade; it runs before the slides' step of the
    // same version.
    static bool UpgradeTable(int32_t from, int32_t to);
    // Registers the folders' change-log snapshot source (table code 8).
    static void RegisterSnapshotSource();

    // A new id for the table when the folder has none; opens no transaction.
    bool Insert() override;
    // Never changes the owner.
    bool Update() override;
    // The row only: slides, subfolders and service items that still name the folder
    // make it fail on their foreign keys, so callers empty the folder first.
    bool Remove() override;
    // Both always succeed; missing keys read as 0, false or the empty text.
    bool ReadJson(const ClsJson& json) override;
    bool WriteJson(ClsJson& json) const override;
    bool SaveIfChanged(ClsSlideFolder& other) override;

    // id, idUser, idParent, name, loop.
    bool ReadRow(ClsRecordset& row);
};

class ClsSlideFolderSet : public ClsDataObjectSet<ClsSlideFolder> {
public:
    bool Load(const ClsSqlCondition& where) override;
    // The signed-in user's rows only.
    bool ApplyParameters(const ClsParameterList& parameters, ClsSqlCondition& where) override;

protected:
    // "id", "idUser" (integers), "idParent" (an integer, or empty for the top level),
    // "name" (a prefix); any other key gives "Bad Request".
    const ClsParameterFilter* ParameterFilters() const override;
};

class ClsSlideFolderList : public ClsDataObjectList<ClsSlideFolder> {
public:
    // Empties the list once the statement is prepared and appends the rows read; true
    // even when the statement or a row fails (the screens show what there is).
    bool Load(const ClsSqlCondition& where, const ClsString& order) override;

protected:
    // The parameters of the set, without the owner restriction.
    const ClsParameterFilter* ParameterFilters() const override;
};
