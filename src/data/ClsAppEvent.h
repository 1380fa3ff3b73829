#pragma once
// A usage event for the product's server (POST "/appEvents/"): the program's
// start and close and plays of songs, arrangements and playlists, with the
// installation's anonymous id and the id of this run. Only built and written as
// JSON; client.db has no table for them. Core thread only.

#include "data/ClsDataObject.h"
#include "foundation/ClsDateTime.h"
#include "foundation/ClsString.h"

#include <cstdint>

class ClsJson;

// The platform and version every event carries.
inline constexpr const char* kAppEventPlatform = "Linux";
inline constexpr const char* kAppEventVersion = "1.0.3 (15)";

class ClsAppEvent : public ClsDataObject<ClsAppEvent> {
public:
    ClsDateTime datetime;   // when the event happened
    ClsDateTime received;   // the server's; left empty here
    ClsString event;        // "app_started", "song_played", ...
    int64_t idUser = 0;     // left 0 here
    int64_t idClient = 0;   // left 0 here
    ClsString anonymousId;  // the installation's anonymous id
    ClsString appSessionId; // the id of this run
    ClsString ip;           // the server's; left empty here
    ClsString platform = kAppEventPlatform;
    ClsString appVersion = kAppEventVersion;
    ClsString payload; // JSON text with the event's details, sent as a string

    bool CanInsert() const override { return true; }
    bool CanUpdate() const override { return false; }
    bool CanDelete() const override { return false; }
    bool Update() override { return false; }
    bool Remove() override { return false; }
    // "id", "datetime", "received", "event", "idUser", "idClient", "anonymousId",
    // "appSessionId", "ip", "platform", "appVersion", "payload".
    bool WriteJson(ClsJson& json) const override;
    // Nothing is stored: false.
    bool SaveIfChanged(ClsAppEvent& other) override;
};
