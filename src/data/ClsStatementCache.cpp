/*
 * Lends one prepared statement per SQL text to ClsCachedStatement while a ClsStatementCache lives
 * on the thread. Only the first cache on a thread registers itself in t_activeCache; a nested one
 * neither registers nor clears it. An entry is marked in use while lent, so a second simultaneous
 * user of the same text prepares its own statement.
 */
#include "data/ClsStatementCache.h"

namespace {

thread_local ClsStatementCache* t_activeCache = nullptr;

} // namespace

ClsStatementCache::ClsStatementCache()
{
    if (!t_activeCache) {
        t_activeCache = this;
        m_outermost = true;
    }
}

ClsStatementCache::~ClsStatementCache()
{
    if (m_outermost)
        t_activeCache = nullptr;
}

ClsStatementCache* ClsStatementCache::Active()
{
    return t_activeCache;
}

ClsPointer<ClsStatementCache::Entry>& ClsStatementCache::EntryFor(const char* sql)
{
    // The address is only a shortcut; the text comparison decides.
    const uint64_t address = reinterpret_cast<uintptr_t>(sql);
    if (ClsPointer<Entry>* known = m_byAddress.Find(address)) {
        if ((*known)->sql.EqualsText(sql))
            return *known;
    }
    ClsString key(sql);
    ClsPointer<Entry>* found = m_entries.Find(key);
    if (!found) {
        ClsPointer<Entry> entry = ClsPointer<Entry>::Make();
        entry->sql = key;
        m_entries.Set(key, entry);
        found = m_entries.Find(key);
    }
    m_byAddress.Set(address, *found);
    return *found;
}

ClsCachedStatement::ClsCachedStatement(const char* sql)
{
    ClsStatementCache* cache = ClsStatementCache::Active();
    if (!cache) {
        m_prepared = m_own.Prepare(sql);
        return;
    }
    ClsPointer<ClsStatementCache::Entry>& found = cache->EntryFor(sql);
    // An entry already lent out is not shared: this use prepares its own statement.
    if (found->inUse) {
        m_prepared = m_own.Prepare(sql);
        return;
    }
    m_entry = found;
    m_entry->inUse = true;
    if (!m_entry->prepared)
        m_entry->prepared = m_entry->recordset.Prepare(sql);
    m_prepared = m_entry->prepared;
}

ClsCachedStatement::~ClsCachedStatement()
{
    if (!m_entry)
        return;
    // A statement stopped at a row cannot take new bindings until it is reset.
    if (m_midQuery)
        m_entry->prepared = false;
    // After a query left mid-row the entry is marked unprepared, so its next user prepares it
    // again before binding.
    m_entry->inUse = false;
}

bool ClsCachedStatement::Execute()
{
    if (!m_prepared)
        return false;
    if (!m_entry)
        return m_own.Execute();
    // Kept prepared and reset, also after a failed step.
    return m_entry->recordset.Execute(false);
}

bool ClsCachedStatement::Next()
{
    if (!m_prepared)
        return false;
    m_midQuery = Statement().Next(false);
    return m_midQuery;
}
