#pragma once
// An imported song: one media file the user brought in (a backing track or a video),
// with its words in a lyric slide and their lyric timing; a row of the table "Songs".
// The linear-song player plays it, the imported-song screens create, edit and delete
// it, services name it in their items, and the server exchanges it under
// "/linearSongs/" and through the change log (table code 9).
//
// The song holds its lyric slide (a ClsSlide), so this class lives beside the slides
// rather than in the song model below them. Core thread only.

#include "data/ClsDataObject.h"
#include "data/ClsDataObjectList.h"
#include "data/ClsDataObjectSet.h"
#include "data/ClsSqlCondition.h"
#include "foundation/ClsPointer.h"
#include "foundation/ClsString.h"
#include "services/ClsSlide.h"
#include "songs/ClsLyricTiming.h"

#include <cstdint>

class ClsJson;
class ClsRecordset;

class ClsLinearSong : public ClsDataObject<ClsLinearSong> {
public:
    int64_t idUser = 0; // owner; 0: none (NULL)
    ClsString filename; // media name of the song's file
    ClsString title;
    ClsString subtitle;
    ClsString artists;
    int32_t ccli = 0;
    double duration = 0; // media length in seconds; the timing is tested against it
    ClsLyricTiming lyricTiming;
    ClsString key;
    int32_t pitchChange = 0; // semitones applied when the song plays
    int32_t capoPosition = 0;
    int32_t bpm = 0;
    int32_t tempoChange = 0; // percent applied when the song plays
    int64_t idSlide = 0;     // the lyric slide; 0: none
    ClsPointer<ClsSlide> slide; // the lyric slide itself when loaded

    ClsLinearSong() = default;
    // Copies every member; the copy holds its own copy of the slide.
    ClsLinearSong(const ClsLinearSong& other);
    ClsLinearSong& operator=(const ClsLinearSong& other);
    void Assign(const ClsLinearSong& other) { *this = other; }

    // The table's step of the schema upgrade.
    static bool UpgradeSchema(int32_t from, int32_t to);
    // Registers the songs' change-log snapshot source (table code 9).
    static void RegisterSnapshotSource();

    // The local save of an edited or new song with its change-log entry. On false
    // nothing is stored and id, idSlide and the slide's id are as they were.
    bool SaveWithChange();
    // The local deletion with its change-log entry.
    bool DeleteWithChange();
    // Makes sure an owned song has a change-log entry, so that the server learns of it
    // before anything that refers to it.
    bool EnsureChangeRecorded();
    // Stores the held slide (inserted or updated) and takes its id.
    bool SaveLyricSlide();
    // Writes the song's change-log entry, merged into the newest entry of the log when
    // that is this song's and still open.
    bool RecordChange(bool isNew);

    bool CanAccess() const override;
    // In one transaction: the held slide first, then the row.
    bool Insert() override;
    // The row only; no transaction, the owner and the slide untouched.
    bool Update() override;
    // In one transaction: the song leaves every service, its plays lose it, the row
    // goes, and its lyric slide goes when nothing else uses it.
    bool Remove() override;
    bool ReadJson(const ClsJson& json) override;
    bool WriteJson(ClsJson& json) const override;
    // Writes the incoming version (with its slide) without comparing.
    bool SaveIfChanged(ClsLinearSong& other) override;

    // The 15 columns of the song SELECT, in its order.
    bool ReadRow(ClsRecordset& row);

private:
    // The save of SaveWithChange inside an open transaction.
    bool SaveInTransaction();
    void RestoreIds(int64_t songId, int64_t slideReference, int64_t slideId);
};

// Imported songs keyed by id, with their lyric slides.
class ClsLinearSongSet : public ClsDataObjectSet<ClsLinearSong> {
public:
    bool Load(const ClsSqlCondition& where) override;
    bool LoadFromParameters(const ClsParameterList& parameters) override;
    // The signed-in user's own songs and the unowned songs of the user's services;
    // false when nobody is signed in.
    bool ApplyParameters(const ClsParameterList& parameters, ClsSqlCondition& where) override;
};

// Imported songs in query order, with their lyric slides.
class ClsLinearSongList : public ClsDataObjectList<ClsLinearSong> {
public:
    bool Load(const ClsSqlCondition& where, const ClsString& order) override;
    bool LoadFromParameters(const ClsParameterList& parameters) override;
};
