/*
 * Tests the slide-folder record against a fresh database from SlideDatabaseTest. It covers the six
 * shared folders the database starts with, parent links that form a tree, refusal to remove a
 * non-empty folder, JSON reading and writing, owner-preserving updates and request-parameter
 * filtering. Folders are made through NewFolder, which inserts at once, so their rows exist before
 * the loads and queries that check them. Set loads report failure on a bad clause while list loads
 * report success, and both keep their earlier rows.
 */
#include "services/ClsSlideFolder.h"

#include "ServicesTestSupport.h"

#include <string>

namespace {

class SlideFolderTest : public SlideDatabaseTest {
protected:
    // Inserts straight away and gives back the folder with its new id; an idParent of 0 makes it
    // top level. A failed insert is reported with the folder's name, but the pointer is still
    // returned.
    ClsPointer<ClsSlideFolder> NewFolder(const char* name, int64_t idParent = 0, int64_t idUser = kUser)
    {
        ClsPointer<ClsSlideFolder> folder = ClsPointer<ClsSlideFolder>::Make();
        folder->name = name;
        folder->idParent = idParent;
        folder->idUser = idUser;
        EXPECT_TRUE(folder->Insert()) << name;
        return folder;
    }

    // Joins names with ", " in list order, so the expected strings also check the ORDER BY passed
    // to Load.
    static std::string Names(const ClsSlideFolderList& list)
    {
        std::string names;
        for (const ClsPointer<ClsSlideFolder>& folder : list)
            names += (names.empty() ? "" : ", ") + std::string(folder->name.Text());
        return names;
    }
};

TEST_F(SlideFolderTest, NewDatabaseHoldsTheSixSharedFolders)
{
    // The shared folders have NULL owner and NULL parent, and loop is 0 in each.
    EXPECT_EQ(QueryRows("SELECT id, idUser, idParent, name, loop FROM SlideFolders ORDER BY id"),
              "1 NULL NULL Bible Verses 0; 2 NULL NULL Notices 0; 3 NULL NULL Sermon Notes 0; "
              "4 NULL NULL Song Lyrics 0; 5 NULL NULL Prayers 0; 6 NULL NULL Other 0");
    ClsSlideFolderSet set;
    ASSERT_TRUE(set.Load("idUser IS NULL"));
    EXPECT_EQ(set.Count(), 6u);
    // NULL columns read back as 0 in idUser and idParent.
    EXPECT_EQ(set.ObjectById(4)->idUser, 0);
    EXPECT_EQ(set.ObjectById(4)->idParent, 0);
}

TEST_F(SlideFolderTest, FoldersFormATree)
{
    ClsPointer<ClsSlideFolder> mine = NewFolder("Mine");
    ClsPointer<ClsSlideFolder> child = NewFolder("Child", mine->id);
    NewFolder("Grandchild", child->id);
    NewFolder("Another child", mine->id);

    ClsString clause;
    clause.Format("idParent = %lld", static_cast<long long>(mine->id));
    ClsSlideFolderList children;
    // Ordered by name then id, so "Another child" comes before "Child". The grandchild, whose
    // parent is Child, is left out.
    ASSERT_TRUE(children.Load(clause, "name, id"));
    EXPECT_EQ(Names(children), "Another child, Child");
    ClsSlideFolderList top;
    ASSERT_TRUE(top.Load("idParent IS NULL", "name, id"));
    // Top level means a NULL parent: the six shared folders plus "Mine", sorted by name. The
    // children do not appear.
    EXPECT_EQ(Names(top), "Bible Verses, Mine, Notices, Other, Prayers, Sermon Notes, Song Lyrics");

    // A folder that still holds a subfolder or a slide cannot go.
    EXPECT_FALSE(child->Remove());
    ClsPointer<ClsSlideFolder> leaf = NewFolder("Leaf");
    ClsSlide slide;
    slide.idFolder = leaf->id;
    slide.name = "In the leaf";
    ASSERT_TRUE(slide.Insert());
    // One slide alone is enough to block removal; once it is gone, the empty leaf removes.
    EXPECT_FALSE(leaf->Remove());
    ASSERT_TRUE(slide.Remove());
    EXPECT_TRUE(leaf->Remove());
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM SlideFolders WHERE name = 'Leaf'"), "0");
}

TEST_F(SlideFolderTest, JsonWithoutParentIsTopLevel)
{
    ClsSlideFolder folder;
    ASSERT_TRUE(folder.ReadJson(ParseJson(R"({"id":77,"idUser":5,"name":"Readings","loop":true})")));
    // A missing idParent reads as 0, and a JSON true reads as loop 1.
    EXPECT_EQ(folder.idParent, 0);
    EXPECT_EQ(folder.loop, 1);
    ClsJson written;
    ASSERT_TRUE(folder.WriteJson(written));
    EXPECT_TRUE(written.HasMember("idParent"));
    // The parent is written as an explicit null rather than left out. With id, idUser, name and
    // loop, that makes the five members counted below.
    EXPECT_TRUE(written.Get("idParent").IsNull());
    EXPECT_EQ(written.Get("id").IntegerValue(), 77);
    EXPECT_TRUE(written.Get("loop").IsBool());
    EXPECT_EQ(written.MemberCount(), 5u);

    ClsSlideFolder empty;
    // An empty object is accepted and leaves every field at its default.
    EXPECT_TRUE(empty.ReadJson(ParseJson("{}")));
    EXPECT_EQ(empty.loop, 0);
    EXPECT_TRUE(empty.name.IsEmpty());
}

TEST_F(SlideFolderTest, ListReportsSuccessWhereTheSetFails)
{
    ClsSlideFolderList list;
    ASSERT_TRUE(list.Load("", ""));
    ASSERT_EQ(list.Count(), 6u);
    // For a clause naming no column, the list still reports success and keeps its six rows. The
    // set below returns false for the same clause and also keeps its six.
    EXPECT_TRUE(list.Load("noSuchColumn = 1", ""));
    EXPECT_EQ(list.Count(), 6u);
    ClsSlideFolderSet set;
    ASSERT_TRUE(set.Load(""));
    EXPECT_FALSE(set.Load("noSuchColumn = 1"));
    EXPECT_EQ(set.Count(), 6u);
}

TEST_F(SlideFolderTest, UpdateNeverChangesTheOwner)
{
    ClsPointer<ClsSlideFolder> folder = NewFolder("Mine");
    ClsPointer<ClsSlideFolder> parent = NewFolder("Parent");
    folder->idUser = kOtherUser;
    folder->idParent = parent->id;
    folder->name = "Renamed";
    folder->loop = 1;
    // Update writes parent, name and loop but not idUser, so the row keeps the owner NewFolder
    // gave it.
    ASSERT_TRUE(folder->Update());
    // Subtracting the parent's id makes the expected value 0, whatever id the parent got.
    EXPECT_EQ(QueryRows("SELECT idUser, idParent - " + std::to_string(parent->id) +
                        ", name, loop FROM SlideFolders WHERE id = " + std::to_string(folder->id)),
              "5 0 Renamed 1");
    ClsSlideFolder unsaved;
    // A folder never inserted has id 0 and nothing to update.
    EXPECT_FALSE(unsaved.Update());

    // SaveIfChanged writes only a difference.
    ClsSlideFolderSet set;
    ClsPointer<ClsSlideFolder> stored;
    ASSERT_TRUE(set.LoadById(folder->id, stored));
    ClsSlideFolder incoming = *stored;
    sqlite3* handle = ClsDatabase::DefaultDatabase().Handle();
    // sqlite3_total_changes counts rows written on the connection, so an unchanged count proves
    // SaveIfChanged wrote nothing for an identical folder.
    const int before = sqlite3_total_changes(handle);
    EXPECT_TRUE(stored->SaveIfChanged(incoming));
    EXPECT_EQ(sqlite3_total_changes(handle), before);
    incoming.idParent = 0;
    EXPECT_TRUE(stored->SaveIfChanged(incoming));
    // A parent of 0 is stored as NULL, as for the shared folders.
    EXPECT_EQ(QueryText("SELECT idParent FROM SlideFolders WHERE id = " + std::to_string(folder->id)), "NULL");
}

TEST_F(SlideFolderTest, RequestParametersAreBound)
{
    // The user's top-level folder, a second user folder under shared folder 1, and one folder of
    // the other user.
    NewFolder("Psalms");
    NewFolder("Psalm's other", 1);
    NewFolder("Others' psalms", 0, kOtherUser);
    struct Case {
        const char* name;
        const char* value;
        bool ok;
        uint64_t count;
    };
    // "Psalm" finds both of the user's folders, and "Psalm'" finds only the one whose name has the
    // quote. The other user's folder and the shared folders never appear: an empty idParent gives
    // only the user's top-level folder. idUser and loop are refused as Bad Request. The quoted SQL
    // fragment matches no name, so it is bound as a value.
    const Case cases[] = {
        {"name", "Psalm", true, 2},    {"name", "Psalm'", true, 1},   {"idParent", "", true, 1},
        {"idParent", "1", true, 1},    {"idUser", "-5", false, 0},    {"loop", "1", false, 0},
        {"name", "' OR 1=1 --", true, 0},
    };
    for (const Case& c : cases) {
        ClsParameterList parameters;
        parameters.Append(ClsParameter{c.name, c.value});
        ClsSlideFolderSet set;
        EXPECT_EQ(set.LoadFromParameters(parameters), c.ok) << c.name << "=" << c.value;
        EXPECT_EQ(set.Count(), c.count) << c.name << "=" << c.value;
        if (!c.ok)
            EXPECT_STREQ(set.ErrorText().Text(), "Bad Request");
    }
    // With nobody signed in, the set refuses even an empty parameter list.
    SetSignedInUserId(0);
    ClsSlideFolderSet set;
    EXPECT_FALSE(set.LoadFromParameters(ClsParameterList()));
}

} // namespace
