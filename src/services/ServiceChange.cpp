/*
 * Ensures that each song, arrangement, slide and slide folder a service names has a change-log
 * entry, recording a first one when it is missing. Folders are handled parent first and remembered
 * in VisitedFolders, so a folder shared by many slides is checked once and a cycle of parents
 * ends. An object owned by someone other than the signed-in user fails the walk. A shared object
 * (owner 0) passes without an entry. A false return leaves entries already recorded for earlier
 * objects in place.
 */
#include "services/ServiceChange.h"

#include "data/ClsChange.h"
#include "data/ClsDatabase.h"
#include "data/SignedInUser.h"
#include "services/ClsLinearSong.h"
#include "services/ClsService.h"
#include "services/ClsSlide.h"
#include "services/ClsSlideFolder.h"
#include "songs/ClsArrangement.h"

namespace {

ClsString IdCondition(int64_t id)
{
    ClsString text;
    text.Format("id = %lld", static_cast<long long>(id));
    return text;
}

// Loads one object by id; false unless the set then holds exactly one.
template <typename Set>
auto LoadOne(Set& set, int64_t id) -> decltype(set.Find(id))
{
    // A failed load, no row or several rows all give nullptr.
    if (!set.Load(IdCondition(id)) || set.Count() != 1)
        return nullptr;
    return set.Find(id);
}

// An owned object gets a first entry (change 1) unless it has one already.
bool RecordIfMissing(int32_t idTable, int64_t idObject, int64_t idUser, const ClsDataObjectBase& object)
{
    ClsString condition;
    condition.Format("idTable = %ld AND idObject = %lld AND idUser = %lld", static_cast<long>(idTable),
                     static_cast<long long>(idObject), static_cast<long long>(idUser));
    ClsChangeList entries;
    if (!entries.Load(condition, ClsString()))
        return false;
    // Any existing entry for the object and owner counts, whatever its change.
    if (entries.Count() > 0)
        return true;
    ClsChange change;
    change.idTable = idTable;
    change.idObject = idObject;
    change.idUser = idUser;
    change.change = kChangeInserted;
    // The entry carries a snapshot of the object.
    return change.Record(object);
}

} // namespace

bool EnsureFolderChangeRecorded(int64_t idFolder, VisitedFolders& visited)
{
    if (idFolder == 0)
        return true;
    // true means done. false means failed or still in progress, so for a cycle A→B→A, revisiting A
    // yields false and the whole chain fails.
    if (const bool* known = visited.Find(idFolder))
        return *known;
    visited.Set(idFolder, false);
    ClsSlideFolderSet folders;
    ClsPointer<ClsSlideFolder>* folder = LoadOne(folders, idFolder);
    if (!folder)
        return false;
    // The parent's entry is recorded before the child's.
    if (!EnsureFolderChangeRecorded((*folder)->idParent, visited))
        return false;
    const int64_t owner = (*folder)->idUser;
    // A shared folder records nothing but still requires its parents to pass.
    if (owner != 0) {
        if (owner != SignedInUserId()
            || !RecordIfMissing(kChangeTableSlideFolders, idFolder, owner, **folder))
            return false;
    }
    visited.Set(idFolder, true);
    return true;
}

bool EnsureSlideChangeRecorded(const ClsSlide& slide, VisitedFolders& visited)
{
    // The slide's folder chain is recorded before the slide itself.
    if (!EnsureFolderChangeRecorded(slide.idFolder, visited))
        return false;
    if (slide.idUser == 0)
        return true;
    if (slide.idUser != SignedInUserId())
        return false;
    return RecordIfMissing(kChangeTableSlides, slide.id, slide.idUser, slide);
}

bool EnsureServiceReferencesRecorded(const ClsService& service)
{
    VisitedFolders visited;
    for (const ClsPointer<ClsServiceItem>& item : service.items) {
        if (item->idSong != 0) {
            ClsLinearSongSet songs;
            ClsPointer<ClsLinearSong>* song = LoadOne(songs, item->idSong);
            if (!song || !(*song)->EnsureChangeRecorded())
                return false;
        }
        if (item->idArrangement != 0) {
            ClsArrangementSet arrangements;
            arrangements.loadDefault = true;
            arrangements.loadUser = true;
            ClsPointer<ClsArrangement>* arrangement = LoadOne(arrangements, item->idArrangement);
            if (!arrangement)
                return false;
            const int64_t owner = (*arrangement)->idUser;
            if (owner != 0
                && (owner != SignedInUserId()
                    || !RecordIfMissing(kChangeTableArrangements, item->idArrangement, owner, **arrangement)))
                return false;
        }
        if (item->idSlide != 0) {
            // The default set holds ordinary slides only, so an item naming a lyric slide fails
            // here.
            ClsSlideSet slides;
            ClsPointer<ClsSlide>* slide = LoadOne(slides, item->idSlide);
            if (!slide || !EnsureSlideChangeRecorded(**slide, visited))
                return false;
        }
        if (item->idSlideFolder != 0) {
            if (!EnsureFolderChangeRecorded(item->idSlideFolder, visited))
                return false;
            ClsString condition;
            condition.Format("idFolder = %lld", static_cast<long long>(item->idSlideFolder));
            ClsSlideSet slides;
            if (!slides.Load(condition))
                return false;
            bool ok = true;
            // ForEach cannot stop early, so after the first failure ok skips the remaining slides.
            slides.ForEach([&](const int64_t&, const ClsPointer<ClsSlide>& slide) {
                if (ok)
                    ok = EnsureSlideChangeRecorded(*slide, visited);
            });
            if (!ok)
                return false;
        }
    }
    return true;
}
