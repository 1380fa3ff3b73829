#pragma once
// Shared pieces of the song-model tests: a fresh "client.db" with the song tables made
// by their own schema steps (and the neighbouring tables the song queries name, in
// their stored form), a settable clock, a count of the statements SQLite runs and of
// the rows it changes, and the server's JSON form of songs built by code.

#include "SongLibraryFixture.h"
#include "data/ClsDatabase.h"
#include "data/DataTestSupport.h"
#include "data/SignedInUser.h"
#include "foundation/ClsJson.h"
#include "foundation/ClsJsonParser.h"
#include "foundation/TickCount.h"
#include "songs/ClsPage.h"
#include "songs/ClsRegion.h"
#include "songs/ClsSection.h"
#include "songs/ClsSongFact.h"
#include "songs/ClsState.h"
#include "songs/ClsStructuredSong.h"
#include "songs/ClsTransition.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

// The clock of the object cache, moved by the tests.
inline uint64_t g_testNowMs = 1000000;
inline uint64_t TestClock()
{
    return g_testNowMs;
}

// Ids in the range of another device, as the server hands them out.
inline constexpr int64_t kServerIds = int64_t{9} << 32;

// Every statement SQLite starts on the default connection while it lives.
class StatementTrace {
public:
    StatementTrace()
    {
        sqlite3_trace_v2(ClsDatabase::DefaultDatabase().Handle(), SQLITE_TRACE_STMT, &StatementTrace::Seen, this);
    }
    ~StatementTrace() { sqlite3_trace_v2(ClsDatabase::DefaultDatabase().Handle(), 0, nullptr, nullptr); }
    StatementTrace(const StatementTrace&) = delete;
    StatementTrace& operator=(const StatementTrace&) = delete;

    const std::vector<std::string>& Statements() const { return m_statements; }
    size_t Count() const { return m_statements.size(); }
    void Clear() { m_statements.clear(); }
    // The statements that begin with the prefix.
    size_t CountStarting(const std::string& prefix) const
    {
        size_t count = 0;
        for (const std::string& sql : m_statements)
            count += sql.compare(0, prefix.size(), prefix) == 0;
        return count;
    }

private:
    static int Seen(unsigned, void* context, void* statement, void*)
    {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        static_cast<StatementTrace*>(context)->m_statements.push_back(sql ? sql : "");
        return 0;
    }

    std::vector<std::string> m_statements;
};

inline int64_t TotalChanges()
{
    return sqlite3_total_changes64(ClsDatabase::DefaultDatabase().Handle());
}

// One integer column of the first row, -1 when there is none.
inline int64_t QueryInt(const char* sql)
{
    ClsRecordset query = ClsRecordset::ForDefaultDatabase();
    int64_t value = -1;
    if (query.Prepare(sql) && query.Next())
        query.GetInt64(0, value, true);
    return value;
}

inline int64_t RowCount(const char* table)
{
    std::string sql = std::string("SELECT COUNT(*) FROM ") + table;
    return QueryInt(sql.c_str());
}

inline ClsJson ParseJson(const std::string& text)
{
    ClsJson value;
    ClsString error;
    ClsJsonParser parser;
    EXPECT_TRUE(parser.Parse(ClsString(text.c_str()), value, error)) << error.Text() << " in " << text;
    return value;
}

inline std::string JsonText(const ClsJson& value)
{
    return value.ToText().Text();
}

// A fresh database for each test, signed out, with an empty song cache and the test clock.
class SongTest : public testing::Test {
protected:
    void SetUp() override
    {
        ClsDatabase& database = ClsDatabase::DefaultDatabase();
        ASSERT_TRUE(database.Open(folder.File("client.db").c_str(), 30000));
        database.SetClientId(1);
        ASSERT_TRUE(CreateSongSchema());
        StructuredSongCache().Clear();
        SetSignedInUserId(0);
        g_testNowMs = 1000000;
        SetTickCountSource(TestClock);
        log.Clear();
    }
    void TearDown() override
    {
        StructuredSongCache().Clear();
        SetTickCountSource(nullptr);
        SetSignedInUserId(0);
        ClsDatabase::CloseDefault();
    }

    TempFolder folder;
    LogCapture log{folder};
};

// The shape of a generated song in the server's form. Ids count up from firstId, or,
// with temporary set, down from -1 - firstId: distinct over every table, as temporary
// ids must be.
struct SongShape {
    int64_t firstId = kServerIds + 1;
    bool temporary = false;
    int facts = 2;
    int sections = 4;
    int states = 6;
    int regionsPerState = 2;
    int pagesPerState = 2;
    std::string title = "Amazing Grace";
    std::string directory = "amazing-grace";
    std::string catalogueStatus = "available";
};

// A song whose states form a chain through the sections (state k goes on to state
// k + 1 through section (k + 1) mod sections) with one edge back to the second state
// and a second, later edge from the first state for the same section as its first.
inline ClsJson MakeSongJson(const SongShape& shape)
{
    int64_t next = 0;
    auto newId = [&]() { return shape.temporary ? -1 - shape.firstId - next++ : shape.firstId + next++; };
    auto set = [](ClsJson& object, const char* key, ClsJson value) { object.SetMember(key, value); };

    ClsJson song;
    const int64_t songId = newId();
    set(song, "id", ClsJson::FromId(songId));
    set(song, "productID", ClsJson::FromText(("P-" + shape.title).c_str()));
    set(song, "directory", ClsJson::FromText(shape.directory.c_str()));
    set(song, "title", ClsJson::FromText(shape.title.c_str()));
    set(song, "subtitle", ClsJson::FromText("Traditional"));
    set(song, "composer", ClsJson::FromText("John Newton"));
    set(song, "version", ClsJson::FromInt32(3));
    set(song, "key", ClsJson::FromText("G"));
    set(song, "catalogueStatus", ClsJson::FromText(shape.catalogueStatus.c_str()));
    set(song, "availabilityNote", ClsJson::FromText(""));
    set(song, "hasArtwork", ClsJson::FromBool(true));

    ClsJson& facts = song.MemberRef("facts");
    facts.MakeArray(0);
    for (int i = 0; i < shape.facts; ++i) {
        ClsJson& fact = facts.ElementRef(static_cast<uint64_t>(i));
        set(fact, "id", ClsJson::FromId(newId()));
        set(fact, "idSong", ClsJson::FromId(songId));
        set(fact, "name", ClsJson::FromText(("Fact " + std::to_string(i)).c_str()));
        set(fact, "value", ClsJson::FromText(("Value " + std::to_string(i)).c_str()));
        set(fact, "sequence", ClsJson::FromInt32(i + 1));
    }

    std::vector<int64_t> sectionIds;
    ClsJson& sections = song.MemberRef("sections");
    sections.MakeArray(0);
    for (int i = 0; i < shape.sections; ++i) {
        sectionIds.push_back(newId());
        ClsJson& section = sections.ElementRef(static_cast<uint64_t>(i));
        set(section, "id", ClsJson::FromId(sectionIds.back()));
        set(section, "idSong", ClsJson::FromId(songId));
        set(section, "name", ClsJson::FromText(i == 0 ? "Intro" : ("Verse " + std::to_string(i)).c_str()));
        set(section, "sequence", ClsJson::FromInt32(i + 1));
    }

    std::vector<int64_t> stateIds;
    ClsJson& states = song.MemberRef("states");
    states.MakeArray(0);
    for (int k = 0; k < shape.states; ++k) {
        stateIds.push_back(newId());
        ClsJson& state = states.ElementRef(static_cast<uint64_t>(k));
        set(state, "id", ClsJson::FromId(stateIds.back()));
        set(state, "idSong", ClsJson::FromId(songId));
        set(state, "name", ClsJson::FromText(("State " + std::to_string(k)).c_str()));
        set(state, "duration", ClsJson::FromDouble(12.5 + k));
        set(state, "levelAcoustic", ClsJson::FromDouble(0.75));
        ClsJson& regions = state.MemberRef("regions");
        regions.MakeArray(0);
        for (int r = 0; r < shape.regionsPerState; ++r) {
            ClsJson& region = regions.ElementRef(static_cast<uint64_t>(r));
            set(region, "id", ClsJson::FromId(newId()));
            set(region, "idState", ClsJson::FromId(stateIds.back()));
            set(region, "type", ClsJson::FromInt32(r + 1));
            set(region, "filename", ClsJson::FromText(("s" + std::to_string(k) + "-" + std::to_string(r) + ".ogg").c_str()));
            set(region, "offset", ClsJson::FromDouble(0.25 * r));
        }
        ClsJson& pages = state.MemberRef("pages");
        pages.MakeArray(0);
        for (int p = 0; p < shape.pagesPerState; ++p) {
            ClsJson& page = pages.ElementRef(static_cast<uint64_t>(p));
            set(page, "id", ClsJson::FromId(newId()));
            set(page, "idState", ClsJson::FromId(stateIds.back()));
            set(page, "idArrangementSection", ClsJson());
            set(page, "lyrics", ClsJson::FromText(("[%B]Line " + std::to_string(k) + "." + std::to_string(p) +
                                                   "\nsecond line").c_str()));
            set(page, "offset", ClsJson::FromDouble(4.0 * p));
        }
    }

    ClsJson& transitions = song.MemberRef("transitions");
    transitions.MakeArray(0);
    uint64_t count = 0;
    auto addTransition = [&](int from, int section, int to, int sequence) {
        ClsJson& transition = transitions.ElementRef(count++);
        transition.MakeArray(5);
        transition.ElementRef(0) = ClsJson::FromId(newId());
        transition.ElementRef(1) = ClsJson::FromId(stateIds[static_cast<size_t>(from)]);
        transition.ElementRef(2) = ClsJson::FromId(sectionIds[static_cast<size_t>(section)]);
        transition.ElementRef(3) = ClsJson::FromId(stateIds[static_cast<size_t>(to)]);
        transition.ElementRef(4) = ClsJson::FromInt32(sequence);
    };
    if (shape.sections > 0) {
        for (int k = 0; k + 1 < shape.states; ++k)
            addTransition(k, (k + 1) % shape.sections, k + 1, 10 * (k + 1));
        if (shape.states > 2) {
            addTransition(shape.states - 1, 1 % shape.sections, 1, 10 * shape.states);
            addTransition(0, 1 % shape.sections, 2, 10 * shape.states + 5);
        }
    }
    return song;
}

// A song read from its JSON form.
inline ClsPointer<ClsStructuredSong> SongFromJson(const ClsJson& json)
{
    ClsPointer<ClsStructuredSong> song = ClsPointer<ClsStructuredSong>::Make();
    EXPECT_TRUE(song->ReadJson(json));
    return song;
}

// Rows written directly, for tests of one table's class.
inline bool ExecuteSql(const std::string& sql)
{
    return ClsDatabase::DefaultDatabase().Execute(ClsString(sql.c_str()));
}
inline bool SeedSong(int64_t id, const char* status = "available", const char* title = "Song")
{
    return ExecuteSql("INSERT INTO StructuredSongs(id, productID, directory, title, subtitle, composer, version, "
                      "downloaded, downloadedVersion, key, catalogueStatus, availabilityNote, hasArtwork) VALUES(" +
                      std::to_string(id) + ", 'p', 'd', '" + title + "', '', '', 1, 0, 0, 'C', '" + status +
                      "', '', 1)");
}
inline bool SeedState(int64_t id, int64_t idSong)
{
    return ExecuteSql("INSERT INTO States(id, idSong, name, duration, levelAcoustic) VALUES(" + std::to_string(id) +
                      ", " + std::to_string(idSong) + ", 'state', 10, 1)");
}
inline bool SeedSection(int64_t id, int64_t idSong, int sequence = 1)
{
    return ExecuteSql("INSERT INTO Sections(id, idSong, name, sequence) VALUES(" + std::to_string(id) + ", " +
                      std::to_string(idSong) + ", 'section', " + std::to_string(sequence) + ")");
}
