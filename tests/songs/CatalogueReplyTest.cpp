// Merging a "/songs/" reply into the library.
#include "foundation/ClsJsonWriter.h"
#include "songs/ClsStructuredSongSet.h"

#include "SongTestSupport.h"

namespace {

// A reply of the songs in order; each song's ids start at its own base.
std::string Reply(const std::vector<SongShape>& shapes)
{
    ClsJson array;
    array.MakeArray(shapes.size());
    for (size_t i = 0; i < shapes.size(); ++i)
        array.ElementRef(i) = MakeSongJson(shapes[i]);
    ClsString text;
    ClsJsonWriter writer;
    writer.Write(array, text);
    return text.Text();
}

SongShape Shape(int64_t base, const char* title, const char* directory)
{
    SongShape shape;
    shape.firstId = kServerIds + base;
    shape.title = title;
    shape.directory = directory;
    return shape;
}

std::string Songs()
{
    std::string rows;
    ClsRecordset query = ClsRecordset::ForDefaultDatabase();
    EXPECT_TRUE(query.Prepare("SELECT title, catalogueStatus, availabilityNote FROM StructuredSongs ORDER BY id"));
    while (query.Next()) {
        ClsString title, status, note;
        query.GetText(0, title);
        query.GetText(1, status);
        query.GetText(2, note);
        rows += std::string(rows.empty() ? "" : "; ") + title.Text() + " " + status.Text() + " '" + note.Text() + "'";
    }
    return rows;
}

} // namespace

TEST_F(SongTest, ACatalogueReplyHidesTheSongsItNoLongerLists)
{
    const SongShape grace = Shape(1, "Amazing Grace", "amazing-grace");
    const SongShape be = Shape(1000, "Be Thou My Vision", "be-thou");
    ASSERT_TRUE(ClsStructuredSongSet::MergeCatalogueReply(Reply({grace, be}).c_str()));
    EXPECT_EQ(Songs(), "Amazing Grace available ''; Be Thou My Vision available ''");
    ASSERT_TRUE(ExecuteSql("UPDATE StructuredSongs SET availabilityNote = 'soon' WHERE title LIKE 'Be%'"));

    SongShape renamed = grace;
    renamed.title = "Amazing Grace (new)";
    ASSERT_TRUE(ClsStructuredSongSet::MergeCatalogueReply(Reply({renamed}).c_str()));
    EXPECT_EQ(Songs(), "Amazing Grace (new) available ''; Be Thou My Vision hidden ''");
    EXPECT_EQ(RowCount("States"), 12); // the hidden song keeps its children

    // The same reply again writes nothing: the hidden song is already hidden that way.
    StructuredSongCache().Clear();
    const int64_t before = TotalChanges();
    ASSERT_TRUE(ClsStructuredSongSet::MergeCatalogueReply(Reply({renamed}).c_str()));
    EXPECT_EQ(TotalChanges(), before);

    // A reply holding one id twice, or one unreadable song, is refused whole.
    SongShape again = renamed;
    again.title = "Twice";
    SongShape bad = Shape(2000, "Bad", "../escape");
    for (const std::string& refused : {Reply({again, renamed}), Reply({again, bad}), std::string("[{")}) {
        EXPECT_FALSE(ClsStructuredSongSet::MergeCatalogueReply(refused.c_str()));
        EXPECT_EQ(TotalChanges(), before);
        EXPECT_EQ(Songs(), "Amazing Grace (new) available ''; Be Thou My Vision hidden ''");
    }
}
