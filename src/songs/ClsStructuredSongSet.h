#pragma once
// Loads structured songs from the local database with all their children, in a fixed
// number of statements however many songs match: optionally the ids (to take songs from
// StructuredSongCache), then the songs, their facts, sections, states (with regions and
// own pages) and transitions, each filtered by a subquery on the songs' condition. Each
// state is then linked to the states its transitions lead to.
//
// Options: all (no visibility rule: hidden songs too), needed (only songs the signed-in
// user has arrangements of), useCache (songs put less than 300 s ago come from the
// cache, with their children, and are not read). Without all, a user sees the songs that
// are not hidden and the hidden ones that the user already uses; the user with id 1
// sees every song. Core thread.

#include "data/ClsDataObjectSet.h"
#include "songs/ClsStructuredSong.h"

class ClsStructuredSongSet : public ClsDataObjectSet<ClsStructuredSong> {
public:
    bool all = false;
    bool needed = false;
    bool useCache = false;

    explicit ClsStructuredSongSet(bool useCacheOption = false) : useCache(useCacheOption) {}

    // Adds the matching songs (replacing those of the same ids). Songs enter the cache
    // only when they and all their children were read. False when a statement fails or
    // a transition names a state that was not read ("Error loading songs").
    bool Load(const ClsSqlCondition& where) override;
    // Filters from the parameters in order: "id" (an integer), "productID", "directory"
    // and "catalogueStatus" (equal; a value in matching quotes stands for the text
    // between them), "title", "subtitle" and "composer" (LIKE: a quoted value is the
    // pattern, a value with "%" is used as it is, any other is a prefix). The first
    // other name ends the filters. Then ApplyParameters reads the options; values are
    // bound, never written into the statement.
    bool LoadFromParameters(const ClsParameterList& parameters) override;
    // "all" and "needed" with "true" set them; "useCache" with "true" or "false" sets or
    // clears it. Always true.
    bool ApplyParameters(const ClsParameterList& parameters, ClsSqlCondition& where) override;

    // The condition a load runs with for the caller's condition, before the cache is
    // asked: the visibility rule and the needed filter for the signed-in user.
    ClsSqlCondition VisibleCondition(const ClsSqlCondition& where) const;

    // Applies a "/songs/" reply to the library in one transaction: every stored song
    // (hidden ones too) is the local side; a stored song the reply lacks stays, as a
    // copy marked "hidden" with an empty availability note (its audio, arrangements and
    // service items keep working); new songs are inserted and changed ones saved (flags
    // 3). An unreadable reply changes nothing. False on any failure, a failed commit
    // included.
    static bool MergeCatalogueReply(const ClsString& body);
};
