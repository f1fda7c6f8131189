// The hive shared by real processes: concurrent writers lose no value, and what one process
// writes another reads.
#include <memory>

#include "hive_test_support.h"
#include "support/child_process.h"

namespace {

// Runs the registry calls in this process and in helper processes on one hive, to show that
// overlapping rewrites keep each other's values and that a write in one process is seen in
// another. Helpers take one command per line and answer with one line: hive_set_dwords writes a
// numbered series of values, hive_query reports an error code or a value's type and bytes.
class HiveProcesses : public IsolatedTest {};

const char kKey[] = "Software\\Quorrin\\Velto";

TEST_F(HiveProcesses, ConcurrentWritersKeepEveryValue) {
    const int kWriters = 4;
    const int kValuesEach = 40;
    std::vector<std::unique_ptr<ChildProcess>> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.push_back(std::make_unique<ChildProcess>());
        ASSERT_TRUE(writers.back()->StartHelper());
    }
    // All start before any answer is awaited, so their rewrites overlap.
    for (int i = 0; i < kWriters; ++i) {
        // Each writer has its own prefix, so no name is written twice and a missing one means a
        // lost update. Writer 2 sets w2_0 to w2_39, each to its own number.
        ASSERT_TRUE(writers[i]->WriteLine("hive_set_dwords " + std::string(kKey) + " w" + std::to_string(i) + "_ " +
                                          std::to_string(kValuesEach)));
    }
    // This process writes as well, through the same key.
    KeyHandle key;
    ASSERT_EQ(CreateKey(kKey, key), ERROR_SUCCESS);
    for (int v = 0; v < kValuesEach; ++v) ASSERT_EQ(SetDword(key.get(), ("self_" + std::to_string(v)).c_str(), v), 0);
    // All answers must be in before the values are read, or a helper could still be writing.
    for (auto& writer : writers) {
        std::string answer;
        ASSERT_TRUE(writer->ReadLine(&answer, 20000));
        EXPECT_EQ(answer, "ok");
    }

    testing::internal::CaptureStderr();
    // The extra round, i == kWriters, checks this process's own values: 5 prefixes of 40 names,
    // 200 in all.
    for (int i = 0; i <= kWriters; ++i) {
        const std::string prefix = i == kWriters ? "self_" : "w" + std::to_string(i) + "_";
        for (int v = 0; v < kValuesEach; ++v) {
            // Lies outside 0 to 39, so a query that reports success without filling the value is
            // caught.
            DWORD value = 0xdeadbeef;
            DWORD size = sizeof(value);
            const std::string name = prefix + std::to_string(v);
            ASSERT_EQ(RegQueryValueExA(key.get(), name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value),
                                       &size),
                      ERROR_SUCCESS)
                << name;
            EXPECT_EQ(value, static_cast<DWORD>(v)) << name;
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the hive was left malformed";
}

TEST_F(HiveProcesses, WhatOneProcessWritesAnotherReads) {
    ChildProcess helper;
    ASSERT_TRUE(helper.StartHelper());
    // Error 2 is ERROR_FILE_NOT_FOUND. The helper runs on after this miss and must still see what
    // is written later.
    EXPECT_EQ(helper.Command("hive_query Software\\Quorrin\\Velto CPU"), "error 2");

    // A count of 1 with the prefix CPU writes the single value CPU0 = 0, read below in lower case.
    ASSERT_EQ(helper.Command("hive_set_dwords Software\\Quorrin\\Velto CPU 1"), "ok");
    KeyHandle key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, key.out()), ERROR_SUCCESS);
    DWORD value = 0xdeadbeef;
    DWORD size = sizeof(value);
    ASSERT_EQ(RegQueryValueExA(key.get(), "cpu0", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 0u);

    KeyHandle panel;
    ASSERT_EQ(CreateKey("Software\\Quorrin\\VeltoPanel", panel), ERROR_SUCCESS);
    const char name[] = "My Sender";
    ASSERT_EQ(RegSetValueExA(panel.get(), "Sendername", 0, REG_SZ, reinterpret_cast<const BYTE*>(name), sizeof(name)),
              ERROR_SUCCESS);
    // Type 1 is REG_SZ. The bytes are the nine characters of the name in hex, 4d for M and 79 for
    // y, then the terminating 00 that sizeof(name) included.
    EXPECT_EQ(helper.Command("hive_query Software\\Quorrin\\VeltoPanel Sendername"),
              "ok 1 " + std::string("4d792053656e64657200"));
}

}  // namespace
