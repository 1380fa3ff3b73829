#pragma once
// The storing of the signed-in user's own tables after a download (slide folders,
// slides, imported songs, arrangements, services). The sync engine keeps each reply as
// a JSON array and stores it later, inside its transaction, with StoreDownloadedTable:
// an object with a local change not yet sent keeps its local version (and stays
// deleted when that change deleted it), every other object of the download is
// inserted or updated, and nothing stored is removed.
//
// The object classes sit above the data layer, so each table code registers its store
// (SetDownloadStore) at start; ClsDownloadStoreOf is the store of a table whose set
// finds the stored row by "id = %lld". Core thread only.

#include "foundation/ClsJson.h"
#include "foundation/ClsPointer.h"
#include "foundation/ClsString.h"

#include <cstdint>

class ClsDownloadStore {
public:
    virtual ~ClsDownloadStore() = default;
    // Whether the element can be stored in this pass (a slide folder waits for its
    // parent); false only when a look-up fails.
    virtual bool IsReady(const ClsJson& element, int64_t owner, bool& ready) const
    {
        (void)element;
        (void)owner;
        ready = true;
        return true;
    }
    // Reads the element into a new object and stores it: saved over the stored row of
    // that id (which must have the element's owner), or inserted with the id.
    virtual bool Store(const ClsJson& element, int64_t id, int64_t idUser) const = 0;
};

// Registers (or, with null, removes) the store of a table code; the store must live as
// long as it is registered.
void SetDownloadStore(int32_t idTable, const ClsDownloadStore* store);

// Stores one downloaded table (an array of row objects) for the signed-in user. True
// when every element was stored or kept back by a pending local change. False on an
// element without id or of another owner (imported songs may have none), a failed
// look-up, read or write, a slide folder whose parent never becomes stored, or an id
// given twice. Opens no transaction and undoes nothing: the caller's transaction does.
bool StoreDownloadedTable(int32_t idTable, const ClsJson& array);

template <typename T, typename Set>
class ClsDownloadStoreOf : public ClsDownloadStore {
public:
    bool Store(const ClsJson& element, int64_t id, int64_t idUser) const override
    {
        ClsPointer<T> incoming = ClsPointer<T>::Make();
        if (!incoming->ReadJson(element))
            return false;
        Set stored;
        ClsString where;
        where.Format("id = %lld", static_cast<long long>(id));
        if (!stored.Load(where))
            return false;
        ClsPointer<T> found = stored.ObjectById(id);
        if (!found)
            return incoming->Insert();
        if (found->idUser != idUser)
            return false;
        return found->SaveIfChanged(*incoming);
    }
};
