#include "plist/plist.h"

#include <gtest/gtest.h>

TEST(Smoke, ReadsXmlDisplayName)
{
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Display Name</key>
	<string>My Phone</string>
</dict>
</plist>
)";
    PList::Key key{"Display Name"};
    PList::Text text;
    PList::Field top{&key, &text};
    PList::read(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size(), top);
    EXPECT_TRUE(key.found);
    EXPECT_EQ(text.text, u"My Phone");
}
