// Driver entry points: the composition of the looked-up name, its length limit, the flag bytes,
// and closing a driver.
#include <cstdint>
#include <string>

#include "drivers/entry_points.h"
#include "frame/module_access.h"
#include "library_fixture.h"

namespace ztdev::test {
namespace {

// Distinct addresses for the three spellings of a name a driver may export.
char gMarkers[3];
// The markers are only compared, never called or read. As elements of one array they have distinct
// addresses, which tells the test which spelling was found.
void* const kPrefixed = &gMarkers[0];  // type name, then name
void* const kSuffixed = &gMarkers[1];  // name, then type name
void* const kPlain = &gMarkers[2];     // name alone
// Non-null on purpose: an entry left alone can then be told apart from one that was set to null.
// It is never dereferenced.
void* const kUntouched = reinterpret_cast<void*>(0x7E57);

class EntryPointsTest : public LibraryTest {
protected:
    // Installs the type's driver with all three spellings of `name` and holds it loaded.
    static void HoldDriverExporting(int type, const std::string& name) {
        // Each spelling gets its own marker, so a lookup that composes the wrong name still
        // succeeds but returns the wrong address. The module has to be held as well as installed,
        // because resolving an entry does not load it.
        const std::string typeName = fake::kDriverTypeNames[type];
        const char* module = fake::kDriverModuleNames[type];
        fake::InstallDriver(type, 0);
        fake::SetExport(module, typeName + name, kPrefixed);
        fake::SetExport(module, name + typeName, kSuffixed);
        fake::SetExport(module, name, kPlain);
        ASSERT_TRUE(fake::HoldModule(module));
    }

    static int Lookups(int type) { return fake::Module(fake::kDriverModuleNames[type]).lookups; }
};

// The flags as wide values, converted by the exported prototype itself (to uint8_t), as a
// caller's wider argument would be.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
std::int32_t GetFuncAddrWide(std::int32_t type, const char* name, void** entry,
                             std::uint32_t useTypeName, std::uint32_t typeNameFirst) {
    // The implicit conversion to uint8_t keeps only the low byte, so 0x1FF arrives as 0xFF and
    // 0x100 as 0. The warning is silenced for just this call.
    return ZTDevGetFuncAddr(type, name, entry, useTypeName, typeNameFirst);
}
#pragma GCC diagnostic pop

// The flags are 32 bits wide so that a table can hold values above 0xFF, which the exported
// prototype then narrows.
struct FlagCase {
    std::uint32_t useTypeName;
    std::uint32_t typeNameFirst;
    void* expected;
};

TEST_F(EntryPointsTest, TheFlagsChooseWhereTheTypeNameGoesOnEveryCardType) {
    // With the first flag zero the second has no effect, so both such rows expect the plain name.
    // The 0xFF row shows that a nonzero byte other than 1 counts as true.
    const FlagCase cases[] = {
        {1, 1, kPrefixed}, {1, 0, kSuffixed}, {0, 0, kPlain}, {0, 1, kPlain}, {0xFF, 0xFF, kPrefixed},
    };
    for (int type = 0; type < fake::kDriverTypes; ++type) {
        SCOPED_TRACE("type " + std::to_string(type));
        const CaseEnd caseEnd{*this};
        HoldDriverExporting(type, "StartCapture");
        for (const FlagCase& c : cases) {
            SCOPED_TRACE("type " + std::to_string(type) + ", flags " + std::to_string(c.useTypeName) +
                         "," + std::to_string(c.typeNameFirst));
            // Set again for each row, so a result left from the previous row cannot satisfy the
            // check.
            void* entry = kUntouched;
            EXPECT_EQ(GetFuncAddrWide(type, "StartCapture", &entry, c.useTypeName, c.typeNameFirst),
                      ZT_OK);
            EXPECT_EQ(entry, c.expected);

            void* internal = kUntouched;
            // The internal function is tested with the same rows. Comparing the wide values with
            // zero matches the exported narrowing only because this table stays within 0xFF; 0x100
            // would be true here and false there.
            EXPECT_EQ(drivers::ResolveEntry(type, "StartCapture", &internal, c.useTypeName != 0,
                                            c.typeNameFirst != 0),
                      ZT_OK);
            EXPECT_EQ(internal, c.expected);
        }
        // The one reference is the hold taken by HoldDriverExporting; ten successful lookups later
        // it must still be the only one.
        EXPECT_EQ(DriverRefs(type), 1) << "lookups take no reference";
    }
}

TEST_F(EntryPointsTest, TypeTwoComposesItsCountFunctionNameThreeWays) {
    // The full names are written out here, while the other tests build them from the fake's table
    // of type names and would follow a change in that table.
    fake::Install("ZT2Bd32.dll", {{"ZT2BGetCardNumber", kPrefixed},
                                  {"GetCardNumberZT2B", kSuffixed},
                                  {"GetCardNumber", kPlain}});
    ASSERT_TRUE(fake::HoldModule("ZT2Bd32.dll"));
    void* entry = nullptr;
    EXPECT_EQ(ZTDevGetFuncAddr(2, "GetCardNumber", &entry, 1, 1), ZT_OK);
    EXPECT_EQ(entry, kPrefixed);
    EXPECT_EQ(ZTDevGetFuncAddr(2, "GetCardNumber", &entry, 1, 0), ZT_OK);
    EXPECT_EQ(entry, kSuffixed);
    EXPECT_EQ(ZTDevGetFuncAddr(2, "GetCardNumber", &entry, 0, 1), ZT_OK);
    EXPECT_EQ(entry, kPlain);
}

TEST_F(EntryPointsTest, OnlyTheLowByteOfEachFlagCounts) {
    // In the third row 0x201 narrows to 1 and 0x1FF to 0xFF, both true, so the type name comes
    // first. In the last row both values narrow to 0, which selects the plain name.
    const FlagCase cases[] = {
        {0x100, 1, kPlain},        // 0x100 is false
        {0x1FF, 0x100, kSuffixed},  // 0x1FF is true, 0x100 false
        {0x201, 0x1FF, kPrefixed},
        {0x10000, 0x10000, kPlain},
    };
    HoldDriverExporting(0, "Grab");
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.useTypeName) + "," + std::to_string(c.typeNameFirst));
        void* entry = kUntouched;
        EXPECT_EQ(GetFuncAddrWide(0, "Grab", &entry, c.useTypeName, c.typeNameFirst), ZT_OK);
        EXPECT_EQ(entry, c.expected);
    }
}

TEST_F(EntryPointsTest, ANameTheModuleDoesNotExportGivesNotSupportedAndANullEntry) {
    HoldDriverExporting(3, "Grab");
    for (std::uint32_t use : {0u, 1u}) {
        for (std::uint32_t first : {0u, 1u}) {
            void* entry = kUntouched;
            // Only the case of the first letter differs from the exported "Grab", so a match that
            // ignored case would fail here in one of the four flag combinations or more.
            EXPECT_EQ(GetFuncAddrWide(3, "grab", &entry, use, first), ZT_NOT_SUPPORT_INTERFACE);
            // Once the module is found, a failed lookup overwrites the entry with null. When the
            // driver is not loaded, the entry keeps its old value instead.
            EXPECT_EQ(entry, nullptr);
        }
    }
}

TEST_F(EntryPointsTest, ADriverNotLoadedGivesOpenFailedAndLeavesTheEntry) {
    for (int type = 0; type < fake::kDriverTypes; ++type) {
        SCOPED_TRACE(type);
        fake::InstallDriver(type, 1);  // installed, so a load would succeed: none may happen
        void* entry = kUntouched;
        EXPECT_EQ(ZTDevGetFuncAddr(type, "GetCardNumber", &entry, 1, 1), ZT_OPEN_DRIVER_FAILED);
        EXPECT_EQ(entry, kUntouched);
        EXPECT_EQ(drivers::ResolveEntry(type, "GetCardNumber", &entry, true, true),
                  ZT_OPEN_DRIVER_FAILED);
        EXPECT_EQ(entry, kUntouched);
        // Zero loads rules out a load followed by a release, which the reference total at the end
        // could not reveal.
        EXPECT_EQ(fake::Module(fake::kDriverModuleNames[type]).loads, 0);
        EXPECT_EQ(Lookups(type), 0);
    }
    EXPECT_EQ(fake::TotalReferences(), 0);
}

// composedLength counts the characters of the final name, including the type name when it is used
// but not the terminating null.
struct LengthCase {
    int type;
    bool useTypeName;
    bool typeNameFirst;
    std::size_t composedLength;
};

// A composed name of 99 characters is looked up; from 100 on it is refused before any lookup,
// even though the module exports that long name and its 99-character prefix.
TEST_F(EntryPointsTest, AComposedNameMustFitNinetyNineCharacters) {
    const LengthCase cases[] = {
        {0, true, true, 99},    {0, true, true, 100},   {0, true, false, 99},
        {0, true, false, 100},  {4, true, true, 99},    {4, true, false, 100},
        {1, false, false, 99},  {1, false, true, 100},  {2, false, false, 101},
        {3, true, true, 5000},  {2, false, false, 5000},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + ", " + std::to_string(c.useTypeName) + "," +
                     std::to_string(c.typeNameFirst) + ", length " + std::to_string(c.composedLength));
        const CaseEnd caseEnd{*this};
        const std::string typeName = fake::kDriverTypeNames[c.type];
        // The type name's share is taken off so that the composed name has exactly the wanted
        // length: with a four-character type name, 99 leaves 95 letters. The subtraction is
        // unsigned, so a case must never ask for less than the type name's length.
        const std::size_t nameLength = c.composedLength - (c.useTypeName ? typeName.size() : 0);
        const std::string name(nameLength, 'n');
        const std::string composed = !c.useTypeName     ? name
                                     : c.typeNameFirst ? typeName + name
                                                       : name + typeName;
        ASSERT_EQ(composed.size(), c.composedLength);
        const char* module = fake::kDriverModuleNames[c.type];
        fake::InstallDriver(c.type, 0);
        fake::SetExport(module, composed, kPlain);
        // The shortened name leads to a different marker. An implementation that cut a
        // 100-character name to 99 would find kSuffixed and return ZT_OK, instead of passing
        // unnoticed as a name not exported.
        if (composed.size() > 99) fake::SetExport(module, composed.substr(0, 99), kSuffixed);
        ASSERT_TRUE(fake::HoldModule(module));

        void* entry = kUntouched;
        const std::int32_t status = ZTDevGetFuncAddr(c.type, name.c_str(), &entry, c.useTypeName,
                                                     c.typeNameFirst);
        if (c.composedLength <= 99) {
            EXPECT_EQ(status, ZT_OK);
            EXPECT_EQ(entry, kPlain);
            // One lookup means that the chosen spelling is the only one tried.
            EXPECT_EQ(Lookups(c.type), 1);
        } else {
            // Status and entry are the same as for a name the module does not export; only the
            // lookup count shows that the refusal came earlier.
            EXPECT_EQ(status, ZT_NOT_SUPPORT_INTERFACE);
            EXPECT_EQ(entry, nullptr);
            EXPECT_EQ(Lookups(c.type), 0) << "a name that does not fit is never looked up";
        }
    }
}

TEST_F(EntryPointsTest, CloseDriverDropsExactlyOneReference) {
    fake::InstallDriver(1, 0);
    // Each open takes its own reference, even when the driver is already loaded, so two opens need
    // two closes.
    ASSERT_EQ(ZTDevOpenDriver(1), ZT_OK);
    ASSERT_EQ(ZTDevOpenDriver(1), ZT_OK);
    EXPECT_EQ(DriverRefs(1), 2);

    EXPECT_EQ(ZTDevCloseDriver(1), ZT_OK);
    EXPECT_EQ(DriverRefs(1), 1);
    EXPECT_NE(frame::FindModule("ZT2Ad32.dll"), nullptr) << "opened twice, closed once";

    EXPECT_EQ(ZTDevCloseDriver(1), ZT_OK);
    EXPECT_EQ(DriverRefs(1), 0);
    EXPECT_EQ(frame::FindModule("ZT2Ad32.dll"), nullptr);

    EXPECT_EQ(ZTDevCloseDriver(1), ZT_OK) << "closing once too often does nothing";
    EXPECT_EQ(DriverRefs(1), 0);
}

TEST_F(EntryPointsTest, CloseDriverOfATypeNeverOpenedReturnsZeroAndDoesNothing) {
    // The drivers are installed but not loaded, so a close that loaded a module in order to
    // release it would be able to do so.
    for (int type = 0; type < fake::kDriverTypes; ++type) fake::InstallDriver(type, 1);
    for (int type = 0; type < fake::kDriverTypes; ++type) {
        EXPECT_EQ(ZTDevCloseDriver(type), ZT_OK) << type;
    }
    EXPECT_EQ(fake::TotalReferences(), 0);
    EXPECT_EQ(fake::Allocations(), 0u);
}

// Both references come from HoldModule and ZTDevOpenDriver is never called. The close still lowers
// the count from 2 to 1, so it does not depend on who took the reference.
TEST_F(EntryPointsTest, CloseDriverDropsOneOfTheReferencesOthersHold) {
    fake::InstallDriver(4, 0);
    ASSERT_TRUE(fake::HoldModule("MQ5Box.dll"));
    ASSERT_TRUE(fake::HoldModule("MQ5Box.dll"));
    EXPECT_EQ(ZTDevCloseDriver(4), ZT_OK);
    EXPECT_EQ(DriverRefs(4), 1);
}

}  // namespace
}  // namespace ztdev::test
