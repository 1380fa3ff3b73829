// Stand-in source of the built-in root certificates until the program's generated
// globals hold them: Debian's ca-certificates bundle, read once and split into one
// entry per certificate.
#include "net/TrustBundle.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* kEndLine = "-----END CERTIFICATE-----";

ClsList<ClsString> LoadEntries()
{
    ClsList<ClsString> entries;
    FILE* file = fopen(kSystemBundle, "rb");
    if (!file)
        return entries;
    ClsString content;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0)
        content.AppendBytes(chunk, n);
    fclose(file);

    const char* text = content.Text();
    for (const char* start = strstr(text, "-----BEGIN CERTIFICATE-----"); start;) {
        const char* end = strstr(start, kEndLine);
        if (!end)
            break;
        end += strlen(kEndLine);
        ClsString entry = ClsString::FromBytes(start, static_cast<size_t>(end - start));
        entry.AppendText("\n");
        entries.Append(entry);
        start = strstr(end, "-----BEGIN CERTIFICATE-----");
    }
    return entries;
}

} // namespace

const ClsList<ClsString>& BuiltInRootCertificateEntries()
{
    static const ClsList<ClsString> entries = LoadEntries();
    return entries;
}
