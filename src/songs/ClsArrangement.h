#pragma once
// An arrangement: one way of playing a structured song (table "Arrangements"): the order
// of its sections, key, tempo and capo, the background behind its lyrics and which audio
// layers play. Catalogue arrangements have no owner (hasUser false) and are kept in
// ArrangementCache; a user's own arrangements carry idUser. ClsArrangementSet and
// ClsArrangementList load them in bulk with their songs, sections and overridden pages.
// Core thread.

#include "data/ClsDataObject.h"
#include "data/ClsDataObjectList.h"
#include "data/ClsDataObjectSet.h"
#include "foundation/ClsList.h"
#include "foundation/ClsPointer.h"
#include "foundation/ClsString.h"
#include "songs/ClsArrangementSection.h"
#include "songs/ClsObjectCache.h"
#include "songs/ClsSection.h"
#include "songs/ClsStructuredSong.h"

#include <cstdint>

class ClsArrangement : public ClsDataObject<ClsArrangement> {
public:
    int64_t idSong = 0;
    int64_t idUser = 0;
    bool hasUser = false; // idUser is not NULL: a user's own arrangement
    ClsString name;
    ClsString background; // media path; empty for none
    int32_t colourFrom = 0; // 0xRRGGBBAA
    int32_t colourTo = 0;
    int32_t capoPosition = 0;
    int32_t pitchChange = 0; // semitones
    int32_t tempoChange = 0; // percent
    bool playFullTrack = true;
    bool playAcoustic = true;
    double vocalLevel = 1.0;
    ClsPointer<ClsStructuredSong> song;
    ClsArrangementSectionList sections;
    ClsSectionList unusedSections; // song sections no entry uses, in the song's order
    ClsList<ClsString> pageTexts;  // raw page texts gathered by PageTexts

    ClsArrangement() = default;
    ClsArrangement(const ClsArrangement& other) : ClsDataObject(other) { CopyFrom(other); }
    ClsArrangement& operator=(const ClsArrangement& other) { return CopyFrom(other); }

    // Copies the columns, shares the song and the section objects; pageTexts is emptied.
    ClsArrangement& CopyFrom(const ClsArrangement& other);
    bool Differs(const ClsArrangement& other) const;
    // Links every entry to the song's section it names and gathers the song's sections
    // no entry uses, in the song's order; entries naming no section of the song keep
    // what they had.
    void LinkSections();

    bool Insert() override;
    bool Update() override;
    bool Remove() override;
    bool ReadJson(const ClsJson& json) override;
    bool WriteJson(ClsJson& json) const override;
    bool SaveIfChanged(ClsArrangement& other) override;

    // Insert (id 0) or Update, and the change-log row of the owner (kind inserted or
    // updated), in one transaction.
    bool SaveWithChange();

    // The step of the walk: the last target of the state's transitions into the entry's
    // section; empty when there is none.
    static ClsPointer<ClsState> Step(const ClsPointer<ClsState>& state, const ClsArrangementSection* entry);
    // The list is a complete walk of the song from its initial state to a state that ends it.
    bool FollowsTransitions(const ClsArrangementSectionList& list) const;

    // The whole lyrics, cleaned, section by section under "(name)" headings.
    ClsString LyricsText() const;
    // The page texts the player shows, spelling applied, chord marks kept.
    ClsList<ClsString> PageTexts();

    // The thirteen columns of the arrangements' SELECT.
    bool ReadRow(ClsRecordset& row);

    // Created at 5 to 6; the layer switches at 6 to 7; vocalLevel at 8 to 9.
    static bool UpgradeTable(int32_t from, int32_t to);
    // Registers the change log's source of arrangement snapshots.
    static void RegisterSnapshotSource();
};

inline constexpr int64_t kArrangementCacheLifetime = 300;

// The process-wide cache of catalogue arrangements, made on first use.
ClsObjectCache<ClsArrangement>& ArrangementCache();

class ClsArrangementSet : public ClsDataObjectSet<ClsArrangement> {
public:
    bool loadDefault = false; // "default": catalogue arrangements
    bool loadUser = false;    // "user": the signed-in user's
    bool needed = false;      // "needed": only the signed-in user's remain
    bool useCache = false;    // "useCache"

    explicit ClsArrangementSet(bool useCacheOption = false) : useCache(useCacheOption) {}

    bool Load(const ClsSqlCondition& where) override;
    bool LoadFromParameters(const ClsParameterList& parameters) override;
    bool ApplyParameters(const ClsParameterList& parameters, ClsSqlCondition& where) override;
};

class ClsArrangementList : public ClsDataObjectList<ClsArrangement> {
public:
    bool loadDefault = false;
    bool loadUser = false;

    // Appends the arrangements selected by the two conditions in the order given.
    bool LoadOrdered(const ClsSqlCondition& where, const ClsString& songWhere, const ClsString& order);
    // Every visible song, with its catalogue arrangements or a placeholder (id 0), sorted
    // by song title, arrangement name, idSong and id.
    bool LoadLibrary();
};

// The total order of the library: titles and names ignoring case, then idSong, then id.
bool CompareLibraryArrangements(const ClsArrangement& a, const ClsArrangement& b);
