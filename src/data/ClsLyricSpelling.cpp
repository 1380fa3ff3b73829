/*
 * Stores groups of alternative spellings in the LyricSpellings table and rewrites lyric text into
 * one country's spelling. Insert and Update check a group with IsValid, and they and Remove mark
 * the process-wide rewrite table stale. ApplyLyricSpelling rebuilds that table from all stored
 * groups when it is stale or was built for another country, then hands it to RewriteLyricSpelling.
 * The country comes from a stored setting, derived from the locale's territory when the setting is
 * missing. The schema step 29 to 30 creates the table and seeds it from kBuiltInGroups with ids 1
 * to 38.
 */
#include "data/ClsLyricSpelling.h"

#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"
#include "data/LyricSpellingRewrite.h"
#include "data/SettingsStore.h"
#include "foundation/ClsJson.h"
#include "foundation/ClsJsonParser.h"
#include "foundation/ClsPlistValue.h"
#include "platform/LocaleRegion.h"

namespace {

// One seeded row: the two texts are stored unchanged as its variants and suffixes columns.
struct BuiltInGroup {
    const char* variants;
    const char* suffixes;
};

// Ids 1 to 38, in order.
const BuiltInGroup kBuiltInGroups[] = {
    {"[{\"word\":\"saviour\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"CA\",\"ZA\"]"
     "},{\"word\":\"savior\",\"countries\":[\"US\"]}]",
        "[\"\",\"s\",\"'s\",\"s'\"]"},
    {"[{\"word\":\"honour\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"CA\",\"ZA\"]}"
     ",{\"word\":\"honor\",\"countries\":[\"US\"]}]",
        "[\"\",\"s\",\"'s\",\"s'\",\"ed\",\"ing\"]"},
    {"[{\"word\":\"colour\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"CA\",\"ZA\"]}"
     ",{\"word\":\"color\",\"countries\":[\"US\"]}]",
        "[\"\",\"s\",\"'s\",\"s'\",\"ed\",\"ing\"]"},
    {"[{\"word\":\"counsellor\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"CA\","
     "\"ZA\"]},{\"word\":\"counselor\",\"countries\":[\"US\"]}]",
        "[\"\",\"s\",\"'s\",\"s'\"]"},
    {"[{\"word\":\"splendour\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"CA\","
     "\"ZA\"]},{\"word\":\"splendor\",\"countries\":[\"US\"]}]",
        "[\"\",\"s\",\"'s\",\"s'\"]"},
    {"[{\"word\":\"neighbour\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"CA\","
     "\"ZA\"]},{\"word\":\"neighbor\",\"countries\":[\"US\"]}]",
        "[\"\",\"s\",\"'s\",\"s'\"]"},
    {"[{\"word\":\"harbour\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"CA\",\"ZA\"]"
     "},{\"word\":\"harbor\",\"countries\":[\"US\"]}]",
        "[\"\",\"s\",\"'s\",\"s'\",\"ed\",\"ing\"]"},
    {"[{\"word\":\"sceptre\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"CA\",\"ZA\"]"
     "},{\"word\":\"scepter\",\"countries\":[\"US\"]}]",
        "[\"\",\"s\",\"'s\",\"s'\"]"},
    {"[{\"word\":\"favour\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"CA\",\"ZA\"]}"
     ",{\"word\":\"favor\",\"countries\":[\"US\"]}]",
        "[\"\",\"s\",\"ed\",\"ing\"]"},
    {"[{\"word\":\"armour\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"CA\",\"ZA\"]}"
     ",{\"word\":\"armor\",\"countries\":[\"US\"]}]",
        "[\"\",\"s\",\"ed\",\"ing\"]"},
    {"[{\"word\":\"endeavour\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"CA\","
     "\"ZA\"]},{\"word\":\"endeavor\",\"countries\":[\"US\"]}]",
        "[\"\",\"s\",\"ed\",\"ing\"]"},
    {"[{\"word\":\"mould\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"CA\",\"ZA\"]},"
     "{\"word\":\"mold\",\"countries\":[\"US\"]}]",
        "[\"\",\"s\",\"ed\",\"ing\"]"},
    {"[{\"word\":\"plough\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"CA\",\"ZA\"]}"
     ",{\"word\":\"plow\",\"countries\":[\"US\"]}]",
        "[\"\",\"s\",\"ed\",\"ing\"]"},
    {"[{\"word\":\"succour\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"CA\",\"ZA\"]"
     "},{\"word\":\"succor\",\"countries\":[\"US\"]}]",
        "[\"\",\"s\",\"ed\",\"ing\"]"},
    {"[{\"word\":\"labour\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"CA\",\"ZA\"]}"
     ",{\"word\":\"labor\",\"countries\":[\"US\"]}]",
        "[\"\",\"s\",\"ed\",\"ing\",\"er\",\"ers\",\"er's\",\"ers'\"]"},
    {"[{\"word\":\"centre\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"CA\",\"ZA\"]}"
     ",{\"word\":\"center\",\"countries\":[\"US\"]}]",
        "[\"\",\"s\",\"'s\",\"s'\"]"},
    {"[{\"word\":\"behaviour\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"CA\","
     "\"ZA\"]},{\"word\":\"behavior\",\"countries\":[\"US\"]}]",
        "[\"\",\"s\",\"'s\",\"s'\"]"},
    {"[{\"word\":\"defence\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"CA\",\"ZA\"]"
     "},{\"word\":\"defense\",\"countries\":[\"US\"]}]",
        "[\"\",\"s\",\"'s\",\"s'\"]"},
    {"[{\"word\":\"offence\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"CA\",\"ZA\"]"
     "},{\"word\":\"offense\",\"countries\":[\"US\"]}]",
        "[\"\",\"s\",\"'s\",\"s'\"]"},
    {"[{\"word\":\"valour\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"CA\",\"ZA\"]}"
     ",{\"word\":\"valor\",\"countries\":[\"US\"]}]",
        "[\"\",\"s\",\"'s\",\"s'\"]"},
    {"[{\"word\":\"vapour\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"CA\",\"ZA\"]}"
     ",{\"word\":\"vapor\",\"countries\":[\"US\"]}]",
        "[\"\",\"s\",\"'s\",\"s'\"]"},
    {"[{\"word\":\"marvellous\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"CA\","
     "\"ZA\"]},{\"word\":\"marvelous\",\"countries\":[\"US\"]}]",
        "[\"\"]"},
    {"[{\"word\":\"grey\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"CA\",\"ZA\"]},{"
     "\"word\":\"gray\",\"countries\":[\"US\"]}]",
        "[\"\"]"},
    {"[{\"word\":\"fulfil\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"CA\",\"ZA\"]}"
     ",{\"word\":\"fulfill\",\"countries\":[\"US\"]}]",
        "[\"\"]"},
    {"[{\"word\":\"fulfilment\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"CA\","
     "\"ZA\"]},{\"word\":\"fulfillment\",\"countries\":[\"US\"]}]",
        "[\"\"]"},
    {"[{\"word\":\"smouldering\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"CA\","
     "\"ZA\"]},{\"word\":\"smoldering\",\"countries\":[\"US\"]}]",
        "[\"\"]"},
    {"[{\"word\":\"cancelled\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"CA\","
     "\"ZA\"]},{\"word\":\"canceled\",\"countries\":[\"US\"]}]",
        "[\"\"]"},
    {"[{\"word\":\"travelled\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"CA\","
     "\"ZA\"]},{\"word\":\"traveled\",\"countries\":[\"US\"]}]",
        "[\"\"]"},
    {"[{\"word\":\"travelling\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"CA\","
     "\"ZA\"]},{\"word\":\"traveling\",\"countries\":[\"US\"]}]",
        "[\"\"]"},
    {"[{\"word\":\"worshipped\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"CA\","
     "\"ZA\"]},{\"word\":\"worshiped\",\"countries\":[\"US\"]}]",
        "[\"\"]"},
    {"[{\"word\":\"worshipping\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"CA\","
     "\"ZA\"]},{\"word\":\"worshiping\",\"countries\":[\"US\"]}]",
        "[\"\"]"},
    {"[{\"word\":\"worshippers\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"CA\","
     "\"ZA\"]},{\"word\":\"worshipers\",\"countries\":[\"US\"]}]",
        "[\"\"]"},
    {"[{\"word\":\"untameable\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"CA\","
     "\"ZA\"]},{\"word\":\"untamable\",\"countries\":[\"US\"]}]",
        "[\"\"]"},
    {"[{\"word\":\"realise\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"ZA\"]},{"
     "\"word\":\"realize\",\"countries\":[\"US\",\"CA\"]}]",
        "[\"\",\"s\",\"d\"]"},
    {"[{\"word\":\"baptise\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"ZA\"]},{"
     "\"word\":\"baptize\",\"countries\":[\"US\",\"CA\"]}]",
        "[\"\",\"s\",\"d\"]"},
    {"[{\"word\":\"verbalise\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"ZA\"]},{"
     "\"word\":\"verbalize\",\"countries\":[\"US\",\"CA\"]}]",
        "[\"\",\"s\",\"d\"]"},
    {"[{\"word\":\"judgement\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"ZA\"]},{"
     "\"word\":\"judgment\",\"countries\":[\"US\"]}]",
        "[\"\",\"s\",\"'s\",\"s'\"]"},
    {"[{\"word\":\"cosy\",\"countries\":[\"UK\",\"AU\",\"NZ\",\"ZA\"]},{"
     "\"word\":\"cozy\",\"countries\":[\"US\"]}]",
        "[\"\"]"},
};

// The rewrite's lookup table, built for one country.
struct SpellingTable {
    // Maps each variant spelling plus each ending to the country's spelling plus the same ending.
    ClsLyricSpellingEntries entries;
    // False until a rebuild finishes; InvalidateLyricSpellingTable clears it so that the next
    // rewrite rebuilds.
    bool valid = false;
    // The country the entries were built for; a rewrite for another country rebuilds them.
    ClsString country;
};

// A function-local static, so one table serves the whole process and is made on first use.
SpellingTable& Table()
{
    static SpellingTable table;
    return table;
}

// Besides parse errors, a non-array or an empty array fails, which makes a group with [] invalid;
// the parser's error text is dropped.
bool ParseArray(const ClsString& text, ClsJson& value)
{
    ClsJsonParser parser;
    ClsString error;
    return parser.ParseFrom(text, value, error) && value.IsArray() && value.Size() > 0;
}

// Accepts only lengths in [minimum, maximum] and bytes a-z, plus the apostrophe when allowed:
// ("s'", 0, 12, true) passes, ("Color", 1, 48, false) fails on the capital, and ("", 0, 12, true)
// passes, which admits the empty ending.
bool IsLowerWord(const ClsString& text, size_t minimum, size_t maximum, bool apostrophe)
{
    size_t length = text.Length();
    if (length < minimum || length > maximum)
        return false;
    for (size_t k = 0; k < length; ++k) {
        char c = text.Text()[k];
        if (!((c >= 'a' && c <= 'z') || (apostrophe && c == '\'')))
            return false;
    }
    return true;
}

void SetMember(ClsJson& object, const char* key, ClsJson value)
{
    object.SetMember(key, value);
}

void RebuildTable(SpellingTable& table, const ClsString& country)
{
    // Clearing and invalidating first means a failed load leaves an empty, invalid table, so
    // ApplyLyricSpelling returns the text unchanged and tries again on its next call.
    table.entries.Clear();
    table.valid = false;
    ClsLyricSpellingSet set;
    // An empty condition loads every stored group.
    if (!set.Load(ClsSqlCondition()))
        return;
    set.ForEach([&](const int64_t&, const ClsPointer<ClsLyricSpelling>& group) {
        // Invalid groups are skipped, which is why the parse results below go unchecked.
        if (!group || !group->IsValid())
            return;
        ClsJson variants;
        ClsJson suffixes;
        ParseArray(group->variants, variants);
        ParseArray(group->suffixes, suffixes);
        ClsString target;
        bool found = false;
        // The target is the word whose countries include the wanted one; IsValid lets a country
        // appear only once per group, so at most one word matches.
        for (uint64_t v = 0; v < variants.Size(); ++v) {
            const ClsJson& countries = variants.Element(v).Get("countries");
            for (uint64_t c = 0; c < countries.Size(); ++c) {
                if (countries.Element(c).ToText().Equals(country)) {
                    target = variants.Element(v).Get("word").ToText();
                    found = true;
                }
            }
        }
        // A group that does not name the country adds nothing, so its words stay as written.
        if (!found)
            return;
        // Every variant, the target included, is paired with every ending: for "US" and the honour
        // group with endings "", "s", "'s", "s'", "ed", "ing", the keys "honour" to "honouring"
        // map to "honor" to "honoring", and the "honor" keys map to themselves.
        for (uint64_t v = 0; v < variants.Size(); ++v) {
            ClsString word = variants.Element(v).Get("word").ToText();
            for (uint64_t s = 0; s < suffixes.Size(); ++s) {
                ClsString suffix = suffixes.Element(s).ToText();
                ClsString key = word;
                key.Append(suffix);
                ClsString value = target;
                value.Append(suffix);
                table.entries.Set(key, value);
            }
        }
    });
    // Country and validity are set only after every group has been added.
    table.country = country;
    table.valid = true;
}

} // namespace

bool ClsLyricSpelling::IsValid() const
{
    ClsJson variantArray;
    ClsJson suffixArray;
    if (!ParseArray(variants, variantArray) || !ParseArray(suffixes, suffixArray))
        return false;
    // The seen set spans all variants of the group, so a code listed under two words, such as "US"
    // under both, makes the group invalid; this keeps the target in RebuildTable unique.
    ClsMap<ClsString, bool> seen;
    for (uint64_t v = 0; v < variantArray.Size(); ++v) {
        const ClsJson& variant = variantArray.Element(v);
        if (!variant.IsObject())
            return false;
        const ClsJson& word = variant.Get("word");
        const ClsJson& countries = variant.Get("countries");
        // Words, unlike endings, may be neither empty nor hold an apostrophe.
        if (!word.IsString() || !IsLowerWord(word.ToText(), 1, 48, false) || !countries.IsArray())
            return false;
        for (uint64_t c = 0; c < countries.Size(); ++c) {
            const ClsJson& code = countries.Element(c);
            if (!code.IsString())
                return false;
            ClsString text = code.ToText();
            // Codes are exactly two bytes A-Z, so "uk" or "GBR" fail.
            if (text.Length() != 2)
                return false;
            for (size_t k = 0; k < 2; ++k) {
                char letter = text.Text()[k];
                if (letter < 'A' || letter > 'Z')
                    return false;
            }
            if (seen.Contains(text))
                return false;
            seen.Set(text, true);
        }
    }
    for (uint64_t s = 0; s < suffixArray.Size(); ++s) {
        const ClsJson& suffix = suffixArray.Element(s);
        if (!suffix.IsString() || !IsLowerWord(suffix.ToText(), 0, 12, true))
            return false;
    }
    return true;
}

bool ClsLyricSpelling::UpgradeSchema(int32_t from, int32_t to)
{
    // Only the step 29 to 30 acts; every other step reports success without touching the table.
    if (from != 29 || to != 30)
        return true;
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    // One transaction holds the create and all inserts, so a failure leaves neither behind; inside
    // an outer transaction the rollback makes the outermost commit report false.
    if (!database.BeginTransaction())
        return false;
    // IF NOT EXISTS and INSERT OR IGNORE let the step run over a table that already holds rows; a
    // row already at one of ids 1 to 38 is kept rather than overwritten.
    bool ok = database.Execute("CREATE TABLE IF NOT EXISTS LyricSpellings (id "
                               "INTEGER PRIMARY KEY, variants TEXT NOT "
                               "NULL, suffixes TEXT NOT NULL)");
    int64_t id = 0;
    for (const BuiltInGroup& group : kBuiltInGroups) {
        // The id advances for every group, so group k always gets id k; after the first failure
        // the remaining inserts are skipped and ok stays false.
        ++id;
        if (!ok)
            continue;
        // A fresh recordset per row, prepared on the default connection that holds the
        // transaction.
        ClsRecordset insert = ClsRecordset::ForDefaultDatabase();
        ok = insert.Prepare("INSERT OR IGNORE INTO LyricSpellings(id, variants, "
                            "suffixes) VALUES(?, ?, ?)")
            && insert.BindId(0, id) && insert.BindText(1, group.variants) && insert.BindText(2, group.suffixes)
            && insert.Execute();
    }
    // Marks the rewrite table stale whether the step succeeded or not, so a table built from the
    // old rows is not reused.
    InvalidateLyricSpellingTable();
    if (ok)
        return database.CommitTransaction();
    database.RollbackTransaction();
    return false;
}

bool ClsLyricSpelling::Insert()
{
    // An invalid group is refused before an id is taken or the table is marked stale.
    if (!IsValid())
        return false;
    // The class's counter, kept across calls and shared with the connection's entry for
    // "LyricSpellings"; an id of 0 or a temporary negative id gets the next id, a positive one is
    // kept.
    static ClsPointer<int64_t> counter;
    if (!ClsDatabase::DefaultDatabase().AllocateId("LyricSpellings", id, counter))
        return false;
    InvalidateLyricSpellingTable();
    ClsRecordset insert = ClsRecordset::ForDefaultDatabase();
    return insert.Prepare("INSERT INTO LyricSpellings(id, variants, suffixes) "
                          "VALUES(?, ?, ?)")
        && insert.BindId(0, id) && insert.BindText(1, variants) && insert.BindText(2, suffixes) && insert.Execute();
}

bool ClsLyricSpelling::Update()
{
    // An id of 0 means the group was never inserted, so there is no row to update.
    if (id == 0 || !IsValid())
        return false;
    InvalidateLyricSpellingTable();
    ClsRecordset update = ClsRecordset::ForDefaultDatabase();
    return update.Prepare("UPDATE LyricSpellings SET variants = ?, suffixes = ? "
                          "WHERE id = ?")
        && update.BindText(0, variants) && update.BindText(1, suffixes) && update.BindId(2, id) && update.Execute();
}

bool ClsLyricSpelling::Remove()
{
    // Remove does not validate; the table is marked stale even when the delete then fails.
    InvalidateLyricSpellingTable();
    ClsRecordset remove = ClsRecordset::ForDefaultDatabase();
    return remove.Prepare("DELETE FROM LyricSpellings WHERE id = ?") && remove.BindId(0, id) && remove.Execute();
}

bool ClsLyricSpelling::ReadJson(const ClsJson& json)
{
    json.Get("id").GetInt64(id);
    json.Get("variants").GetString(variants);
    json.Get("suffixes").GetString(suffixes);
    // Fields are read first and judged afterwards: only a positive id and a valid group are
    // accepted.
    return id > 0 && IsValid();
}

bool ClsLyricSpelling::WriteJson(ClsJson& json) const
{
    json.SetNull();
    json.MakeObject();
    SetMember(json, "id", ClsJson::FromId(id));
    SetMember(json, "variants", ClsJson::FromString(variants));
    SetMember(json, "suffixes", ClsJson::FromString(suffixes));
    return true;
}

bool ClsLyricSpelling::SaveIfChanged(ClsLyricSpelling& other)
{
    // An unchanged group reports success without a write; otherwise the base class's SaveChanges
    // decides.
    if (id == other.id && variants.Equals(other.variants) && suffixes.Equals(other.suffixes))
        return true;
    return SaveChanges(other);
}

bool ClsLyricSpelling::ReadRow(ClsRecordset& row)
{
    // Column indexes follow the SELECT in Load: 0 id, 1 variants, 2 suffixes.
    row.GetInt64(0, id);
    row.GetText(1, variants);
    row.GetText(2, suffixes);
    return true;
}

bool ClsLyricSpellingSet::Load(const ClsSqlCondition& where)
{
    return LoadAdding("SELECT id, variants, suffixes FROM LyricSpellings", where);
}

ClsString CurrentLyricSpellingCountry()
{
    ClsString country;
    // A stored setting wins, so the locale is read only while the setting is missing.
    if (SettingsGetText("lyricSpellingCountry", country))
        return country;
    ClsString region = UserLocaleRegion().Upper();
    // The dictionary codes Britain as "UK", so the locale's "GB" is mapped to it; any territory
    // outside these six codes leaves the country empty.
    if (region.EqualsText("GB") || region.EqualsText("UK"))
        country = "UK";
    else if (region.EqualsText("US") || region.EqualsText("AU") || region.EqualsText("NZ") || region.EqualsText("CA")
        || region.EqualsText("ZA"))
        country = region;
    // The derived value is written back even when it is empty.
    SettingsSet("lyricSpellingCountry", ClsPlistValue::FromString(country));
    return country;
}

ClsString ApplyLyricSpelling(const ClsString& text)
{
    ClsString country = CurrentLyricSpellingCountry();
    // No country or no text: a copy of the input, without touching the table.
    if (country.IsEmpty() || text.IsEmpty())
        return text;
    SpellingTable& table = Table();
    // Rebuilds when marked stale or built for another country, for example after the setting
    // changes from "US" to "UK"; a rebuild that cannot load leaves the text unchanged.
    if (!table.valid || !table.country.Equals(country)) {
        RebuildTable(table, country);
        if (!table.valid)
            return text;
    }
    return RewriteLyricSpelling(text, table.entries);
}

void InvalidateLyricSpellingTable()
{
    // Only the flag is cleared; the old entries stay until the next rebuild clears them.
    Table().valid = false;
}
