#pragma once
// The arrangement tests' fixture: the song schema brought up to the arrangement columns
// and the change log, an empty arrangement cache, and a small song whose graph is
// written out by hand:
//   states A(1) B(2) C(3) D(4, ends the song); sections Intro(10) Verse(11) Chorus(12)
//   "End (Soft)"(13); A -Verse-> B (sequence 1) and C (sequence 3), C -Verse-> B,
//   B -Chorus-> C, C -End-> D.

#include "data/ClsChange.h"
#include "songs/ClsArrangement.h"
#include "songs/ClsArrangementSection.h"

#include "SongTestSupport.h"

inline constexpr int64_t kSongId = 100;
inline constexpr int64_t kStateA = 1, kStateB = 2, kStateC = 3, kStateD = 4;
inline constexpr int64_t kIntro = 10, kVerse = 11, kChorus = 12, kEnd = 13;

inline const char* const kWalkSongJson = R"json({
  "id": 100, "productID": "P", "directory": "walk", "title": "Walk Song", "subtitle": "", "composer": "",
  "version": 1, "key": "C", "catalogueStatus": "available", "availabilityNote": "", "hasArtwork": true,
  "facts": [],
  "sections": [
    {"id": 10, "idSong": 100, "name": "Intro", "sequence": 1},
    {"id": 11, "idSong": 100, "name": "Verse", "sequence": 2},
    {"id": 12, "idSong": 100, "name": "Chorus", "sequence": 3},
    {"id": 13, "idSong": 100, "name": "End (Soft)", "sequence": 4}],
  "states": [
    {"id": 1, "idSong": 100, "name": "A", "duration": 5, "levelAcoustic": 1, "regions": [], "pages": []},
    {"id": 2, "idSong": 100, "name": "B", "duration": 5, "levelAcoustic": 1, "regions": [], "pages": [
      {"id": 31, "idState": 2, "idArrangementSection": null, "lyrics": "Bless", "offset": 0},
      {"id": 32, "idState": 2, "idArrangementSection": null, "lyrics": "more", "offset": 5}]},
    {"id": 3, "idSong": 100, "name": "C", "duration": 5, "levelAcoustic": 1, "regions": [], "pages": [
      {"id": 33, "idState": 3, "idArrangementSection": null, "lyrics": "[%3]Glory   \n\n  be to God", "offset": 0},
      {"id": 34, "idState": 3, "idArrangementSection": null, "lyrics": " ", "offset": 12}]},
    {"id": 4, "idSong": 100, "name": "D", "duration": 5, "levelAcoustic": 1, "regions": [], "pages": [
      {"id": 35, "idState": 4, "idArrangementSection": null, "lyrics": "Amen", "offset": 0}]}],
  "transitions": [[20, 1, 11, 2, 1], [21, 1, 11, 3, 3], [22, 3, 11, 2, 1], [23, 2, 12, 3, 1], [24, 3, 13, 4, 1]]
})json";

inline ClsPointer<ClsArrangementSection> MakeEntry(int64_t idSection, int32_t sequence, const char* name = "entry")
{
    ClsPointer<ClsArrangementSection> entry = ClsPointer<ClsArrangementSection>::Make();
    entry->idSection = idSection;
    entry->sequence = sequence;
    entry->name = name;
    return entry;
}

inline ClsPointer<ClsPage> MakeOverride(int64_t idState, const char* lyrics, double offset)
{
    ClsPointer<ClsPage> page = ClsPointer<ClsPage>::Make();
    page->idState = idState;
    page->lyrics = lyrics;
    page->offset = offset;
    return page;
}

// An arrangement of the song over the given sections, linked as a load links it.
inline ClsPointer<ClsArrangement> MakeArrangement(const ClsPointer<ClsStructuredSong>& song,
                                                  std::initializer_list<int64_t> sectionIds)
{
    ClsPointer<ClsArrangement> arrangement = ClsPointer<ClsArrangement>::Make();
    arrangement->idSong = song->id;
    arrangement->song = song;
    arrangement->name = "Arrangement";
    int32_t sequence = 1;
    for (int64_t idSection : sectionIds) {
        ClsPointer<ClsArrangementSection> entry = MakeEntry(idSection, sequence++);
        entry->arrangement = arrangement.Get();
        for (const ClsPointer<ClsSection>& section : song->sections) {
            if (section->id == idSection)
                entry->section = section;
        }
        arrangement->sections.Append(entry);
    }
    return arrangement;
}

class ArrangementTest : public SongTest {
protected:
    void SetUp() override
    {
        SongTest::SetUp();
        ASSERT_TRUE(ClsArrangement::UpgradeTable(6, 7));
        ASSERT_TRUE(ClsArrangementSection::UpgradeTable(7, 8));
        ASSERT_TRUE(ClsArrangement::UpgradeTable(8, 9));
        for (int32_t from = 12; from < 16; ++from)
            ASSERT_TRUE(ClsChange::UpgradeTable(from, from + 1));
        ArrangementCache().Clear();
        song = SongFromJson(ParseJson(kWalkSongJson));
    }
    void TearDown() override
    {
        ArrangementCache().Clear();
        SongTest::TearDown();
    }

    // Stores the walk song.
    void StoreSong() { ASSERT_TRUE(SongFromJson(ParseJson(kWalkSongJson))->Insert()); }

    ClsPointer<ClsStructuredSong> song;
};
