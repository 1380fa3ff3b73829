/*
 * Creates an account's default slide folders, each followed by an inserted change entry, and
 * registers that maker with ClsUser.
 */
#include "services/UserDefaultFolders.h"

#include "data/ClsChange.h"
#include "data/ClsUser.h"
#include "services/ClsSlideFolder.h"

bool CreateUserDefaultFolders(int64_t idUser)
{
    static const char* const kNames[] = {"Bible Verses", "Notices", "Sermon Notes", "Song Lyrics", "Prayers", "Other"};
    for (const char* folderName : kNames) {
        ClsSlideFolder folder;
        folder.idUser = idUser;
        folder.name = folderName;
        // The first failed insert or record returns false at once; folders made before it are not
        // removed here.
        if (!folder.Insert())
            return false;
        ClsChange change;
        change.idTable = kChangeTableSlideFolders;
        change.idObject = folder.id;
        change.idUser = idUser;
        change.change = kChangeInserted;
        if (!change.Record(folder))
            return false;
    }
    return true;
}

void RegisterUserDefaultFolders()
{
    ClsUser::SetDefaultFoldersMaker(CreateUserDefaultFolders);
}
