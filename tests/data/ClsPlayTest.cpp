/*
 * Tests play records: inserting them with their change-log row, loading them back, their JSON
 * form, and turning request parameters into SQL conditions. The fixture builds a client database
 * for client 7 with minimal Users, Songs and StructuredSongs tables. It upgrades Plays and Changes
 * step by step to version 19 and signs in user 5. Before a play naming idSong is stored, ClsPlay
 * calls the registered song check. SongCheck stands in as that check here, recording the id it was
 * asked about and returning a chosen answer.
 */
#include "data/ClsPlay.h"
#include "data/ClsChange.h"
#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"
#include "data/SettingsStore.h"
#include "data/SignedInUser.h"
#include "foundation/ClsJson.h"
#include "foundation/ClsJsonParser.h"
#include "foundation/ClsJsonWriter.h"

#include "DataTestSupport.h"
#include "RowTestSupport.h"

#include <string>

namespace {

constexpr int64_t kUser = 5;

// g_songCheckAnswer is what the hook returns. g_songChecked is the last song id it saw, and stays
// 0 when the hook is not called.
bool g_songCheckAnswer = true;
int64_t g_songChecked = 0;
bool SongCheck(int64_t idSong)
{
    g_songChecked = idSong;
    return g_songCheckAnswer;
}

// Builds a play with a fixed time and externalScreen set. An idSong or idStructuredSong of 0 means
// that reference is not used.
ClsPlay MakePlay(int64_t idUser, int64_t idSong, int64_t idStructuredSong, double length)
{
    ClsPlay play;
    play.idUser = idUser;
    play.idSong = idSong;
    play.idStructuredSong = idStructuredSong;
    play.datetime = ClsDateTime::Parse("2024-05-01 10:00:00");
    play.length = length;
    play.externalScreen = true;
    return play;
}

class PlayTest : public testing::Test {
protected:
    void SetUp() override
    {
        ClsDatabase& database = ClsDatabase::DefaultDatabase();
        ASSERT_TRUE(database.Open(folder.File("client.db").c_str(), 30000));
        database.SetClientId(7);
        ASSERT_TRUE(Sql("CREATE TABLE Users (id INTEGER PRIMARY KEY)"));
        ASSERT_TRUE(Sql("CREATE TABLE Songs (id INTEGER PRIMARY KEY)"));
        ASSERT_TRUE(Sql("CREATE TABLE StructuredSongs (id INTEGER PRIMARY KEY)"));
        ASSERT_TRUE(Sql("INSERT INTO Users(id) VALUES (5), (6)"));
        ASSERT_TRUE(Sql("INSERT INTO Songs(id) VALUES (11)"));
        ASSERT_TRUE(Sql("INSERT INTO StructuredSongs(id) VALUES (21)"));
        SettingsRelease();
        // Each version step is run for both tables in turn, from 0→1 up to 18→19.
        for (int32_t version = 0; version < 19; ++version) {
            ASSERT_TRUE(ClsPlay::UpgradeTable(version, version + 1));
            ASSERT_TRUE(ClsChange::UpgradeTable(version, version + 1));
        }
        // The hook and the signed-in user are process-wide, so TearDown clears both.
        ClsPlay::SetSongChangeCheck(SongCheck);
        g_songCheckAnswer = true;
        g_songChecked = 0;
        SetSignedInUserId(kUser);
    }
    void TearDown() override
    {
        ClsPlay::SetSongChangeCheck(nullptr);
        SetSignedInUserId(0);
        SettingsRelease();
        ClsDatabase::CloseDefault();
    }

    TempFolder folder;
    LogCapture log{folder};
};

} // namespace

TEST_F(PlayTest, SignedInPlaysAreStoredWithTheirChangeRow)
{
    ClsPlay play = MakePlay(kUser, 0, 21, 125.5);
    ASSERT_TRUE(play.InsertWithChange());
    // The id is the client id in the high 32 bits plus a sequence number: (7 << 32) + 1 =
    // 30064771073.
    EXPECT_EQ(play.id, (int64_t{7} << 32) + 1);
    EXPECT_EQ(g_songChecked, 0); // a library song needs no song entry
    ClsString sql;
    // The change row is found by table, kind, object and owner; a count of 1 shows exactly one was
    // written.
    sql.Format("SELECT COUNT(*) FROM Changes WHERE idTable = 1 AND change = 1 "
               "AND idObject = %lld AND idUser = 5",
        static_cast<long long>(play.id));
    EXPECT_EQ(Count(sql.Text()), 1);

    ClsPlay song = MakePlay(kUser, 11, 0, 2.0);
    ASSERT_TRUE(song.InsertWithChange());
    EXPECT_EQ(g_songChecked, 11);

    ClsPlaySet set;
    // The set loads the signed-in user's plays, so both inserts are found.
    ASSERT_TRUE(set.Load(ClsSqlCondition()));
    EXPECT_EQ(set.Count(), 2u);
    ClsPlayList report;
    // The list takes a raw WHERE text and an ORDER BY text.
    ASSERT_TRUE(report.Load("length > 30.0", "datetime DESC"));
    ASSERT_EQ(report.Count(), 1u); // the 2 s play is kept but not shown
    const ClsPlay& shown = *report.Head()->value;
    EXPECT_EQ(shown.idStructuredSong, 21);
    EXPECT_EQ(shown.idSong, 0);
    EXPECT_DOUBLE_EQ(shown.length, 125.5);
    EXPECT_TRUE(shown.externalScreen);
    EXPECT_STREQ(shown.datetime.ToText().Text(), "2024-05-01 10:00:00");
}

TEST_F(PlayTest, SignedOutPlaysAreStoredWithoutOwnerOrChange)
{
    SetSignedInUserId(0);
    // With nobody signed in, the play is stored without an owner, no change row is written and the
    // song hook is not called, although idSong is 11.
    ClsPlay play = MakePlay(0, 11, 0, 40);
    ASSERT_TRUE(play.InsertWithChange());
    EXPECT_EQ(g_songChecked, 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Plays WHERE idUser IS NULL"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Changes"), 0);
    ClsPlayList list;
    ASSERT_TRUE(list.Load("", ""));
    EXPECT_EQ(list.Count(), 1u);
    SetSignedInUserId(kUser);
    ClsPlaySet set;
    // Once user 5 signs in, the set leaves out the ownerless play that the list above did return.
    ASSERT_TRUE(set.Load(ClsSqlCondition()));
    EXPECT_EQ(set.Count(), 0u);
}

TEST_F(PlayTest, RefusedOrFailedPlaysLeaveNothing)
{
    ClsPlay other = MakePlay(6, 0, 21, 40);
    // A play for a user other than the signed-in one is refused, and so is one that already has an
    // id.
    EXPECT_FALSE(other.InsertWithChange());
    ClsPlay stored = MakePlay(kUser, 0, 21, 40);
    stored.id = 99;
    EXPECT_FALSE(stored.InsertWithChange());

    g_songCheckAnswer = false;
    ClsPlay unknownSong = MakePlay(kUser, 11, 0, 40);
    EXPECT_FALSE(unknownSong.InsertWithChange());
    // A refused song leaves the id at 0, so nothing was stored.
    EXPECT_EQ(unknownSong.id, 0);

    // The change row cannot be written: the play goes too.
    g_songCheckAnswer = true;
    ASSERT_TRUE(Sql("DROP TABLE Changes"));
    ClsPlay noLog = MakePlay(kUser, 0, 21, 40);
    // The failed change write also undoes the play row, as the count below shows.
    EXPECT_FALSE(noLog.InsertWithChange());
    EXPECT_EQ(noLog.id, 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Plays"), 0);
}

TEST_F(PlayTest, WritesAndReadsItsJsonForm)
{
    ClsPlay play = MakePlay(kUser, 0, 21, 2.0);
    play.id = 3;
    // An idSong of 0 is written as null and the length keeps its fraction; "uploaded" is null
    // until set.
    EXPECT_EQ(JsonText(play),
        Canonical("{\"id\":3,\"idUser\":5,\"idSong\":null,"
                  "\"idStructuredSong\":21,\"datetime\":"
                  "\"2024-05-01T10:00:00Z\",\"length\":2.0,"
                  "\"externalScreen\":true,\"uploaded\":null}"));
    ClsJson json;
    play.WriteJson(json);
    ClsPlay back;
    ASSERT_TRUE(back.ReadJson(json));
    // Reading the JSON back must give a play that writes the same text.
    EXPECT_EQ(JsonText(back), JsonText(play));
}

TEST_F(PlayTest, RequestParametersBecomeBoundConditions)
{
    // Only known names with values that parse as their type are accepted. An unknown name, a
    // malformed date or number, SQL text in an id, or a double that overflows (1e999) makes
    // WhereFromParameters return false.
    struct Case {
        const char* name;
        const char* value;
        bool ok;
    } cases[] = {
        {"since", "2024-01-01 00:00:00", true},
        {"longer", "30", true},
        {"upto", "2024-06-01T00:00:00Z", true},
        {"id", "12", true},
        {"externalScreen", "1", true},
        {"title", "x", false},
        {"since", "yesterday", false},
        {"longer", "long", false},
        {"id", "1 OR 1=1", false},
        {"shorter", "1e999", false},
    };
    for (const Case& test : cases) {
        ClsParameterList parameters;
        parameters.Append({test.name, test.value});
        ClsSqlCondition where;
        EXPECT_EQ(ClsPlay::WhereFromParameters(parameters, where), test.ok) << test.name << "=" << test.value;
    }

    ClsParameterList two;
    two.Append({"since", "2024-01-01 00:00:00"});
    two.Append({"longer", "30"});
    ClsSqlCondition where;
    ASSERT_TRUE(ClsPlay::WhereFromParameters(two, where));
    // Parameters become placeholders joined by AND in the order given; the values are bound, never
    // put into the text.
    EXPECT_STREQ(where.Text().Text(), "datetime > ? AND length > ?");

    ClsPlay play = MakePlay(kUser, 0, 21, 40);
    ASSERT_TRUE(play.InsertWithChange());
    ClsPlaySet set;
    ASSERT_TRUE(set.LoadFromParameters(two));
    EXPECT_EQ(set.Count(), 1u);
    ClsParameterList bad;
    bad.Append({"title", "x"});
    EXPECT_FALSE(set.LoadFromParameters(bad));
    // A refused parameter list shows up as "Bad Request" in the set's error text.
    EXPECT_STREQ(set.ErrorText().Text(), "Bad Request");
}

TEST_F(PlayTest, AFailedSetLoadKeepsTheContent)
{
    ClsPlay play = MakePlay(kUser, 0, 21, 40);
    ASSERT_TRUE(play.InsertWithChange());
    ClsPlaySet set;
    ASSERT_TRUE(set.Load(ClsSqlCondition()));
    ASSERT_TRUE(Sql("DROP TABLE Plays"));
    // When a reload fails, the set keeps the row it already held instead of being emptied.
    EXPECT_FALSE(set.Load(ClsSqlCondition()));
    EXPECT_EQ(set.Count(), 1u);
    ClsPlayList list;
    EXPECT_FALSE(list.Load("", ""));
}
