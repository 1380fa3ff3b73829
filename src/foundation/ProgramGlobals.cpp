/*
 * Defines the program-wide globals with a raised init priority, so they exist before the program's
 * default-priority static objects. Within this file they are built top to bottom. That order is
 * why the light, dark and second dark colours can be derived from the accent colour defined above
 * them. The three Bible tables line up by index, and the trust bundle's entry count follows from
 * whatever the included file supplies.
 */
#include "foundation/ProgramGlobals.h"

#include <cmath>

// Built ahead of every default-priority static object of the program, in the order of
// definition below; each registers its destruction as it is built, so exit destroys
// them in the reverse order, after every other static object.
#define LUMENARY_GLOBAL __attribute__((init_priority(1000)))

#ifndef LUMENARY_SERVER_HOST_DEFAULT
// Used only when the build supplies no host of its own.
#define LUMENARY_SERVER_HOST_DEFAULT "lumenary.invalid"
#endif

namespace {

ClsColourValue LightFrom(const ClsColourValue& accent)
{
    return ClsColourValue::FromHsv(accent.hue, 0.0f, 1.0f);
}

ClsColourValue DarkFrom(const ClsColourValue& accent)
{
    // Takes the opposite hue. For the default accent hue of 210 it gives fmod(390, 360) = 30, and
    // fmod keeps the result below 360 for any accent hue below 360.
    return ClsColourValue::FromHsv(std::fmod(accent.hue + 180.0f, 360.0f), 0.1f, 0.15f);
}

} // namespace

LUMENARY_GLOBAL ClsString g_proxyHost;
LUMENARY_GLOBAL ClsString g_windowTitle;
// Must stay above the three colours that read it, since they are computed while being built in
// definition order; moved below them, they would read it before it is set.
LUMENARY_GLOBAL ClsColourValue g_accentColour = ClsColourValue::FromHsv(210.0f, 0.7f, 1.0f);
LUMENARY_GLOBAL ClsColourValue g_lightColour = LightFrom(g_accentColour);
LUMENARY_GLOBAL ClsColourValue g_darkColour = DarkFrom(g_accentColour);
LUMENARY_GLOBAL ClsColourValue g_secondDarkColour = ClsColourValue::FromHsv(g_darkColour.hue, 0.1f, 0.2f);
LUMENARY_GLOBAL ClsString g_regularFont("regular.ttf");
LUMENARY_GLOBAL ClsString g_boldFont("bold.ttf");
LUMENARY_GLOBAL ClsString g_serverHost(LUMENARY_SERVER_HOST_DEFAULT);
LUMENARY_GLOBAL ClsString g_productName("Lumenary");
LUMENARY_GLOBAL ClsString g_resourceFolderPrefix;
LUMENARY_GLOBAL ClsString g_dataFolder;
LUMENARY_GLOBAL ClsString g_contentFolder;
LUMENARY_GLOBAL ClsString g_cacheFolderName("cache/");
LUMENARY_GLOBAL ClsMap<ClsString, ClsString> g_mediaPathMap;
LUMENARY_GLOBAL ClsString g_welcomeTitle("Welcome to Lumenary");
LUMENARY_GLOBAL ClsString g_welcomeText(
    "Make preparing and leading worship simpler. Explore the song library, play music for your "
    "congregation to sing along to, and show lyrics and presentations \xE2\x80\x94\nall in one app.");
LUMENARY_GLOBAL ClsString g_backgroundPictureFolder("visual/");
LUMENARY_GLOBAL ClsString g_backgroundChooserFolder("visual/");
LUMENARY_GLOBAL ClsString g_ownPicturesFolderName("User/");
LUMENARY_GLOBAL ClsString g_ownPicturesLabel("My Photos or Videos");
LUMENARY_GLOBAL ClsString g_ownColoursLabel("Choose own colours");
LUMENARY_GLOBAL ClsString g_fontDownloadPath("/content/font/");
LUMENARY_GLOBAL ClsString g_fontIndexFileName("index.json");
LUMENARY_GLOBAL ClsString g_ownFontsFolder("visual/User/");
LUMENARY_GLOBAL ClsString g_fontResetLabel("Reset to original font");
LUMENARY_GLOBAL ClsString g_ownFontLabel("Choose own font");
LUMENARY_GLOBAL ClsString g_iconFont("faticons_normal.ttf");
LUMENARY_GLOBAL ClsColourValue g_selectionColour = ClsColourValue::FromRgb(192, 192, 192);

// The array is sized by the included entries, and kTrustBundleCount is taken from that size, so
// adding or removing an entry needs no other change.
LUMENARY_GLOBAL ClsString g_trustBundle[] = {
#include "foundation/TrustBundle.inc"
};
const size_t kTrustBundleCount = sizeof g_trustBundle / sizeof g_trustBundle[0];

// The three tables share one index per book: index 0 is Genesis and index 65 Revelation in each,
// so an entry moved in one table must move in all three.
LUMENARY_GLOBAL ClsString g_osisBookIds[kBibleBookCount] = {
    "Gen", "Exod", "Lev", "Num", "Deut", "Josh", "Judg", "Ruth", "1Sam", "2Sam", "1Kgs", "2Kgs", "1Chr",
    "2Chr", "Ezra", "Neh", "Esth", "Job", "Ps", "Prov", "Eccl", "Song", "Isa", "Jer", "Lam", "Ezek",
    "Dan", "Hos", "Joel", "Amos", "Obad", "Jonah", "Mic", "Nah", "Hab", "Zeph", "Hag", "Zech", "Mal",
    "Matt", "Mark", "Luke", "John", "Acts", "Rom", "1Cor", "2Cor", "Gal", "Eph", "Phil", "Col", "1Thess",
    "2Thess", "1Tim", "2Tim", "Titus", "Phlm", "Heb", "Jas", "1Pet", "2Pet", "1John", "2John", "3John",
    "Jude", "Rev",
};

// Upper-case three-character codes; index 18 is "PSA" here, where the OSIS table has "Ps".
LUMENARY_GLOBAL ClsString g_usfmBookCodes[kBibleBookCount] = {
    "GEN", "EXO", "LEV", "NUM", "DEU", "JOS", "JDG", "RUT", "1SA", "2SA", "1KI", "2KI", "1CH", "2CH",
    "EZR", "NEH", "EST", "JOB", "PSA", "PRO", "ECC", "SNG", "ISA", "JER", "LAM", "EZK", "DAN", "HOS",
    "JOL", "AMO", "OBA", "JON", "MIC", "NAM", "HAB", "ZEP", "HAG", "ZEC", "MAL", "MAT", "MRK", "LUK",
    "JHN", "ACT", "ROM", "1CO", "2CO", "GAL", "EPH", "PHP", "COL", "1TH", "2TH", "1TI", "2TI", "TIT",
    "PHM", "HEB", "JAS", "1PE", "2PE", "1JN", "2JN", "3JN", "JUD", "REV",
};

// Display names; index 18 is "Psalms", book number 19.
LUMENARY_GLOBAL ClsString g_englishBookNames[kBibleBookCount] = {
    "Genesis", "Exodus", "Leviticus", "Numbers", "Deuteronomy", "Joshua", "Judges", "Ruth", "1 Samuel",
    "2 Samuel", "1 Kings", "2 Kings", "1 Chronicles", "2 Chronicles", "Ezra", "Nehemiah", "Esther", "Job",
    "Psalms", "Proverbs", "Ecclesiastes", "Song of Solomon", "Isaiah", "Jeremiah", "Lamentations",
    "Ezekiel", "Daniel", "Hosea", "Joel", "Amos", "Obadiah", "Jonah", "Micah", "Nahum", "Habakkuk",
    "Zephaniah", "Haggai", "Zechariah", "Malachi", "Matthew", "Mark", "Luke", "John", "Acts", "Romans",
    "1 Corinthians", "2 Corinthians", "Galatians", "Ephesians", "Philippians", "Colossians",
    "1 Thessalonians", "2 Thessalonians", "1 Timothy", "2 Timothy", "Titus", "Philemon", "Hebrews",
    "James", "1 Peter", "2 Peter", "1 John", "2 John", "3 John", "Jude", "Revelation",
};
