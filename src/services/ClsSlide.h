#pragma once
// One slide: what the projector shows outside a song's audio (a text of one or more
// pages, a picture or a video, over a background), a row of the table "Slides". Slides
// sit in slide folders, are items of services, and every imported song owns one slide,
// its lyric slide, holding its words. A slide is a lyric slide exactly when some row of
// "Songs" names it in idSlide; ClsSlideSet and ClsSlideList load either the ordinary
// slides or only the lyric slides.
//
// Besides storage a slide splits its text into pages (separated by an empty line) and
// its styled text into per-page runs for the presentation output, and saves a local
// edit together with its change-log entry (table code 6). Core thread only.

#include "data/ClsDataObject.h"
#include "data/ClsDataObjectList.h"
#include "data/ClsDataObjectSet.h"
#include "data/ClsSqlCondition.h"
#include "foundation/ClsList.h"
#include "foundation/ClsString.h"
#include "services/ClsStyledText.h"

#include <cstdint>

class ClsJson;
class ClsRecordset;

// A copy with every "\r\n" made "\n", then every remaining "\r" made "\n".
ClsString NormaliseLineEnds(const ClsString& text);

// Restricts a load to the signed-in user's rows ("idUser = %lld", after the caller's
// condition in parentheses); false when nobody is signed in. Slide and slide-folder sets
// use it as their ApplyParameters.
bool RestrictToSignedInUser(ClsSqlCondition& where);

class ClsSlide : public ClsDataObject<ClsSlide> {
public:
    // The longest display time a slide may have, in seconds.
    static constexpr double kMaxDuration = 86400;

    int64_t idUser = 0;       // owner; 0: none (NULL)
    int64_t idFolder = 0;     // folder; 0: the top level (NULL)
    int32_t sequence = 0;     // position among the slides of its folder
    double duration = 0;      // display time in seconds; 0: untimed
    int32_t autoAdvance = 0;  // 1: move on when the display time has run out
    ClsString name;
    ClsStyledText styledText; // the content as formatted runs; spells content
    bool lyricSlide = false;  // loaded as an imported song's lyric slide (not a column)
    ClsString font;
    int32_t fontSize = 0;     // percent; 50 to 200 is the slide's own size, else the setting's
    int32_t lines = 0;        // stored and exchanged only
    int32_t align = 0;        // -1 left, 0 centre, 1 right, 2 justify
    int32_t wrapText = 0;
    ClsString background;     // media file of the background, or empty
    int32_t colourFrom = 0;   // 0xRRGGBBAA
    int32_t colourTo = 0;     // 0xRRGGBBAA
    ClsString content;        // plain text, "\n" line ends, pages separated by an empty line

    ClsSlide() = default;
    // Copies every member; the copy splits its pages afresh.
    ClsSlide(const ClsSlide& other);
    ClsSlide& operator=(const ClsSlide& other);

    // The name, or when it is empty the first line of the trimmed content.
    ClsString Title() const;
    // Replaces the content (line ends normalised) and fits the runs and pages to it.
    void SetContent(const ClsString& text);
    // The pages of the content, split on first use.
    const ClsList<ClsString>& Pages() const;
    // Page n from 0; empty when n is out of range.
    ClsString PageText(int32_t n) const;
    // The page holding the character (code point) at a position of the content; -1
    // inside a page separator.
    int32_t PageIndexAt(uint64_t position) const;
    // The runs of each page, in page order, built afresh on every call.
    ClsList<ClsStyledText> StyledPages() const;
    ClsStyledText StyledPage(int32_t n) const;
    // The text scale the slide is shown with: its own size or the text-size setting.
    double TextScale() const;

    // The sequence for a slide appended to a folder (0: the top level); lyric slides
    // never count. 0 when the query fails.
    static int32_t NextSequence(int64_t idFolder);
    // Stores a local edit with its change-log entry in one transaction; on false the
    // database is unchanged and id is what it was before the call.
    bool SaveWithChange();

    // One step of the table's schema upgrade.
    static bool UpgradeTable(int32_t from, int32_t to);
    // Test hook: called during the rebuild steps right after the old table has been
    // renamed; false stops the step there as if the program had been interrupted.
    using UpgradeInterruption = bool (*)(int32_t from);
    static void SetUpgradeInterruption(UpgradeInterruption hook);

    // Registers the slides' change-log snapshot source (table code 6).
    static void RegisterSnapshotSource();

    bool Insert() override;
    bool Update() override;
    bool Remove() override;
    // Both always succeed; missing keys read as 0, false or the empty text.
    bool ReadJson(const ClsJson& json) override;
    bool WriteJson(ClsJson& json) const override;
    bool SaveIfChanged(ClsSlide& other) override;

    // The 17 columns of the slide SELECT, in its order.
    bool ReadRow(ClsRecordset& row);
    // Whether any stored member differs (lyricSlide does not count).
    bool Differs(const ClsSlide& other) const;

private:
    // The content bytes at which each page starts.
    ClsList<size_t> PageStarts() const;

    mutable ClsList<ClsString> m_pageCache; // empty: not split yet
};

// The ordinary slides (lyricSlides false) or only the lyric slides of imported songs,
// keyed by id.
class ClsSlideSet : public ClsDataObjectSet<ClsSlide> {
public:
    explicit ClsSlideSet(bool lyricSlides = false) : m_lyricSlides(lyricSlides) {}

    bool LyricSlides() const { return m_lyricSlides; }

    bool Load(const ClsSqlCondition& where) override;
    // The signed-in user's rows only.
    bool ApplyParameters(const ClsParameterList& parameters, ClsSqlCondition& where) override;

protected:
    // "id", "idUser", "sequence" (integers), "idFolder" (an integer, or empty for the top
    // level), "name" and "text" (prefixes of the name and the content); any other key
    // gives "Bad Request".
    const ClsParameterFilter* ParameterFilters() const override;

private:
    bool m_lyricSlides = false;
};

class ClsSlideList : public ClsDataObjectList<ClsSlide> {
public:
    explicit ClsSlideList(bool lyricSlides = false) : m_lyricSlides(lyricSlides) {}

    bool LyricSlides() const { return m_lyricSlides; }

    bool Load(const ClsSqlCondition& where, const ClsString& order) override;

protected:
    // The parameters of the set, without the owner restriction.
    const ClsParameterFilter* ParameterFilters() const override;

private:
    bool m_lyricSlides = false;
};
