#pragma once
// Services: named running orders prepared ahead of time, rows of "Services", each with
// its items, rows of "ServiceItems". An item names one imported song, one library
// arrangement, one slide or one slide folder, or nothing (a pause). The services list
// loads a ClsServiceList, the running-order editor edits one ClsService, and the server
// sync merges a ClsServiceSet of the signed-in user's services. Core thread only.

#include "data/ClsDataObject.h"
#include "data/ClsDataObjectList.h"
#include "data/ClsDataObjectSet.h"
#include "data/ClsSqlCondition.h"
#include "foundation/ClsString.h"

#include <cstdint>

class ClsJson;
class ClsRecordset;

class ClsServiceItem : public ClsDataObject<ClsServiceItem> {
public:
    int64_t id = 0;
    int64_t idService = 0;
    int32_t sequence = 0;     // position in the running order
    int64_t idSong = 0;       // imported song; 0: none (NULL)
    int64_t idArrangement = 0; // library arrangement; 0: none
    int64_t idSlide = 0;      // slide; 0: none
    int64_t idSlideFolder = 0; // slide folder; 0: none

    // One step of the table's schema upgrade; every step but 0 to 1, 2 to 3 and 5 to 6
    // does nothing.
    static bool UpgradeTable(int32_t from, int32_t to);
    // Test hook: called during the 2 to 3 rebuild right after the old table has been
    // renamed; false stops the step there as if the program had been interrupted.
    static void SetUpgradeInterruption(bool (*hook)(int32_t from));

    // No transaction of their own; callers hold one.
    bool Insert() override;
    bool Update() override;
    bool Remove() override;
    bool ReadJson(const ClsJson& json) override;
    bool WriteJson(ClsJson& json) const override;
    bool SaveIfChanged(ClsServiceItem& other) override;

    // The seven columns of the item SELECT, in its order.
    bool ReadRow(ClsRecordset& row);
    // Whether any of the seven members differs.
    bool Differs(const ClsServiceItem& other) const;
};

class ClsServiceItemList : public ClsDataObjectList<ClsServiceItem> {
public:
    // Replaces the list by the other's pointers (items shared, not copied).
    void Assign(const ClsServiceItemList& other);

    bool Load(const ClsSqlCondition& where, const ClsString& order) override;
    // Flag 4 removes the stored items (this list) missing from other, flag 2 saves the
    // changed ones, flag 1 inserts the new ones; one nested transaction.
    bool Merge(const ClsDataObjectList<ClsServiceItem>& other, int32_t flags) override;
};

class ClsService : public ClsDataObject<ClsService> {
public:
    int64_t id = 0;
    int64_t idUser = 0;       // owner; 0: none (NULL)
    ClsString name;
    ClsServiceItemList items; // in running order

    // One step of the table's schema upgrade: only 0 to 1 (the table) does anything.
    static bool UpgradeTable(int32_t from, int32_t to);
    // Registers the services' change-log snapshot source (table code 7).
    static void RegisterSnapshotSource();

    // Numbers the items 0, 1, 2 ... under the new id and inserts them with the service.
    bool Insert() override;
    // Writes the name and merges the items into the stored ones.
    bool Update() override;
    // The items first, then the service.
    bool Remove() override;
    bool ReadJson(const ClsJson& json) override;
    bool WriteJson(ClsJson& json) const override;
    // This is the stored copy, other the new version, whose items are numbered 0, 1, 2 ...
    // under its id first.
    bool SaveIfChanged(ClsService& other) override;

    // Saves a local edit (insert or update) with its change-log entry in one
    // transaction, after the entries of the owned objects the items name. Consecutive
    // saves continue the newest entry while it is this service's and unsent. On false
    // nothing is stored and the ids and item members are what they were.
    bool SaveWithChange();

    bool ReadRow(ClsRecordset& row);
    // Any member or any item at the same position differs, or the lengths do.
    static bool Differs(const ClsService& a, const ClsService& b);
};

// The signed-in user's services (nobody's when signed out: no stored service has
// idUser 0), keyed by id, with their items.
class ClsServiceSet : public ClsDataObjectSet<ClsService> {
public:
    bool Load(const ClsSqlCondition& where) override;
};

// The signed-in user's services, or those without owner when signed out, in row order.
class ClsServiceList : public ClsDataObjectList<ClsService> {
public:
    bool Load(const ClsSqlCondition& where, const ClsString& order) override;
};
