#include "platform/process/AppFolders.h"

#include "platform/process/EnvironmentTable.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Strings(const ClsList<ClsString>& list)
{
    std::vector<std::string> result;
    for (auto* node = list.Head(); node; node = node->next)
        result.push_back(node->value.Text());
    return result;
}

class TempFolder {
public:
    TempFolder()
    {
        char pattern[] = "/tmp/lumenary-folders-XXXXXX";
        m_path = mkdtemp(pattern);
    }
    ~TempFolder() { [[maybe_unused]] int rc = system(("rm -rf '" + m_path + "'").c_str()); }
    std::string Path(const char* name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

} // namespace

TEST(AppFolders, CandidatesFollowTheXdgRules)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        std::vector<std::string> data;
        std::vector<std::string> content;
    };
    const std::vector<Case> cases = {
        {"defaults under home", {{"HOME", "/home/ann"}},
            {"/home/ann/.local/share/Lumenary/", "/home/ann/Documents/Lumenary/"},
            {"/home/ann/.cache/Lumenary/", "/home/ann/.local/share/Lumenary-content/"}},
        {"XDG folders win", {{"HOME", "/home/ann/"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c/"}},
            {"/d/Lumenary/", "/home/ann/Documents/Lumenary/"}, {"/c/Lumenary/", "/d/Lumenary-content/"}},
        {"relative XDG folders are ignored", {{"HOME", "/h"}, {"XDG_DATA_HOME", "rel"}, {"XDG_CACHE_HOME", ""}},
            {"/h/.local/share/Lumenary/", "/h/Documents/Lumenary/"},
            {"/h/.cache/Lumenary/", "/h/.local/share/Lumenary-content/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClsList<ClsString> data;
        ClsList<ClsString> content;
        DataFolderCandidates(EnvironmentTable(c.environment), "Lumenary", data);
        ContentFolderCandidates(EnvironmentTable(c.environment), "Lumenary", content);
        EXPECT_EQ(Strings(data), c.data);
        EXPECT_EQ(Strings(content), c.content);
    }
}

TEST(AppFolders, PrepareMakesTheFirstUsableFolder)
{
    TempFolder temp;
    // A file where a folder should be makes the first candidate unusable.
    FILE* blocker = fopen(temp.Path("file").c_str(), "w");
    ASSERT_TRUE(blocker);
    fclose(blocker);

    ClsList<ClsString> candidates;
    candidates.Append(ClsString((temp.Path("file") + "/Lumenary/").c_str()));
    candidates.Append(ClsString((temp.Path("a/b") + "/Lumenary/").c_str()));
    ClsString folder("unchanged");
    ASSERT_TRUE(PrepareAppFolder(candidates, ClsString(), folder));
    EXPECT_EQ(std::string(folder.Text()), temp.Path("a/b") + "/Lumenary/");
    struct stat info;
    ASSERT_EQ(stat(folder.Text(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(AppFolders, PrepareNeverGivesTheOtherFolderAgain)
{
    TempFolder temp;
    ClsList<ClsString> candidates;
    // Data and cache homes set to one folder would give both folders one path.
    candidates.Append(ClsString((temp.Path("same") + "/Lumenary/").c_str()));
    candidates.Append(ClsString((temp.Path("same") + "/Lumenary-content/").c_str()));
    ClsString data;
    ASSERT_TRUE(PrepareAppFolder(candidates, ClsString(), data));
    ClsString content;
    ASSERT_TRUE(PrepareAppFolder(candidates, data, content));
    EXPECT_EQ(std::string(content.Text()), temp.Path("same") + "/Lumenary-content/");
}

TEST(AppFolders, PrepareFailsWithoutAUsableCandidate)
{
    TempFolder temp;
    FILE* blocker = fopen(temp.Path("file").c_str(), "w");
    ASSERT_TRUE(blocker);
    fclose(blocker);
    ClsList<ClsString> candidates;
    candidates.Append(ClsString((temp.Path("file") + "/x/").c_str()));
    ClsString folder("unchanged");
    EXPECT_FALSE(PrepareAppFolder(candidates, ClsString(), folder));
    EXPECT_STREQ(folder.Text(), "unchanged");
    ClsList<ClsString> none;
    EXPECT_FALSE(PrepareAppFolder(none, ClsString(), folder));
}
