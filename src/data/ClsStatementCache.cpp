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

ClsCachedStatement::ClsCachedStatement(const char* sql)
{
    ClsStatementCache* cache = ClsStatementCache::Active();
    if (!cache) {
        m_prepared = m_own.Prepare(sql);
        return;
    }
    ClsString key(sql);
    ClsPointer<ClsStatementCache::Entry>* found = cache->m_entries.Find(key);
    if (found && (*found)->inUse) {
        m_prepared = m_own.Prepare(sql);
        return;
    }
    if (!found) {
        cache->m_entries.Set(key, ClsPointer<ClsStatementCache::Entry>::Make());
        found = cache->m_entries.Find(key);
    }
    m_entry = *found;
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
