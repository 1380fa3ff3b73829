// JSON parse and write of a generated 20 MB library-like document (songs with their
// sections, lyrics, tags and numbers) beside RapidJSON's DOM and nlohmann-json in the
// same run. The ratios (our time / theirs) are counters of the ClsJson runs.
// Targets: faster than nlohmann-json at both (ratio below 1), within 2x of RapidJSON.
#include "foundation/ClsJsonParser.h"
#include "foundation/ClsJsonWriter.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <random>
#include <string>

namespace {

// Builds a fixed-seed JSON library document of at least 20 MB, then times parsing and writing it
// with ClsJson, RapidJSON and nlohmann-json. DocumentText generates the text once; Start forces
// that build and trims the heap before each clock starts, so neither generation nor another
// library's leftover frees fall inside a timed span. Compare uses our time as the iteration time
// and runs the other two with timing paused, reporting ratios of summed seconds. The parse
// benchmark also counts the differences between our parsed DOM and RapidJSON's, which must be
// zero.
constexpr size_t kDocumentBytes = 20 * 1000 * 1000;
// Full precision, so that RapidJSON's reals are the correctly rounded values ours and
// nlohmann-json's are (its default reading is off by a unit in the last place for
// about one real in 170 of this document): the same result DOM for all three.
constexpr unsigned kRapidFlags = rapidjson::kParseFullPrecisionFlag;

// Joins count words picked at random, putting a newline instead of a space before every seventh
// word (i = 7, 14, ...), so the written strings need escaping; the word list also holds multibyte
// UTF-8 words.
ClsString Words(std::mt19937& random, int count)
{
    static const char* kWords[] = {"grace", "amazing", "Lord", "praise", "how", "great", "thou", "art", "my",
                                   "soul", "sings", "glory", "holy", "light", "world", "king", "Dieu", "gloire",
                                   "\xC3\xA9ternel", "Se\xC3\xB1or", "\xE4\xB8\xBB", "\xF0\x9F\x99\x8F"};
    ClsString text;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text.AppendText(i % 7 == 0 ? "\n" : " ");
        text.AppendText(kWords[random() % (sizeof kWords / sizeof kWords[0])]);
    }
    return text;
}

ClsJson Song(std::mt19937& random, int64_t id)
{
    ClsJson song = ClsJson::NewObject();
    // Ids are offset by 1 << 32 so they lie outside the 32-bit range and have to be held as 64-bit
    // integers: id 1 becomes 4294967297.
    song.MemberRef("id") = ClsJson::FromInt64((int64_t{1} << 32) + id);
    song.MemberRef("title") = ClsJson::FromString(Words(random, 3));
    song.MemberRef("author") = ClsJson::FromString(Words(random, 2));
    song.MemberRef("copyright") = ClsJson::FromString(Words(random, 6));
    song.MemberRef("ccli") = ClsJson::FromInt64(static_cast<int64_t>(random() % 8000000));
    song.MemberRef("tempo") = ClsJson::FromDouble(60.0 + (random() % 10000) / 100.0);
    song.MemberRef("key") = ClsJson::FromInt32(static_cast<int32_t>(random() % 12) - 6);
    song.MemberRef("duration") = ClsJson::FromDouble((random() % 400000) / 1000.0);
    song.MemberRef("hidden") = ClsJson::FromBool(random() % 10 == 0);
    song.MemberRef("modified") = ClsJson::FromText("2024-05-01 10:20:30");
    song.MemberRef("artwork");
    ClsJson& tags = song.MemberRef("tags");
    // The loop runs while i <= n, with n from 0 to 3, so each song has 1 to 4 tags.
    for (uint32_t i = 0, n = random() % 4; i <= n; ++i)
        tags.ElementRef(i) = ClsJson::FromString(Words(random, 1));
    ClsJson& sections = song.MemberRef("sections");
    // Each song has 4 to 8 sections, each with three regions.
    for (uint32_t i = 0, n = 4 + random() % 5; i < n; ++i) {
        ClsJson& section = sections.ElementRef(i);
        // Section ids id * 16 + i stay distinct across songs because i is always below 16.
        section.MemberRef("id") = ClsJson::FromInt64(id * 16 + i);
        section.MemberRef("name") = ClsJson::FromString(Words(random, 2));
        section.MemberRef("start") = ClsJson::FromDouble(i * 31.25 + (random() % 1000) / 1000.0);
        section.MemberRef("end") = ClsJson::FromDouble((i + 1) * 31.25);
        section.MemberRef("lyrics") = ClsJson::FromString(Words(random, 20 + static_cast<int>(random() % 20)));
        ClsJson& regions = section.MemberRef("regions");
        for (uint32_t r = 0; r < 3; ++r)
            regions.ElementRef(r) = ClsJson::FromDouble((random() % 1000) / 10.0);
    }
    return song;
}

const ClsString& DocumentText()
{
    static const ClsString text = [] {
        // The fixed seed makes every run build the same document.
        std::mt19937 random(20240501);
        ClsJson library = ClsJson::NewObject();
        library.MemberRef("version") = ClsJson::FromInt32(30);
        ClsJson& songs = library.MemberRef("songs");
        ClsJsonWriter writer;
        ClsString out;
        // Grow in chunks until the written text reaches the size.
        for (int64_t id = 1;; ++id) {
            songs.ElementRef(songs.Size()) = Song(random, id);
            if (id % 1000 == 0) {
                writer.Write(library, out);
                if (out.Length() >= kDocumentBytes)
                    break;
            }
        }
        return out;
    }();
    return text;
}

// Every timed run starts from a settled heap, so that what one library freed does not
// slow the next one's allocations.
std::chrono::steady_clock::time_point Start()
{
    // malloc_trim(0) asks glibc to hand free heap memory back to the system before the clock
    // starts.
    DocumentText(); // made before any run is timed
    malloc_trim(0);
    return std::chrono::steady_clock::now();
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double ParseCls()
{
    ClsJsonParser parser;
    ClsJson value;
    ClsString error;
    auto start = Start();
    bool ok = parser.Parse(DocumentText(), value, error);
    double seconds = Seconds(start);
    if (!ok)
        fprintf(stderr, "parse failed: %s\n", error.Text());
    return seconds;
}

double ParseRapid()
{
    rapidjson::Document document;
    auto start = Start();
    document.Parse<kRapidFlags>(DocumentText().Text(), DocumentText().Length());
    double seconds = Seconds(start);
    benchmark::DoNotOptimize(document.HasParseError());
    return seconds;
}

double ParseNlohmann()
{
    auto start = Start();
    nlohmann::json document = nlohmann::json::parse(DocumentText().Text(), DocumentText().Text() + DocumentText().Length());
    double seconds = Seconds(start);
    benchmark::DoNotOptimize(document.size());
    return seconds;
}

double WriteCls()
{
    // Parsed once, on the first call and before Start, so only writing is timed.
    static const ClsJson value = [] {
        ClsJsonParser parser;
        ClsJson parsed;
        ClsString error;
        parser.Parse(DocumentText(), parsed, error);
        return parsed;
    }();
    ClsJsonWriter writer;
    ClsString text;
    auto start = Start();
    writer.Write(value, text);
    double seconds = Seconds(start);
    benchmark::DoNotOptimize(text.Length());
    return seconds;
}

double WriteRapid()
{
    static rapidjson::Document document;
    // The first call is detected by the document not yet being an object, since the generated root
    // is an object.
    if (!document.IsObject())
        document.Parse<kRapidFlags>(DocumentText().Text(), DocumentText().Length());
    auto start = Start();
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    double seconds = Seconds(start);
    benchmark::DoNotOptimize(buffer.GetSize());
    return seconds;
}

double WriteNlohmann()
{
    // Parsed once, on first use, so only dump is timed.
    static const nlohmann::json document =
        nlohmann::json::parse(DocumentText().Text(), DocumentText().Text() + DocumentText().Length());
    auto start = Start();
    std::string text = document.dump();
    double seconds = Seconds(start);
    benchmark::DoNotOptimize(text.size());
    return seconds;
}

// Values of RapidJSON's DOM that ours lacks or holds differently (members looked up by
// name, as the member orders differ).
int64_t Mismatches(const rapidjson::Value& theirs, const ClsJson& ours)
{
    if (theirs.IsObject()) {
        // A count mismatch adds 1 and comparison goes on; members that exist only in ours show up
        // only through this count.
        int64_t count = ours.MemberCount() == theirs.MemberCount() ? 0 : 1;
        for (const auto& member : theirs.GetObject())
            count += Mismatches(member.value, ours.Member(ClsString(member.name.GetString())));
        return count;
    }
    if (theirs.IsArray()) {
        int64_t count = ours.Size() == theirs.Size() ? 0 : 1;
        for (rapidjson::SizeType i = 0; i < theirs.Size(); ++i)
            count += Mismatches(theirs[i], ours.Element(i));
        return count;
    }
    if (theirs.IsString())
        return ours.IsString() && ours.StringValue() == theirs.GetString() ? 0 : 1;
    if (theirs.IsDouble())
        return ours.IsReal() && ours.RealValue() == theirs.GetDouble() ? 0 : 1;
    if (theirs.IsInt64())
        return ours.IsInteger() && ours.IntegerValue() == theirs.GetInt64() ? 0 : 1;
    if (theirs.IsBool())
        return ours.IsBool() && ours.BoolValue() == theirs.GetBool() ? 0 : 1;
    return ours.IsNull() ? 0 : 1;
}

// Both documents are parsed fresh here, outside any timed span.
int64_t DomMismatches()
{
    ClsJsonParser parser;
    ClsJson ours;
    ClsString error;
    parser.Parse(DocumentText(), ours, error);
    rapidjson::Document theirs;
    theirs.Parse<kRapidFlags>(DocumentText().Text(), DocumentText().Length());
    return Mismatches(theirs, ours);
}

template <typename Ours, typename Rapid, typename Nlohmann>
void Compare(benchmark::State& state, Ours ours, Rapid rapid, Nlohmann nlohmann)
{
    double cls = 0, rj = 0, nl = 0;
    for (auto _ : state) {
        double seconds = ours();
        state.SetIterationTime(seconds);
        cls += seconds;
        // The other two libraries run with timing paused. Each one still returns its own measured
        // seconds, so their sums stay comparable with ours.
        state.PauseTiming();
        rj += rapid();
        nl += nlohmann();
        state.ResumeTiming();
    }
    // The ratio is our time over theirs: 1.0 s against 0.5 s gives 2.0, the limit of the within-2x
    // target.
    state.counters["ratio_vs_rapidjson"] = cls / rj;
    state.counters["ratio_vs_nlohmann"] = cls / nl;
    // Throughput is taken from the input document length for both the parse and the write
    // benchmarks.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * DocumentText().Length()));
}

void BM_ClsJsonParse(benchmark::State& state)
{
    Compare(state, ParseCls, ParseRapid, ParseNlohmann);
    // Computed after the loop, outside timing.
    state.counters["dom_mismatches"] = static_cast<double>(DomMismatches()); // must be 0
}

void BM_ClsJsonWrite(benchmark::State& state)
{
    Compare(state, WriteCls, WriteRapid, WriteNlohmann);
}

void BM_RapidJsonParse(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(ParseRapid());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * DocumentText().Length()));
}

void BM_NlohmannJsonParse(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(ParseNlohmann());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * DocumentText().Length()));
}

void BM_RapidJsonWrite(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(WriteRapid());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * DocumentText().Length()));
}

void BM_NlohmannJsonWrite(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(WriteNlohmann());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * DocumentText().Length()));
}

} // namespace

// Each benchmark runs a fixed five iterations with manual time.
BENCHMARK(BM_ClsJsonParse)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RapidJsonParse)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_NlohmannJsonParse)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ClsJsonWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RapidJsonWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_NlohmannJsonWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
