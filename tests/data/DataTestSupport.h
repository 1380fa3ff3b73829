#pragma once
// Shared pieces of the data-layer tests: a private temporary folder (mode 0700, removed
// afterwards), a capture of the log file, which the data layer reports failures to, and a
// look into a database file other than the default connection's.

#include "foundation/LogFile.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

class TempFolder {
public:
    // In memory where the system offers it: the tests commit often, and a disk's syncs
    // would make them slow on a busy machine.
    TempFolder()
    {
        std::error_code error;
        std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error) && access("/dev/shm", W_OK) == 0
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
        std::string pattern = (base / "lumenary-data-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const char* name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Opens the process log in the folder for one test and reads back what was written.
class LogCapture {
public:
    explicit LogCapture(const TempFolder& folder) : m_path(folder.File("test.log"))
    {
        CloseLogFile();
        OpenLogFile(m_path.c_str(), false);
        m_start = Read().size();
    }
    ~LogCapture() { CloseLogFile(); }

    // Everything logged since the capture began (or since the last Clear).
    std::string Text() const { return Read().substr(m_start); }
    void Clear() { m_start = Read().size(); }
    bool Contains(const std::string& line) const { return Text().find(line) != std::string::npos; }
    size_t Count(const std::string& piece) const
    {
        std::string text = Text();
        size_t count = 0;
        for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
            ++count;
        return count;
    }

private:
    std::string Read() const
    {
        std::ifstream in(m_path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string m_path;
    size_t m_start = 0;
};

// The first column of the first row of a query on a database file, read with a
// read-only connection of its own; "<none>" without a row.
inline std::string QueryFile(const std::string& path, const char* sql)
{
    sqlite3* connection = nullptr;
    sqlite3_stmt* statement = nullptr;
    std::string value = "<none>";
    if (sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(connection, sql, -1, &statement, nullptr) == SQLITE_OK
        && sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
        value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
    sqlite3_close(connection);
    return value;
}
