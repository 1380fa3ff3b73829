#pragma once
// Shared pieces of the platform tests: a scratch folder on the real file system that
// is removed afterwards, and an inbox that stands in for a message loop receiving the
// answers that arrive on other threads.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>

class TestFolder {
public:
    TestFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumenary-test-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~TestFolder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

    void Write(const std::string& name, const std::string& content) const
    {
        std::ofstream(*this / name, std::ios::binary) << content;
    }
    std::string Read(const std::string& name) const
    {
        std::ifstream in(*this / name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool Exists(const std::string& name) const
    {
        struct stat info;
        return lstat((*this / name).c_str(), &info) == 0;
    }
    // Writes an executable shell script.
    void WriteScript(const std::string& name, const std::string& body) const
    {
        Write(name, "#!/bin/sh\n" + body);
        chmod((*this / name).c_str(), 0700);
    }

private:
    std::string m_path;
};

template <typename T>
class TestInbox {
public:
    void Post(T value)
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(value));
        m_arrived.notify_all();
    }
    // The next value, waiting at most the time-out (a safety net, not a timing).
    bool Wait(T& value, std::chrono::seconds timeout = std::chrono::seconds(20))
    {
        std::unique_lock lock(m_mutex);
        if (!m_arrived.wait_for(lock, timeout, [this] { return !m_queue.empty(); }))
            return false;
        value = std::move(m_queue.front());
        m_queue.pop_front();
        return true;
    }
    size_t Count()
    {
        std::lock_guard lock(m_mutex);
        return m_queue.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<T> m_queue;
};
