// Strict parse of a generated Bible-sized OSIS document (about 6.8 MB, 31,102 verses)
// beside libxml2's DOM parse (xmlReadMemory, then xmlFreeDoc) and expat's streaming
// parse, all in the same run. The ratios are printed as counters of the ClsXmlParser
// run (target: ratio_vs_libxml2 at most 1.0). Building and freeing the tree are timed
// for both tree parsers.
#include "foundation/ClsXml.h"
#include "foundation/ClsXmlParser.h"
#include "foundation/OsisFixture.h"

#include <benchmark/benchmark.h>
#include <expat.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// Times parsing the generated OSIS Bible text three ways: ClsXmlParser building a tree, libxml2
// building and freeing a DOM, and expat counting start elements while streaming. The fixture is
// generated once and shared by all three. The combined benchmark times ours as the iteration and
// runs the other two with timing paused, reporting ratios of summed seconds. Two more benchmarks
// time each library alone.
const OsisFixture& Bible()
{
    static const OsisFixture bible = MakeOsisBible();
    return bible;
}

const ClsString& BibleText()
{
    // The ClsString copy is made once; BM_ClsXmlParserStrictBible forces it before its loop, so
    // the copy is never timed.
    static const ClsString text(Bible().text.c_str());
    return text;
}

template <typename F>
double Seconds(F&& run)
{
    auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double RunClsXmlParser()
{
    return Seconds([] {
        // document is local to the lambda, so destroying the tree falls inside the timed span, as
        // xmlFreeDoc does in RunLibXml2.
        ClsXmlParser parser(true);
        ClsXml document;
        ClsString error;
        if (!parser.Parse(BibleText(), document, error)) {
            fprintf(stderr, "parse failed: %s\n", error.Text());
            abort();
        }
        benchmark::DoNotOptimize(document.firstChild);
    });
}

double RunLibXml2()
{
    return Seconds([] {
        const std::string& text = Bible().text;
        // XML_PARSE_NONET keeps libxml2 from fetching any network resource; a null result means
        // failure and aborts.
        xmlDocPtr document = xmlReadMemory(text.data(), static_cast<int>(text.size()), "bible.xml", "UTF-8", XML_PARSE_NONET);
        if (!document)
            abort();
        benchmark::DoNotOptimize(document->children);
        xmlFreeDoc(document);
    });
}

// The counter comes through the user data pointer and goes up by one per start element.
void XMLCALL CountElement(void* userData, const XML_Char*, const XML_Char**)
{
    ++*static_cast<uint64_t*>(userData);
}

double RunExpat()
{
    return Seconds([] {
        const std::string& text = Bible().text;
        XML_Parser parser = XML_ParserCreate("UTF-8");
        uint64_t elements = 0;
        XML_SetUserData(parser, &elements);
        XML_SetStartElementHandler(parser, CountElement);
        // The final flag of 1 hands over the whole document in one call; any error aborts.
        if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) != XML_STATUS_OK)
            abort();
        XML_ParserFree(parser);
        benchmark::DoNotOptimize(elements);
    });
}

void BM_ClsXmlParserStrictBible(benchmark::State& state)
{
    BibleText();
    // Calling xmlInitParser before the loop keeps libxml2's one-time setup out of the first timed
    // run.
    xmlInitParser();
    double ours = 0, libxml2 = 0, expat = 0;
    for (auto _ : state) {
        double seconds = RunClsXmlParser();
        state.SetIterationTime(seconds);
        ours += seconds;
        state.PauseTiming();
        libxml2 += RunLibXml2();
        expat += RunExpat();
        state.ResumeTiming();
    }
    // Ratios of summed seconds: 0.9 s ours against 1.0 s libxml2 gives 0.9, which meets the target
    // of at most 1.0.
    state.counters["ratio_vs_libxml2"] = ours / libxml2;
    state.counters["ratio_vs_expat"] = ours / expat;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Bible().text.size()));
}

void BM_LibXml2ReadMemoryBible(benchmark::State& state)
{
    xmlInitParser();
    for (auto _ : state)
        state.SetIterationTime(RunLibXml2());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Bible().text.size()));
}

void BM_ExpatParseBible(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(RunExpat());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Bible().text.size()));
}

} // namespace

BENCHMARK(BM_ClsXmlParserStrictBible)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LibXml2ReadMemoryBible)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ExpatParseBible)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
