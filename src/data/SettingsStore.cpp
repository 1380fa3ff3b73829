/*
 * Keeps the settings table and one heap map in step. SettingsStore creates the table if needed and
 * loads every row into the map on first use. Each Set or Delete runs its SQL first and changes the
 * map only after that succeeded, and the typed getters read only the map. SettingsJournal sits
 * between the SQL and the map change: while the default connection has a transaction open it saves
 * each key's earlier state, and it puts those states back when the connection reports a rollback.
 * SettingsRelease drops both the journal and the map.
 */
#include "data/SettingsStore.h"

#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"
#include "foundation/ClsList.h"

namespace {

const char* const kCreateSettings =
    "CREATE TABLE IF NOT EXISTS Settings (id INTEGER PRIMARY KEY,key TEXT NOT NULL,value TEXT NOT NULL)";

// Null until the first SettingsStore call and again after SettingsRelease; the journal tests it so
// that it never writes into a map that is gone.
ClsMap<ClsString, ClsPlistValue>* g_settings = nullptr;

// What the map held before each write made inside the default connection's open
// transaction, so that a rollback of the table is a rollback of the map too.
class SettingsJournal : public ClsDatabaseTarget {
public:
    // Notes the key's current state before a write that SQL has just accepted.
    void Record(const ClsString& key)
    {
        ClsDatabase& database = ClsDatabase::DefaultDatabase();
        if (database.TransactionDepth() == 0 || !g_settings)
            return;
        // When the default connection is a different object from the one the journal is registered
        // with, the old entries and registration are dropped, so the entries only ever belong to
        // one connection's transaction.
        if (m_database != &database) {
            Forget();
            database.AddTarget(this);
            m_database = &database;
        }
        // A missing key is recorded with existed false, so a rollback removes it instead of
        // restoring an empty value.
        const ClsPlistValue* current = g_settings->Find(key);
        m_entries.Append(Entry{key, current != nullptr, current ? *current : ClsPlistValue()});
    }

    void DatabaseTransactionEnded(ClsDatabase&, bool committed) override
    {
        // On commit nothing is restored. In both cases the entries and the registration are
        // dropped, and the next write inside a transaction registers again.
        if (!committed && g_settings) {
            // Newest first, so a key written twice ends as it was before the first write.
            for (auto* node = m_entries.Tail(); node; node = node->previous) {
                // E.g. a key holding 1 that is set to 2 and then 3 leaves entries 1 then 2;
                // restoring 2 and then 1 leaves 1.
                if (node->value.existed)
                    g_settings->Set(node->value.key, node->value.value);
                else
                    g_settings->Remove(node->value.key);
            }
        }
        Forget();
    }

    void Forget()
    {
        if (m_database)
            m_database->RemoveTarget(this);
        m_database = nullptr;
        m_entries.Clear();
    }

private:
    struct Entry {
        ClsString key;
        bool existed = false;
        ClsPlistValue value;
    };
    ClsList<Entry> m_entries;
    ClsDatabase* m_database = nullptr;
};

SettingsJournal g_journal;

ClsPlistValue* Lookup(const ClsString& key)
{
    return SettingsStore().Find(key);
}

} // namespace

ClsMap<ClsString, ClsPlistValue>& SettingsStore()
{
    if (g_settings)
        return *g_settings;
    // The map exists before any SQL runs, so a failed CREATE or SELECT still leaves an empty map,
    // which later calls reuse without loading the table again.
    g_settings = new ClsMap<ClsString, ClsPlistValue>;
    if (!ClsDatabase::DefaultDatabase().Execute(kCreateSettings))
        return *g_settings;
    ClsRecordset rows = ClsRecordset::ForDefaultDatabase();
    if (!rows.Prepare("SELECT key, value FROM Settings"))
        return *g_settings;
    while (rows.Next()) {
        ClsString key, value;
        rows.GetText(0, key);
        rows.GetText(1, value);
        g_settings->Set(key, ClsPlistValue::FromString(value));
    }
    return *g_settings;
}

void SettingsRelease()
{
    g_journal.Forget();
    delete g_settings;
    g_settings = nullptr;
}

bool SettingsGetText(const ClsString& key, ClsString& value)
{
    ClsPlistValue* stored = Lookup(key);
    if (!stored)
        return false;
    value = stored->ToString();
    return true;
}

bool SettingsGetInt(const ClsString& key, int32_t& value)
{
    ClsPlistValue* stored = Lookup(key);
    if (!stored)
        return false;
    value = stored->ToInt();
    return true;
}

bool SettingsGetDouble(const ClsString& key, double& value)
{
    ClsPlistValue* stored = Lookup(key);
    if (!stored)
        return false;
    value = stored->ToDouble();
    return true;
}

bool SettingsGetDateTime(const ClsString& key, ClsDateTime& value)
{
    ClsPlistValue* stored = Lookup(key);
    if (!stored)
        return false;
    value = ClsDateTime::Parse(stored->ToString());
    return true;
}

bool SettingsGetColour(const ClsString& key, uint8_t& red, uint8_t& green, uint8_t& blue)
{
    ClsPlistValue* stored = Lookup(key);
    if (!stored)
        return false;
    // E.g. 0x33296600 gives red 0x33, green 0x29 and blue 0x66; the lowest byte is dropped by the
    // casts.
    const uint32_t colour = static_cast<uint32_t>(stored->ToInt());
    red = static_cast<uint8_t>(colour >> 24);
    green = static_cast<uint8_t>(colour >> 16);
    blue = static_cast<uint8_t>(colour >> 8);
    return true;
}

bool SettingsSet(const ClsString& key, const ClsPlistValue& value)
{
    ClsMap<ClsString, ClsPlistValue>& settings = SettingsStore();
    // The value whose text is written below is the one put into the map, so map and table hold the
    // same value.
    ClsPlistValue written(value);
    const ClsString text = written.ToString();
    ClsRecordset statement = ClsRecordset::ForDefaultDatabase();
    // The map, not the table, decides between UPDATE and INSERT, so this relies on the map holding
    // every row of the table.
    if (settings.Contains(key)) {
        if (!statement.Prepare("UPDATE Settings SET value = ? WHERE key = ?") || !statement.BindText(0, text)
            || !statement.BindText(1, key) || !statement.Execute(true))
            return false;
    } else {
        if (!statement.Prepare("INSERT INTO Settings(key, value) VALUES(?, ?)") || !statement.BindText(0, key)
            || !statement.BindText(1, text) || !statement.Execute(true))
            return false;
    }
    // The journal must see the key before the map changes so that it saves the earlier value; a
    // failed statement has already returned above, so nothing is journalled for it.
    g_journal.Record(key);
    settings.Set(key, written);
    return true;
}

bool SettingsDelete(const ClsString& key)
{
    ClsMap<ClsString, ClsPlistValue>& settings = SettingsStore();
    // A key that is absent from the map counts as already deleted, and no DELETE is run.
    if (!settings.Contains(key))
        return true;
    ClsRecordset statement = ClsRecordset::ForDefaultDatabase();
    if (!statement.Prepare("DELETE FROM Settings WHERE key = ?") || !statement.BindText(0, key)
        || !statement.Execute(true))
        return false;
    g_journal.Record(key);
    settings.Remove(key);
    return true;
}

double TextSizeSetting()
{
    double size = 0;
    // Written so that a value that is not a number (NaN) also falls back.
    if (!SettingsGetDouble("textSize", size) || !(size >= 0.5 && size <= 2.0))
        return 1.25;
    return size;
}

double TextMarginSetting()
{
    double margin = 0;
    // Same check as TextSizeSetting, with the range 0 to 0.4 and the default 0.05; a NaN margin
    // also fails the test.
    if (!SettingsGetDouble("textMargin", margin) || !(margin >= 0 && margin <= 0.4))
        return 0.05;
    return margin;
}

double SlideTextScale(double fontSize)
{
    // E.g. 150 gives 1.5, while 40, 250 or NaN give TextSizeSetting instead.
    if (fontSize >= 50 && fontSize <= 200)
        return fontSize / 100;
    return TextSizeSetting();
}

bool UpgradeSettings(int32_t fromVersion, int32_t toVersion)
{
    // Only the step from 0 to 1 does any work; every other pair reports success and changes
    // nothing.
    if (fromVersion != 0 || toVersion != 1)
        return true;
    if (!ClsDatabase::DefaultDatabase().Execute(kCreateSettings))
        return false;
    // The seeds go through SettingsSet, which loads the map first, so the map and the table both
    // end up holding them.
    SettingsSet("backgroundSmall", ClsPlistValue::FromText(""));
    SettingsSet("background", ClsPlistValue::FromText(""));
    SettingsSet("colourFrom", ClsPlistValue::FromInt(0x33296600));
    SettingsSet("colourTo", ClsPlistValue::FromInt(0x1A143300));
    return true;
}
