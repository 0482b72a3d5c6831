/*
 * Drives the early return through RunDoorMain from nested calls, compares the header's fields with
 * the image's own objects, and puts fake routines into the service table to see their results come
 * through the typed calls untouched.
 */
#include "module/runtime/entries.h"

#include <gtest/gtest.h>

#include <cstring>

#include "module/runtime/host_services.h"
#include "tests/test_host.h"

namespace {

// The nested functions set this on the way in, so 3 afterwards shows that the jump started from
// the innermost call.
int depth = 0;

void Deepest(bool withError) {
    depth = 3;
    if (withError)
        ReturnToHostWithError();
    ReturnToHost();
}
void Middle(bool withError) {
    depth = 2;
    Deepest(withError);
}
// The 7 is not reached: ReturnToHost jumps back into RunDoorMain past these frames, none of which
// holds an object with a destructor.
int ReturnsFromThreeDeep(std::int16_t, char**) {
    depth = 1;
    Middle(false);
    return 7;
}
int ErrorsFromThreeDeep(std::int16_t, char**) {
    depth = 1;
    Middle(true);
    return 7;
}
int ReturnsNormally(std::int16_t argc, char**) {
    return argc + 42;
}

TEST(ReturnPath, FromThreeCallsDeep) {
    depth = 0;
    EXPECT_EQ(RunDoorMain(ReturnsFromThreeDeep, 0, nullptr), 0);
    EXPECT_EQ(depth, 3);
    EXPECT_EQ(RunDoorMain(ErrorsFromThreeDeep, 0, nullptr), -1);
    // The jump lands on the setjmp inside RunDoorMain, so an early return also passes the line
    // that clears the flag.
    EXPECT_FALSE(InsideDoorMain());
}

TEST(ReturnPath, ResultOfMainIsDropped) {
    // The function computes 5 + 42 = 47, which RunDoorMain discards.
    EXPECT_EQ(RunDoorMain(ReturnsNormally, 5, nullptr), 0);
}

TEST(ModuleHeader, DescribesTheImage) {
    EXPECT_EQ(std::memcmp(&ModuleHeader.signature, "QV", 2), 0);
    EXPECT_EQ(ModuleHeader.kitVersion, 201);
    EXPECT_EQ(ModuleHeader.initEntry, &ModuleInit);
    EXPECT_EQ(ModuleHeader.mainEntry, &ModuleMain);
    EXPECT_EQ(ModuleHeader.exitEntry, &ModuleExit);
    EXPECT_EQ(ModuleHeader.serviceTable, HostServiceTable);
    EXPECT_EQ(ModuleHeader.hostVars, &HostVariables);
}

TEST(ModuleHeader, ServiceTableHoldsTheUnfilledMarker) {
    // The table as it is in the image, before any host filled it.
    for (std::uintptr_t entry : HostServiceTable) EXPECT_EQ(entry, HostServiceUnfilled);
}

// A pointer result of a service comes back to the door unchanged, whatever its bits.
char* FormatAt(const char*, ...) {
    // Bits are set in both 32-bit halves, so a result cut to 32 bits would not compare equal.
    return reinterpret_cast<char*>(std::uintptr_t{0xFEDCBA9876543210});
}
std::uint32_t ShiftAll(std::uint32_t, std::int16_t) {
    return 0xDEADBEEF;
}
std::int16_t Negative(std::int16_t) {
    return -32768;
}

TEST(HostServices, ResultsPassUnchanged) {
    testhost::TestHost host;
    HostServiceTable[HostServiceFormat] = reinterpret_cast<std::uintptr_t>(&FormatAt);
    HostServiceTable[HostServiceLongShiftRight] = reinterpret_cast<std::uintptr_t>(&ShiftAll);
    HostServiceTable[HostServiceAbs] = reinterpret_cast<std::uintptr_t>(&Negative);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(HostFormat("%d", 1)),
              std::uintptr_t{0xFEDCBA9876543210});
    // A real shift of 1 by 8 gives 0, so this value can only have come from the fake.
    EXPECT_EQ(HostLongShiftRight(1, 8), 0xDEADBEEFu);
    EXPECT_EQ(HostAbs(5), -32768);
}

}  // namespace
