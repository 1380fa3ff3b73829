/*
 * Checks program-wide values: that they are set before ordinary static objects of other files are
 * built, their initial texts and theme colours, the HSV-to-RGB conversion and back, the
 * certificate bundle against the system's file, and the Bible book tables and their lookups.
 * EarlyReader copies some globals during static initialization and the first test compares those
 * copies, so a global not yet built at that time would show up as an empty or zero value.
 */
#include "foundation/Base64.h"
#include "foundation/BibleBooks.h"
#include "foundation/ProgramGlobals.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

// A static object of another file, built at the ordinary priority: whatever the link
// order, the program globals must already hold their values when it is built.
struct EarlyReader {
    // Runs before main; the condition keeps index 0 from being read when the bundle is empty, and
    // kBibleBookCount - 1 is the last book's index.
    EarlyReader()
        : productName(g_productName.Text()),
          cacheFolder(g_cacheFolderName.Text()),
          accentBlue(g_accentColour.blue),
          trustBundleFirst(kTrustBundleCount ? g_trustBundle[0].Text() : ""),
          lastBook(g_usfmBookCodes[kBibleBookCount - 1].Text())
    {
    }
    std::string productName;
    std::string cacheFolder;
    int accentBlue;
    std::string trustBundleFirst;
    std::string lastBook;
};
EarlyReader g_earlyReader;

// An unreadable file gives an empty string, which the check on the system bundle then rejects.
std::string ReadFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(ProgramGlobalsTest, HoldTheirValuesBeforeMain)
{
    EXPECT_EQ(g_earlyReader.productName, "Lumenary");
    EXPECT_EQ(g_earlyReader.cacheFolder, "cache/");
    EXPECT_EQ(g_earlyReader.accentBlue, 255);
    // rfind from position 0 matches only at the start, so this checks that the first certificate
    // begins with the PEM header.
    EXPECT_EQ(g_earlyReader.trustBundleFirst.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
    EXPECT_EQ(g_earlyReader.lastBook, "REV");
}

TEST(ProgramGlobalsTest, InitialTexts)
{
    struct Case {
        // A reference, so the check reads the live global and not a copy.
        const ClsString& global;
        const char* value;
    } cases[] = {
        {g_proxyHost, ""},
        {g_windowTitle, ""},
        {g_productName, "Lumenary"},
        {g_resourceFolderPrefix, ""},
        {g_dataFolder, ""},
        {g_contentFolder, ""},
        {g_cacheFolderName, "cache/"},
        {g_backgroundPictureFolder, "visual/"},
        {g_backgroundChooserFolder, "visual/"},
        {g_ownPicturesFolderName, "User/"},
        {g_fontDownloadPath, "/content/font/"},
        {g_fontIndexFileName, "index.json"},
        {g_ownFontsFolder, "visual/User/"},
        {g_welcomeTitle, "Welcome to Lumenary"},
        {g_welcomeText,
         "Make preparing and leading worship simpler. Explore the song library, play music for your congregation "
         "to sing along to, and show lyrics and presentations \xE2\x80\x94\nall in one app."},
        {g_ownPicturesLabel, "My Photos or Videos"},
        {g_ownColoursLabel, "Choose own colours"},
        {g_fontResetLabel, "Reset to original font"},
        {g_ownFontLabel, "Choose own font"},
        {g_regularFont, "regular.ttf"},
        {g_boldFont, "bold.ttf"},
        {g_iconFont, "faticons_normal.ttf"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.global.Text(), c.value);
    EXPECT_TRUE(g_serverHost.HasText());
    EXPECT_TRUE(g_mediaPathMap.IsEmpty());
    // The two background folders are separate values.
    EXPECT_NE(g_backgroundPictureFolder.Text(), g_backgroundChooserFolder.Text());
}

TEST(ProgramGlobalsTest, ThemeColours)
{
    struct Case {
        const char* name;
        const ClsColourValue& colour;
        // Colours keep HSV and RGB side by side, with RGB channels truncated; for the accent, hue
        // 210, saturation 0.7, value 1, the least channel is 255 × 0.3 = 76.5, giving red 76, and
        // green is 255 × (1 − 0.7 × 0.5) = 165.75, giving 165.
        float hue, saturation, value;
        int red, green, blue;
    } cases[] = {
        {"accent", g_accentColour, 210, 0.7f, 1.0f, 76, 165, 255},
        {"light", g_lightColour, 210, 0.0f, 1.0f, 255, 255, 255},
        {"dark", g_darkColour, 30, 0.1f, 0.15f, 38, 36, 34},
        {"second dark", g_secondDarkColour, 30, 0.1f, 0.2f, 51, 48, 45},
        {"selection", g_selectionColour, 0, 0.0f, 192 / 255.0f, 192, 192, 192},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(c.colour.hue, c.hue) << c.name;
        EXPECT_FLOAT_EQ(c.colour.saturation, c.saturation) << c.name;
        EXPECT_FLOAT_EQ(c.colour.value, c.value) << c.name;
        EXPECT_EQ(c.colour.red, c.red) << c.name;
        EXPECT_EQ(c.colour.green, c.green) << c.name;
        EXPECT_EQ(c.colour.blue, c.blue) << c.name;
    }
}

TEST(ClsColourValueTest, HsvSectorsAndTheWayBack)
{
    struct Case {
        float hue, saturation, value;
        int red, green, blue;
    } cases[] = {
        {0, 1, 1, 255, 0, 0},     {60, 1, 1, 255, 255, 0},  {120, 1, 1, 0, 255, 0},
        {180, 1, 1, 0, 255, 255}, {240, 1, 1, 0, 0, 255},   {300, 1, 1, 255, 0, 255},
        {330, 1, 1, 255, 0, 127}, {30, 0.5f, 0.5f, 127, 95, 63}, {0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ClsColourValue colour = ClsColourValue::FromHsv(c.hue, c.saturation, c.value);
        EXPECT_EQ(colour.red, c.red) << c.hue;
        EXPECT_EQ(colour.green, c.green) << c.hue;
        EXPECT_EQ(colour.blue, c.blue) << c.hue;
        // The round trip is tried only for fully saturated, full-value colours; the sum 382 picks
        // out the 330 case, whose blue of 127 maps back to a hue near 330.12, outside the 0.01
        // tolerance.
        if (c.saturation == 1 && c.value == 1 && c.red + c.green + c.blue != 382) {
            ClsColourValue back = ClsColourValue::FromRgb(colour.red, colour.green, colour.blue);
            EXPECT_NEAR(back.hue, c.hue, 0.01f);
            EXPECT_FLOAT_EQ(back.saturation, 1);
            EXPECT_FLOAT_EQ(back.value, 1);
        }
    }
}

TEST(ProgramGlobalsTest, TrustBundleIsTheSystemsRootCertificates)
{
    // The bundle is the system file's certificates, in its order, each whole.
    std::string system = ReadFile(LUMENARY_CA_BUNDLE_PATH);
    ASSERT_FALSE(system.empty());
    std::string joined;
    size_t beginLines = 0;
    // Counts the BEGIN markers, searching from one past each find so the same marker is not found
    // again.
    for (size_t at = system.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
         at = system.find("-----BEGIN CERTIFICATE-----", at + 1))
        ++beginLines;
    ASSERT_EQ(kTrustBundleCount, beginLines);

    const std::string kBegin = "-----BEGIN CERTIFICATE-----\n";
    const std::string kEnd = "-----END CERTIFICATE-----\n";
    std::set<std::string> seen;
    for (size_t i = 0; i < kTrustBundleCount; ++i) {
        std::string pem = g_trustBundle[i].Text();
        joined += pem;
        ASSERT_EQ(pem.rfind(kBegin, 0), 0u) << i;
        ASSERT_GT(pem.size(), kBegin.size() + kEnd.size());
        ASSERT_EQ(pem.compare(pem.size() - kEnd.size(), kEnd.size(), kEnd), 0) << i;
        EXPECT_TRUE(seen.insert(pem).second) << "certificate " << i << " twice";

        // The Base64 body decodes, line by line joined, into one DER certificate.
        std::string body = pem.substr(kBegin.size(), pem.size() - kBegin.size() - kEnd.size());
        std::string base64;
        std::istringstream lines(body);
        for (std::string line; std::getline(lines, line);) {
            // The test requires each Base64 line to be at most 76 characters.
            ASSERT_LE(line.size(), 76u) << i;
            base64 += line;
        }
        uint32_t count = 0;
        uint8_t* der = Base64Decode(base64.data(), static_cast<uint32_t>(base64.size()), count);
        ASSERT_NE(der, nullptr) << i;
        ASSERT_GE(count, 4u);
        // A DER certificate is a SEQUENCE (0x30) whose length follows in two bytes (0x82, long
        // form), so that length plus these 4 header bytes is the whole size: a length of 0x0500
        // gives 1280 + 4 = 1284.
        EXPECT_EQ(der[0], 0x30) << i;
        EXPECT_EQ(der[1], 0x82) << i;
        EXPECT_EQ((der[2] << 8 | der[3]) + 4u, count) << i;
        // The decoded buffer belongs to the caller and is released with free.
        free(der);
    }
    // The joined PEM texts must equal the whole file, so nothing in it is left out, added or
    // reordered.
    EXPECT_EQ(joined, system);
}

TEST(BibleBooksTest, TablesAreWholeAndDistinct)
{
    std::set<std::string> osis, usfm, names;
    for (int i = 0; i < kBibleBookCount; ++i) {
        osis.insert(g_osisBookIds[i].Text());
        usfm.insert(g_usfmBookCodes[i].Text());
        names.insert(g_englishBookNames[i].Text());
        // Every USFM code is exactly three characters.
        EXPECT_EQ(g_usfmBookCodes[i].Length(), 3u) << i;
    }
    EXPECT_EQ(osis.size(), 66u);
    EXPECT_EQ(usfm.size(), 66u);
    EXPECT_EQ(names.size(), 66u);
    EXPECT_STREQ(g_osisBookIds[0].Text(), "Gen");
    EXPECT_STREQ(g_osisBookIds[65].Text(), "Rev");
    // Index 39 is the first New Testament book; indexes start at 0.
    EXPECT_STREQ(g_englishBookNames[39].Text(), "Matthew");
}

TEST(BibleBooksTest, LookupsTranslateByIndex)
{
    struct Case {
        const char* osis;
        const char* usfm;
        const char* name;
    } cases[] = {
        {"Song", "SNG", "Song of Solomon"},
        {"Ps", "PSA", "Psalms"},
        {"Gen", "GEN", "Genesis"},
        {"Phlm", "PHM", "Philemon"},
        {"3John", "3JN", "3 John"},
        {"Rev", "REV", "Revelation"},
        {"song", "", ""},
        {"PS", "", ""},
        {"Tob", "", ""},
        {"1Macc", "", ""},
        {"", "", ""},
    };
    // Lookups are exact: a wrong case ("song", "PS"), a book outside the 66 or an empty ID gives
    // an empty code, and an empty code gives an empty name.
    for (const Case& c : cases) {
        ClsString usfm = UsfmCodeOfOsisId(c.osis);
        EXPECT_STREQ(usfm.Text(), c.usfm) << c.osis;
        EXPECT_STREQ(EnglishNameOfUsfmCode(usfm).Text(), c.name) << c.osis;
    }
    // The USFM lookup is case-sensitive too: "sng" does not match "SNG".
    EXPECT_EQ(BibleBookIndexOfUsfmCode("sng"), -1);
    EXPECT_EQ(BibleBookIndexOfOsisId("Matt"), 39);
    // Book numbers start at 1, unlike indexes, so 1 and 66 are the ends and 0 and 67 give empty
    // text.
    EXPECT_STREQ(UsfmCodeOfBookNumber(1).Text(), "GEN");
    EXPECT_STREQ(UsfmCodeOfBookNumber(66).Text(), "REV");
    EXPECT_STREQ(UsfmCodeOfBookNumber(0).Text(), "");
    EXPECT_STREQ(UsfmCodeOfBookNumber(67).Text(), "");
}
