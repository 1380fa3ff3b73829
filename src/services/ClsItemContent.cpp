/*
 * Turns the content of a running-order item into the JSON document another device receives, and
 * reads item references back into content. ReadItemJson counts the named ids and then passes the
 * reference to one of two readers. ReadLocalObject loads the object from the local database and
 * checks its owner. ReadPreparedItemContent parses the carried object and checks its ids, owners
 * and paths with IsAcceptableItemPath and IsAcceptableItemSlide. BuildItemContentJson writes every
 * object first and maps media paths only afterwards, and ItemRowCount works out how many
 * running-order rows the filled content takes.
 */
#include "services/ClsItemContent.h"

#include "data/SignedInUser.h"
#include "foundation/ClsJson.h"
#include "services/MediaPaths.h"
#include "songs/ClsStructuredSongSet.h"

namespace {

// One member of out set to the object's JSON; false when the object's writer fails.
bool WriteMember(ClsJson& out, const char* key, const ClsDataObjectBase& object)
{
    ClsJson value;
    // The member is set even when the writer fails, so out can hold a partial value next to the
    // false result.
    const bool ok = object.WriteJson(value);
    out.SetMember(key, value);
    return ok;
}

void SetStringMember(ClsJson& out, const char* key, const ClsString& text)
{
    ClsJson value = ClsJson::FromString(text);
    out.SetMember(key, value);
}

// Absent and null read as "not named"; anything else must be a JSON integer above 0.
bool ReadReferenceId(const ClsJson& item, const char* key, int32_t& named)
{
    const ClsJson& value = item.Get(key);
    if (value.IsNull())
        return true;
    // A string, a fraction, 0 or a negative id refuses the whole reference. Each accepted key adds
    // one to named, so the caller can require exactly one.
    if (!value.IsInteger() || value.IntegerValue() <= 0)
        return false;
    ++named;
    return true;
}

// The owner a locally loaded object may have on this device: none or the signed-in user.
bool IsUsableOwner(int64_t idUser)
{
    return idUser == 0 || idUser == SignedInUserId();
}

bool ReadLocalObject(const ClsJson& item, ClsItemContent& content)
{
    // The keys are tried in this order. ReadItemJson has already required exactly one named id, so
    // reaching the folder branch means idSlideFolder is the one.
    if (int64_t id = item.Get("idSlide").ToInt64()) {
        ClsSlideSet slides;
        return slides.LoadById(id, content.slide) && IsUsableOwner(content.slide->idUser);
    }
    if (int64_t id = item.Get("idSong").ToInt64()) {
        ClsLinearSongSet songs;
        // A song that loads without its lyric slide is refused.
        return songs.LoadById(id, content.linearSong) && content.linearSong->slide && IsUsableOwner(content.linearSong->idUser);
    }
    if (int64_t id = item.Get("idArrangement").ToInt64()) {
        ClsArrangementSet arrangements;
        // Both default and user arrangements are searched, so an id of either kind is found. The
        // arrangement must come back with its song attached.
        arrangements.loadDefault = true;
        arrangements.loadUser = true;
        return arrangements.LoadById(id, content.arrangement) && content.arrangement->song
               && IsUsableOwner(content.arrangement->idUser);
    }
    const int64_t id = item.Get("idSlideFolder").ToInt64();
    ClsSlideFolderSet folders;
    if (!folders.LoadById(id, content.slideFolder))
        return false;
    ClsString condition;
    // The folder's slides load in sequence order, with id breaking ties. The owner check runs
    // after both loads, so a refused folder still leaves its slides in content.
    condition.Format("idFolder = %lld", static_cast<long long>(content.slideFolder->id));
    return content.folderSlides.Load(condition, "sequence, id") && IsUsableOwner(content.slideFolder->idUser);
}

bool ReadPreparedSlide(const ClsJson& item, const ClsJson& prepared, ClsItemContent& content)
{
    content.slide = ClsPointer<ClsSlide>::Make();
    const ClsJson& json = prepared.Get("slide");
    // The carried slide must have the id the reference names, so a reference to slide 12 that
    // carries slide 13 is refused.
    return json.IsObject() && content.slide->ReadJson(json) && item.Get("idSlide").ToInt64() == content.slide->id
           && IsAcceptableItemSlide(content.slide);
}

bool ReadPreparedSong(const ClsJson& item, const ClsJson& prepared, ClsItemContent& content)
{
    content.linearSong = ClsPointer<ClsLinearSong>::Make();
    ClsLinearSong& song = *content.linearSong;
    const ClsJson& json = prepared.Get("song");
    // Unlike a local load, a carried song must be owned (idUser above 0), and its lyric slide must
    // belong to that same owner.
    return json.IsObject() && song.ReadJson(json) && item.Get("idSong").ToInt64() == song.id && song.idUser > 0
           && song.slide && song.slide->idUser == song.idUser && IsAcceptableItemPath(song.filename, song.idUser)
           && IsAcceptableItemSlide(song.slide);
}

// Joins a received arrangement to the local song, as a load does; false when an entry
// belongs elsewhere or names a section the song does not have.
bool JoinArrangementToSong(ClsArrangement& arrangement, const ClsPointer<ClsStructuredSong>& song)
{
    arrangement.song = song;
    // Each section's back pointer is set to this arrangement and its section link is cleared.
    // LinkSections then rebuilds every link from the local song instead of keeping a link read
    // from JSON.
    for (const ClsPointer<ClsArrangementSection>& entry : arrangement.sections) {
        if (entry->idArrangement != arrangement.id)
            return false;
        entry->arrangement = &arrangement;
        entry->section.Reset();
    }
    arrangement.LinkSections();
    // LinkSections leaves section empty when the song has no matching section, and one such entry
    // refuses the whole arrangement.
    for (const ClsPointer<ClsArrangementSection>& entry : arrangement.sections) {
        if (!entry->section)
            return false;
    }
    return true;
}

bool ReadPreparedArrangement(const ClsJson& item, const ClsJson& prepared, ClsItemContent& content)
{
    content.arrangement = ClsPointer<ClsArrangement>::Make();
    ClsArrangement& arrangement = *content.arrangement;
    // The structured song always comes from the local library; the carried one only says
    // which version the arrangement was made for.
    ClsJson json = prepared.Get("arrangement");
    if (!json.IsObject())
        return false;
    const ClsJson carriedSong = json.Get("song");
    // Nulling "song" before ReadJson keeps the arrangement's reader from taking the carried song;
    // carriedSong keeps a copy for the version check below.
    json.MemberRef("song").SetNull();
    // Here idUser 0 passes, unlike for slides and songs, so an unowned arrangement is accepted.
    if (!arrangement.ReadJson(json) || item.Get("idArrangement").ToInt64() != arrangement.id
        || arrangement.idUser < 0 || !IsAcceptableItemPath(arrangement.background, arrangement.idUser))
        return false;
    ClsStructuredSongSet songs;
    ClsPointer<ClsStructuredSong> song;
    if (!songs.LoadById(arrangement.idSong, song))
        return false;
    // The carried song must have the same id and version as the local one. If the local version is
    // 4, a carried version 3 refuses the item.
    if (!carriedSong.IsObject() || carriedSong.Get("id").ToInt64() != arrangement.idSong
        || carriedSong.Get("version").ToInt64() != song->version)
        return false;
    return JoinArrangementToSong(arrangement, song);
}

bool ReadPreparedFolder(const ClsJson& item, const ClsJson& prepared, ClsItemContent& content)
{
    content.slideFolder = ClsPointer<ClsSlideFolder>::Make();
    const ClsSlideFolder& folder = *content.slideFolder;
    const ClsJson& json = prepared.Get("folder");
    if (!json.IsObject() || !content.slideFolder->ReadJson(json) || item.Get("idSlideFolder").ToInt64() != folder.id
        || folder.idUser <= 0)
        return false;
    const ClsJson& slides = prepared.Get("folderSlides");
    // The count limit is checked before any slide is parsed.
    if (!slides.IsArray() || slides.Size() > kMaxItemFolderSlides)
        return false;
    // Slides are parsed into a separate list and swapped in only when every one has parsed, so a
    // parse failure leaves folderSlides as it was.
    ClsSlideList read;
    for (uint64_t i = 0; i < slides.Size(); ++i) {
        ClsPointer<ClsSlide> slide = ClsPointer<ClsSlide>::Make();
        if (!slide->ReadJson(slides.Element(i)))
            return false;
        read.Append(std::move(slide));
    }
    content.folderSlides.Swap(read);
    for (const ClsPointer<ClsSlide>& slide : content.folderSlides) {
        // Every slide must be stored, belong to the folder's owner and to this folder, and carry
        // acceptable background and font paths.
        if (slide->id <= 0 || slide->idUser <= 0 || !IsAcceptableItemPath(slide->background, slide->idUser)
            || !IsAcceptableItemPath(slide->font, slide->idUser) || slide->idUser != folder.idUser
            || slide->idFolder != folder.id)
            return false;
    }
    return true;
}

// A slide's page count, 1 for a slide without pages.
uint64_t SlideRows(const ClsSlide& slide)
{
    const uint64_t pages = slide.Pages().Count();
    return pages ? pages : 1;
}

} // namespace

bool BuildItemContentJson(const ClsItemContent& item, ClsJson& out)
{
    // An existing object keeps its other members; any other value is cleared first.
    if (!out.IsObject()) {
        out.SetNull();
        out.MakeObject();
    }
    if (item.slide && !WriteMember(out, "slide", *item.slide))
        return false;
    if (item.linearSong && !WriteMember(out, "song", *item.linearSong))
        return false;
    if (item.arrangement) {
        if (!WriteMember(out, "arrangement", *item.arrangement))
            return false;
        // The arrangement's song is written inside the arrangement member, which is where
        // ReadPreparedArrangement reads its id and version back.
        if (item.arrangement->song && !WriteMember(out.MemberRef("arrangement"), "song", *item.arrangement->song))
            return false;
    }
    if (item.slideFolder) {
        if (!WriteMember(out, "folder", *item.slideFolder))
            return false;
        ClsJson slides;
        item.folderSlides.WriteJsonArray(slides);
        out.SetMember("folderSlides", slides);
    }

    // Media paths are mapped once everything is written.
    if (item.slide)
        LocaliseBackgroundPath(out.MemberRef("slide"));
    // Both the lyric slide's background and the song's filename are mapped. The filename passes
    // true to ToLiveMediaPath, while backgrounds pass false.
    if (item.linearSong) {
        ClsJson& song = out.MemberRef("song");
        LocaliseBackgroundPath(song.MemberRef("slide"));
        SetStringMember(song, "filename", ToLiveMediaPath(item.linearSong->filename, item.linearSong->idUser, true));
    }
    if (item.arrangement) {
        SetStringMember(out.MemberRef("arrangement"), "background",
                        ToLiveMediaPath(item.arrangement->background, item.arrangement->idUser, false));
    }
    if (item.slideFolder) {
        ClsJson& slides = out.MemberRef("folderSlides");
        // Each folder slide is mapped with its own idUser.
        for (uint64_t i = 0; i < slides.Size(); ++i)
            LocaliseBackgroundPath(slides.ElementRef(i));
    }
    return true;
}

void LocaliseBackgroundPath(ClsJson& value)
{
    if (!value.IsObject())
        return;
    const int64_t idUser = value.Get("idUser").ToInt64();
    // A missing member reads as the text of null, which no mapping changes.
    const ClsString background = value.MemberRef("background").ToText();
    SetStringMember(value, "background", ToLiveMediaPath(background, idUser, false));
}

bool ReadItemJson(const ClsJson& item, ClsItemContent& content)
{
    if (!item.IsObject())
        return false;
    int32_t named = 0;
    for (const char* key : {"idSlide", "idSong", "idArrangement", "idSlideFolder"}) {
        if (!ReadReferenceId(item, key, named))
            return false;
    }
    // Any non-null "prepared" counts as carried content; ReadPreparedItemContent checks its shape.
    const bool prepared = !item.Get("prepared").IsNull();
    if (named == 0) {
        // With no id named, only a pause that is the boolean true is accepted. Such a pause may
        // still carry an empty prepared object.
        const ClsJson& pause = item.Get("pause");
        if (!pause.IsBool() || !pause.BoolValue())
            return false;
        return !prepared || ReadPreparedItemContent(item, content);
    }
    // Naming two ids, for example idSlide and idSong, refuses the reference.
    if (named > 1)
        return false;
    return prepared ? ReadPreparedItemContent(item, content) : ReadLocalObject(item, content);
}

bool ReadPreparedItemContent(const ClsJson& item, ClsItemContent& content)
{
    const ClsJson& prepared = item.Get("prepared");
    if (!prepared.IsObject())
        return false;
    int32_t carried = 0;
    // Only these four members are counted, so a carried folderSlides on its own counts as nothing.
    for (const char* key : {"slide", "song", "arrangement", "folder"})
        carried += prepared.Get(key).IsNull() ? 0 : 1;
    // Carrying nothing is allowed only for a pause whose prepared object has no members.
    if (carried == 0)
        return item.Get("pause").ToBool() && prepared.MemberCount() == 0;
    if (carried > 1)
        return false;
    // The reader is chosen by the id the item names, and each reader looks only at its own member.
    // A reference that names idSlide but carries a song therefore fails in ReadPreparedSlide.
    if (!item.Get("idSlide").IsNull())
        return ReadPreparedSlide(item, prepared, content);
    if (!item.Get("idSong").IsNull())
        return ReadPreparedSong(item, prepared, content);
    if (!item.Get("idArrangement").IsNull())
        return ReadPreparedArrangement(item, prepared, content);
    return ReadPreparedFolder(item, prepared, content);
}

bool IsAcceptableItemPath(const ClsString& path, int64_t idUser)
{
    if (path.IsEmpty())
        return true;
    // Paths that fail IsSafeRelativePath are refused before the media checks run.
    if (!IsSafeRelativePath(path))
        return false;
    if (IsLiveMediaPath(path))
        return IsLiveMediaPathOf(path, idUser);
    if (IsUserMediaPath(path))
        return IsUserMediaPathOf(path, idUser);
    // A relative path outside user and live media is accepted for any owner.
    return true;
}

bool IsAcceptableItemSlide(const ClsPointer<ClsSlide>& slide)
{
    return slide && slide->id > 0 && slide->idUser > 0 && IsAcceptableItemPath(slide->background, slide->idUser)
           && IsAcceptableItemPath(slide->font, slide->idUser);
}

uint64_t ItemRowCount(const ClsItemContent& item)
{
    // A song is checked before the other kinds. It counts its lyric slide's pages, or 1 when it
    // has no slide.
    if (item.linearSong)
        return item.linearSong->slide ? SlideRows(*item.linearSong->slide) : 1;
    if (item.slide)
        return SlideRows(*item.slide);
    // An arrangement takes one row for each used and each unused section, so one with no sections
    // gives 0.
    if (item.arrangement)
        return item.arrangement->sections.Count() + item.arrangement->unusedSections.Count();
    if (item.slideFolder) {
        // A folder adds up its slides, each counting at least 1. Slides of 3 pages and 0 pages
        // give 3 + 1 = 4, and a folder with no slides gives 0.
        uint64_t rows = 0;
        for (const ClsPointer<ClsSlide>& slide : item.folderSlides)
            rows += SlideRows(*slide);
        return rows;
    }
    // A pause, or content with nothing set, takes one row.
    return 1;
}
