#pragma once
// The content of one running-order item: the imported song, arrangement, slide or slide
// folder (with the folder's slides) that the item shows, or nothing for a pause. The
// live service's item extends it with its own item id.
//
// An item travels between devices as JSON: a reference that names its content by id
// ("idSlide", "idSong", "idArrangement", "idSlideFolder" or "pause") and may carry the
// content itself under "prepared", so that the Main Display can show objects that exist
// only on the sending device. BuildItemContentJson writes that content document, with
// media paths mapped to where a receiving device keeps live-service media; ReadItemJson
// reads a reference back, from the local database or from the carried content. Carried
// content comes from another device: before it is used its ids, owners, paths, slide
// count and the version of the structured song it was made for are checked, and an
// arrangement always takes its structured song from the local library.
//
// All functions report failure as false and log nothing; a refused item may leave
// objects in the content, which the caller then discards. Core thread only.

#include "foundation/ClsPointer.h"
#include "foundation/ClsString.h"
#include "services/ClsLinearSong.h"
#include "services/ClsSlide.h"
#include "services/ClsSlideFolder.h"
#include "songs/ClsArrangement.h"

#include <cstdint>

class ClsJson;

// The most slides a received folder may carry.
inline constexpr uint64_t kMaxItemFolderSlides = 4096;

class ClsItemContent {
public:
    // Normally exactly one of the four is set; a pause holds none.
    ClsPointer<ClsLinearSong> linearSong;
    ClsPointer<ClsArrangement> arrangement; // with its structured song and sections linked
    ClsPointer<ClsSlide> slide;
    ClsPointer<ClsSlideFolder> slideFolder;
    ClsSlideList folderSlides; // the folder's ordinary slides, in play order
};

// Fills out (made an object first when it is not one; other members stay) with the
// content document of the item. False only when an object's own JSON writer fails; out
// may then hold the members written before.
bool BuildItemContentJson(const ClsItemContent& item, ClsJson& out);
// An object's "background" becomes its live media path for the object's "idUser".
void LocaliseBackgroundPath(ClsJson& value);
// Reads an item reference into the content: its "prepared" content when it carries one,
// else the named object from the local database, which must be unowned or the
// signed-in user's.
bool ReadItemJson(const ClsJson& item, ClsItemContent& content);
// Reads and checks the reference's carried content.
bool ReadPreparedItemContent(const ClsJson& item, ClsItemContent& content);
// A path received in an item: empty, or a safe relative path that, when it names user or
// live media, names the owner's own.
bool IsAcceptableItemPath(const ClsString& path, int64_t idUser);
// A received slide: stored (id above 0), owned, with acceptable background and font.
bool IsAcceptableItemSlide(const ClsPointer<ClsSlide>& slide);
// How many rows the item takes in the running order.
uint64_t ItemRowCount(const ClsItemContent& item);
