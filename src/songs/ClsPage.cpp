/*
 * Stores, reads and compares rows of the Pages table. Insert and Update pass the shared song-row
 * helpers a binder that fills the four data columns in one order, so both statements must list
 * idState, idArrangementSection, lyrics and offset in that order. ReadRow turns stored line breaks
 * into "\n", and the list appends loaded rows and compares pages position by position through
 * SameColumns.
 */
#include "songs/ClsPage.h"

#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"
#include "foundation/ClsJson.h"
#include "songs/SongJsonArrays.h"
#include "songs/SongTables.h"

namespace {

// idState, idArrangementSection, lyrics, offset from index first on.
bool BindColumns(ClsRecordset& statement, int first, const ClsPage& page)
{
    // The extra true applies only to idArrangementSection, which is the one column the table
    // declares NULL; ReadRow passes true for the same column.
    return statement.BindId(first, page.idState) && statement.BindId(first + 1, page.idArrangementSection, true)
           && statement.BindTextInPlace(first + 2, page.lyrics) && statement.BindDouble(first + 3, page.offset);
}

} // namespace

bool ClsPage::Insert()
{
    // A static local, so one counter serves every page insert and persists between calls;
    // InsertSongRow manages its content.
    static ClsPointer<int64_t> counter;
    return InsertSongRow("Pages", "INSERT INTO Pages(id, idState, idArrangementSection, lyrics, offset) VALUES(?, ?, ?, ?, ?)", id, counter,
                         [this](ClsRecordset& statement, int first) { return BindColumns(statement, first, *this); });
}

bool ClsPage::Update()
{
    // The 4 matches the four columns bound before the WHERE id.
    return UpdateSongRow("UPDATE Pages SET idState = ?, idArrangementSection = ?, lyrics = ?, offset = ? WHERE id = ?", id, 4,
                         [this](ClsRecordset& statement, int first) { return BindColumns(statement, first, *this); });
}

bool ClsPage::Remove()
{
    return ClsDatabase::DefaultDatabase().DeleteRow("Pages", id);
}

bool ClsPage::ReadJson(const ClsJson& json)
{
    json.Get("id").GetInt64(id);
    json.Get("idState").GetInt64(idState);
    json.Get("idArrangementSection").GetInt64(idArrangementSection);
    json.Get("lyrics").GetString(lyrics);
    json.Get("offset").GetDouble(offset);
    return true;
}

bool ClsPage::WriteJson(ClsJson& json) const
{
    // Starting from null means nothing already in json is kept.
    json.SetNull();
    SetJsonMember(json, "id", ClsJson::FromId(id));
    SetJsonMember(json, "idState", ClsJson::FromId(idState));
    SetJsonMember(json, "idArrangementSection", ClsJson::FromId(idArrangementSection));
    SetJsonMember(json, "lyrics", ClsJson::FromString(lyrics));
    SetJsonMember(json, "offset", ClsJson::FromDouble(offset));
    return true;
}

bool ClsPage::SameColumns(const ClsPage& other) const
{
    return id == other.id && idState == other.idState && idArrangementSection == other.idArrangementSection
           && lyrics.Equals(other.lyrics) && offset == other.offset;
}

bool ClsPage::SaveIfChanged(ClsPage& other)
{
    // Equal columns, id included, mean nothing is written and the call succeeds.
    if (SameColumns(other))
        return true;
    return SaveChanges(other);
}

bool ClsPage::ReadRow(ClsRecordset& row)
{
    row.GetInt64(0, id);
    row.GetInt64(1, idState);
    row.GetInt64(2, idArrangementSection, true);
    row.GetText(3, lyrics);
    row.GetDouble(4, offset);
    // The search comes before the replace so that rows without such breaks are left untouched.
    if (lyrics.FindText("\r") >= 0)
        lyrics.ReplaceAll("\r", "\n");
    if (lyrics.FindText("\xE2\x80\xA8") >= 0)
        lyrics.ReplaceAll("\xE2\x80\xA8", "\n");
    // A row whose columns cannot be read keeps what was read; the load goes on.
    return true;
}

bool ClsPage::UpgradeTable(int32_t from, int32_t to)
{
    // IF NOT EXISTS makes running the creation step again harmless.
    return CreateSongTableAtStep(from, to,
                                 "CREATE TABLE IF NOT EXISTS Pages (id INTEGER PRIMARY KEY,idState INTEGER NOT "
                                 "NULL,idArrangementSection INTEGER NULL,lyrics TEXT NOT NULL,offset REAL NOT "
                                 "NULL,FOREIGN KEY(idState) REFERENCES States(id),FOREIGN KEY(idArrangementSection) "
                                 "REFERENCES ArrangementSections(id))");
}

bool ClsPageList::Load(const ClsSqlCondition& where, const ClsString& order)
{
    return LoadAdding(kSelectPages, where, order);
}

bool ClsPageList::ReadJsonArray(const ClsJson& value)
{
    return ReadJsonList<ClsPage>(*this, value);
}

// The comparison is by position: the same pages in another order count as different.
bool ClsPageList::Differs(const ClsPageList& a, const ClsPageList& b)
{
    if (a.Count() != b.Count())
        return true;
    auto other = b.begin();
    for (const ClsPointer<ClsPage>& page : a) {
        if (!page->SameColumns(**other))
            return true;
        ++other;
    }
    return false;
}
