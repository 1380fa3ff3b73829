/*
 * Reads a file through a C stdio stream opened read-only in binary mode, with 64-bit offsets
 * through fseeko and ftello. Open first closes any stream it already holds. Read, Seek and Tell
 * give zero or false while no stream is open. GetSize seeks to the end and then back to where it
 * started.
 */
#include "audio/ClsAudioFile.h"

#include "foundation/LogFile.h"

#include <cerrno>

bool ClsAudioFile::Open(const char* path)
{
    Close();
    m_file = fopen(path, "rb");
    return m_file != nullptr;
}

size_t ClsAudioFile::Read(void* buffer, size_t count)
{
    return m_file ? fread(buffer, 1, count, m_file) : 0;
}

bool ClsAudioFile::Seek(int64_t position)
{
    return m_file && position >= 0 && fseeko(m_file, static_cast<off_t>(position), SEEK_SET) == 0;
}

bool ClsAudioFile::Tell(int64_t& position)
{
    if (!m_file)
        return false;
    off_t at = ftello(m_file);
    if (at < 0)
        return false;
    position = at;
    return true;
}

bool ClsAudioFile::GetSize(int64_t& size)
{
    int64_t at = 0;
    // Tell fails when no stream is open, so m_file is known to be open before fseeko is called.
    if (!Tell(at) || fseeko(m_file, 0, SEEK_END) != 0)
        return false;
    off_t end = ftello(m_file);
    // If the seek back fails, the stream stays at the end and false is returned.
    if (fseeko(m_file, static_cast<off_t>(at), SEEK_SET) != 0 || end < 0)
        return false;
    size = end;
    return true;
}

void ClsAudioFile::Close()
{
    // A failed fclose is only logged. The pointer is cleared either way, so IsOpen reports false
    // afterwards.
    if (m_file && fclose(m_file) != 0)
        LogPrintf("Error: Close failed %d\n", errno);
    m_file = nullptr;
}
