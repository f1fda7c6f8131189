// A fresh registry for each test, with raw views of its blocks.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cpp/registry/raw_block.h"
#include "registry/velto_sender_names.h"
#include "support/isolated_environment.h"

class RegistryTest : public IsolatedTest {
protected:
    // The names in the raw "VeltoSenderNames" block, slot by slot up to the end marker.
    static std::vector<std::string> RawSlots(int slots) {
        std::vector<std::string> names;
        RawBlock block = RawBlock::Open("VeltoSenderNames");
        if (!block.valid()) return names;
        for (int i = 0; i < slots && block.bytes()[i * 256] != 0; ++i) names.push_back(block.Text(i * 256));
        return names;
    }

    static std::vector<std::string> Listed(veltoSenderNames& names) {
        SenderNameSet set;
        EXPECT_TRUE(names.ReadNameList(set));
        return std::vector<std::string>(set.begin(), set.end());
    }

    static std::string ActiveName(veltoSenderNames& names) {
        char buffer[256] = {};
        if (!names.ReadActiveName(buffer)) return "<none>";
        return buffer;
    }

    // A sender of another object, as a second process would hold it; destroying the object
    // leaves its name listed with no description block, like a process that died.
    static std::unique_ptr<veltoSenderNames> OtherSender(const char* name, DWORD width = 8) {
        std::unique_ptr<veltoSenderNames> other(new veltoSenderNames());
        EXPECT_TRUE(other->PublishSender(name, width, 8, nullptr, 87)) << name;
        return other;
    }

    bool Publish(const char* name) { return names.PublishSender(name, 8, 8, nullptr, 87); }

    veltoSenderNames names;
};
