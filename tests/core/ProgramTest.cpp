// The program as a user starts it: each case runs a driver script on a private X display
// inside its own network namespace (the headless runner), with HOME and the XDG folders
// in a fresh temporary folder. The keyboard and clipboard cases start this test binary
// as the program (the ProgramProbe case below), with a keyboard target that writes what
// it receives to a file.

#include "audio/ClsMultiPlayer.h"
#include "core/ClsCoreControl.h"
#include "core/ProcessEntry.h"
#include "foundation/ClsKeyboardManager.h"
#include "platform/Clipboard.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// An explicit environment setting wins; otherwise the first executable entry in the
// colon-separated candidate list is used. An empty result makes SetUp skip the test.
std::string HeadlessRunner()
{
    if (const char* configured = getenv("LUMENARY_HEADLESS_RUN"))
        return configured;
    std::stringstream candidates(LUMENARY_HEADLESS_RUN_CANDIDATES);
    std::string path;
    while (std::getline(candidates, path, ':'))
        if (access(path.c_str(), X_OK) == 0)
            return path;
    return std::string();
}

// A file that cannot be opened yields an empty string, so checks on its lines fail rather than
// crash.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Splits on newlines; a trailing newline does not add an empty last line.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// The value of "name=value" in the driver's output; "<missing>" when absent.
std::string Field(const std::string& output, const std::string& name)
{
    // rfind with position 0 is a prefix test, and the first matching line wins, so a repeated name
    // reports only its first value.
    for (const std::string& line : Lines(output))
        if (line.rfind(name + "=", 0) == 0)
            return line.substr(name.size() + 1);
    return "<missing>";
}

// Each "name=value" of the driver's output against its expected value ("<missing>" for
// a line that must not be there).
void ExpectFields(const std::string& output, std::initializer_list<std::pair<const char*, const char*>> fields)
{
    for (const auto& [name, value] : fields)
        EXPECT_EQ(Field(output, name), value) << name << "\n" << output;
}

// Shell functions every driver script starts with.
const char* kPrelude = R"SH(
# The window titles are UTF-8 text: xdotool reads them only in a UTF-8 locale.
export LC_ALL=C.UTF-8
wait_windows() { # count
  for i in $(seq 150); do
    n=$(xdotool search --name '^Lumenary$' 2>/dev/null | wc -l)
    [ "$n" -ge "$1" ] && return 0
    sleep 0.1
  done
  xwininfo -root -tree >&2
  return 1
}
main_window() { xdotool search --name '^Lumenary$' | sort -n | head -1; }
clipboard_becomes() { # text: waits up to 5 s for the clipboard to hold it, prints what it holds
  for i in $(seq 50); do
    v=$(xclip -o -selection clipboard 2>/dev/null)
    [ "$v" = "$1" ] && break
    sleep 0.1
  done
  printf '%s\n' "$v"
}
start_and_stop() { # command...: runs it until both windows show, then ends it with SIGTERM; its exit status
  "$@" > /dev/null & local started=$!
  wait_windows 2 || echo "nowindows=$*"
  kill -TERM $started; wait $started
}
wait_exit() { # pid: waits up to 10 s, then reports the exit status
  for i in $(seq 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$1" 2>/dev/null && { echo "stillrunning=1"; kill -KILL "$1"; }
  wait "$1"; echo "exit=$?"
}
)SH";

// Gives each case a fresh home folder and runs driver scripts through the headless runner, one
// session at a time across processes.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_runner = HeadlessRunner();
        if (m_runner.empty())
            GTEST_SKIP() << "headless runner not found (set LUMENARY_HEADLESS_RUN)";
        // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a writable
        // array rather than a literal.
        char pattern[] = "/tmp/lumenary-program-XXXXXX";
        m_home = mkdtemp(pattern);
    }
    void TearDown() override
    {
        // The folder is removed only when the test passed, so a failing case leaves its logs,
        // database and driver output behind for inspection.
        if (!m_home.empty() && !HasFailure())
            [[maybe_unused]] int rc = system(("rm -rf '" + m_home + "'").c_str());
    }

    // Runs the script in the headless session; returns its output (stdout and stderr).
    std::string Drive(const std::string& script, int* status = nullptr)
    {
        // The runner picks a free display number without reserving it, so sessions
        // started side by side (ctest -j) could share one: they take turns.
        const int turn = open("/tmp/lumenary-headless-session.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // If the lock file cannot be opened, the session runs without taking a turn.
        if (turn >= 0)
            flock(turn, LOCK_EX);
        const std::string driver = m_home + "/driver.sh";
        // set -u comes first so an unset variable in the prelude or the script stops the driver
        // instead of expanding to nothing.
        std::ofstream(driver) << "set -u\n" << kPrelude << script;
        const std::string outputPath = m_home + "/driver.out";
        // The program path, both probe commands and the tools folder reach the script as
        // environment variables, each single-quoted for the shell. Both stdout and stderr go to
        // one file that is read after the run.
        const std::string command = "LUMENARY='" + std::string(LUMENARY_PROGRAM_PATH) + "' PROBE='"
            + ProbeCommand("Run") + "' SETTINGS_PROBE='" + ProbeCommand("Settings") + "' TOOLS='" + LUMENARY_TEST_TOOLS_DIR + "' '" + m_runner + "' --home '" + m_home + "' -- bash '" + driver
            + "' > '" + outputPath + "' 2>&1";
        const int result = system(command.c_str());
        // A driver ended by a signal reports -1 instead of an exit code.
        if (status)
            *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
        const std::string output = ReadFile(outputPath);
        // Closing the descriptor releases the flock, and only after the output has been read, so
        // the next session cannot start early.
        if (turn >= 0)
            close(turn);
        // The output is attached to the test's report, so it is visible even when the test passes.
        RecordProperty("driver_output", output);
        return output;
    }

    // This test binary as the program, running one of the ProgramProbe cases below.
    std::string ProbeCommand(const char* probe) const
    {
        char self[4096] = {};
        // readlink does not add a terminator; the returned length bounds the copy, and a failure
        // (length ≤ 0) gives an empty path.
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        std::string path(self, length > 0 ? size_t(length) : 0);
        // The probe writes to probe.txt in this test's home, and the filter runs exactly one
        // disabled ProgramProbe case.
        return "env LUMENARY_PROBE_OUT=" + m_home + "/probe.txt " + path
            + " --gtest_also_run_disabled_tests --gtest_filter=ProgramProbe.DISABLED_" + probe;
    }

    std::string DataFolder() const { return m_home + "/.local/share/Lumenary/"; }
    std::string LogPath() const { return m_home + "/.cache/Lumenary/Lumenary.log"; }

    std::string m_runner;
    std::string m_home;
};

} // namespace

// A second start while the first instance runs must exit with 255 and leave every file under the
// data and cache folders unchanged (same names, times and sizes). SIGTERM must then end the first
// instance with status 0.
TEST_F(ProgramTest, StartsWithBothWindowsAndEndsInOrderOnSigterm)
{
    const std::string output = Drive(R"SH(
"$LUMENARY" & pid=$!
wait_windows 2 && echo "windows=$(xdotool search --name '^Lumenary$' | wc -l)"
before=$(cd "$HOME" && find .local/share/Lumenary .cache/Lumenary -exec stat -c '%n %y %s' {} + | sort)
"$LUMENARY"; echo "second=$?"
after=$(cd "$HOME" && find .local/share/Lumenary .cache/Lumenary -exec stat -c '%n %y %s' {} + | sort)
[ "$before" = "$after" ] && echo "untouched=yes"
kill -TERM $pid; wait $pid; echo "exit=$?"
)SH");
    EXPECT_EQ(Field(output, "windows"), "2") << output;
    EXPECT_EQ(Field(output, "second"), "255") << output;
    EXPECT_EQ(Field(output, "untouched"), "yes") << output;
    EXPECT_EQ(Field(output, "exit"), "0") << output;

    struct stat info;
    ASSERT_EQ(stat(DataFolder().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The data folder must be private to the user, mode 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const std::vector<std::string> log = Lines(ReadFile(LogPath()));
    ASSERT_FALSE(log.empty());
    // The log must open with the Opening line and end with the Closing line, which shows the
    // shutdown after SIGTERM ran to completion.
    EXPECT_EQ(log.front().rfind("Opening LogFile : ", 0), 0u) << log.front();
    EXPECT_EQ(log.back().rfind("Closing LogFile : ", 0), 0u) << log.back();
}

namespace {

// Lines of the log that begin with the text, without it.
std::vector<std::string> LinesAfter(const std::string& text, const std::string& start)
{
    // Lines not starting with the prefix are dropped; the prefix is cut from those kept.
    std::vector<std::string> found;
    for (const std::string& line : Lines(text))
        if (line.rfind(start, 0) == 0)
            found.push_back(line.substr(start.size()));
    return found;
}

} // namespace

// Two full start/stop runs with a copy of each run's log. The first run must log every upgrade
// step, 1 through 30 in order, and the second none.
TEST_F(ProgramTest, FirstStartCreatesTheDatabaseAndTheNextStartUpgradesNothing)
{
    const std::string output = Drive(R"SH(
db="$HOME/.local/share/Lumenary/client.db"
for run in 1 2; do
  start_and_stop "$LUMENARY"; echo "exit$run=$?"
  cp "$HOME/.cache/Lumenary/Lumenary.log" "$HOME/run$run.log"
done
echo "version=$(sqlite3 "$db" "SELECT value FROM Settings WHERE key = 'version'")"
echo "datahost=$(sqlite3 "$db" "SELECT value FROM Settings WHERE key = 'data_host'")"
echo "mode=$(stat -c %a "$db")"
echo "files=$(ls "$HOME/.local/share/Lumenary" | tr '\n' ' ')"
)SH");
    ExpectFields(output, {{"nowindows", "<missing>"}, {"exit1", "0"}, {"exit2", "0"}, {"version", "30"},
                          {"datahost", "data.lumenary.invalid"}, {"mode", "600"}, {"files", "client.db "}});

    const std::string first = ReadFile(m_home + "/run1.log");
    std::vector<std::string> expected;
    for (int version = 1; version <= 30; ++version)
        expected.push_back(std::to_string(version));
    EXPECT_EQ(LinesAfter(first, "Upgraded to version = "), expected) << first;
    const std::string second = ReadFile(m_home + "/run2.log");
    EXPECT_EQ(LinesAfter(second, "Upgraded to version"), std::vector<std::string>()) << second;
    // Neither run may log a database error.
    EXPECT_EQ(LinesAfter(first + second, "Database error"), std::vector<std::string>());
}

// Settings are written to the database between two starts, and the settings probe reports what the
// engine holds after the second start.
TEST_F(ProgramTest, StoredAudioSettingsReachTheMixingEngine)
{
    const std::string output = Drive(R"SH(
db="$HOME/.local/share/Lumenary/client.db"
start_and_stop "$LUMENARY"
sqlite3 "$db" "INSERT INTO Settings (key, value) VALUES ('mainVolume', '0.250000'), ('fadeTime', '3.500000'), ('useDoubleBuffer', '0')"
start_and_stop $SETTINGS_PROBE; echo "exit=$?"
)SH");
    ExpectFields(output, {{"nowindows", "<missing>"}, {"exit", "0"}});
    // The probe prints with %.2f, so 0.25 appears as 0.25 and 3.5 as 3.50. An empty start error
    // leaves "error " with a trailing space.
    const std::vector<std::string> expected = {"started 1", "error ", "mainVolume 0.25", "fadeTime 3.50",
                                               "doubleBuffer 0"};
    EXPECT_EQ(Lines(ReadFile(m_home + "/probe.txt")), expected) << output;
}

// xdotool holds the keys in the background for 20 s, and the 0.3 s sleep lets the press land
// before the program starts. The sed rewrites the timestamped name to client_TIME.db so the file
// list can be compared exactly.
TEST_F(ProgramTest, HoldingShiftAndControlAtStartBeginsANewDatabase)
{
    const std::string output = Drive(R"SH(
data="$HOME/.local/share/Lumenary"
start_and_stop "$LUMENARY"
sqlite3 "$data/client.db" "INSERT INTO Settings (key, value) VALUES ('marker', 'old')"
# The X server lets go of keys that xdotool pressed when it ends, so it stays while
# the program starts.
xdotool keydown Shift_R Control_L sleep 20 keyup Shift_R Control_L & keys=$!
sleep 0.3
start_and_stop "$LUMENARY"; echo "exit=$?"
kill $keys; wait $keys
echo "files=$(cd "$data" && ls | sed 's/_[0-9_]*\.db$/_TIME.db/' | tr '\n' ' ')"
echo "old=$(sqlite3 "$data"/client_*.db "SELECT value FROM Settings WHERE key = 'marker'")"
echo "new=$(sqlite3 "$data/client.db" "SELECT COUNT(*) FROM Settings WHERE key = 'marker'")"
echo "version=$(sqlite3 "$data/client.db" "SELECT value FROM Settings WHERE key = 'version'")"
)SH");
    // The moved-aside file keeps the marker, while the new client.db has none and is at the
    // current version.
    ExpectFields(output, {{"nowindows", "<missing>"}, {"exit", "0"}, {"files", "client.db client_TIME.db "},
                          {"old", "old"}, {"new", "0"}, {"version", "30"}});
}

// The data folder is made in advance with mode 700 and holds a file whose upgrade fails. The
// program must still start and stop normally, and only the moved-aside copy may remain in the
// folder.
TEST_F(ProgramTest, DatabaseThatFailsItsUpgradeIsMovedAsideAndTheProgramRuns)
{
    const std::string output = Drive(R"SH(
data="$HOME/.local/share/Lumenary"
mkdir -p "$data" && chmod 700 "$data"
sqlite3 "$data/client.db" "CREATE TABLE Sessions (id INTEGER PRIMARY KEY)"
start_and_stop "$LUMENARY"; echo "exit=$?"
echo "files=$(cd "$data" && ls | sed 's/_[0-9_]*\.db$/_TIME.db/' | tr '\n' ' ')"
echo "kept=$(sqlite3 "$data"/client_*.db "SELECT name FROM sqlite_master WHERE name = 'Sessions'")"
)SH");
    ExpectFields(output, {{"nowindows", "<missing>"}, {"exit", "0"}, {"files", "client_TIME.db "}, {"kept", "Sessions"}});
    const std::string log = ReadFile(LogPath());
    // The log must hold exactly one database error, the upgrade failure.
    EXPECT_EQ(LinesAfter(log, "Database error : "), std::vector<std::string>{"Failed to upgrade sessions from 0 to 1"})
        << log;
}

// The main window is closed through the tools script rather than by a signal. wait_exit reports
// stillrunning if the process has not ended within 10 s.
TEST_F(ProgramTest, ClosingTheMainWindowEndsTheProgram)
{
    const std::string output = Drive(R"SH(
"$LUMENARY" & pid=$!
wait_windows 2 || echo "nowindows=1"
python3 "$TOOLS/close_window.py" "$(main_window)"
wait_exit $pid
)SH");
    EXPECT_EQ(Field(output, "stillrunning"), "<missing>") << output;
    EXPECT_EQ(Field(output, "exit"), "0") << output;
    const std::vector<std::string> log = Lines(ReadFile(LogPath()));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().rfind("Closing LogFile : ", 0), 0u) << log.back();
}

// A read-only tmpfs is mounted over HOME inside a private mount namespace, so the program cannot
// create its folders. It must show a window titled Error, and once that box is closed it must exit
// with status 0.
TEST_F(ProgramTest, UnwritableFoldersShowTheErrorBoxAndExit)
{
    const std::string output = Drive(R"SH(
unshare -m sh -c 'mount -t tmpfs -o ro tmpfs "$HOME" && exec "$LUMENARY"' & pid=$!
box=""
for i in $(seq 150); do box=$(xdotool search --name '^Error$' 2>/dev/null | head -1); [ -n "$box" ] && break; sleep 0.1; done
[ -n "$box" ] && echo "errorbox=found"
[ -n "$box" ] && python3 "$TOOLS/close_window.py" "$box"
wait_exit $pid
)SH");
    EXPECT_EQ(Field(output, "errorbox"), "found") << output;
    EXPECT_EQ(Field(output, "stillrunning"), "<missing>") << output;
    EXPECT_EQ(Field(output, "exit"), "0") << output;
    // The message is looked for in the driver's combined output, which includes the program's
    // stderr.
    EXPECT_NE(output.find("Cannot find a suitable directory to write data to."), std::string::npos) << output;
}

// Keys go to the focused main window of the probe program. The probe's copy and select-all
// commands set the clipboard, and xclip reads it back.
TEST_F(ProgramTest, KeysTextAndClipboardReachTheKeyboardTarget)
{
    const std::string output = Drive(R"SH(
$PROBE > /dev/null & pid=$!
wait_windows 2 || echo "nowindows=1"
xdotool windowfocus "$(main_window)"; sleep 0.2
xdotool key ctrl+c
echo "copied=$(clipboard_becomes 'copied by the probe')"
xdotool key ctrl+y
printf 'pasted text' | xclip -selection clipboard -i; sleep 0.3
xdotool key shift+Insert
xdotool key ctrl+a
echo "fromcore=$(clipboard_becomes 'written on the core thread')"
# xdotool maps each character to a spare key first; the delay lets the program see
# the new mapping before the key arrives.
xdotool type --delay 250 'aé😀'
xdotool key Delete shift+Tab
sleep 0.5
kill -TERM $pid; wait $pid; echo "exit=$?"
)SH");
    EXPECT_EQ(Field(output, "copied"), "copied by the probe") << output;
    EXPECT_EQ(Field(output, "fromcore"), "written on the core thread") << output;
    EXPECT_EQ(Field(output, "exit"), "0") << output;
    // The lines are in the order the script sends its keys; the escaped bytes are the UTF-8
    // encodings of é and the emoji typed there.
    const std::vector<std::string> expected = {
        "command 1",
        "command 4",
        "command 2 pasted text",
        "command 5",
        "clipboard copy pasted text",
        "text a",
        "text \xC3\xA9",
        "text \xF0\x9F\x98\x80",
        "key 3 0 0",
        "key 0 1 0",
    };
    EXPECT_EQ(Lines(ReadFile(m_home + "/probe.txt")), expected) << output;
}

namespace {

// Writes every keyboard message it gets, one line each, and accepts them all.
class ClsProbeTarget : public ClsKeyboardTarget {
public:
    // If fopen fails, m_out is null and every handler returns false through Write.
    explicit ClsProbeTarget(const char* path) : m_out(fopen(path, "w")) {}
    ~ClsProbeTarget() override
    {
        if (m_out)
            fclose(m_out);
    }
    bool OnText(const ClsString& text) override { return Write("text %s", text.Text()); }
    bool OnKey(int32_t keyCode, bool shift, bool control) override
    {
        return Write("key %d %d %d", keyCode, shift ? 1 : 0, control ? 1 : 0);
    }
    // Paste lines carry the pasted text; cut and copy hand the probe's fixed text back through
    // data.
    bool OnCommand(uint32_t commandId, ClsString* data) override
    {
        if (commandId == kKeyboardPaste)
            return Write("command %u %s", commandId, data ? data->Text() : "");
        Write("command %u", commandId);
        if (commandId == kKeyboardCut || commandId == kKeyboardCopy)
            *data = "copied by the probe";
        // Select-all reads the clipboard on the core thread and logs it, then sets new text there
        // that the script must see arrive on the clipboard.
        if (commandId == kKeyboardSelectAll) {
            // The core thread's side of the clipboard: the copy and a handed-over write.
            ClsString text;
            GetClipboardText(text);
            Write("clipboard copy %s", text.Text());
            SetClipboardText("written on the core thread");
        }
        return true;
    }

private:
    // The format attribute counts the implicit this, so the format is argument 2 and the variadic
    // list starts at 3.
    bool Write(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (!m_out)
            return false;
        va_list args;
        va_start(args, format);
        vfprintf(m_out, format, args);
        va_end(args);
        fputc('\n', m_out);
        // Each line is flushed at once, so the file already holds every line however the process
        // ends.
        fflush(m_out);
        return true;
    }

    FILE* m_out;
};

} // namespace

// The program with a probing keyboard target; run only by the keyboard case above.
TEST(ProgramProbe, DISABLED_Run)
{
    const char* out = getenv("LUMENARY_PROBE_OUT");
    // Skips unless the driver set the output path, so running disabled tests directly does
    // nothing.
    if (!out)
        GTEST_SKIP();
    ClsProbeTarget target(out);
    ClsProgramHooks hooks;
    // The target is added once the start has finished, through the afterStart hook.
    hooks.afterStart = [&target](ClsCoreControl&) { ClsKeyboardManager::Instance()->AddTarget(&target, true); };
    EXPECT_EQ(RunProgram(hooks), 0);
}

// The program, writing what its start applied: run only by the settings case above.
TEST(ProgramProbe, DISABLED_Settings)
{
    const char* out = getenv("LUMENARY_PROBE_OUT");
    if (!out)
        GTEST_SKIP();
    ClsProgramHooks hooks;
    // The file is written from the hook after the start, so it records the engine's state once the
    // stored settings have been applied.
    hooks.afterStart = [out](ClsCoreControl& application) {
        FILE* file = fopen(out, "w");
        if (!file)
            return;
        ClsMultiPlayer& engine = ClsMultiPlayer::Instance();
        // The format fixes the line order that the settings case compares against.
        fprintf(file, "started %d\nerror %s\nmainVolume %.2f\nfadeTime %.2f\ndoubleBuffer %d\n",
                application.IsStarted() ? 1 : 0, application.StartError().Text(), engine.MainVolume(),
                engine.fadeTime, engine.UsesDoubleBuffer() ? 1 : 0);
        fclose(file);
    };
    EXPECT_EQ(RunProgram(hooks), 0);
}
