/*
 * Runs an external chooser program as a child process and passes its exit status and standard
 * output to a completion. g_mutex guards the program name and the current child. g_dialogOpen is
 * set under the lock before the start and cleared either by the wrapping completion or after a
 * failed start, so a second request is refused while one chooser is shown. The last
 * ClsChildProcess stays in g_chooser until the next start replaces it or CloseFileChooser takes
 * it.
 */
#include "platform/FileChooser.h"

#include "platform/ClsChildProcess.h"

#include <atomic>
#include <initializer_list>
#include <memory>
#include <mutex>

namespace {

std::mutex g_mutex;
ClsString g_program("zenity");
std::unique_ptr<ClsChildProcess> g_chooser;
// Atomic because IsFileDialogOpen reads it without the lock and the completion clears it from the
// watcher thread.
std::atomic<bool> g_dialogOpen{false};

bool IsPlainExtension(const ClsString& extension)
{
    if (extension.IsEmpty())
        return false;
    for (const char* p = extension.Text(); *p; ++p) {
        char c = *p;
        // Only ASCII letters and digits are allowed, so an extension cannot put spaces, '|' or
        // pattern characters into the filter argument.
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// "Supported files | *.jpg *.JPG ..."; zenity's patterns are case-sensitive.
ClsString SupportedFilter(const ClsList<ClsString>& extensions)
{
    ClsString filter;
    for (const ClsString& extension : extensions) {
        if (!IsPlainExtension(extension))
            continue;
        // "jpg" yields "*.jpg *.JPG"; a mixed-case "Png" yields only "*.png *.PNG".
        for (const ClsString& form : {extension.Lower(), extension.Upper()}) {
            filter.AppendText(filter.IsEmpty() ? "--file-filter=Supported files | *." : " *.");
            filter.Append(form);
        }
    }
    return filter;
}

// Starts the chooser with the arguments after the program name; the completion gets
// the exit status and the standard output.
bool StartChooser(ClsList<ClsString>& arguments, ClsChildProcess::Completion completion)
{
    auto chooser = std::make_unique<ClsChildProcess>();
    std::unique_lock lock(g_mutex);
    // The unique_lock releases g_mutex on this early return.
    if (g_dialogOpen)
        return false;
    arguments.Prepend(g_program);
    g_dialogOpen = true;
    auto finished = [completion = std::move(completion)](int exitCode, ClsString& output) {
        // The mark is cleared before the caller's completion runs, so that completion can already
        // start another chooser.
        g_dialogOpen = false;
        completion(exitCode, output);
    };
    if (!chooser->Start(arguments, true, std::move(finished))) {
        g_dialogOpen = false;
        return false;
    }
    // The previous chooser has ended; it is destroyed outside the lock, which waits for
    // its completion (or lets it go when this call comes from that completion).
    std::swap(chooser, g_chooser);
    lock.unlock();
    return true;
}

} // namespace

void SetFileChooserProgram(const ClsString& program)
{
    std::lock_guard lock(g_mutex);
    g_program = program;
}

ClsString FileChooserProgram()
{
    std::lock_guard lock(g_mutex);
    return g_program;
}

bool ChooseFilesToOpen(ClsList<ClsString>& extensions, ClsFilesChosen completion)
{
    ClsList<ClsString> arguments;
    arguments.Append(ClsString("--file-selection"));
    arguments.Append(ClsString("--multiple"));
    arguments.Append(ClsString("--separator=\n"));
    ClsString filter = SupportedFilter(extensions);
    // The list is emptied whatever the outcome of the start.
    extensions.Clear();
    if (filter.HasText())
        arguments.Append(filter);
    arguments.Append(ClsString("--file-filter=All files | *"));
    return StartChooser(arguments, [completion = std::move(completion)](int exitCode, ClsString& output) {
        ClsList<ClsString> paths;
        ClsList<ClsString> lines;
        // A non-zero exit, such as a cancelled dialog, leaves no paths, so chosen is false.
        if (exitCode == 0)
            output.Split("\n", lines);
        for (ClsString& line : lines)
            if (line.HasText())
                paths.Append(std::move(line));
        if (completion)
            completion(!paths.IsEmpty(), paths);
    });
}

bool ChooseFileToOpen(ClsList<ClsString>& extensions, ClsFileChosen completion)
{
    extensions.Clear();
    ClsList<ClsString> arguments;
    arguments.Append(ClsString("--file-selection"));
    return StartChooser(arguments, [completion = std::move(completion)](int exitCode, ClsString& output) {
        ClsString path;
        if (exitCode == 0) {
            int64_t end = output.FindText("\n");
            // Only the first line is kept: "/tmp/a.jpg\n" gives "/tmp/a.jpg".
            path = end < 0 ? output : output.Left(static_cast<size_t>(end));
        }
        if (completion)
            completion(path.HasText(), path);
    });
}

bool IsFileDialogOpen()
{
    return g_dialogOpen;
}

void CloseFileChooser()
{
    std::unique_ptr<ClsChildProcess> chooser;
    {
        std::lock_guard lock(g_mutex);
        // The chooser is moved out under the lock and destroyed after the lock is released, so
        // waiting for its completion does not hold g_mutex.
        chooser = std::move(g_chooser);
    }
    chooser.reset(); // terminates the program and waits for its completion
}
