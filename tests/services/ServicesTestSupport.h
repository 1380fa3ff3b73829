#pragma once
// The database of the slide, folder and imported-song tests: a private file with the
// schema steps of those tables run from version 0 to 30, the change log, and small
// stand-ins for the tables of other families that the statements here touch (Users,
// Services, ServiceItems, Plays). A settable calendar clock orders change rows.

#include "data/ClsChange.h"
#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"
#include "data/SignedInUser.h"
#include "foundation/ClsDateTime.h"
#include "foundation/ClsJson.h"
#include "foundation/ClsJsonParser.h"
#include "services/ClsLinearSong.h"
#include "services/ClsSlide.h"
#include "services/ClsSlideFolder.h"

#include "data/DataTestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>

inline constexpr int64_t kUser = 5;
inline constexpr int64_t kOtherUser = 6;
inline constexpr uint32_t kClientId = 7;
inline constexpr int64_t kFirstLocalId = (int64_t{kClientId} << 32) + 1;

inline bool Sql(const std::string& sql)
{
    return ClsDatabase::DefaultDatabase().Execute(sql.c_str());
}

// The first column of the first row as text; "<none>" without a row.
inline std::string QueryText(const std::string& sql)
{
    ClsRecordset query = ClsRecordset::ForDefaultDatabase();
    if (!query.Prepare(sql.c_str()) || !query.Next())
        return "<none>";
    ClsString text;
    query.GetText(0, text);
    std::string result = query.IsNull(0) ? "NULL" : text.Text();
    query.Finalize();
    return result;
}

// Every row of a query, columns joined by " " (NULL as "NULL") and rows by "; ".
inline std::string QueryRows(const std::string& sql)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(ClsDatabase::DefaultDatabase().Handle(), sql.c_str(), -1, &statement, nullptr)
        != SQLITE_OK)
        return "<failed>";
    std::string rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        if (!rows.empty())
            rows += "; ";
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            if (column > 0)
                rows += " ";
            const unsigned char* text = sqlite3_column_text(statement, column);
            rows += text ? reinterpret_cast<const char*>(text) : "NULL";
        }
    }
    sqlite3_finalize(statement);
    return rows;
}

inline ClsJson ParseJson(const char* text)
{
    ClsJson json;
    ClsString error;
    ClsJsonParser parser;
    EXPECT_TRUE(parser.Parse(text, json, error)) << error.Text() << " in " << text;
    return json;
}

inline time_t g_testNow = 0;
inline time_t TestCalendarClock()
{
    return g_testNow;
}

// Runs the schema steps of the families tested here from one version to another,
// in the order of the upgrade: folders, slides, then songs.
inline bool UpgradeSlideTables(int32_t from, int32_t to)
{
    for (int32_t version = from; version < to; ++version) {
        if (!ClsSlideFolder::UpgradeTable(version, version + 1) || !ClsSlide::UpgradeTable(version, version + 1)
            || !ClsLinearSong::UpgradeSchema(version, version + 1))
            return false;
    }
    return true;
}

// Stand-ins for other families' tables, in their shape at version 0 to 1.
inline const char* const kCreateUsers = "CREATE TABLE Users (id INTEGER PRIMARY KEY)";
inline const char* const kCreateServices =
    "CREATE TABLE Services (id INTEGER PRIMARY KEY,idUser INTEGER NULL,name TEXT NOT NULL,FOREIGN KEY(idUser) "
    "REFERENCES Users(id))";
inline const char* const kCreateServiceItems =
    "CREATE TABLE ServiceItems (id INTEGER PRIMARY KEY,idService INTEGER NOT NULL,sequence INTEGER NOT NULL,idSong "
    "INTEGER NULL,idSlide INTEGER NULL,FOREIGN KEY(idService) REFERENCES Services(id),FOREIGN KEY(idSong) REFERENCES "
    "Songs(id),FOREIGN KEY(idSlide) REFERENCES Slides(id))";
inline const char* const kCreatePlays = "CREATE TABLE Plays (id INTEGER PRIMARY KEY,idSong INTEGER NULL,FOREIGN "
                                        "KEY(idSong) REFERENCES Songs(id))";

class SlideDatabaseTest : public testing::Test {
protected:
    void SetUp() override
    {
        ClsDatabase& database = ClsDatabase::DefaultDatabase();
        ASSERT_TRUE(database.Open(folder.File("client.db").c_str(), 30000));
        database.SetClientId(kClientId);
        ASSERT_TRUE(Sql(kCreateUsers));
        ASSERT_TRUE(Sql("INSERT INTO Users(id) VALUES (5), (6)"));
        ASSERT_TRUE(Sql("CREATE TABLE Settings (id INTEGER PRIMARY KEY,key TEXT NOT NULL,value TEXT NOT NULL)"));
        ASSERT_TRUE(Sql(kCreateServices));
        ASSERT_TRUE(Sql(kCreateServiceItems));
        ASSERT_TRUE(Sql(kCreatePlays));
        for (int32_t version = 12; version < 19; ++version)
            ASSERT_TRUE(ClsChange::UpgradeTable(version, version + 1));
        ASSERT_TRUE(UpgradeSlideTables(0, 30));
        SetCalendarTimeSource(TestCalendarClock);
        SetNow("2024-05-01 10:00:00");
        SetSignedInUserId(kUser);
        log.Clear();
    }
    void TearDown() override
    {
        SetCalendarTimeSource(nullptr);
        SetSignedInUserId(0);
        ClsDatabase::CloseDefault();
    }

    static void SetNow(const char* text)
    {
        ClsDateTime when = ClsDateTime::Parse(text);
        g_testNow = static_cast<time_t>((when.ToOleDate() - 25569.0) * 86400.0 + 0.5);
    }
    // Moves the clock on, so that the next change row is the newest.
    static void Tick(int seconds = 1) { g_testNow += seconds; }

    TempFolder folder;
    LogCapture log{folder};
};
