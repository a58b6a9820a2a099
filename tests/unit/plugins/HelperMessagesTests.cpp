// The helper protocol's messages: what one side writes the other reads back, and a message cut
// short, longer than its fields or claiming more than the mailbox holds is no message.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "helperprotocol/Messages.h"

using namespace plugins::helper;

namespace {

std::unique_ptr<std::uint8_t[]> NewMailbox() { return std::make_unique<std::uint8_t[]>(kMailboxSize); }

}  // namespace

TEST(HelperMessages, WhatIsPutIsTakenAndNothingElse) {
    auto memory = NewMailbox();
    auto& box = *reinterpret_cast<Mailbox*>(memory.get());
    Loaded sent;
    sent.id = 7;
    sent.exports = ExportGetPluginInfo | ExportGetPicture;
    sent.modulePath = L"C:\\plug-ins\\画像.spi";
    sent.infos = {std::string("00IN"), std::nullopt, std::string("*.qtp")};
    ASSERT_TRUE(Put(box, sent));
    EXPECT_EQ(OpOf(box), Op::Loaded);
    Loaded taken;
    ASSERT_TRUE(Take(box, taken));
    EXPECT_EQ(taken.id, 7u);
    EXPECT_EQ(taken.exports, sent.exports);
    EXPECT_EQ(taken.modulePath, sent.modulePath);
    EXPECT_EQ(taken.infos, sent.infos);

    const std::uint32_t size = box.header.size;
    for (const std::uint32_t cut : {0u, 4u, size / 2, size - 1, size + 1, static_cast<std::uint32_t>(kMessageCapacity) + 1}) {
        SCOPED_TRACE(cut);
        box.header.size = cut;
        EXPECT_FALSE(Take(box, taken));
    }
}

TEST(HelperMessages, ATextLongerThanItsKindAllowsIsRefused) {
    auto memory = NewMailbox();
    auto& box = *reinterpret_cast<Mailbox*>(memory.get());
    Loaded sent;
    sent.infos = {std::string(kInfoTextLength + 1, 'x')};
    ASSERT_TRUE(Put(box, sent));
    Loaded taken;
    EXPECT_FALSE(Take(box, taken));
    // And a message that does not fit the mailbox is not written at all.
    EXPECT_FALSE(Put(box, PluginInfo{0, std::string(kMessageCapacity, 'x')}));
    EXPECT_EQ(OpOf(box), Op::Loaded);
}
