/*
 * Brings the stored "version" setting up to kDatabaseVersion one step at a time. Each step runs
 * every entry of kSteps with (from, from + 1) in one transaction, then the optional step hook,
 * then writes the new version. Any failure rolls that step back, leaving the version of the last
 * committed step. Foreign keys are turned off once before the first step and back on after the
 * last. A database newer than the program is refused untouched.
 */
#include "core/UpgradeDatabase.h"

#include "data/ClsChange.h"
#include "data/ClsClient.h"
#include "data/ClsDatabase.h"
#include "data/ClsLyricSpelling.h"
#include "data/ClsPlay.h"
#include "data/ClsSession.h"
#include "data/ClsUser.h"
#include "data/SettingsStore.h"
#include "foundation/ClsPlistValue.h"
#include "foundation/LogFile.h"
#include "services/ClsLinearSong.h"
#include "services/ClsService.h"
#include "services/ClsSlide.h"
#include "services/ClsSlideFolder.h"
#include "songs/ClsArrangement.h"
#include "songs/ClsArrangementSection.h"
#include "songs/ClsPage.h"
#include "songs/ClsRegion.h"
#include "songs/ClsSection.h"
#include "songs/ClsSongFact.h"
#include "songs/ClsState.h"
#include "songs/ClsStructuredSong.h"
#include "songs/ClsTransition.h"

namespace {

// Called after a step's table actions and before its version is written; false rolls that step
// back. Null runs no hook.
UpgradeStepHook g_stepHook = nullptr;

using StepAction = bool (*)(int32_t from, int32_t to);

bool CreateSessionsStep(int32_t from, int32_t)
{
    // Creates the table only on the step from 0 to 1; every later step returns true without
    // touching it.
    return from != 0 || ClsSession::CreateTable();
}

bool CreateClientsStep(int32_t from, int32_t)
{
    return from != 0 || ClsClient::CreateTable();
}

// The actions of every step, in the order they run; each acts only at the steps it
// knows. The message is formatted with the step's versions.
struct StepEntry {
    StepAction action;
    const char* what; // nullptr: the lyric spellings, whose message names no versions
};

// Entries run in this order at every step, so a table's step can count on the tables above it
// having reached the same version.
const StepEntry kSteps[] = {
    {ClsChange::UpgradeTable, "changes"},
    {UpgradeSettings, "settings"},
    {ClsUser::UpgradeSchema, "users"},
    {CreateSessionsStep, "sessions"},
    {CreateClientsStep, "clients"},
    {ClsLyricSpelling::UpgradeSchema, nullptr},
    {ClsStructuredSong::UpgradeSchema, "structured songs"},
    {ClsService::UpgradeTable, "services"},
    {ClsServiceItem::UpgradeTable, "service items"},
    {ClsPlay::UpgradeTable, "plays"},
    {ClsSlideFolder::UpgradeTable, "slide folders"},
    {ClsSlide::UpgradeTable, "slides"},
    {ClsLinearSong::UpgradeSchema, "songs"},
    {ClsSongFact::UpgradeTable, "song facts"},
    {ClsSection::UpgradeTable, "sections"},
    {ClsState::UpgradeTable, "states"},
    {ClsRegion::UpgradeTable, "regions"},
    {ClsTransition::UpgradeTable, "transitions"},
    {ClsArrangement::UpgradeTable, "arrangements"},
    {ClsArrangementSection::UpgradeTable, "arrangement sections"},
    {ClsPage::UpgradeTable, "pages"},
};

// One step in its own transaction, "version" included; false rolls all of it back.
bool RunStep(int32_t from, ClsString& error)
{
    const int32_t to = from + 1;
    // Copies to long to match the %ld formats.
    const long fromValue = from;
    const long toValue = to;
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    // Nothing has changed yet, so there is nothing to roll back.
    if (!database.BeginTransaction()) {
        error.Format("Failed to upgrade from %ld to %ld\n", fromValue, toValue);
        return false;
    }
    for (const StepEntry& step : kSteps) {
        // The first failing action ends the step; the actions after it do not run.
        if (!step.action(from, to)) {
            if (step.what)
                error.Format("Failed to upgrade %s from %ld to %ld\n", step.what, fromValue, toValue);
            else
                error = "Failed to upgrade lyric spellings";
            database.RollbackTransaction();
            return false;
        }
    }
    if (g_stepHook && !g_stepHook(from)) {
        error.Format("Upgrade stopped from %ld to %ld\n", fromValue, toValue);
        database.RollbackTransaction();
        return false;
    }
    // Written inside the same transaction, so a rollback also leaves the old version.
    if (!SettingsSet("version", ClsPlistValue::FromInt(to))) {
        error.Format("Failed to upgrade from %ld to %ld\n", fromValue, toValue);
        database.RollbackTransaction();
        return false;
    }
    // A failed commit returns without a rollback call.
    if (!database.CommitTransaction()) {
        error.Format("Failed to upgrade from %ld to %ld\n", fromValue, toValue);
        return false;
    }
    LogPrintf("Upgraded to version = %ld\n", toValue);
    return true;
}

} // namespace

void SetUpgradeStepHook(UpgradeStepHook hook)
{
    g_stepHook = hook;
}

int32_t StoredDatabaseVersion()
{
    // Stays 0 when SettingsGetInt does not set it, so a new database starts at step 0 and gets its
    // sessions and clients tables.
    int32_t version = 0;
    SettingsGetInt("version", version);
    return version;
}

bool UpgradeDatabase(ClsString& error)
{
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    int32_t version = StoredDatabaseVersion();
    // Returns before any change, so a newer program can still open this file.
    if (version > kDatabaseVersion) {
        error.Format("The database is at version %ld, newer than this program's %ld\n",
                                  static_cast<long>(version), static_cast<long>(kDatabaseVersion));
        LogPrintf("%s", error.Text());
        return false;
    }
    if (version < kDatabaseVersion) {
        // Table rebuilds (the slides) need foreign keys off, and SQLite ignores the switch
        // inside a transaction, so it goes off before the first step begins.
        if (!database.Execute("PRAGMA foreign_keys=OFF")) {
            error = "Failed to turn off foreign keys\n";
            return false;
        }
        // A database stored at 3, with the program at 5, runs steps 3→4 and 4→5, each committed on
        // its own. If 4→5 fails, the stored version stays 4.
        for (; version < kDatabaseVersion; ++version) {
            if (!RunStep(version, error)) {
                // Foreign keys go back on even after a failed step; this result is ignored, since
                // the step's error is already set.
                database.Execute("PRAGMA foreign_keys=ON");
                return false;
            }
        }
    }
    // Runs also when the version was already current, so foreign keys are on after any success.
    if (!database.Execute("PRAGMA foreign_keys=ON")) {
        error = "Failed to turn on foreign keys\n";
        return false;
    }
    if (!database.Execute("PRAGMA optimize")) {
        error = "Database optimize failed";
        return false;
    }
    // Cleared on success, so the start's error text is empty.
    error = "";
    return true;
}
