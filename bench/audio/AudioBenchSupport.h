#pragma once
// Helpers of the audio benchmarks: a temporary folder for media that command-line tools
// make, a shell runner and a wall-clock timer.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

class BenchFolder {
public:
    BenchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumenary-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            m_folder = pattern;
    }
    ~BenchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    std::string File(const std::string& name) const { return m_folder + "/" + name; }

    // A command line built from fixed text and the folder's paths; output is dropped.
    static bool Shell(const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()) == 0; }

private:
    std::string m_folder;
};

inline double Seconds(const std::function<void()>& work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
