#include "platform/Connectivity.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kExitNoNamespace = 77;
constexpr int kExitSetupFailed = 78;

// Runs the check in a child process inside a new, empty network namespace after the
// setup commands. Only loopback and a veth pair whose both ends stay in the namespace
// are made, and the check itself sends nothing. Returns the child's exit status:
// 1 reachable, 0 not, or one of the codes above.
int CheckInNamespace(const std::string& setup)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNET) != 0)
            _exit(kExitNoNamespace);
        if (!setup.empty() && system(("set -e\n" + setup).c_str()) != 0)
            _exit(kExitSetupFailed);
        _exit(IsInternetAvailable() ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A veth pair v0-v1, both up, without addresses made by the kernel.
const char* const kVethPair =
    "ip link add v0 type veth peer name v1\n"
    "ip link set v0 addrgenmode none\n"
    "ip link set v1 addrgenmode none\n"
    "ip link set v1 up\n"
    "ip link set v0 up\n";

} // namespace

TEST(ConnectivityTest, ReachableOnlyWithAnAddressedInterfaceAndADefaultRoute)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    struct Case {
        const char* name;
        std::string setup;
        bool reachable;
    };
    const std::string veth = kVethPair;
    const Case cases[] = {
        {"a new namespace (loopback down)", "", false},
        {"loopback up", "ip link set lo up\n", false},
        {"interface with an address, no default route", veth + "ip addr add 10.200.0.2/24 dev v0\n", false},
        {"interface with an address and a default route",
            veth + "ip addr add 10.200.0.2/24 dev v0\nip route add default via 10.200.0.1\n", true},
        {"default route through an interface without an address",
            veth + "ip addr add 10.200.0.2/24 dev v0\nip route add default dev v1\n", false},
        {"IPv6 address and default route",
            veth + "ip -6 addr add 2001:db8::2/64 dev v0 nodad\nip -6 route add default via 2001:db8::1 dev v0\n", true},
        {"IPv6 link-local address only",
            veth + "ip -6 addr add fe80::2/64 dev v0 nodad\nip -6 route add default via fe80::1 dev v0\n", false},
        {"interface taken down again",
            veth + "ip addr add 10.200.0.2/24 dev v0\nip route add default via 10.200.0.1\nip link set v0 down\n", false},
    };
    for (const Case& c : cases) {
        int result = CheckInNamespace(c.setup);
        if (result == kExitNoNamespace)
            GTEST_SKIP() << "unshare(CLONE_NEWNET) is not available";
        ASSERT_NE(result, kExitSetupFailed) << c.name << ": setup failed";
        EXPECT_EQ(result, c.reachable ? 1 : 0) << c.name;
    }
}
