#include "platform/process/Proxy.h"

#include "platform/process/EnvironmentTable.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

} // namespace

TEST(Proxy, ParsesUrls)
{
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int32_t port;
    };
    const std::vector<Case> cases = {
        {"http://proxy.example:8080", true, "proxy.example", 8080},
        {"proxy.example:8080", true, "proxy.example", 8080},
        {"proxy.example", true, "proxy.example", 0},
        {"http://proxy.example/", true, "proxy.example", 0},
        {"https://proxy.example", true, "proxy.example", 443},
        {"HTTP://Proxy.Example:3128/path?x", true, "Proxy.Example", 3128},
        {"http://user:secret@proxy.example:3128", true, "proxy.example", 3128},
        {"http://[::1]:3128", true, "::1", 3128},
        {"  proxy:81 \n", true, "proxy", 81},
        {"socks5://proxy:1080", false, "", 0},
        {"http://proxy:0", false, "", 0},
        {"http://proxy:65536", false, "", 0},
        {"http://proxy:80x", false, "", 0},
        {"http://:8080", false, "", 0},
        {"", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ClsString host("old");
        int32_t port = 7;
        ASSERT_EQ(ParseProxyUrl(c.text, host, port), c.ok);
        if (!c.ok) {
            EXPECT_STREQ(host.Text(), "old");
            EXPECT_EQ(port, 7);
            continue;
        }
        EXPECT_STREQ(host.Text(), c.host);
        EXPECT_EQ(port, c.port);
    }
    ClsString host;
    int32_t port = 0;
    EXPECT_FALSE(ParseProxyUrl(nullptr, host, port));
}

TEST(Proxy, EnvironmentOrderAndBypassList)
{
    ClsProxySetting setting = ProxyFromEnvironment(EnvironmentTable({{"http_proxy", "http://plain:1"}, {"HTTPS_PROXY", "secure:2"}}));
    EXPECT_STREQ(setting.host.Text(), "secure");
    EXPECT_EQ(setting.port, 2);

    setting = ProxyFromEnvironment(EnvironmentTable({{"https_proxy", "socks5://s:1"}, {"HTTP_PROXY", "plain:3"}}));
    EXPECT_STREQ(setting.host.Text(), "plain");
    EXPECT_EQ(setting.port, 3);

    setting = ProxyFromEnvironment(EnvironmentTable({}));
    EXPECT_TRUE(setting.host.IsEmpty());
    EXPECT_TRUE(ProxyBypassed(setting, "anything.example"));

    setting = ProxyFromEnvironment(
        EnvironmentTable({{"https_proxy", "p:8"}, {"no_proxy", " localhost, .Example.org ,10.0.0.1:80,*.lan,[::1],,"}}));
    struct Case {
        const char* host;
        bool bypassed;
    };
    const std::vector<Case> cases = {
        {"localhost", true},
        {"LOCALHOST", true},
        {"example.org", true},
        {"www.example.org", true},
        {"www.example.org.", true},
        {"badexample.org", false},
        {"10.0.0.1", true},
        {"printer.lan", true},
        {"[::1]", true},
        {"::1", true},
        {"server.example", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(ProxyBypassed(setting, c.host), c.bypassed);
    }
    setting = ProxyFromEnvironment(EnvironmentTable({{"https_proxy", "p:8"}, {"NO_PROXY", "*"}}));
    EXPECT_TRUE(ProxyBypassed(setting, "server.example"));
}
