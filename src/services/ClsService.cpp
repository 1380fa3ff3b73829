/*
 * Keeps services (named, optionally owned rows of the Services table) together with their ordered
 * ServiceItems rows, each naming a song, arrangement, slide or slide folder. Schema steps create
 * and rebuild both tables, and a hook stored through SetUpgradeInterruption is handed to the
 * rebuild. Rows are written through prepared statements on the default database, and saves that
 * touch several rows run between Begin and End, rolling back when a step fails.
 * ClsServiceItemList::Merge turns a stored item list into a wanted one by deleting, updating and
 * inserting rows; a service's Update and SaveIfChanged reach their items through it, and
 * SaveWithChange adds the change-log entry of owned services. The set and list loaders first read
 * the signed-in user's services and then fetch all of their items in one second query.
 */
#include "services/ClsService.h"

#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"
#include "data/SignedInUser.h"
#include "foundation/ClsJson.h"
#include "foundation/ClsMap.h"
#include "foundation/LogFile.h"
#include "services/ServiceChange.h"
#include "services/TableRebuild.h"
#include "data/ClsChange.h"

#include <utility>

namespace {

// Column order is the one ClsService::ReadRow reads by index: 0 id, 1 idUser, 2 name.
const char* const kSelectServices = "SELECT id, idUser, name FROM Services";
// Column order matches ClsServiceItem::ReadRow; idArrangement sits at index 4 here although it was
// the last column added to the table.
const char* const kSelectItems =
    "SELECT id, idService, sequence, idSong, idArrangement, idSlide, idSlideFolder FROM ServiceItems";
// The table as schema step 0 creates it, before idSlideFolder and idArrangement existed.
const char* const kCreateItemsVersion1 =
    "CREATE TABLE ServiceItems (id INTEGER PRIMARY KEY,idService INTEGER NOT NULL,sequence INTEGER NOT NULL,idSong "
    "INTEGER NULL,idSlide INTEGER NULL,FOREIGN KEY(idService) REFERENCES Services(id),FOREIGN KEY(idSong) REFERENCES "
    "Songs(id),FOREIGN KEY(idSlide) REFERENCES Slides(id))";
// The table after the rebuild at step 2; idArrangement is added later by ALTER TABLE at step 5.
const char* const kCreateItemsVersion3 =
    "CREATE TABLE ServiceItems (id INTEGER PRIMARY KEY,idService INTEGER NOT NULL,sequence INTEGER NOT NULL,idSong "
    "INTEGER NULL,idSlide INTEGER NULL,idSlideFolder INTEGER NULL,FOREIGN KEY(idService) REFERENCES "
    "Services(id),FOREIGN KEY(idSong) REFERENCES Songs(id),FOREIGN KEY(idSlide) REFERENCES Slides(id),FOREIGN "
    "KEY(idSlideFolder) REFERENCES SlideFolders(id))";
// Copies every old row out of the temporary table, giving each one the new idSlideFolder column as
// NULL.
const char* const kCopyItemsVersion3 =
    "INSERT INTO ServiceItems (id, idService, sequence, idSong, idSlide, idSlideFolder) SELECT id, idService, "
    "sequence, idSong, idSlide, NULL FROM TempServiceItems";

constexpr int32_t kMergeAll = kMergeInsert | kMergeUpdate | kMergeDelete;

// Optional hook for the rebuild at upgrade step 2; it stays null until SetUpgradeInterruption
// stores one.
bool (*g_upgradeInterruption)(int32_t from) = nullptr;

void SetMember(ClsJson& object, const char* key, ClsJson value)
{
    object.SetMember(key, value);
}

bool Begin()
{
    return ClsDatabase::DefaultDatabase().BeginTransaction();
}

// Rolls back and reports false when the work failed; otherwise the result is that of the commit,
// so a failing commit also yields false.
bool End(bool ok)
{
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    if (!ok) {
        database.RollbackTransaction();
        return false;
    }
    return database.CommitTransaction();
}

// Writes only the name column; idUser and the items are left to other statements.
bool WriteName(int64_t id, const ClsString& name)
{
    ClsRecordset update = ClsRecordset::ForDefaultDatabase();
    return update.Prepare("UPDATE Services SET name = ? WHERE id = ?") && update.BindText(0, name)
           && update.BindId(1, id) && update.Execute();
}

// The owner condition of the loads, then the caller's condition.
ClsSqlCondition OwnerCondition(const ClsSqlCondition& where, bool nullWhenSignedOut)
{
    const int64_t user = SignedInUserId();
    ClsString text;
    // Signed out with nullWhenSignedOut, only unowned rows match; otherwise the signed-in id is
    // used, e.g. user 42 gives "idUser = 42", and a signed-out user without the flag gives "idUser
    // = 0".
    if (user == 0 && nullWhenSignedOut)
        text = "idUser IS NULL";
    else
        text.Format("idUser = %lld", static_cast<long long>(user));
    ClsSqlCondition condition(text);
    condition.And(where, true);
    return condition;
}

// Loads the items of every service the condition selects in one query, ordered by
// service and sequence, and hands each to attach(item) -> bool; an item whose service
// is not loaded is logged and dropped.
template <typename F>
void LoadItemsOf(const ClsSqlCondition& services, F&& attach)
{
    ClsSqlCondition itemCondition = services;
    // The services condition becomes a subquery, e.g. "idUser = 42" turns into "idService IN
    // (SELECT id FROM Services WHERE idUser = 42)", so the items match the services the first
    // query selected.
    itemCondition.Enclose("idService IN (SELECT id FROM Services WHERE ", ")");
    ClsServiceItemList items;
    // Ordering by service and then sequence makes each service receive its items in sequence order
    // as they are appended.
    items.Load(itemCondition, "idService, sequence");
    for (const ClsPointer<ClsServiceItem>& item : items) {
        if (!attach(item))
            LogPrintf("Error: Orphaned serviceItem %lld\n", static_cast<long long>(item->id));
    }
}

} // namespace

// ---- ClsServiceItem

namespace {

bool UpgradeItems(int32_t from)
{
    // Each case is one schema step of this table: 0 creates it, 2 rebuilds it to add
    // idSlideFolder, and 5 adds idArrangement; every other step leaves it as it is.
    switch (from) {
    case 0:
        return ClsDatabase::DefaultDatabase().Execute(kCreateItemsVersion1);
    case 2: {
        TableRebuild rebuild;
        rebuild.table = "ServiceItems";
        rebuild.temporary = "TempServiceItems";
        rebuild.rows = "service items";
        rebuild.create = kCreateItemsVersion3;
        rebuild.copy = kCopyItemsVersion3;
        rebuild.interruption = g_upgradeInterruption;
        rebuild.from = from;
        return RebuildTable(rebuild);
    }
    case 5:
        return ClsDatabase::DefaultDatabase().Execute(
            "ALTER TABLE ServiceItems ADD idArrangement INTEGER NULL REFERENCES Arrangements(id)");
    default:
        return true;
    }
}

} // namespace

bool ClsServiceItem::UpgradeTable(int32_t from, int32_t to)
{
    // Only single steps are handled; a call spanning more than one version returns true without
    // doing anything.
    if (to != from + 1)
        return true;
    if (UpgradeItems(from))
        return true;
    LogPrintf("Failed to upgrade service items from %ld to %ld\n", static_cast<long>(from), static_cast<long>(to));
    return false;
}

bool ClsService::UpgradeTable(int32_t from, int32_t to)
{
    // The Services table changes only at step 0, where it is created; every other single step
    // succeeds untouched.
    if (to != from + 1 || from != 0)
        return true;
    if (ClsDatabase::DefaultDatabase().Execute("CREATE TABLE Services (id INTEGER PRIMARY KEY,idUser INTEGER "
                                               "NULL,name TEXT NOT NULL,FOREIGN KEY(idUser) REFERENCES Users(id))"))
        return true;
    LogPrintf("Failed to upgrade services from %ld to %ld\n", static_cast<long>(from), static_cast<long>(to));
    return false;
}

void ClsService::RegisterSnapshotSource()
{
    // Change-log snapshots of the services table are read through ClsServiceSet, so they carry the
    // items as well.
    ClsChange::SetSnapshotSource(kChangeTableServices, LoadSnapshotObjects<ClsServiceSet>);
}

void ClsServiceItem::SetUpgradeInterruption(bool (*hook)(int32_t from))
{
    // Takes effect only for later upgrades; the pointer is passed into the rebuild at step 2.
    g_upgradeInterruption = hook;
}

bool ClsServiceItem::Insert()
{
    // The counter is shared by every item insert and is passed to AllocateId together with the
    // table name, which sets id before the row is written.
    static ClsPointer<int64_t> counter;
    if (!ClsDatabase::DefaultDatabase().AllocateId("ServiceItems", id, counter))
        return false;
    // Opens no transaction of its own; the service's Insert and the list's Merge call it inside
    // theirs.
    ClsRecordset insert = ClsRecordset::ForDefaultDatabase();
    // The four reference ids are bound with the extra true argument, just as ReadRow reads those
    // same columns with true.
    return insert.Prepare("INSERT INTO ServiceItems(id, idService, sequence, idSong, idArrangement, idSlide, "
                          "idSlideFolder) VALUES(?, ?, ?, ?, ?, ?, ?)")
           && insert.BindId(0, id) && insert.BindId(1, idService) && insert.BindInt(2, sequence)
           && insert.BindId(3, idSong, true) && insert.BindId(4, idArrangement, true)
           && insert.BindId(5, idSlide, true) && insert.BindId(6, idSlideFolder, true) && insert.Execute();
}

bool ClsServiceItem::Update()
{
    // An item that was never inserted has id 0 and is refused rather than being run against no
    // row.
    if (id == 0)
        return false;
    ClsRecordset update = ClsRecordset::ForDefaultDatabase();
    return update.Prepare("UPDATE ServiceItems SET idService = ?, sequence = ?, idSong = ?, idArrangement = ?, "
                          "idSlide = ?, idSlideFolder = ? WHERE id = ?")
           && update.BindId(0, idService) && update.BindInt(1, sequence) && update.BindId(2, idSong, true)
           && update.BindId(3, idArrangement, true) && update.BindId(4, idSlide, true)
           && update.BindId(5, idSlideFolder, true) && update.BindId(6, id) && update.Execute();
}

bool ClsServiceItem::Remove()
{
    return ClsDatabase::DefaultDatabase().DeleteRow("ServiceItems", id);
}

bool ClsServiceItem::ReadJson(const ClsJson& json)
{
    // Each member is read on its own, and the result is true whatever the object holds.
    json.Get("id").GetInt64(id);
    json.Get("idService").GetInt64(idService);
    json.Get("sequence").GetInt32(sequence);
    json.Get("idSong").GetInt64(idSong);
    json.Get("idArrangement").GetInt64(idArrangement);
    json.Get("idSlide").GetInt64(idSlide);
    json.Get("idSlideFolder").GetInt64(idSlideFolder);
    return true;
}

bool ClsServiceItem::WriteJson(ClsJson& json) const
{
    // Clears whatever the target held before building the object, so no member of an earlier value
    // survives.
    json.SetNull();
    json.MakeObject();
    SetMember(json, "id", ClsJson::FromId(id));
    SetMember(json, "idService", ClsJson::FromId(idService));
    SetMember(json, "sequence", ClsJson::FromInt32(sequence));
    SetMember(json, "idSong", ClsJson::FromId(idSong));
    SetMember(json, "idArrangement", ClsJson::FromId(idArrangement));
    SetMember(json, "idSlide", ClsJson::FromId(idSlide));
    SetMember(json, "idSlideFolder", ClsJson::FromId(idSlideFolder));
    return true;
}

bool ClsServiceItem::Differs(const ClsServiceItem& other) const
{
    // Every stored column takes part, including id, so an item with the same content under another
    // id counts as changed.
    return id != other.id || idService != other.idService || sequence != other.sequence || idSong != other.idSong
           || idArrangement != other.idArrangement || idSlide != other.idSlide
           || idSlideFolder != other.idSlideFolder;
}

bool ClsServiceItem::SaveIfChanged(ClsServiceItem& other)
{
    // Equal items cost no write and no transaction.
    if (!Differs(other))
        return true;
    if (!Begin())
        return false;
    // The incoming item is the one written, under its own id, in a transaction of its own.
    return End(other.Update());
}

bool ClsServiceItem::ReadRow(ClsRecordset& row)
{
    row.GetInt64(0, id);
    row.GetInt64(1, idService, true);
    row.GetInt(2, sequence);
    row.GetInt64(3, idSong, true);
    row.GetInt64(4, idArrangement, true);
    row.GetInt64(5, idSlide, true);
    row.GetInt64(6, idSlideFolder, true);
    return true;
}

// ---- ClsServiceItemList

void ClsServiceItemList::Assign(const ClsServiceItemList& other)
{
    if (&other == this)
        return;
    // This only logs; the copy goes ahead at any size.
    if (other.Count() > 99999999)
        LogPrintf("Warning list copy\n");
    List::operator=(other);
}

bool ClsServiceItemList::Load(const ClsSqlCondition& where, const ClsString& order)
{
    ClsRowQuery query;
    // A query that does not start leaves the list as it was and still reports true.
    if (!query.Start(kSelectItems, where, order))
        return true;
    // Rows are appended to whatever the list already holds; nothing is cleared first.
    while (query.Next()) {
        ClsPointer<ClsServiceItem> item = ClsPointer<ClsServiceItem>::Make();
        item->ReadRow(query.Row());
        List::Append(std::move(item));
    }
    query.Finish();
    return true;
}

bool ClsServiceItemList::Merge(const ClsDataObjectList<ClsServiceItem>& other, int32_t flags)
{
    // The receiver is the stored list and other is the wanted one. All steps run in one
    // transaction, and the first failure skips the rest and rolls everything back. Only the rows
    // change; neither list is reshaped in memory.
    if (!Begin())
        return false;
    bool ok = true;
    // Stored items whose id is absent from other are deleted; e.g. stored 1, 2, 3 against wanted
    // 2, 3 removes row 1.
    if (flags & kMergeDelete) {
        ClsMap<int64_t, bool> kept;
        for (const ClsPointer<ClsServiceItem>& item : other)
            kept.Set(item->id, true);
        for (const ClsPointer<ClsServiceItem>& item : *this) {
            if (ok && !kept.Contains(item->id))
                ok = item->Remove();
        }
    }
    ClsMap<int64_t, ClsPointer<ClsServiceItem>> stored;
    for (const ClsPointer<ClsServiceItem>& item : *this)
        stored.Set(item->id, item);
    for (const ClsPointer<ClsServiceItem>& item : other) {
        if (!ok)
            break;
        if (ClsPointer<ClsServiceItem>* found = stored.Find(item->id)) {
            if (flags & kMergeUpdate)
                ok = (*found)->SaveIfChanged(*item);
        } else if (flags & kMergeInsert) {
            // An id the stored list lacks is inserted, and Insert allocates its id. The item is
            // then recorded, so a later wanted item with that same id is treated as stored.
            ok = item->Insert();
            if (ok)
                stored.Set(item->id, item);
        }
    }
    return End(ok);
}

// ---- ClsService

bool ClsService::Insert()
{
    // The row and every item go in one transaction; items take the new service id and the
    // sequences 0, 1, 2 in list order. After a rollback the in-memory ids and sequences keep the
    // values set here.
    static ClsPointer<int64_t> counter;
    if (!Begin())
        return false;
    bool ok = ClsDatabase::DefaultDatabase().AllocateId("Services", id, counter);
    if (ok) {
        ClsRecordset insert = ClsRecordset::ForDefaultDatabase();
        ok = insert.Prepare("INSERT INTO Services(id, idUser, name) VALUES(?, ?, ?)") && insert.BindId(0, id)
             && insert.BindId(1, idUser, true) && insert.BindText(2, name) && insert.Execute();
    }
    int32_t sequence = 0;
    for (const ClsPointer<ClsServiceItem>& item : items) {
        if (!ok)
            break;
        item->idService = id;
        item->sequence = sequence++;
        ok = item->Insert();
    }
    return End(ok);
}

bool ClsService::Update()
{
    if (!Begin())
        return false;
    // A service with id 0 fails here, and End then rolls back. Only the name is rewritten; idUser
    // stays as stored.
    bool ok = id != 0 && WriteName(id, name);
    if (ok) {
        ClsString condition;
        condition.Format("idService = %lld", static_cast<long long>(id));
        // The items stored for this service are read back and merged into the held items with
        // every flag, so dropped items are deleted, changed ones updated and new ones inserted.
        // The held sequences are written as they are.
        ClsServiceItemList stored;
        stored.Load(condition, "sequence");
        ok = stored.Merge(items, kMergeAll);
    }
    return End(ok);
}

bool ClsService::Remove()
{
    if (!Begin())
        return false;
    // Items go first because ServiceItems rows reference Services(id). Both deletions share the
    // transaction, so if either fails, both rows are kept.
    ClsString items;
    items.Format("DELETE FROM ServiceItems WHERE idService = %lld", static_cast<long long>(id));
    ClsString service;
    service.Format("DELETE FROM Services WHERE id = %lld", static_cast<long long>(id));
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    return End(database.Execute(items) && database.Execute(service));
}

bool ClsService::ReadJson(const ClsJson& json)
{
    json.Get("id").GetInt64(id);
    json.Get("idUser").GetInt64(idUser);
    json.Get("name").GetString(name);
    const ClsJson& array = json.Get("items");
    // An items array replaces the held items as a whole, a null clears them, and any other value
    // leaves them as they were.
    if (array.IsArray()) {
        ClsServiceItemList read;
        for (uint64_t i = 0; i < array.Size(); ++i) {
            ClsPointer<ClsServiceItem> item = ClsPointer<ClsServiceItem>::Make();
            item->ReadJson(array.Element(i));
            read.Append(std::move(item));
        }
        items.Assign(read);
    } else if (array.IsNull()) {
        items.Clear();
    }
    return true;
}

bool ClsService::WriteJson(ClsJson& json) const
{
    json.SetNull();
    json.MakeObject();
    SetMember(json, "id", ClsJson::FromId(id));
    SetMember(json, "idUser", ClsJson::FromId(idUser));
    SetMember(json, "name", ClsJson::FromString(name));
    ClsJson array;
    // The array is sized before the loop, and each item fills its own element in list order.
    array.MakeArray(items.Count());
    uint64_t index = 0;
    for (const ClsPointer<ClsServiceItem>& item : items)
        item->WriteJson(array.ElementRef(index++));
    json.SetMember("items", array);
    return true;
}

bool ClsService::Differs(const ClsService& a, const ClsService& b)
{
    // Comparing the counts first keeps the paired walk below within b's items. Items are compared
    // in order, so the same items in another order count as different.
    if (a.id != b.id || a.idUser != b.idUser || !(a.name == b.name) || a.items.Count() != b.items.Count())
        return true;
    auto other = b.items.begin();
    for (const ClsPointer<ClsServiceItem>& item : a.items) {
        if (item->Differs(**other))
            return true;
        ++other;
    }
    return false;
}

bool ClsService::SaveIfChanged(ClsService& other)
{
    // The incoming items are this service's, in their order, whatever a received copy
    // says: an item naming another service would otherwise move into it.
    int32_t position = 0;
    for (const ClsPointer<ClsServiceItem>& item : other.items) {
        item->idService = other.id;
        item->sequence = position++;
    }
    // The comparison runs after the renumbering, so an incoming copy that differs only in its
    // sequences or services leads to a write.
    if (!Differs(*this, other))
        return true;
    if (!Begin())
        return false;
    // The name is written for other's id, and the stored items are merged into the incoming ones;
    // idUser is not written.
    return End(WriteName(other.id, other.name) && items.Merge(other.items, kMergeAll));
}

bool ClsService::SaveWithChange()
{
    // A service owned by another user is refused before any transaction starts; unowned services
    // and those of the signed-in user go on.
    if (idUser != 0 && idUser != SignedInUserId())
        return false;
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    if (!database.BeginTransaction())
        return false;
    const int64_t rememberedId = id;
    // Value copies of the items taken before they are renumbered, used only to restore them when
    // the save does not commit.
    ClsList<ClsServiceItem> remembered;
    int32_t position = 0;
    for (const ClsPointer<ClsServiceItem>& item : items) {
        remembered.Append(*item);
        // A new service still has id 0 here; Insert sets idService again once the id is allocated.
        item->idService = id;
        item->sequence = position++;
    }
    // Owned services first call EnsureServiceReferencesRecorded. The service is then updated when
    // it has an id and inserted otherwise.
    bool ok = (idUser == 0 || EnsureServiceReferencesRecorded(*this)) && (id != 0 ? Update() : Insert());
    if (ok && idUser != 0) {
        ClsChangeList newest;
        // Picks the single newest entry that is not discarded, ordered by datetime and then id,
        // and only when it has not been uploaded yet; an empty result means a new entry is
        // written.
        ok = newest.Load("id = (SELECT id FROM Changes WHERE discarded = 0 ORDER BY datetime DESC, id DESC LIMIT 1) "
                         "AND uploaded IS NULL",
                         ClsString());
        if (ok) {
            ClsChange record;
            const ClsPointer<ClsChange>* last = newest.Count() == 1 ? newest.At(0) : nullptr;
            // An open entry for this same service that is not a deletion is reused and keeps its
            // change kind, so e.g. an insert followed by an edit before upload stays one insert
            // entry.
            if (last && (*last)->idTable == kChangeTableServices && (*last)->idObject == id
                && (*last)->change != kChangeDeleted)
                record = **last;
            else
                record.change = rememberedId == 0 ? kChangeInserted : kChangeUpdated;
            record.idTable = kChangeTableServices;
            record.idObject = id;
            record.idUser = idUser;
            ok = record.Record(*this);
        }
    }
    bool committed = false;
    if (ok)
        committed = database.CommitTransaction();
    else
        database.RollbackTransaction();
    // Unowned services reach this point without any change-log entry.
    if (committed)
        return true;
    // A failed commit has ended the transaction itself.
    id = rememberedId;
    // Restores the id and each item's fields in the order they were remembered; the item list has
    // gained or lost no members, so both walks stay in step.
    auto earlier = remembered.begin();
    for (const ClsPointer<ClsServiceItem>& item : items) {
        const ClsServiceItem& before = *earlier;
        item->id = before.id;
        item->idService = before.idService;
        item->sequence = before.sequence;
        item->idSong = before.idSong;
        item->idArrangement = before.idArrangement;
        item->idSlide = before.idSlide;
        item->idSlideFolder = before.idSlideFolder;
        ++earlier;
    }
    return false;
}

bool ClsService::ReadRow(ClsRecordset& row)
{
    row.GetInt64(0, id);
    row.GetInt64(1, idUser, true);
    row.GetText(2, name);
    return true;
}

// ---- containers

bool ClsServiceSet::Load(const ClsSqlCondition& where)
{
    // Services go into the map by id, and a repeated id replaces the earlier one; the items are
    // then attached to their services through that map.
    const ClsSqlCondition condition = OwnerCondition(where, false);
    ForEachRow(kSelectServices, condition, ClsString(), [&](ClsRecordset& row) {
        ClsPointer<ClsService> service = ClsPointer<ClsService>::Make();
        service->ReadRow(row);
        Map::Set(service->id, service);
        return true;
    });
    LoadItemsOf(condition, [&](const ClsPointer<ClsServiceItem>& item) {
        ClsPointer<ClsService>* service = Map::Find(item->idService);
        if (!service)
            return false;
        (*service)->items.Append(item);
        return true;
    });
    return true;
}

bool ClsServiceList::Load(const ClsSqlCondition& where, const ClsString& order)
{
    // The list keeps the query order, and the map built beside it serves only to attach the items.
    // When nobody is signed in, the unowned services are loaded.
    const ClsSqlCondition condition = OwnerCondition(where, true);
    ClsMap<int64_t, ClsPointer<ClsService>> byId;
    ForEachRow(kSelectServices, condition, order, [&](ClsRecordset& row) {
        ClsPointer<ClsService> service = ClsPointer<ClsService>::Make();
        service->ReadRow(row);
        byId.Set(service->id, service);
        List::Append(std::move(service));
        return true;
    });
    LoadItemsOf(condition, [&](const ClsPointer<ClsServiceItem>& item) {
        ClsPointer<ClsService>* service = byId.Find(item->idService);
        if (!service)
            return false;
        (*service)->items.Append(item);
        return true;
    });
    return true;
}
