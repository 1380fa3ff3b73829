#pragma once
// The log of songs played on this device, table "Plays": one row per playback
// of an imported or a library song that ended, with its start, its length in
// seconds and whether the external screen was showing. A signed-in user's play
// is stored together with its change-log entry (table code 1) so that the sync
// engine sends it; a play made while signed out is stored without owner and
// never sent. Core thread only.

#include "data/ClsDataObject.h"
#include "data/ClsDataObjectList.h"
#include "data/ClsDataObjectSet.h"
#include "data/ClsSqlCondition.h"
#include "foundation/ClsDateTime.h"

#include <cstdint>

class ClsJson;
class ClsRecordset;

class ClsPlay : public ClsDataObject<ClsPlay> {
public:
    int64_t idUser = 0;           // signed-in user at the time; 0: nobody (NULL)
    int64_t idSong = 0;           // imported song; 0: none (NULL)
    int64_t idStructuredSong = 0; // library song; 0: none (NULL)
    ClsDateTime datetime;         // UTC start of the playback
    double length = 0;            // seconds from the start to the recording
    bool externalScreen = false;  // the external screen's view was shown
    ClsDateTime uploaded;         // from the server's copy; null for local plays

    // Makes sure an imported song has its own change-log entry before a play of
    // it is sent; the song layer registers it at start. Without one, plays of
    // imported songs made while signed in are refused.
    using SongChangeCheck = bool (*)(int64_t idSong);
    static void SetSongChangeCheck(SongChangeCheck check);

    // The table's step of the schema upgrade from one version to the next.
    static bool UpgradeTable(int32_t from, int32_t to);
    // Registers the plays' change-log snapshot source (table code 1).
    static void RegisterSnapshotSource();

    // Stores a new play of the signed-in user (or of nobody) with its change-log
    // entry, both or neither. Refuses a play that has an id or another user's; on
    // false the id is 0 again and nothing of the play is stored.
    bool InsertWithChange();

    // A new id for the table; opens no transaction.
    bool Insert() override;
    bool Update() override;
    bool Remove() override;
    bool ReadJson(const ClsJson& json) override;
    bool WriteJson(ClsJson& json) const override;
    bool SaveIfChanged(ClsPlay& other) override;

    // id, idUser, idSong, idStructuredSong, datetime, length, externalScreen,
    // uploaded.
    bool ReadRow(ClsRecordset& row);

    // The condition of a request: "id", "idSong", "idStructuredSong" (ids),
    // "since" and "upto" (date-times compared in stored text form), "longer" and
    // "shorter" (seconds), "externalScreen" (a number), joined by " AND "; values
    // are bound. False for any other name or a value that does not read so.
    static bool WhereFromParameters(const ClsParameterList& parameters, ClsSqlCondition& where);
};

class ClsPlaySet : public ClsDataObjectSet<ClsPlay> {
public:
    // The signed-in user's plays (none while signed out) that meet the condition;
    // on failure the set keeps its content.
    bool Load(const ClsSqlCondition& where) override;
    bool ApplyParameters(const ClsParameterList& parameters, ClsSqlCondition& where) override;
};

class ClsPlayList : public ClsDataObjectList<ClsPlay> {
public:
    // Appends the plays of the signed-in user (of nobody while signed out) that
    // meet the condition, in the order given; false when the statement fails (the
    // list then holds what was read).
    bool Load(const ClsSqlCondition& where, const ClsString& order) override;
    bool ApplyParameters(const ClsParameterList& parameters, ClsSqlCondition& where) override;
};
