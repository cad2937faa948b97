// Objects shared by many references in the binary form: plistlib writes an
// equal string once and refers to it wherever the document holds it, so a
// 40 KB list can name one 20,000-character string 20,000 times. Each string
// object is decoded once per read, and every reference still yields it.
#include "dendrix_testing/scratch.h"
#include "plist_test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
using namespace PListTest;
using Dendrix::Testing::Quoted;
using Dendrix::Testing::ReadFile;
using Dendrix::Testing::TempDir;

// Each document is {"Files": [...]} as plistlib writes it in binary form.
constexpr const char* kWriter = R"(
import plistlib, sys
out = sys.argv[1]
long8 = "a" * 20000
long16 = "\u00e4\u72b6" * 10000
docs = {
    "latin": [long8] * 20000,
    "utf16": [long16] * 20000,
    "mixed": ["first", long8, "second", long16, long8, "first", long16],
    "distinct": ["entry %d" % i for i in range(300)],
}
for name, files in docs.items():
    data = plistlib.dumps({"Files": files}, fmt=plistlib.FMT_BINARY)
    open(out + "/" + name + ".bplist", "wb").write(data)
)";

TEST(SharedObjects, AStringReferencedManyTimesIsDecodedOnce)
{
    const TempDir dir("plist-shared");
    int status = -1;
    const std::string output =
        Dendrix::Testing::Run(Quoted(DENDRIX_PYTHON) + " -c " + Quoted(kWriter) + " " +
                                  Quoted(dir.path().string()) + " 2>&1",
                              status);
    ASSERT_EQ(status, 0) << output;

    const std::u16string long8(20000, u'a');
    std::u16string long16;
    for (int i = 0; i < 10000; ++i)
        long16 += u"\u00e4\u72b6";
    struct Case
    {
        const char* name;
        std::vector<const std::u16string*> expected; // the references, in order
        std::size_t decoded; // long objects once, short ones at each reference
    };
    const std::u16string first = u"first", second = u"second";
    std::vector<std::u16string> distinct;
    for (int i = 0; i < 300; ++i)
        distinct.push_back(u"entry " + PList::FromUtf8(std::to_string(i)));
    std::vector<const std::u16string*> distinctRefs;
    for (const std::u16string& entry : distinct)
        distinctRefs.push_back(&entry);
    const Case cases[] = {
        {"latin", std::vector<const std::u16string*>(20000, &long8), 1},
        {"utf16", std::vector<const std::u16string*>(20000, &long16), 1},
        {"mixed", {&first, &long8, &second, &long16, &long8, &first, &long16}, 5},
        {"distinct", distinctRefs, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        const Exact bytes(ReadFile(dir / (name + ".bplist")));
        // The shared form indeed: far smaller than its text.
        if (c.expected.size() == 20000) {
            EXPECT_LT(bytes.size(), 100000u);
        }

        PList::detail::BinaryList list(bytes.data(), bytes.size());
        std::size_t calls = 0, wrong = 0;
        PList::Key files{"Files"};
        PList::TextSink sink{[&](const std::u16string& text) {
            if (calls >= c.expected.size() || text != *c.expected[calls])
                ++wrong;
            ++calls;
        }};
        PList::Each each{&sink};
        PList::Field top{&files, &each};
        list.VisitTop(top);
        EXPECT_EQ(calls, c.expected.size());
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(list.StringsDecoded(), c.decoded);
    }
}

} // namespace
