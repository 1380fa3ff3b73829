// A slide folder of 4,096 slides as a running-order item travels to the Main Display:
// its content document built, written as text, parsed with the network's nesting limit
// and read back with every check (target: under 200 ms for the whole trip). The counters
// "buildMs" and "readMs" split the time between the sending and the receiving side.
#include "foundation/ClsJson.h"
#include "foundation/ClsJsonParser.h"
#include "foundation/ClsJsonWriter.h"
#include "services/ClsItemContent.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

constexpr int64_t kOwner = 5;
constexpr int64_t kFolder = 20;

ClsItemContent MakeFolder(int slides)
{
    ClsItemContent content;
    content.slideFolder = ClsPointer<ClsSlideFolder>::Make();
    content.slideFolder->id = kFolder;
    content.slideFolder->idUser = kOwner;
    content.slideFolder->name = "Readings";
    for (int i = 0; i < slides; ++i) {
        ClsPointer<ClsSlide> slide = ClsPointer<ClsSlide>::Make();
        slide->id = 1000 + i;
        slide->idUser = kOwner;
        slide->idFolder = kFolder;
        slide->sequence = i;
        slide->name.Format("Slide %d", i);
        slide->font = "Sans";
        slide->fontSize = 100;
        slide->background.Format("User/background-%d.jpg", i % 16);
        ClsString text;
        text.Format("Reading %d, first line\nand its second line\n\nThe second page of slide %d\nends here", i, i);
        slide->SetContent(text);
        content.folderSlides.Append(slide);
    }
    return content;
}

double Milliseconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

void BM_FolderContentBuildAndRead(benchmark::State& state)
{
    const ClsItemContent content = MakeFolder(static_cast<int>(kMaxItemFolderSlides));
    double build = 0;
    double read = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        ClsJson item;
        ClsJson id = ClsJson::FromInt64(kFolder);
        item.SetMember("idSlideFolder", id);
        ClsJson document;
        if (!BuildItemContentJson(content, document))
            state.SkipWithError("build failed");
        item.SetMember("prepared", document);
        ClsString text;
        ClsJsonWriter writer;
        writer.Write(item, text);
        build += Milliseconds(start);

        start = std::chrono::steady_clock::now();
        ClsJson received;
        ClsString error;
        ClsJsonParser parser;
        ClsItemContent readBack;
        if (!parser.ParseLimited(text, received, error, 64) || !ReadItemJson(received, readBack)
            || readBack.folderSlides.Count() != kMaxItemFolderSlides)
            state.SkipWithError("read failed");
        read += Milliseconds(start);
        state.counters["bytes"] = static_cast<double>(text.Length());
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["buildMs"] = runs ? build / runs : 0;
    state.counters["readMs"] = runs ? read / runs : 0;
}
BENCHMARK(BM_FolderContentBuildAndRead)->Unit(benchmark::kMillisecond);

} // namespace
