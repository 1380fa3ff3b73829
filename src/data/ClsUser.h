#pragma once
// A user account of the product's server as this device keeps it, table
// "Users": the account of each sign-in and those of the user download. The
// first storing of an account gives it six default slide folders; deleting an
// account's data removes every local row it owns. The server's password hash
// and salt are never kept: those columns hold empty text. Core thread only.

#include "data/ClsDataObject.h"
#include "data/ClsDataObjectSet.h"
#include "data/ClsSqlCondition.h"
#include "foundation/ClsString.h"

#include <cstdint>

class ClsJson;

class ClsUser : public ClsDataObject<ClsUser> {
public:
    ClsString username;
    ClsString email;
    ClsString password; // only the account-creation request carries one; never stored
    ClsString salt;     // never stored
    ClsString name;

    // Creates a new account's default folders with their change-log entries
    // inside the caller's transaction; the slide layer registers it at start.
    // Without one, an account cannot be stored on a registered device.
    using DefaultFoldersMaker = bool (*)(int64_t idUser);
    static void SetDefaultFoldersMaker(DefaultFoldersMaker maker);

    static bool UpgradeSchema(int32_t from, int32_t to);

    bool CanInsert() const override { return true; }
    bool CanDelete() const override { return true; }
    // The row and, on a registered device, the default folders, in one
    // transaction; "Failed to insert user" on failure.
    bool Insert() override;
    // "Failed to update user" on failure.
    bool Update() override;
    bool Remove() override;
    // "id", "username", "email", "name"; the server's "password" and "salt" are
    // not taken.
    bool ReadJson(const ClsJson& json) override;
    bool WriteJson(ClsJson& json) const override;
    bool SaveIfChanged(ClsUser& other) override;

    // The stored row with that id; false, the object unchanged, when there is
    // none.
    bool LoadById(int64_t accountId);
    // Every local row of the account (not of account 1 or below), the account's
    // own row last, in one transaction.
    bool DeleteAccountData();

    // id, username, email, password, salt, name.
    bool ReadRow(ClsRecordset& row);
};

class ClsUserSet : public ClsDataObjectSet<ClsUser> {
public:
    // Always true; a failed statement leaves the set empty.
    bool Load(const ClsSqlCondition& where) override;
};
