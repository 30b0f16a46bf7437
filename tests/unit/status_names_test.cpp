/*
 * Checks the texts that ZTDevGetErrorString returns for status codes: codes of magnitude 0 to 30
 * lead to one slot per magnitude, whatever their sign, and the tested codes beyond lead to one
 * fixed text. Returned addresses are compared as well as texts, so the tests also fix the layout
 * behind the function, with slots 100 bytes apart counted from the slot of code 0. The tests share
 * no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "ztdev.h"

namespace {

struct NamedCode {
    int32_t code;
    const char* name;
};

TEST(StatusNames, EveryCodeHasItsNameWhateverTheSign) {
    const NamedCode table[] = {
        {ZT_OK, "ZT_OK"},
        {ZT_ALLOCATE_DEVICE_MEMORY_ERROR, "ZT_ALLOCATE_DEVICE_MEMORY_ERROR"},
        {ZT_LOCK_DEVICE_MEMORY_ERROR, "ZT_LOCK_DEVICE_MEMORY_ERROR"},
        {ZT_ACCESS_DEVICE_MEMORY_DENIED, "ZT_ACCESS_DEVICE_MEMORY_DENIED"},
        {ZT_PARAMETER_INVALID, "ZT_PARAMETER_INVALID"},
        {ZT_NOT_SUPPORT_INTERFACE, "ZT_NOT_SUPPORT_INTERFACE"},
        {ZT_OPEN_DRIVER_FAILED, "ZT_OPEN_DRIVER_FAILED"},
        {ZT_CARD_HANDLE_INVALID, "ZT_CARD_HANDLE_INVALID"},
        {ZT_NO_CARD_FOUND, "ZT_NO_CARD_FOUND"},
        {ZT_HW_MAP_MEMORY_ERROR, "ZT_HW_MAP_MEMORY_ERROR"},
        {ZT_NOT_ENOUGH_SYSTEM_MEMORY, "ZT_NOT_ENOUGH_SYSTEM_MEMORY"},
        {ZT_HW_INIT_ERROR, "ZT_HW_INIT_ERROR"},
        {ZT_PARAMETER_OUT_OF_BOUND, "ZT_PARAMETER_OUT_OF_BOUND"},
        {ZT_HW_INIT_I2C_ERROR, "ZT_HW_INIT_I2C_ERROR"},
        {ZT_HW_INIT_AD_ERROR, "ZT_HW_INIT_AD_ERROR"},
        {ZT_HW_BOARD_TYPE_ERROR, "ZT_HW_BOARD_TYPE_ERROR"},
        {ZT_SNAP_SHOT_TIME_OUT, "ZT_SNAP_SHOT_TIME_OUT"},
        {ZT_INIT_DDRAW_ERROR, "ZT_INIT_DDRAW_ERROR"},
        {ZT_IN_WORK, "ZT_IN_WORK"},
        {ZT_NOT_START_CAPTURE, "ZT_NOT_START_CAPTURE"},
        {ZT_NOT_START_CAPTURE_EX, "ZT_NOT_START_CAPTURE_EX"},
        {ZT_NOT_START_SNAP, "ZT_NOT_START_SNAP"},
        {ZT_NOT_START_SNAP_EX, "ZT_NOT_START_SNAP_EX"},
        {ZT_NOT_OPEN_SNAP_EX, "ZT_NOT_OPEN_SNAP_EX"},
        {ZT_VIDEO_FORMAT_INVALID, "ZT_VIDEO_FORMAT_INVALID"},
        {ZT_NOT_SUPPORT_CARD_TYPE, "ZT_NOT_SUPPORT_CARD_TYPE"},
        {ZT_FILE_CREATE_ERROR, "ZT_FILE_CREATE_ERROR"},
        {ZT_FILE_INVALID, "ZT_FILE_INVALID"},
        {ZT_VGA_BASE_INVALID, "ZT_VGA_BASE_INVALID"},
        {ZT_VIDEO_WINDOW_INVALID, "ZT_VIDEO_WINDOW_INVALID"},
        {ZT_INTERNAL_ERROR, "ZT_INTERNAL_ERROR"},
    };
    // Has to stop the test when a row is missing, because the loop reads rows 0 to 30 by index.
    ASSERT_EQ(sizeof(table) / sizeof(table[0]), 31u);
    for (int k = 0; k <= 30; ++k) {
        SCOPED_TRACE(k);
        // Row k must hold code -k, so the order of the rows matters: row 6 is
        // ZT_OPEN_DRIVER_FAILED, -6.
        EXPECT_EQ(table[k].code, -k);
        EXPECT_STREQ(ZTDevGetErrorString(-k), table[k].name);
        // The same slot for +k: the same address, not only the same text.
        EXPECT_EQ(ZTDevGetErrorString(k), ZTDevGetErrorString(-k));
    }
}

TEST(StatusNames, SlotsAreHundredBytesApartAndZeroPadded) {
    const char* base = ZTDevGetErrorString(0);
    for (int k = 0; k <= 30; ++k) {
        const char* slot = ZTDevGetErrorString(-k);
        ASSERT_EQ(slot, base + 100 * k);
        // Starts at the terminator: for ZT_OK, five characters long, bytes 5 to 99 must be zero.
        for (std::size_t i = std::strlen(slot); i < 100; ++i) ASSERT_EQ(slot[i], '\0') << k;
    }
}

TEST(StatusNames, CodesBeyondTheTableGiveOneFixedText) {
    // 31 is the first magnitude past the table. INT32_MIN has no positive counterpart in 32 bits,
    // so negating it as an int32_t would overflow; INT32_MIN + 1 is the lowest value that can be
    // negated.
    const int32_t outside[] = {31, -31, 1000, -1000, INT32_MAX, INT32_MIN, INT32_MIN + 1};
    const char* first = ZTDevGetErrorString(outside[0]);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "ZT_UNKNOWN_STATUS");
    for (int32_t code : outside) {
        SCOPED_TRACE(code);
        EXPECT_EQ(ZTDevGetErrorString(code), first);
    }
}

}  // namespace
