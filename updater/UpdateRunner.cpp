// UpdateRunner: started with the eight arguments of a finished update, it removes the
// update's installer and marker files and reports through its exit code whether the
// two numbers among the arguments were valid. It writes nothing.

#include "updater/RemoveInstallerFiles.h"
#include "updater/Utf8Validity.h"

#include <cerrno>
#include <cstdlib>

namespace {

constexpr int kExitValid = 3;
constexpr int kExitInvalid = 2;
constexpr int kArgumentCount = 9;

// Decimal with optional leading white space and sign, the whole text consumed.
bool IsSignedNumberInRange(const char* text, long long lowest, long long highest)
{
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE)
        return false;
    return value >= lowest && value <= highest;
}

// Read as strtoull reads it (a leading '-' negates modulo 2^64), the whole text consumed.
bool IsUnsignedNumberInRange(const char* text, unsigned long long lowest, unsigned long long highest)
{
    char* end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE)
        return false;
    return value >= lowest && value <= highest;
}

} // namespace

int main(int argc, char** argv)
{
    // Every argument must be text with a faithful UTF-16 form; one that is not ends the
    // program before anything is removed.
    for (int i = 0; i < argc; ++i) {
        if (!IsValidUtf8(argv[i]))
            return kExitInvalid;
    }

    int result = kExitInvalid;
    if (argc == kArgumentCount && IsSignedNumberInRange(argv[1], 2, 2147483647LL)
        && IsUnsignedNumberInRange(argv[4], 1, 2147483648ULL))
        result = kExitValid;

    // The files go whatever the numbers said; RemoveInstallerFiles checks the count itself.
    RemoveInstallerFiles(argc, argv);
    return result;
}
