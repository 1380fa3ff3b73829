#pragma once
// Two devices of one user and a stand-in for the product's server, for the change
// exchange and sync store tests. Each device is a real database file with the whole
// schema (device ids 7 and 8); the default connection is switched between them. The
// server keeps every row it was sent, stamps the upload time on a row the first time it
// sees it and answers a change upload as the real one does: the sent rows with their
// upload times, followed by the rows uploaded since the request's "since" that the
// upload did not carry. Everything travels as JSON text.

#include "core/UpgradeDatabase.h"
#include "data/ClsChange.h"
#include "data/ClsDatabase.h"
#include "data/SettingsStore.h"
#include "data/SignedInUser.h"
#include "foundation/ClsDateTime.h"
#include "foundation/ClsJson.h"
#include "foundation/ClsJsonParser.h"
#include "foundation/ClsJsonWriter.h"
#include "services/SyncTables.h"
#include "songs/ClsArrangement.h"
#include "songs/ClsStructuredSong.h"

#include "ServicesTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

inline constexpr uint32_t kDeviceA = 7;
inline constexpr uint32_t kDeviceB = 8;
inline const char* const kSyncSetting = "changeSyncSince.5";

class ClsTestChangeServer {
public:
    // Answers one change upload.
    std::string Exchange(const std::string& body, const std::string& sinceText)
    {
        ClsJson sent;
        ClsString error;
        ClsJsonParser parser;
        EXPECT_TRUE(parser.Parse(body.c_str(), sent, error)) << body;
        const ClsDateTime now = ClsDateTime::NowUtc();
        std::vector<ClsChange> reply;
        std::map<int64_t, bool> inReply;
        for (uint64_t index = 0; index < sent.Size(); ++index) {
            ClsChange row;
            EXPECT_TRUE(row.ReadJson(sent.Element(index)));
            auto stored = m_rows.find(row.id);
            if (stored == m_rows.end()) {
                row.uploaded = now;
                stored = m_rows.emplace(row.id, row).first;
            }
            reply.push_back(stored->second);
            inReply[row.id] = true;
        }
        const ClsDateTime since = ClsDateTime::Parse(sinceText.c_str());
        for (const auto& [id, row] : m_rows) {
            if (!inReply.count(id) && (since.IsNull() || !row.uploaded.IsBefore(since)))
                reply.push_back(row);
        }
        ClsJson array;
        array.MakeArray(reply.size());
        for (size_t index = 0; index < reply.size(); ++index)
            reply[index].WriteJson(array.ElementRef(index));
        ClsString text;
        ClsJsonWriter writer;
        writer.Write(array, text);
        return text.Text();
    }

    // The stored row, to alter what the server gives back.
    ClsChange& Row(int64_t id) { return m_rows.at(id); }
    size_t RowCount() const { return m_rows.size(); }
    void Put(const ClsChange& row) { m_rows[row.id] = row; }

private:
    std::map<int64_t, ClsChange> m_rows;
};

class TwoDeviceTest : public testing::Test {
protected:
    void SetUp() override
    {
        RegisterSyncTables();
        SetCalendarTimeSource(TestCalendarClock);
        SetNow("2024-05-01 10:00:00");
        for (uint32_t device : {kDeviceA, kDeviceB}) {
            Use(device);
            ClsString error;
            ASSERT_TRUE(UpgradeDatabase(error)) << error.Text();
            ASSERT_TRUE(Sql("INSERT INTO Users(id, username, email, password, salt, name) VALUES (5, 'u', 'e', '', "
                            "'', 'U'), (6, 'v', 'f', '', '', 'V')"));
            ASSERT_TRUE(StoreCatalogueSong());
        }
        SetSignedInUserId(kUser);
        Use(kDeviceA);
    }
    void TearDown() override
    {
        ClsDatabase::CloseDefault();
        SettingsRelease();
        SetCalendarTimeSource(nullptr);
        SetSignedInUserId(0);
    }

    // Makes the device's database the default connection.
    void Use(uint32_t device)
    {
        ClsDatabase::CloseDefault();
        SettingsRelease();
        ArrangementCache().Clear();
        StructuredSongCache().Clear();
        ClsDatabase& database = ClsDatabase::DefaultDatabase();
        ASSERT_TRUE(database.Open(folder.File(device == kDeviceA ? "a.db" : "b.db").c_str(), 30000));
        database.SetClientId(device);
        m_device = device;
    }

    // One change exchange of the device, with the steps and transactions of the sync
    // engine: upload (load, document, freeze), the server, then the application of the
    // reply and the new sync position in one transaction.
    bool Sync(uint32_t device)
    {
        Use(device);
        ClsChangeList pending;
        ClsJson document;
        if (!pending.PrepareUpload(document))
            return false;
        ClsString body;
        ClsJsonWriter writer;
        writer.Write(document, body);
        ClsString sinceText;
        SettingsGetText(kSyncSetting, sinceText);
        const std::string reply = server.Exchange(body.Text(), sinceText.Text());
        Tick();
        return Apply(reply, sinceText);
    }

    bool Apply(const std::string& reply, const ClsString& sinceText)
    {
        ClsChangeList received;
        received.since = ClsDateTime::Parse(sinceText);
        if (!received.ReadJsonText(reply.c_str()))
            return false;
        ClsChangeList local;
        if (!local.Load(ClsSqlCondition(), ClsString()))
            return false;
        ClsDatabase& database = ClsDatabase::DefaultDatabase();
        if (!database.BeginTransaction())
            return false;
        bool ok = local.Merge(received, kMergeInsert | kMergeUpdate);
        ClsDateTime latest = received.since;
        for (const ClsPointer<ClsChange>& row : received) {
            if (latest.IsNull() || latest.IsBefore(row->uploaded))
                latest = row->uploaded;
        }
        ok = ok && (latest.IsNull() || SettingsSet(kSyncSetting, ClsPlistValue::FromString(latest.ToText())));
        if (!ok) {
            database.RollbackTransaction();
            return false;
        }
        return database.CommitTransaction();
    }

    // A library song both devices hold, which arrangements name.
    static bool StoreCatalogueSong()
    {
        ClsStructuredSong song;
        song.id = 100;
        song.productID = "p100";
        song.directory = "song100";
        song.title = "Library song";
        song.catalogueStatus = "available";
        return song.Insert();
    }

    static void SetNow(const char* text)
    {
        ClsDateTime when = ClsDateTime::Parse(text);
        g_testNow = static_cast<time_t>((when.ToOleDate() - 25569.0) * 86400.0 + 0.5);
    }
    static void Tick(int seconds = 1) { g_testNow += seconds; }

    // Every row of the user's synchronised tables, as text, for comparing devices.
    static std::string UserTables()
    {
        return QueryRows("SELECT * FROM SlideFolders WHERE idUser IS NOT NULL ORDER BY id") + " | "
               + QueryRows("SELECT * FROM Slides ORDER BY id") + " | " + QueryRows("SELECT * FROM Songs ORDER BY id")
               + " | " + QueryRows("SELECT * FROM Arrangements ORDER BY id") + " | "
               + QueryRows("SELECT * FROM ArrangementSections ORDER BY id") + " | "
               + QueryRows("SELECT * FROM Services ORDER BY id") + " | "
               + QueryRows("SELECT * FROM ServiceItems ORDER BY id") + " | "
               + QueryRows("SELECT * FROM Plays ORDER BY id");
    }

    TempFolder folder;
    LogCapture log{folder};
    ClsTestChangeServer server;
    uint32_t m_device = 0;
};
