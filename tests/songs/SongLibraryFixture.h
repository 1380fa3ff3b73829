#pragma once
// The song tables as the schema creates them, and a generated song library for load
// tests and benchmarks, written with a few
// INSERT ... SELECT statements over counters: songs, each with 5 facts, 8 sections and
// 40 states of 2 regions and 1 page, and 40 transitions (a chain through the states and
// one edge back), 213 child rows a song. Every tenth song is hidden.

#include "data/ClsDatabase.h"
#include "foundation/ClsString.h"
#include "songs/ClsPage.h"
#include "songs/ClsRegion.h"
#include "songs/ClsSection.h"
#include "songs/ClsSongFact.h"
#include "songs/ClsState.h"
#include "songs/ClsStructuredSong.h"
#include "songs/ClsTransition.h"

#include <cstdint>
#include <string>

// The tables of other subsystems that song statements name, as the schema creates them.
inline const char* const kNeighbourTables[] = {
    "CREATE TABLE Users (id INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT '')",
    "CREATE TABLE Services (id INTEGER PRIMARY KEY,idUser INTEGER NULL,name TEXT NOT NULL,FOREIGN KEY(idUser) "
    "REFERENCES Users(id))",
};
inline const char* const kArrangementTables[] = {
    "CREATE TABLE IF NOT EXISTS Arrangements (id INTEGER PRIMARY KEY,idSong INTEGER NOT NULL,idUser INTEGER "
    "NULL,name TEXT NOT NULL,background TEXT NOT NULL,colourFrom INTEGER NOT NULL,colourTo INTEGER NOT "
    "NULL,capoPosition INTEGER NOT NULL,pitchChange INTEGER NOT NULL,tempoChange INTEGER NOT NULL,FOREIGN "
    "KEY(idSong) REFERENCES StructuredSongs(id),FOREIGN KEY(idUser) REFERENCES Users(id))",
    "CREATE TABLE IF NOT EXISTS ArrangementSections (id INTEGER PRIMARY KEY,idArrangement INTEGER NOT "
    "NULL,idSection INTEGER NOT NULL,sequence INTEGER NOT NULL,name TEXT NOT NULL,playVocals INTEGER NOT "
    "NULL,FOREIGN KEY(idArrangement) REFERENCES Arrangements(id),FOREIGN KEY(idSection) REFERENCES Sections(id))",
};
inline const char* const kServiceItemTable =
    "CREATE TABLE ServiceItems (id INTEGER PRIMARY KEY,idService INTEGER NOT NULL,sequence INTEGER NOT NULL,idSong "
    "INTEGER NULL,idSlide INTEGER NULL,idSlideFolder INTEGER NULL,idArrangement INTEGER NULL REFERENCES "
    "Arrangements(id),FOREIGN KEY(idService) REFERENCES Services(id))";

// Creates every table the song model reads, in the order of the schema's steps.
inline bool CreateSongSchema()
{
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    for (const char* sql : kNeighbourTables) {
        if (!database.Execute(sql))
            return false;
    }
    if (!ClsStructuredSong::UpgradeSchema(5, 6) || !ClsSongFact::UpgradeTable(5, 6) || !ClsSection::UpgradeTable(5, 6)
        || !ClsState::UpgradeTable(5, 6) || !ClsRegion::UpgradeTable(5, 6) || !ClsTransition::UpgradeTable(5, 6))
        return false;
    for (const char* sql : kArrangementTables) {
        if (!database.Execute(sql))
            return false;
    }
    return ClsPage::UpgradeTable(5, 6) && database.Execute(kServiceItemTable)
           && ClsStructuredSong::UpgradeSchema(25, 26) && ClsStructuredSong::UpgradeSchema(26, 27);
}

inline constexpr int kLibraryFacts = 5;
inline constexpr int kLibrarySections = 8;
inline constexpr int kLibraryStates = 40;
inline constexpr int kLibraryChildRowsPerSong = kLibraryFacts + kLibrarySections + 5 * kLibraryStates;

// Ids in another device's range, as the server gives them; song i has id base + i and
// its children base + 100 * i + k.
inline constexpr int64_t kLibraryIdBase = int64_t{5} << 32;

inline bool FillLibrary(int songs)
{
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    const std::string base = std::to_string(kLibraryIdBase);
    const std::string counters = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                                 std::to_string(songs) + "), m(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM m WHERE k < " +
                                 std::to_string(kLibraryStates) + ") ";
    const std::string child = base + " + 100 * i + k";
    const std::string statements[] = {
        counters + "INSERT INTO StructuredSongs(id, productID, directory, title, subtitle, composer, version, downloaded, "
                   "downloadedVersion, key, catalogueStatus, availabilityNote, hasArtwork) SELECT " + base +
            " + i, 'P' || i, 'song-' || i, 'Song ' || i, 'Subtitle', 'Composer ' || (i % 37), 2, 0, 0, 'G', CASE WHEN "
            "i % 10 = 0 THEN 'hidden' ELSE 'available' END, '', 1 FROM n",
        counters + "INSERT INTO SongFacts(id, idSong, name, value, sequence) SELECT " + child + ", " + base +
            " + i, 'Fact ' || k, 'Value ' || k, k FROM n, m WHERE k <= " + std::to_string(kLibraryFacts),
        counters + "INSERT INTO Sections(id, idSong, name, sequence) SELECT " + child + ", " + base +
            " + i, 'Section ' || k, k FROM n, m WHERE k <= " + std::to_string(kLibrarySections),
        counters + "INSERT INTO States(id, idSong, name, duration, levelAcoustic) SELECT " + child + ", " + base +
            " + i, 'State ' || k, 10.0 + k, 0.8 FROM n, m",
        counters + "INSERT INTO Regions(id, idState, type, filename, offset) SELECT 2 * (" + child + ") + r, " + child +
            ", r + 1, 'state' || k || '-' || r || '.ogg', 0.5 * r FROM n, m, (SELECT 0 AS r UNION ALL SELECT 1)",
        counters + "INSERT INTO Pages(id, idState, idArrangementSection, lyrics, offset) SELECT " + child + ", " +
            child + ", NULL, '[%B]Song ' || i || ' line ' || k || char(10) || 'and the [%6]next', 1.5 * k FROM n, m",
        // State k goes on in state k + 1 through section (k mod 8) + 1; the last state back to the second.
        counters + "INSERT INTO Transitions(id, fromState, toSection, state, sequence) SELECT " + child + ", " + child +
            ", " + base + " + 100 * i + (k % 8) + 1, CASE WHEN k < " + std::to_string(kLibraryStates) + " THEN " +
            child + " + 1 ELSE " + base + " + 100 * i + 2 END, k FROM n, m",
    };
    // The rows are consistent by construction; checking each reference would take most
    // of the time. A large page cache keeps the new pages in memory until the commit.
    if (!database.Execute("PRAGMA foreign_keys = OFF") || !database.Execute("PRAGMA cache_size = -131072")
        || !database.BeginTransaction())
        return false;
    bool ok = true;
    for (const std::string& sql : statements)
        ok = ok && database.Execute(ClsString(sql.c_str()));
    ok = ok ? database.CommitTransaction() : (database.RollbackTransaction(), false);
    return database.Execute("PRAGMA cache_size = -2000") && database.Execute("PRAGMA foreign_keys = ON") && ok;
}
