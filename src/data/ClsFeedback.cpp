/*
 * Builds feedback messages from name/value lines and writes them as JSON for sending. AddItem
 * collects the lines in order, and the message's WriteJson nests them as an array under "items".
 * Neither class saves anything, so both change checks report false.
 */
#include "data/ClsFeedback.h"

#include "foundation/ClsJson.h"

namespace {

void SetMember(ClsJson& object, const char* key, ClsJson value)
{
    object.SetMember(key, value);
}

} // namespace

bool ClsFeedbackItem::WriteJson(ClsJson& json) const
{
    // Clearing first drops whatever the target held, so only these keys remain.
    json.SetNull();
    json.MakeObject();
    SetMember(json, "id", ClsJson::FromId(id));
    SetMember(json, "idFeedback", ClsJson::FromId(idFeedback));
    SetMember(json, "name", ClsJson::FromString(name));
    SetMember(json, "value", ClsJson::FromString(value));
    return true;
}

bool ClsFeedbackItem::SaveIfChanged(ClsFeedbackItem& other)
{
    (void)other;
    return false;
}

void ClsFeedback::AddItem(const ClsString& itemName, const ClsString& itemValue)
{
    // idFeedback stays 0 on new lines, so each line writes "idFeedback" as null.
    ClsPointer<ClsFeedbackItem> item = ClsPointer<ClsFeedbackItem>::Make();
    item->name = itemName;
    item->value = itemValue;
    items.Append(std::move(item));
}

bool ClsFeedback::WriteJson(ClsJson& json) const
{
    json.SetNull();
    json.MakeObject();
    SetMember(json, "id", ClsJson::FromId(id));
    SetMember(json, "idUser", ClsJson::FromId(idUser));
    SetMember(json, "name", ClsJson::FromString(name));
    SetMember(json, "datetime", ClsJson::FromDateTime(datetime));
    ClsJson array;
    items.WriteJsonArray(array);
    json.SetMember("items", array);
    return true;
}

bool ClsFeedback::SaveIfChanged(ClsFeedback& other)
{
    (void)other;
    return false;
}
