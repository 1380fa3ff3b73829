#include "platform/process/Proxy.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

ClsProxySetting g_processProxy;

std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

const char* FirstSet(const EnvironmentLookup& environment, const char* lower, const char* upper)
{
    const char* value = environment(lower);
    if (value && *value)
        return value;
    value = environment(upper);
    return value && *value ? value : nullptr;
}

} // namespace

bool ParseProxyUrl(const char* text, ClsString& host, int32_t& port)
{
    if (!text)
        return false;
    std::string rest(text);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\n'))
        rest.pop_back();
    size_t start = rest.find_first_not_of(" \t");
    rest = start == std::string::npos ? std::string() : rest.substr(start);

    int32_t defaultPort = 0;
    const size_t scheme = rest.find("://");
    if (scheme != std::string::npos) {
        const std::string name = Lower(rest.substr(0, scheme));
        if (name == "https")
            defaultPort = 443;
        else if (name != "http")
            return false;
        rest = rest.substr(scheme + 3);
    }
    rest = rest.substr(0, rest.find_first_of("/?#"));
    const size_t at = rest.rfind('@');
    if (at != std::string::npos)
        rest = rest.substr(at + 1);

    std::string name;
    std::string portText;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos)
            return false;
        name = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':')
                return false;
            portText = rest.substr(close + 2);
        }
    } else {
        const size_t colon = rest.find(':');
        name = rest.substr(0, colon);
        if (colon != std::string::npos)
            portText = rest.substr(colon + 1);
    }
    if (name.empty() || name.find_first_of(" \t\r\n") != std::string::npos)
        return false;
    int32_t number = defaultPort;
    if (!portText.empty()) {
        if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
            return false;
        number = int32_t(std::atoi(portText.c_str()));
        if (number < 1 || number > 65535)
            return false;
    }
    host = name.c_str();
    port = number;
    return true;
}

ClsProxySetting ProxyFromEnvironment(const EnvironmentLookup& environment)
{
    ClsProxySetting setting;
    const char* url = FirstSet(environment, "https_proxy", "HTTPS_PROXY");
    if (!url || !ParseProxyUrl(url, setting.host, setting.port))
        ParseProxyUrl(FirstSet(environment, "http_proxy", "HTTP_PROXY"), setting.host, setting.port);

    const char* bypass = FirstSet(environment, "no_proxy", "NO_PROXY");
    std::string list = bypass ? bypass : "";
    size_t position = 0;
    while (position <= list.size()) {
        size_t comma = list.find(',', position);
        if (comma == std::string::npos)
            comma = list.size();
        std::string entry = list.substr(position, comma - position);
        position = comma + 1;
        const size_t first = entry.find_first_not_of(" \t");
        if (first == std::string::npos)
            continue;
        entry = Lower(entry.substr(first, entry.find_last_not_of(" \t") - first + 1));
        if (entry[0] == '[') {
            entry = entry.substr(1, entry.find(']') == std::string::npos ? std::string::npos : entry.find(']') - 1);
        } else if (entry.find(':') == entry.rfind(':')) {
            entry = entry.substr(0, entry.find(':')); // a port is ignored
        }
        while (!entry.empty() && entry[0] == '.')
            entry.erase(0, 1);
        if (entry.starts_with("*."))
            entry.erase(0, 2);
        if (!entry.empty())
            setting.noProxy.Append(ClsString(entry.c_str()));
    }
    return setting;
}

bool ProxyBypassed(const ClsProxySetting& setting, const ClsString& host)
{
    if (setting.host.IsEmpty())
        return true;
    std::string name = Lower(host.Text());
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    while (!name.empty() && name.back() == '.')
        name.pop_back();
    for (auto* node = setting.noProxy.Head(); node; node = node->next) {
        const std::string entry = node->value.Text();
        if (entry == "*" || entry == name)
            return true;
        if (name.size() > entry.size() && name.ends_with(entry) && name[name.size() - entry.size() - 1] == '.')
            return true;
    }
    return false;
}

const ClsProxySetting& ProcessProxy()
{
    return g_processProxy;
}

void SetProcessProxy(const ClsProxySetting& setting)
{
    g_processProxy = setting;
}
