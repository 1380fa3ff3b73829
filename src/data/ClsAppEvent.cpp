/*
 * Writes a usage event as a JSON object with one member per field, dates through FromDateTime, ids
 * through FromId and texts through FromString; events are never saved over another.
 */
#include "data/ClsAppEvent.h"

#include "foundation/ClsJson.h"

namespace {

void SetMember(ClsJson& object, const char* key, ClsJson value)
{
    object.SetMember(key, value);
}

} // namespace

bool ClsAppEvent::WriteJson(ClsJson& json) const
{
    json.SetNull();
    json.MakeObject();
    // payload goes out as a string member even though it holds JSON text, and the method always
    // reports true.
    SetMember(json, "id", ClsJson::FromId(id));
    SetMember(json, "datetime", ClsJson::FromDateTime(datetime));
    SetMember(json, "received", ClsJson::FromDateTime(received));
    SetMember(json, "event", ClsJson::FromString(event));
    SetMember(json, "idUser", ClsJson::FromId(idUser));
    SetMember(json, "idClient", ClsJson::FromId(idClient));
    SetMember(json, "anonymousId", ClsJson::FromString(anonymousId));
    SetMember(json, "appSessionId", ClsJson::FromString(appSessionId));
    SetMember(json, "ip", ClsJson::FromString(ip));
    SetMember(json, "platform", ClsJson::FromString(platform));
    SetMember(json, "appVersion", ClsJson::FromString(appVersion));
    SetMember(json, "payload", ClsJson::FromString(payload));
    return true;
}

bool ClsAppEvent::SaveIfChanged(ClsAppEvent& other)
{
    (void)other;
    // Reporting false tells the caller that nothing was saved, whatever other holds.
    return false;
}
