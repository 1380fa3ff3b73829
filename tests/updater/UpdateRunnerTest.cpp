// Runs the real UpdateRunner against a scratch folder for each case of a table and
// checks the exit code, which files are gone and that the program stays silent.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What a case starts with. "name" is a regular file, "name/" a folder and
// "name -> target" a symbolic link; paths are relative to the scratch folder.
const std::vector<std::string> kUpdateFiles = {
    "update/", "update/installer.msi", "update/installer.pkg", "update/ready", "update/ready.cancel",
    "update/other",
};

// One row of the table: the arguments to pass, the exit status expected, the entries expected to
// disappear, and the entries to lay out first, which default to the usual update folder.
struct RunnerCase {
    const char* name;
    // The arguments after the program's own name. "{dir}" stands for the absolute
    // update folder with its trailing "/", "{root}" for the scratch folder likewise.
    std::vector<std::string> arguments;
    // Compared with the child's exit status; across the table, runs that pass validation end with
    // 3 and rejected ones with 2.
    int exitCode;
    // Paths expected to be gone afterwards; everything else must remain unchanged.
    std::set<std::string> removed;
    // Created in order, so a folder must come before anything inside it.
    std::vector<std::string> files = kUpdateFiles;
    // Replaces the program's own name when set.
    const char* programName = nullptr;
};

// Names the case in failure messages in place of its bytes.
void PrintTo(const RunnerCase& runnerCase, std::ostream* out) { *out << runnerCase.name; }

// Builds the eight arguments the runner takes, with the four values the cases vary at positions 1,
// 2, 4 and 8 and "unused" everywhere else.
std::vector<std::string> Args(const std::string& first, const std::string& installer, const std::string& fourth,
                              const std::string& ready)
{
    return {first, installer, "unused", fourth, "unused", "unused", "unused", ready};
}

// The baseline that the number and path cases vary: 5, the MSI installer in the update folder, 7,
// and that folder's ready marker.
std::vector<std::string> ValidArgs() { return Args("5", "{dir}installer.msi", "7", "{dir}ready"); }

// A good run removes the named installer and the two markers beside it, while update/other and the
// other installer stay.
const std::set<std::string> kMsiRemoved = {"update/installer.msi", "update/ready", "update/ready.cancel"};

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    // The search resumes after the inserted text, so a replacement that itself contains the
    // pattern is not expanded again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class ScratchFolder {
public:
    ScratchFolder()
    {
        // mkdtemp fills in the X's with a unique name and creates the folder; on failure the root
        // stays empty, and the test checks that before creating anything.
        std::string pattern = (fs::temp_directory_path() / "update-runner-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            m_root = pattern;
    }
    ~ScratchFolder()
    {
        // The error-code overload keeps the destructor from throwing when removal fails.
        std::error_code ignored;
        if (!m_root.empty())
            fs::remove_all(m_root, ignored); // does not follow symbolic links
    }
    const fs::path& Root() const { return m_root; }

    bool Create(const std::string& entry) const
    {
        std::error_code error;
        // An arrow makes a link whose target is stored as written, so "../keep" resolves from the
        // link's own folder.
        size_t arrow = entry.find(" -> ");
        if (arrow != std::string::npos) {
            fs::create_symlink(entry.substr(arrow + 4), m_root / entry.substr(0, arrow), error);
            return !error;
        }
        // entry.back() needs a non-empty entry; a trailing slash makes a folder, and
        // create_directory returns false if that folder already exists.
        if (entry.back() == '/')
            return fs::create_directory(m_root / entry, error);
        // Any other entry becomes a file that holds its own entry text; good() reports whether
        // opening and writing both worked.
        std::ofstream file(m_root / entry);
        file << entry;
        return file.good();
    }

    // Every entry below the root, in the notation of Create; links are not followed.
    std::set<std::string> Entries() const
    {
        std::set<std::string> entries;
        // The iterator does not descend through links. The link test comes first because
        // is_directory follows a link to a folder and would otherwise record "update/ready ->
        // ../kept" as "update/ready/".
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(m_root)) {
            std::string relative = entry.path().lexically_relative(m_root).string();
            if (entry.is_symlink())
                relative += " -> " + fs::read_symlink(entry.path()).string();
            else if (entry.is_directory())
                relative += "/";
            // A set keeps the entries sorted, which both the final comparison and set_difference
            // rely on.
            entries.insert(relative);
        }
        return entries;
    }

private:
    fs::path m_root;
};

struct RunResult {
    // Stays -1 when no output file can be made or the child does not exit normally, so either case
    // fails the exit-code check.
    int exitCode = -1;
    // Stays -1 only when no output file could be made.
    long outputBytes = -1;
};

// Starts the program with the given argument vector in the given folder, its
// standard output and error going to an anonymous file whose size is reported.
RunResult RunProgram(const std::vector<std::string>& argv, const fs::path& folder)
{
    RunResult result;
    FILE* output = std::tmpfile();
    if (output == nullptr)
        return result;
    // The pointer array is built before fork, so the child only has to change folder, redirect and
    // exec; execv needs the array to end with a null pointer.
    std::vector<char*> pointers;
    for (const std::string& argument : argv)
        pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);

    pid_t child = fork();
    if (child == 0) {
        int fd = fileno(output);
        // The child works in the scratch folder, so relative arguments such as "update/ready"
        // resolve there, and both output streams land in the temporary file.
        if (chdir(folder.c_str()) != 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0)
            _exit(125);
        // The file that runs is always the built runner, while argv[0] is whatever the case chose,
        // which lets a case pass an unusual program name.
        execv(UPDATE_RUNNER_PATH, pointers.data());
        _exit(126);
    }
    int status = 0;
    // A failed fork, a failed wait or death by a signal leaves the exit code at -1.
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    // The child wrote through duplicates of the same open file, so the end offset the parent sees
    // is the total that both streams wrote.
    std::fseek(output, 0, SEEK_END);
    result.outputBytes = std::ftell(output);
    std::fclose(output);
    return result;
}

// Each row becomes one test named after it. Any entry not in removed must survive, so rows that
// expect 3 with nothing removed show the paths the runner declines to touch.
const RunnerCase kCases[] = {
    {"AllValidRemovesTheMsiInstallerAndMarkers", ValidArgs(), 3, kMsiRemoved},
    {"AllValidRemovesThePkgInstallerAndMarkers", Args("5", "{dir}installer.pkg", "7", "{dir}ready"), 3,
     {"update/installer.pkg", "update/ready", "update/ready.cancel"}},
    {"RelativePathsFromTheWorkingFolder", Args("5", "update/installer.msi", "7", "update/ready"), 3, kMsiRemoved},
    {"NonAsciiFolderNames", Args("5", "{root}Lieder-ünd-Grüße/installer.msi", "7", "{root}Lieder-ünd-Grüße/ready"),
     3, {"Lieder-ünd-Grüße/installer.msi", "Lieder-ünd-Grüße/ready"},
     {"Lieder-ünd-Grüße/", "Lieder-ünd-Grüße/installer.msi", "Lieder-ünd-Grüße/ready"}},

    // Argument count.
    {"NoArguments", {}, 2, {}},
    {"SevenArguments", {"5", "{dir}installer.msi", "unused", "7", "unused", "unused", "{dir}ready"}, 2, {}},
    {"NineArguments",
     {"5", "{dir}installer.msi", "unused", "7", "unused", "unused", "unused", "{dir}ready", "extra"}, 2, {}},

    // Argument 1: decimal, 2 to 2147483647, leading white space and a sign allowed.
    {"FirstNumberTwo", Args("2", "{dir}installer.msi", "7", "{dir}ready"), 3, kMsiRemoved},
    {"FirstNumberLargest", Args("2147483647", "{dir}installer.msi", "7", "{dir}ready"), 3, kMsiRemoved},
    {"FirstNumberLeadingSpace", Args(" 5", "{dir}installer.msi", "7", "{dir}ready"), 3, kMsiRemoved},
    {"FirstNumberLeadingTabAndPlus", Args("\t+5", "{dir}installer.msi", "7", "{dir}ready"), 3, kMsiRemoved},
    // Invalid numbers report 2 and still let the files go.
    {"FirstNumberOne", Args("1", "{dir}installer.msi", "7", "{dir}ready"), 2, kMsiRemoved},
    {"FirstNumberTooLarge", Args("2147483648", "{dir}installer.msi", "7", "{dir}ready"), 2, kMsiRemoved},
    {"FirstNumberOverflows", Args("9223372036854775808", "{dir}installer.msi", "7", "{dir}ready"), 2, kMsiRemoved},
    {"FirstNumberNegative", Args("-5", "{dir}installer.msi", "7", "{dir}ready"), 2, kMsiRemoved},
    {"FirstNumberTrailingSpace", Args("5 ", "{dir}installer.msi", "7", "{dir}ready"), 2, kMsiRemoved},
    {"FirstNumberHexadecimal", Args("0x10", "{dir}installer.msi", "7", "{dir}ready"), 2, kMsiRemoved},
    {"FirstNumberEmpty", Args("", "{dir}installer.msi", "7", "{dir}ready"), 2, kMsiRemoved},
    {"FirstNumberNotANumber", Args("five", "{dir}installer.msi", "7", "{dir}ready"), 2, kMsiRemoved},

    // Argument 4: decimal, 1 to 2147483648.
    {"FourthNumberOne", Args("5", "{dir}installer.msi", "1", "{dir}ready"), 3, kMsiRemoved},
    {"FourthNumberLargest", Args("5", "{dir}installer.msi", "2147483648", "{dir}ready"), 3, kMsiRemoved},
    {"FourthNumberLeadingSpace", Args("5", "{dir}installer.msi", " 7", "{dir}ready"), 3, kMsiRemoved},
    {"FourthNumberZero", Args("5", "{dir}installer.msi", "0", "{dir}ready"), 2, kMsiRemoved},
    {"FourthNumberTooLarge", Args("5", "{dir}installer.msi", "2147483649", "{dir}ready"), 2, kMsiRemoved},
    {"FourthNumberOverflows", Args("5", "{dir}installer.msi", "18446744073709551616", "{dir}ready"), 2, kMsiRemoved},
    {"FourthNumberMinusOne", Args("5", "{dir}installer.msi", "-1", "{dir}ready"), 2, kMsiRemoved},
    {"FourthNumberTrailingSpace", Args("5", "{dir}installer.msi", "7 ", "{dir}ready"), 2, kMsiRemoved},
    {"BothNumbersInvalid", Args("1", "{dir}installer.msi", "0", "{dir}ready"), 2, kMsiRemoved},

    // The installer path: only "/" separates, and only the two installer names count.
    {"BackslashesOnly", Args("5", ".\\update\\installer.msi", "7", ".\\update\\ready"), 3, {},
     {"update/", "update/installer.msi", "update/ready", "update/ready.cancel", ".\\update\\installer.msi",
      ".\\update\\ready", ".\\update\\ready.cancel"}},
    {"BackslashAfterTheLastSlash", Args("5", "{root}update\\installer.msi", "7", "{root}update\\ready"), 3, {},
     {"update/", "update/installer.msi", "update/ready", "update\\installer.msi", "update\\ready"}},
    {"NoFolderAtAll", Args("5", "installer.msi", "7", "ready"), 3, {},
     {"installer.msi", "ready", "ready.cancel"}},
    {"OtherInstallerName", Args("5", "{dir}other", "7", "{dir}ready"), 3, {}},
    {"InstallerNameInOtherCase", Args("5", "{dir}Installer.msi", "7", "{dir}ready"), 3, {},
     {"update/", "update/Installer.msi", "update/ready", "update/ready.cancel"}},
    {"InstallerNameWithSuffix", Args("5", "{dir}installer.msi.part", "7", "{dir}ready"), 3, {},
     {"update/", "update/installer.msi.part", "update/ready", "update/ready.cancel"}},
    {"FolderOnly", Args("5", "{dir}", "7", "{dir}ready"), 3, {}},

    // The ready marker path must be the installer's folder and "ready", byte for byte.
    {"MarkerNameInOtherCase", Args("5", "{dir}installer.msi", "7", "{dir}READY"), 3, {},
     {"update/", "update/installer.msi", "update/ready", "update/READY", "update/ready.cancel"}},
    {"MarkerFolderInOtherCase", Args("5", "{root}update/installer.msi", "7", "{root}Update/ready"), 3, {},
     {"update/", "update/installer.msi", "update/ready", "update/ready.cancel", "Update/", "Update/ready"}},
    {"MarkerFolderWrittenAnotherWay", Args("5", "{dir}installer.msi", "7", "{dir}../update/ready"), 3, {}},
    {"MarkerInAnotherFolder", Args("5", "{dir}installer.msi", "7", "{root}elsewhere/ready"), 3, {},
     {"update/", "update/installer.msi", "update/ready", "elsewhere/", "elsewhere/ready"}},
    {"MarkerNamedCancel", Args("5", "{dir}installer.msi", "7", "{dir}ready.cancel"), 3, {}},

    // Missing and unremovable files are skipped silently.
    {"OnlyReadyPresent", ValidArgs(), 3, {"update/ready"}, {"update/", "update/ready"}},
    {"NothingPresent", ValidArgs(), 3, {}, {"update/"}},
    {"InstallerIsAFolder", ValidArgs(), 3, {"update/ready", "update/ready.cancel"},
     {"update/", "update/installer.msi/", "update/installer.msi/inside", "update/ready", "update/ready.cancel"}},
    {"ReadyIsALinkToAFile", ValidArgs(), 3, {"update/ready -> ../keep"},
     {"keep", "update/", "update/ready -> ../keep"}},
    {"ReadyIsALinkToAFolder", ValidArgs(), 3, {"update/ready -> ../kept"},
     {"kept/", "kept/ready.cancel", "update/", "update/ready -> ../kept"}},
    {"InstallerIsALink", ValidArgs(), 3, {"update/installer.msi -> ../keep", "update/ready"},
     {"keep", "update/", "update/installer.msi -> ../keep", "update/ready"}},

    // Text without a faithful UTF-16 form, in any argument, ends the run before any removal.
    {"InvalidByteInUnusedArgument", {"5", "{dir}installer.msi", "\xff", "7", "u", "u", "u", "{dir}ready"}, 2, {}},
    {"EncodedSurrogate", {"5", "{dir}installer.msi", "u", "7", "\xed\xa0\x80", "u", "u", "{dir}ready"}, 2, {}},
    {"LoneLowSurrogate", {"5", "{dir}installer.msi", "u", "7", "u", "\xed\xbf\xbf", "u", "{dir}ready"}, 2, {}},
    {"OverlongSlash", {"5", "{dir}installer.msi", "u", "7", "u", "u", "\xc0\xaf", "{dir}ready"}, 2, {}},
    {"BeyondLastCodePoint", {"\xf4\x90\x80\x80", "{dir}installer.msi", "u", "7", "u", "u", "u", "{dir}ready"}, 2,
     {}},
    {"TruncatedSequence", Args("5", "{dir}installer.msi", "7", "{dir}ready\xe2\x82"), 2, {}},
    {"InvalidFolderName", Args("5", "{root}bad\xff/installer.msi", "7", "{root}bad\xff/ready"), 2, {},
     {"bad\xff/", "bad\xff/installer.msi", "bad\xff/ready"}},
    {"InvalidProgramName", ValidArgs(), 2, {}, kUpdateFiles, "Update\xffRunner"},
    {"LargestCodePointAccepted", {"5", "{dir}installer.msi", "\xf4\x8f\xbf\xbf", "7", "u", "u", "u", "{dir}ready"}, 3,
     kMsiRemoved},
};

// Holds no state; each test builds its own scratch folder from GetParam().
class UpdateRunnerTest : public testing::TestWithParam<RunnerCase> {};

TEST_P(UpdateRunnerTest, ExitCodeAndRemainingFiles)
{
    const RunnerCase& runnerCase = GetParam();
    ScratchFolder scratch;
    // Without a scratch folder, every path would resolve outside it, so the test stops here.
    ASSERT_FALSE(scratch.Root().empty());
    for (const std::string& entry : runnerCase.files)
        ASSERT_TRUE(scratch.Create(entry)) << entry;
    std::set<std::string> before = scratch.Entries();
    for (const std::string& gone : runnerCase.removed)
        ASSERT_EQ(before.count(gone), 1u) << "the case removes a file it does not create: " << gone;

    std::string root = scratch.Root().string() + "/";
    // argv[0] is the built runner's path unless the case names another.
    std::vector<std::string> argv = {runnerCase.programName ? runnerCase.programName : UPDATE_RUNNER_PATH};
    for (const std::string& argument : runnerCase.arguments)
        argv.push_back(Replace(Replace(argument, "{dir}", "{root}update/"), "{root}", root));

    RunResult result = RunProgram(argv, scratch.Root());
    EXPECT_EQ(result.exitCode, runnerCase.exitCode);
    // Both output streams are counted, so any message at all fails this check.
    EXPECT_EQ(result.outputBytes, 0) << "the program writes nothing";

    std::set<std::string> expected;
    // The expected tree is the starting tree minus the removed entries, so any entry that was
    // added or lost shows up in the comparison below.
    std::set_difference(before.begin(), before.end(), runnerCase.removed.begin(), runnerCase.removed.end(),
                        std::inserter(expected, expected.end()));
    EXPECT_EQ(scratch.Entries(), expected);
}

// Each generated test takes its row's name, and gtest requires that name to be unique and made
// only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, UpdateRunnerTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RunnerCase>& info) { return std::string(info.param.name); });

} // namespace
