/*
 * Stores slides as rows of the Slides table, splits their text into pages at blank lines, and
 * records local edits in the change log. A slide is a lyric slide when a Songs row names it in
 * idSlide. Each ClsSlideSet or ClsSlideList loads only one kind, chosen by its m_lyricSlides flag.
 * The styled runs are kept as JSON text in their own column and are refitted to the content
 * whenever a row or JSON object is read. Every path that changes the content clears the page
 * cache, which Pages() refills lazily. Schema steps come one version at a time through
 * UpgradeTable.
 */
#include "services/ClsSlide.h"
#include "services/TableRebuild.h"

#include "data/ClsChange.h"
#include "data/ClsDatabase.h"
#include "data/ClsParameterFilter.h"
#include "data/ClsRecordset.h"
#include "data/SettingsStore.h"
#include "data/SignedInUser.h"
#include "foundation/ClsJson.h"
#include "foundation/ClsJsonParser.h"
#include "foundation/ClsJsonWriter.h"
#include "foundation/LogFile.h"

#include <cmath>

namespace {

// The column order here is the index order ReadRow reads, 0 for id through 16 for styledText, so a
// column added to one must be added to the other at the same position.
const char* const kSelectSlides = "SELECT id, idUser, idFolder, sequence, name, content, font, fontSize, lines, align, "
                                  "background, colourFrom, colourTo, duration, autoAdvance, wrapText, styledText "
                                  "FROM Slides";
// This and kLyricSlides split the table into two disjoint kinds by whether any Songs row points at
// the slide.
const char* const kOrdinarySlides = "id NOT IN (SELECT idSlide FROM Songs)";
const char* const kLyricSlides = "id IN (SELECT idSlide FROM Songs)";

// The table as schema steps 0 to 1 and 1 to 2 create it, and as step 2 to 3 rebuilds it.
const char* const kCreateSlidesVersion1 =
    "CREATE TABLE Slides (id INTEGER PRIMARY KEY,idUser INTEGER NULL,idFolder INTEGER NULL,name TEXT NOT NULL,"
    "content TEXT NOT NULL,font TEXT NOT NULL,fontSize INTEGER NOT NULL,lines INTEGER NOT NULL,background TEXT NOT "
    "NULL,colourFrom INTEGER NOT NULL,colourTo INTEGER NOT NULL,FOREIGN KEY(idUser) REFERENCES Users(id),FOREIGN "
    "KEY(idFolder) REFERENCES SlideFolders(id))";
const char* const kCreateSlidesVersion3 =
    "CREATE TABLE Slides (id INTEGER PRIMARY KEY,idUser INTEGER NULL,idFolder INTEGER NULL,sequence INTEGER NOT "
    "NULL,name TEXT NOT NULL,content TEXT NOT NULL,font TEXT NOT NULL,fontSize INTEGER NOT NULL,lines INTEGER NOT "
    "NULL,background TEXT NOT NULL,colourFrom INTEGER NOT NULL,colourTo INTEGER NOT NULL,FOREIGN KEY(idUser) "
    "REFERENCES Users(id),FOREIGN KEY(idFolder) REFERENCES SlideFolders(id))";
// The column list matches the version-1 create statement.
const char* const kCopySlidesVersion2 =
    "INSERT INTO Slides (id, idUser, idFolder, name, content, font, fontSize, lines, background, colourFrom, "
    "colourTo) SELECT id, idUser, NULL, name, content, font, fontSize, lines, background, colourFrom, colourTo FROM "
    "TempSlides";
// Slides keep their folder here: since version 2 they can be in one, and the step numbers
// them within it.
const char* const kCopySlidesVersion3 =
    "INSERT INTO Slides (id, idUser, idFolder, sequence, name, content, font, fontSize, lines, background, "
    "colourFrom, colourTo) SELECT id, idUser, idFolder, 0, name, content, font, fontSize, lines, background, "
    "colourFrom, colourTo FROM TempSlides";
// Each slide's sequence becomes the count of slides in the same folder (unfiled slides count
// together) that sort before it by name, then by id. For example, B (id 5), A (id 9) and A (id 3)
// in one folder get 2, 1 and 0.
const char* const kNumberSlidesByName =
    "UPDATE Slides SET sequence = (SELECT COUNT(*) FROM Slides AS prior WHERE (prior.idFolder = Slides.idFolder OR "
    "(prior.idFolder IS NULL AND Slides.idFolder IS NULL)) AND (prior.name < Slides.name OR (prior.name = "
    "Slides.name AND prior.id < Slides.id)))";

// The request parameters of slide loads; values are bound, never spliced into the SQL.
const ClsParameterFilter kSlideParameters[] = {
    {"id", "id", ClsParameterKind::Digits},
    {"idUser", "idUser", ClsParameterKind::Digits},
    {"sequence", "sequence", ClsParameterKind::Digits},
    {"idFolder", "idFolder", ClsParameterKind::DigitsOrNull},
    {"name", "name", ClsParameterKind::Prefix},
    {"text", "content", ClsParameterKind::Prefix},
    {nullptr, nullptr, ClsParameterKind::Option},
};

// Null unless a test sets it; RebuildSlides hands it to every rebuild step.
ClsSlide::UpgradeInterruption g_upgradeInterruption = nullptr;

bool Sql(const char* sql)
{
    return ClsDatabase::DefaultDatabase().Execute(sql);
}

void SetMember(ClsJson& object, const char* key, ClsJson value)
{
    object.SetMember(key, value);
}

// The stored form of the runs: compact JSON text of the array.
ClsString StyledTextJson(const ClsStyledText& styled)
{
    // Builds the run array with ToJson, then writes it out as text; Insert and Update store this,
    // and ReadRow parses it back.
    ClsJson runs;
    styled.ToJson(runs);
    ClsString text;
    ClsJsonWriter writer;
    writer.Write(runs, text);
    return text;
}

// A display time outside 0 to one day, or not a number, is no display time.
double ValidDuration(const ClsJson& value)
{
    // Exactly kMaxDuration is kept, while -5 or NaN both give 0.
    const double duration = value.ToDouble();
    if (!std::isfinite(duration) || duration < 0 || duration > ClsSlide::kMaxDuration)
        return 0;
    return duration;
}

// The ordinary-or-lyric condition, then the caller's condition in parentheses so that
// an "OR" in it cannot reach the other kind of slide.
ClsSqlCondition SlideKindCondition(bool lyricSlides, const ClsSqlCondition& where)
{
    ClsSqlCondition condition(lyricSlides ? kLyricSlides : kOrdinarySlides);
    condition.And(where, true);
    return condition;
}

// Reads a slide row for a container of one kind.
bool ReadSlideRow(ClsRecordset& row, ClsSlide& slide, bool lyricSlides)
{
    // Whatever the wrapText column holds, a slide read for a lyric container gets 0.
    if (!slide.ReadRow(row))
        return false;
    slide.lyricSlide = lyricSlides;
    if (lyricSlides)
        slide.wrapText = 0;
    return true;
}

// Fills a TableRebuild description for Slides, with TempSlides as the temporary table, and hands
// the create and copy statements to RebuildTable. The after statement runs as RebuildTable
// decides; nullptr means there is none.
bool RebuildSlides(int32_t from, const char* create, const char* copy, const char* after)
{
    TableRebuild rebuild;
    rebuild.table = "Slides";
    rebuild.temporary = "TempSlides";
    rebuild.rows = "slides";
    rebuild.create = create;
    rebuild.copy = copy;
    rebuild.after = after;
    rebuild.interruption = g_upgradeInterruption;
    rebuild.from = from;
    return RebuildTable(rebuild);
}

// Change rows of table 6 may name ordinary and lyric slides alike.
bool LoadAnySlides(const ClsList<int64_t>& ids, ClsMap<int64_t, ClsPointer<ClsDataObjectBase>>& objects)
{
    // Ordinary slides come first through the generic snapshot loader. The same ids are then loaded
    // as lyric slides, and each is set into objects under its own id.
    if (!LoadSnapshotObjects<ClsSlideSet>(ids, objects))
        return false;
    ClsSlideSet lyricSlides(true);
    if (!lyricSlides.LoadByIds(ids))
        return false;
    lyricSlides.ForEach([&](const int64_t&, const ClsPointer<ClsSlide>& slide) { objects.Set(slide->id, slide); });
    return true;
}

} // namespace

// Returns the text unchanged when it holds no carriage return. Otherwise CRLF pairs are replaced
// before lone CRs, so "a\r\n\r\nb" becomes "a\n\nb" rather than gaining extra newlines from each
// CR.
ClsString NormaliseLineEnds(const ClsString& text)
{
    if (text.FindText("\r") < 0)
        return text;
    ClsString normal = text;
    normal.ReplaceAll("\r\n", "\n");
    normal.ReplaceAll("\r", "\n");
    return normal;
}

// When signed out it returns false and leaves where untouched. Otherwise where becomes the old
// condition in parentheses AND idUser = the signed-in id.
bool RestrictToSignedInUser(ClsSqlCondition& where)
{
    const int64_t user = SignedInUserId();
    if (user == 0)
        return false;
    ClsString text;
    text.Format("idUser = %lld", static_cast<long long>(user));
    ClsSqlCondition restricted;
    restricted.And(where, true);
    restricted.And(text);
    where = restricted;
    return true;
}

// The page cache is not copied; the copy starts with an empty cache and rebuilds it on its first
// Pages() call.
ClsSlide::ClsSlide(const ClsSlide& other)
    : ClsDataObject<ClsSlide>(other), idUser(other.idUser), idFolder(other.idFolder), sequence(other.sequence),
      duration(other.duration), autoAdvance(other.autoAdvance), name(other.name), lyricSlide(other.lyricSlide),
      font(other.font), fontSize(other.fontSize), lines(other.lines), align(other.align), wrapText(other.wrapText),
      background(other.background), colourFrom(other.colourFrom), colourTo(other.colourTo), content(other.content)
{
    styledText.CopyRuns(other.styledText);
}

ClsSlide& ClsSlide::operator=(const ClsSlide& other)
{
    if (this == &other)
        return *this;
    ClsDataObject<ClsSlide>::operator=(other);
    idUser = other.idUser;
    idFolder = other.idFolder;
    sequence = other.sequence;
    duration = other.duration;
    autoAdvance = other.autoAdvance;
    name = other.name;
    styledText.CopyRuns(other.styledText);
    lyricSlide = other.lyricSlide;
    font = other.font;
    fontSize = other.fontSize;
    lines = other.lines;
    align = other.align;
    wrapText = other.wrapText;
    background = other.background;
    colourFrom = other.colourFrom;
    colourTo = other.colourTo;
    content = other.content;
    // The content may now differ from the one the cached pages were split from.
    m_pageCache.Clear();
    return *this;
}

// Prefers the name; if the name is empty, it uses the first line of the trimmed content, so "
// Amazing grace\nhow sweet" gives "Amazing grace".
ClsString ClsSlide::Title() const
{
    if (name.Length() > 0)
        return name;
    ClsString title = content;
    title.Trim();
    const int64_t lineEnd = title.FindText("\n");
    return lineEnd < 0 ? title : title.Left(static_cast<size_t>(lineEnd));
}

// The runs are refitted to the normalised text, so they follow the content that is actually
// stored.
void ClsSlide::SetContent(const ClsString& text)
{
    content = NormaliseLineEnds(text);
    styledText.ReplaceText(content);
    m_pageCache.Clear();
}

// Splits lazily at "\n\n", so "A\n\nB\nC" gives the pages "A" and "B\nC". With empty content the
// cache stays empty and Pages() returns an empty list.
const ClsList<ClsString>& ClsSlide::Pages() const
{
    if (m_pageCache.IsEmpty() && content.HasText())
        NormaliseLineEnds(content).Split("\n\n", m_pageCache);
    return m_pageCache;
}

// A negative or too-large n gives an empty string.
ClsString ClsSlide::PageText(int32_t n) const
{
    if (n < 0)
        return ClsString();
    const ClsString* page = Pages().At(static_cast<uint64_t>(n));
    return page ? *page : ClsString();
}

// Counts position in characters, not bytes, by skipping UTF-8 continuation bytes. Each pair of
// consecutive newlines advances the page. For "A\n\nB", positions 0 and 1 give 0, position 3 gives
// 1, and position 2, between the two separator newlines, gives -1.
int32_t ClsSlide::PageIndexAt(uint64_t position) const
{
    const char* text = content.Text();
    const size_t length = content.Length();
    auto isNewline = [](char c) { return c == '\n' || c == '\r'; };
    size_t at = 0;
    int32_t page = 0;
    bool pending = false;
    for (uint64_t walked = 0; walked < position && at < length; ++walked) {
        const char c = text[at++];
        while (at < length && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            ++at; // the rest of the character
        if (!isNewline(c)) {
            pending = false;
        } else if (!pending) {
            pending = true;
        } else {
            pending = false;
            ++page;
        }
    }
    if (pending && at < length && isNewline(text[at]))
        return -1;
    return page;
}

// Byte offsets of each page in the normalised content, which assume the two-byte separator that
// Pages splits at. For "A\n\nB\nC" they are 0 and 3.
ClsList<size_t> ClsSlide::PageStarts() const
{
    ClsList<size_t> starts;
    size_t start = 0;
    for (const ClsString& page : Pages()) {
        starts.Append(start);
        start += page.Length() + 2; // the page and its separator
    }
    return starts;
}

// Walks the pages and their starts in lockstep. Each page takes the runs from its start to start
// plus its length, which leaves out the separator between pages.
ClsList<ClsStyledText> ClsSlide::StyledPages() const
{
    ClsList<ClsStyledText> pages;
    const ClsList<size_t> starts = PageStarts();
    ClsList<size_t>::Node* start = starts.Head();
    for (const ClsString& page : Pages()) {
        ClsStyledText styled;
        styledText.AppendRange(styled, start->value, start->value + page.Length());
        pages.Append(std::move(styled));
        start = start->next;
    }
    return pages;
}

// Builds every styled page on each call and copies out one. A negative or out-of-range n gives an
// empty text.
ClsStyledText ClsSlide::StyledPage(int32_t n) const
{
    ClsStyledText page;
    if (n < 0)
        return page;
    const ClsList<ClsStyledText> pages = StyledPages();
    if (const ClsStyledText* found = pages.At(static_cast<uint64_t>(n)))
        page.CopyRuns(*found);
    return page;
}

double ClsSlide::TextScale() const
{
    return SlideTextScale(fontSize);
}

// One more than the highest sequence among ordinary slides in the folder, where 0 means unfiled
// (idFolder IS NULL). Sequences 0, 1 and 4 give 5. No row, or a failed query or read, gives 0.
int32_t ClsSlide::NextSequence(int64_t idFolder)
{
    ClsString sql = "SELECT sequence FROM Slides WHERE id NOT IN (SELECT idSlide FROM Songs) AND ";
    ClsString folder;
    if (idFolder != 0)
        folder.Format("idFolder = %lld", static_cast<long long>(idFolder));
    else
        folder = "idFolder IS NULL";
    sql.Append(folder);
    sql.AppendText(" ORDER BY sequence DESC, id DESC LIMIT 1");
    ClsRecordset query = ClsRecordset::ForDefaultDatabase();
    int32_t last = -1;
    if (query.Prepare(sql) && query.Next()) {
        if (!query.GetInt(0, last))
            last = -1;
    }
    return last + 1;
}

// Refuses a slide owned by another user; an owner-less slide may be saved. The row and its change
// entry commit together or not at all. On failure id is restored, so a retry of a failed insert
// inserts again instead of updating a row that was rolled back.
bool ClsSlide::SaveWithChange()
{
    if (idUser != 0 && idUser != SignedInUserId())
        return false;
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    if (!database.BeginTransaction())
        return false;
    const int64_t rememberedId = id;
    const bool inserting = id == 0;
    bool ok = inserting ? Insert() : Update();
    if (ok) {
        ClsChange change;
        change.idTable = kChangeTableSlides;
        change.idObject = id;
        change.idUser = idUser;
        change.change = inserting ? kChangeInserted : kChangeUpdated;
        ok = change.Record(*this);
    }
    if (!ok) {
        database.RollbackTransaction();
        id = rememberedId;
        return false;
    }
    if (!database.CommitTransaction()) {
        id = rememberedId;
        return false;
    }
    return true;
}

// Only single steps act. A jump of more than one version, or any step other than the seven listed,
// returns true without touching the table.
bool ClsSlide::UpgradeTable(int32_t from, int32_t to)
{
    if (to != from + 1)
        return true;
    switch (from) {
    case 0:
        return Sql(kCreateSlidesVersion1);
    case 1:
        // Every slide leaves its folder: the folders are new in this version.
        return RebuildSlides(from, kCreateSlidesVersion1, kCopySlidesVersion2, nullptr);
    case 2:
        // Copies every slide into sequence 0 of its own folder, then kNumberSlidesByName numbers
        // each folder by name.
        return RebuildSlides(from, kCreateSlidesVersion3, kCopySlidesVersion3, kNumberSlidesByName);
    case 4:
        // The DEFAULT fills the new column on existing rows; the later steps below work the same
        // way.
        return Sql("ALTER TABLE Slides ADD COLUMN align INTEGER NOT NULL DEFAULT 0");
    case 10:
        return Sql("ALTER TABLE Slides ADD COLUMN duration REAL NOT NULL DEFAULT 0")
               && Sql("ALTER TABLE Slides ADD COLUMN autoAdvance INTEGER NOT NULL DEFAULT 0");
    case 23:
        return Sql("ALTER TABLE Slides ADD COLUMN wrapText INTEGER NOT NULL DEFAULT 0");
    case 24:
        return Sql("ALTER TABLE Slides ADD COLUMN styledText TEXT NOT NULL DEFAULT ''");
    default:
        return true;
    }
}

void ClsSlide::SetUpgradeInterruption(UpgradeInterruption hook)
{
    g_upgradeInterruption = hook;
}

// Lets the change log resolve table-6 rows to slides of either kind through LoadAnySlides.
void ClsSlide::RegisterSnapshotSource()
{
    ClsChange::SetSnapshotSource(kChangeTableSlides, LoadAnySlides);
}

// AllocateId fills id, using a counter that persists across all calls. idUser and idFolder, the
// two nullable columns, are bound with the extra true flag that ReadRow mirrors when reading them
// back. The bind indexes follow the column list.
bool ClsSlide::Insert()
{
    static ClsPointer<int64_t> counter;
    if (!ClsDatabase::DefaultDatabase().AllocateId("Slides", id, counter))
        return false;
    ClsRecordset insert = ClsRecordset::ForDefaultDatabase();
    return insert.Prepare("INSERT INTO Slides(id, idUser, idFolder, sequence, name, content, font, fontSize, lines, "
                          "align, background, colourFrom, colourTo, duration, autoAdvance, wrapText, styledText) "
                          "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
           && insert.BindId(0, id) && insert.BindId(1, idUser, true) && insert.BindId(2, idFolder, true)
           && insert.BindInt(3, sequence) && insert.BindText(4, name) && insert.BindText(5, content)
           && insert.BindText(6, font) && insert.BindInt(7, fontSize) && insert.BindInt(8, lines)
           && insert.BindInt(9, align) && insert.BindText(10, background) && insert.BindInt(11, colourFrom)
           && insert.BindInt(12, colourTo) && insert.BindDouble(13, duration) && insert.BindInt(14, autoAdvance)
           && insert.BindInt(15, wrapText) && insert.BindText(16, StyledTextJson(styledText)) && insert.Execute();
}

// An unsaved slide (id 0) is rejected. idUser is not in the SET list, so the owner stays as it was
// inserted.
bool ClsSlide::Update()
{
    if (id == 0)
        return false;
    ClsRecordset update = ClsRecordset::ForDefaultDatabase();
    return update.Prepare("UPDATE Slides SET idFolder = ?, sequence = ?, name = ?, content = ?, font = ?, fontSize = "
                          "?, lines = ?, align = ?, background = ?, colourFrom = ?, colourTo = ?, duration = ?, "
                          "autoAdvance = ?, wrapText = ?, styledText = ? WHERE id = ?")
           && update.BindId(0, idFolder, true) && update.BindInt(1, sequence) && update.BindText(2, name)
           && update.BindText(3, content) && update.BindText(4, font) && update.BindInt(5, fontSize)
           && update.BindInt(6, lines) && update.BindInt(7, align) && update.BindText(8, background)
           && update.BindInt(9, colourFrom) && update.BindInt(10, colourTo) && update.BindDouble(11, duration)
           && update.BindInt(12, autoAdvance) && update.BindInt(13, wrapText)
           && update.BindText(14, StyledTextJson(styledText)) && update.BindId(15, id) && update.Execute();
}

// Deletes only the row with this id.
bool ClsSlide::Remove()
{
    return ClsDatabase::DefaultDatabase().DeleteRow("Slides", id);
}

// The JSON keys differ from the member names: text is content, and font_size, colour_from and
// colour_to are snake case. Duration is validated, and the flags become 0 or 1. The text is
// normalised before the runs are fitted to it. lyricSlide is not read, and the result is always
// true.
bool ClsSlide::ReadJson(const ClsJson& json)
{
    json.Get("id").GetInt64(id);
    json.Get("idUser").GetInt64(idUser);
    json.Get("idFolder").GetInt64(idFolder);
    json.Get("sequence").GetInt32(sequence);
    duration = ValidDuration(json.Get("duration"));
    autoAdvance = json.Get("autoAdvance").ToBool() ? 1 : 0;
    wrapText = json.Get("wrapText").ToBool() ? 1 : 0;
    json.Get("name").GetString(name);
    ClsString text;
    json.Get("text").GetString(text);
    content = NormaliseLineEnds(text);
    styledText.FromJson(json.Get("runs"), content);
    json.Get("font").GetString(font);
    json.Get("font_size").GetInt32(fontSize);
    json.Get("lines").GetInt32(lines);
    json.Get("align").GetInt32(align);
    json.Get("background").GetString(background);
    json.Get("colour_from").GetInt32(colourFrom);
    json.Get("colour_to").GetInt32(colourTo);
    m_pageCache.Clear();
    return true;
}

// Writes the same keys ReadJson reads, so the output reads back into an equal slide apart from
// lyricSlide, which is neither written nor read.
bool ClsSlide::WriteJson(ClsJson& json) const
{
    json.SetNull();
    json.MakeObject();
    SetMember(json, "id", ClsJson::FromId(id));
    SetMember(json, "idUser", ClsJson::FromId(idUser));
    SetMember(json, "idFolder", ClsJson::FromId(idFolder));
    SetMember(json, "sequence", ClsJson::FromInt32(sequence));
    SetMember(json, "duration", ClsJson::FromDouble(duration));
    SetMember(json, "autoAdvance", ClsJson::FromBool(autoAdvance != 0));
    SetMember(json, "wrapText", ClsJson::FromBool(wrapText != 0));
    SetMember(json, "name", ClsJson::FromString(name));
    SetMember(json, "text", ClsJson::FromString(content));
    ClsJson runs;
    styledText.ToJson(runs);
    json.SetMember("runs", runs);
    SetMember(json, "font", ClsJson::FromString(font));
    SetMember(json, "font_size", ClsJson::FromInt32(fontSize));
    SetMember(json, "lines", ClsJson::FromInt32(lines));
    SetMember(json, "align", ClsJson::FromInt32(align));
    SetMember(json, "background", ClsJson::FromString(background));
    SetMember(json, "colour_from", ClsJson::FromInt32(colourFrom));
    SetMember(json, "colour_to", ClsJson::FromInt32(colourTo));
    return true;
}

// Compares every stored column, including the runs. lyricSlide is left out, and duration is
// compared exactly.
bool ClsSlide::Differs(const ClsSlide& other) const
{
    return id != other.id || idUser != other.idUser || idFolder != other.idFolder || sequence != other.sequence
           || duration != other.duration || autoAdvance != other.autoAdvance || name.Differs(other.name)
           || content.Differs(other.content) || !ClsStyledText::Compare(styledText, other.styledText)
           || font.Differs(other.font) || fontSize != other.fontSize || lines != other.lines || align != other.align
           || wrapText != other.wrapText || background.Differs(other.background) || colourFrom != other.colourFrom
           || colourTo != other.colourTo;
}

// An unchanged slide returns true without any write.
bool ClsSlide::SaveIfChanged(ClsSlide& other)
{
    if (!Differs(other))
        return true;
    return SaveChanges(other);
}

// Return values of the column reads are ignored, and the result is always true.
bool ClsSlide::ReadRow(ClsRecordset& row)
{
    row.GetInt64(0, id);
    row.GetInt64(1, idUser, true);
    row.GetInt64(2, idFolder, true);
    row.GetInt(3, sequence);
    row.GetText(4, name);
    ClsString text;
    row.GetText(5, text);
    content = NormaliseLineEnds(text);
    row.GetText(6, font);
    row.GetInt(7, fontSize);
    row.GetInt(8, lines);
    row.GetInt(9, align);
    row.GetText(10, background);
    row.GetInt(11, colourFrom);
    row.GetInt(12, colourTo);
    row.GetDouble(13, duration);
    row.GetInt(14, autoAdvance);
    row.GetInt(15, wrapText);
    // An empty or unreadable column gives no runs, and FromJson then makes one plain
    // run of the whole content.
    ClsString stored, error;
    ClsJson runs;
    row.GetText(16, stored);
    ClsJsonParser parser;
    if (!parser.Parse(stored, runs, error))
        runs.SetNull();
    styledText.FromJson(runs, content);
    m_pageCache.Clear();
    return true;
}

// The kind flag is copied into a local so the row reader captures a value, not this.
bool ClsSlideSet::Load(const ClsSqlCondition& where)
{
    const bool lyricSlides = m_lyricSlides;
    return LoadReplacing(kSelectSlides, SlideKindCondition(lyricSlides, where),
                         [lyricSlides](ClsRecordset& row, ClsSlide& slide) {
                             return ReadSlideRow(row, slide, lyricSlides);
                         });
}

// The parameters themselves are ignored here. When signed out it returns false and where stays as
// it was.
bool ClsSlideSet::ApplyParameters(const ClsParameterList& parameters, ClsSqlCondition& where)
{
    (void)parameters;
    return RestrictToSignedInUser(where);
}

const ClsParameterFilter* ClsSlideSet::ParameterFilters() const
{
    return kSlideParameters;
}

// Same kind filter and row reader as ClsSlideSet::Load, with the caller's order added.
bool ClsSlideList::Load(const ClsSqlCondition& where, const ClsString& order)
{
    const bool lyricSlides = m_lyricSlides;
    return LoadReplacing(kSelectSlides, SlideKindCondition(lyricSlides, where), order,
                         [lyricSlides](ClsRecordset& row, ClsSlide& slide) {
                             return ReadSlideRow(row, slide, lyricSlides);
                         });
}

// The same filters as the set, so both containers accept the same request parameters.
const ClsParameterFilter* ClsSlideList::ParameterFilters() const
{
    return kSlideParameters;
}
