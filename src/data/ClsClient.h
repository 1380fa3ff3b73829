#pragma once
// This device's registration with the product's server, table "Clients". The
// server's id is the device's client id, the high 32 bits of every id the
// database allocates locally. The sync engine registers, updates and reads the
// registration back. Core thread only.

#include "data/ClsDataObject.h"
#include "data/ClsDataObjectSet.h"
#include "data/ClsSqlCondition.h"
#include "foundation/ClsString.h"

#include <cstdint>

class ClsJson;

// The name and build this program registers with.
inline constexpr const char* kClientName = "Linux PC";
inline constexpr int32_t kClientBuildVersion = 15;

class ClsClient : public ClsDataObject<ClsClient> {
public:
    ClsString name;
    int32_t buildVersion = 0;    // the build that registered or last updated the device
    int32_t databaseVersion = 0; // the schema version of the device's database

    // The table's statement of the schema's first step.
    static bool CreateTable();

    bool CanInsert() const override { return true; }
    bool CanUpdate() const override { return true; }
    // In its own transaction; an id of 0 takes SQLite's next row id.
    bool Insert() override;
    bool Update() override;
    bool Remove() override;
    bool ReadJson(const ClsJson& json) override;
    bool WriteJson(ClsJson& json) const override;
    bool SaveIfChanged(ClsClient& other) override;

    // id, name, buildVersion, databaseVersion.
    bool ReadRow(ClsRecordset& row);
};

class ClsClientSet : public ClsDataObjectSet<ClsClient> {
public:
    // "Failed to load clients" when the statement cannot run.
    bool Load(const ClsSqlCondition& where) override;

    // The client of a server reply that is this device: the one asked for (requestedId,
    // 0 for a registration), else the current session's device, else the reply's only
    // client. Empty when the reply names no such client: which entry a hash walk meets
    // first must never decide the device's id.
    ClsPointer<ClsClient> ThisDevice(int64_t requestedId) const;
    // Applies a "/clients/" reply: a reply with at least one client, one of which is this
    // device (ThisDevice), leaves exactly the reply's clients in "Clients" (merge flags 7)
    // and makes this device's id the database's client id. An empty reply changes
    // nothing and succeeds; an unreadable one, or one without this device, changes
    // nothing and fails.
    static bool ApplyReply(const ClsString& body, int64_t requestedId);
};
