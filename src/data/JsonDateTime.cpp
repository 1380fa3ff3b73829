/*
 * Converts date-times to JSON as UTC-form text or null, and reads them back from null, an OLE
 * Automation number or parsed text.
 */
#include "data/JsonDateTime.h"

ClsJson JsonFromDateTime(const ClsDateTime& value)
{
    if (value.IsNull())
        return ClsJson();
    return ClsJson::FromString(value.Format("%Y-%m-%dT%H:%M:%SZ"));
}

void JsonGetDateTime(const ClsJson& json, ClsDateTime& value)
{
    if (json.IsNull()) {
        value.Clear();
    } else if (json.IsNumber()) {
        value.SetOleDate(json.ToDouble());
    } else {
        value = ClsDateTime::Parse(json.ToText());
    }
}
