/*
 * Wires the data layer's change-log, replay and download hooks to the six synchronised table
 * classes at start. RegisterSyncTables gives each class its snapshot source and replay set, then
 * hands the five downloaded tables a store object defined here; plays get no store. Arrangements
 * are replayed and stored through a set that loads the signed-in user's rows. Folders go through a
 * store that holds each folder back until its parent is present.
 */
#include "services/SyncTables.h"

#include "data/ChangeReplay.h"
#include "data/ClsChange.h"
#include "data/ClsPlay.h"
#include "data/SyncStore.h"
#include "services/ClsLinearSong.h"
#include "services/ClsService.h"
#include "services/ClsSlide.h"
#include "services/ClsSlideFolder.h"
#include "songs/ClsArrangement.h"

namespace {

// The exchange touches only the signed-in user's own arrangements.
class ClsUserArrangementSet : public ClsArrangementSet {
public:
    ClsUserArrangementSet() { loadUser = true; }
};

// A folder is stored only after its parent, which must be the signed-in user's.
class ClsFolderDownloadStore : public ClsDownloadStoreOf<ClsSlideFolder, ClsSlideFolderSet> {
public:
    // Returns false only when the parent lookup fails, and ready then stays false. A top-level
    // folder, with idParent 0, is always ready; any other folder is ready once a folder with that
    // id owned by owner is stored.
    bool IsReady(const ClsJson& element, int64_t owner, bool& ready) const override
    {
        ready = false;
        const int64_t idParent = element.Get("idParent").ToInt64();
        if (idParent == 0) {
            ready = true;
            return true;
        }
        ClsSqlCondition where("id = ? AND idUser = ?");
        where.AddId(idParent);
        where.AddId(owner);
        ClsSlideFolderSet parents;
        if (!parents.Load(where))
            return false;
        ready = parents.Contains(idParent);
        return true;
    }
};

// The stores live at namespace scope for the whole program, so SetDownloadStore can keep their
// addresses.
const ClsFolderDownloadStore g_folderStore;
const ClsDownloadStoreOf<ClsSlide, ClsSlideSet> g_slideStore;
const ClsDownloadStoreOf<ClsLinearSong, ClsLinearSongSet> g_songStore;
const ClsDownloadStoreOf<ClsArrangement, ClsUserArrangementSet> g_arrangementStore;
const ClsDownloadStoreOf<ClsService, ClsServiceSet> g_serviceStore;

} // namespace

void RegisterSyncTables()
{
    ClsPlay::RegisterSnapshotSource();
    ClsArrangement::RegisterSnapshotSource();
    ClsSlide::RegisterSnapshotSource();
    ClsService::RegisterSnapshotSource();
    ClsSlideFolder::RegisterSnapshotSource();
    ClsLinearSong::RegisterSnapshotSource();

    SetChangeReplayTable(kChangeTablePlays, ClsChangeReplaySetOf<ClsPlay, ClsPlaySet>::Make);
    SetChangeReplayTable(kChangeTableArrangements, ClsChangeReplaySetOf<ClsArrangement, ClsUserArrangementSet>::Make);
    SetChangeReplayTable(kChangeTableSlides, ClsChangeReplaySetOf<ClsSlide, ClsSlideSet>::Make);
    SetChangeReplayTable(kChangeTableServices, ClsChangeReplaySetOf<ClsService, ClsServiceSet>::Make);
    SetChangeReplayTable(kChangeTableSlideFolders, ClsChangeReplaySetOf<ClsSlideFolder, ClsSlideFolderSet>::Make);
    SetChangeReplayTable(kChangeTableSongs, ClsChangeReplaySetOf<ClsLinearSong, ClsLinearSongSet>::Make);

    SetDownloadStore(kChangeTableSlideFolders, &g_folderStore);
    SetDownloadStore(kChangeTableSlides, &g_slideStore);
    SetDownloadStore(kChangeTableSongs, &g_songStore);
    SetDownloadStore(kChangeTableArrangements, &g_arrangementStore);
    SetDownloadStore(kChangeTableServices, &g_serviceStore);
}
