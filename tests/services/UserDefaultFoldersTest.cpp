/*
 * Tests storing and deleting accounts. Inserting a user read from JSON drops the password and salt
 * and, through the registered default-folder maker, creates six slide folders with a change row
 * each. A second insert of the same id or an insert on a device with client id 0 fails with
 * nothing added. Deleting one account's data clears its rows in every account table and their
 * linked children while another account's rows stay. Each test gets a fresh database file in its
 * own temporary folder, brought up one schema step at a time, with minimal tables for the
 * deletion.
 */
#include "services/UserDefaultFolders.h"
#include "data/ClsChange.h"
#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"
#include "data/ClsUser.h"
#include "data/SettingsStore.h"
#include "data/SignedInUser.h"
#include "foundation/ClsJson.h"
#include "foundation/ClsJsonParser.h"
#include "services/ClsSlideFolder.h"

#include "data/DataTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bool Sql(const char* sql)
{
    return ClsDatabase::DefaultDatabase().Execute(sql);
}

// Starts at -1 so a failed prepare or an empty result is not mistaken for a count of zero.
int64_t Count(const std::string& sql)
{
    ClsRecordset query = ClsRecordset::ForDefaultDatabase();
    int64_t count = -1;
    if (query.Prepare(sql.c_str()) && query.Next())
        query.GetInt64(0, count);
    // Finalized before returning so no statement stays open on the connection.
    query.Finalize();
    return count;
}

ClsUser Account(const char* json)
{
    ClsJson value;
    ClsString error;
    ClsJsonParser parser;
    EXPECT_TRUE(parser.Parse(json, value, error));
    ClsUser user;
    user.ReadJson(value);
    return user;
}

// Every table an account's data lives in, with the columns the deletion reads.
const char* const kAccountTables[] = {
    "CREATE TABLE Plays (id INTEGER PRIMARY KEY, idUser INTEGER)",
    "CREATE TABLE Songs (id INTEGER PRIMARY KEY, idUser INTEGER)",
    "CREATE TABLE Slides (id INTEGER PRIMARY KEY, idUser INTEGER)",
    "CREATE TABLE Arrangements (id INTEGER PRIMARY KEY, idUser INTEGER)",
    "CREATE TABLE ArrangementSections (id INTEGER PRIMARY KEY, idArrangement "
    "INTEGER)",
    "CREATE TABLE Pages (id INTEGER PRIMARY KEY, idArrangementSection INTEGER)",
    "CREATE TABLE Services (id INTEGER PRIMARY KEY, idUser INTEGER)",
    "CREATE TABLE ServiceItems (id INTEGER PRIMARY KEY, idService INTEGER, "
    "idSong INTEGER, idSlide INTEGER, "
    "idSlideFolder INTEGER, idArrangement INTEGER)",
    "CREATE TABLE Sessions (id INTEGER PRIMARY KEY, idUser INTEGER)",
};

class UserTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the Xs in place, so the pattern must be a writable array; each test
        // gets its own folder.
        char pattern[] = "/tmp/lumenary-users-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        m_folder = pattern;
        ClsDatabase& database = ClsDatabase::DefaultDatabase();
        ASSERT_TRUE(database.Open((m_folder + "/client.db").c_str(), 30000));
        // Client id 7 is what the default folder ids are built from in the first test.
        database.SetClientId(7);
        SettingsRelease();
        // Each step runs from version to version + 1 in order up to 21, for all three tables.
        for (int32_t version = 0; version < 21; ++version) {
            ASSERT_TRUE(ClsUser::UpgradeSchema(version, version + 1));
            ASSERT_TRUE(ClsSlideFolder::UpgradeTable(version, version + 1));
            ASSERT_TRUE(ClsChange::UpgradeTable(version, version + 1));
        }
        for (const char* sql : kAccountTables)
            ASSERT_TRUE(Sql(sql));
        // TearDown clears the maker with SetDefaultFoldersMaker(nullptr).
        RegisterUserDefaultFolders();
    }
    void TearDown() override
    {
        ClsUser::SetDefaultFoldersMaker(nullptr);
        SetSignedInUserId(0);
        SettingsRelease();
        // The connection is closed before the folder holding the database file is removed; the
        // error_code overload of remove_all does not throw.
        ClsDatabase::CloseDefault();
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    std::string m_folder;
};

} // namespace

TEST_F(UserTest, ANewAccountGetsItsSixFoldersWithChangeRows)
{
    ClsUser user
        = Account(R"({"id":12,"username":"ann","email":"a@x","password":"hash","salt":"pepper","name":"Ann"})");
    // Password and salt in the JSON are not kept by ReadJson, and are stored as empty strings.
    EXPECT_TRUE(user.password.IsEmpty());
    EXPECT_TRUE(user.salt.IsEmpty());
    ASSERT_TRUE(user.Insert());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Users WHERE id = 12 AND password = '' "
                    "AND salt = ''"),
        1);
    // 7 << 32 is 30064771072, so the six folders take ids 30064771073 to 30064771078.
    const int64_t first = (int64_t{7} << 32) + 1;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SlideFolders WHERE idUser = 12 AND id "
                    "BETWEEN "
                  + std::to_string(first) + " AND " + std::to_string(first + 5)),
        6);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SlideFolders WHERE idUser = 12 AND id = " + std::to_string(first)
                  + " AND name = 'Bible Verses'"),
        1);
    // One change row per created folder.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Changes WHERE idTable = 8 AND change = "
                    "1 AND idUser = 12"),
        6);

    // The row exists: the key refuses it and no folders are added.
    ClsUser again = user;
    // The primary key refuses the duplicate, and the folder count stays at 6.
    EXPECT_FALSE(again.Insert());
    EXPECT_STREQ(again.ErrorText().Text(), "Failed to insert user");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SlideFolders WHERE idUser = 12"), 6);

    ClsUser loaded;
    ASSERT_TRUE(loaded.LoadById(12));
    EXPECT_STREQ(loaded.name.Text(), "Ann");
    EXPECT_FALSE(loaded.LoadById(13));
    // A failed LoadById leaves the previously loaded id in place.
    EXPECT_EQ(loaded.id, 12);
}

TEST_F(UserTest, AnUnregisteredDeviceCannotStoreAnAccount)
{
    // With client id 0, neither the user nor any folder is stored.
    ClsDatabase::DefaultDatabase().SetClientId(0);
    ClsUser user = Account(R"({"id":12,"username":"ann","email":"a@x","name":"Ann"})");
    EXPECT_FALSE(user.Insert());
    EXPECT_STREQ(user.ErrorText().Text(), "Failed to insert user");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Users"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SlideFolders WHERE idUser IS NOT NULL"), 0);
}

TEST_F(UserTest, DeletingAnAccountsDataLeavesOtherAccounts)
{
    ClsUser ann = Account(R"({"id":12,"username":"ann","email":"a@x","name":"Ann"})");
    ClsUser bob = Account(R"({"id":13,"username":"bob","email":"b@x","name":"Bob"})");
    ASSERT_TRUE(ann.Insert());
    ASSERT_TRUE(bob.Insert());
    for (int64_t owner : {12, 13}) {
        std::string o = std::to_string(owner);
        // Each owner's rows use owner * 100 as id (1200, 1300); sections, pages and service items
        // link to their parent through that same id.
        std::string base = std::to_string(owner * 100);
        ASSERT_TRUE(Sql(("INSERT INTO Plays VALUES (" + base + ", " + o + ")").c_str()));
        ASSERT_TRUE(Sql(("INSERT INTO Songs VALUES (" + base + ", " + o + ")").c_str()));
        ASSERT_TRUE(Sql(("INSERT INTO Slides VALUES (" + base + ", " + o + ")").c_str()));
        ASSERT_TRUE(Sql(("INSERT INTO Arrangements VALUES (" + base + ", " + o + ")").c_str()));
        ASSERT_TRUE(Sql(("INSERT INTO ArrangementSections VALUES (" + base + ", " + base + ")").c_str()));
        ASSERT_TRUE(Sql(("INSERT INTO Pages VALUES (" + base + ", " + base + ")").c_str()));
        ASSERT_TRUE(Sql(("INSERT INTO Services VALUES (" + base + ", " + o + ")").c_str()));
        ASSERT_TRUE(
            Sql(("INSERT INTO ServiceItems VALUES (" + base + ", " + base + ", NULL, NULL, NULL, NULL)").c_str()));
        ASSERT_TRUE(Sql(("INSERT INTO Sessions VALUES (" + base + ", " + o + ")").c_str()));
    }
    ClsUser first;
    first.id = 1;
    // Id 1 was never inserted, and deleting its data reports false.
    EXPECT_FALSE(first.DeleteAccountData());
    ASSERT_TRUE(ann.DeleteAccountData());
    const char* tables[]
        = {"Plays", "Songs", "Slides", "Arrangements", "Services", "Sessions", "SlideFolders", "Changes"};
    for (const char* table : tables) {
        // SlideFolders and Changes rows come from the inserts made by the folder maker.
        EXPECT_EQ(Count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE idUser = 12"), 0) << table;
        EXPECT_GT(Count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE idUser = 13"), 0) << table;
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Users"), 1);
    // Only the other account's child row is left in each linked table, so children are removed
    // through their parents.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ServiceItems"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Pages"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ArrangementSections"), 1);
}

TEST_F(UserTest, TheLegacyColumnStepFailsWhenTheColumnExists)
{
    // SetUp already ran step 20 to 21, so running it again fails.
    EXPECT_FALSE(ClsUser::UpgradeSchema(20, 21));
}
