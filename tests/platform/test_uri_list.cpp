// Dropped URI lists, as file managers, browsers and hosts write them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/UriList.h"

namespace
{
// Feeds FilesFromUriList a table of dropped URI lists and checks both outputs: the local file
// paths in list order, and the kept entries that could not become a local path, which go to
// others. Case pairs each raw list with the two expected vectors. ThisHost supplies the machine
// name, so a file URI naming this host counts as local.
struct Case
{
    const char* name;
    std::string list;
    std::vector<std::string> files;
    std::vector<std::string> others;
};

std::string ThisHost()
{
    char name[HOST_NAME_MAX + 1] = {};
    // Passing one byte less than the buffer size keeps the zero-filled last byte as a terminator
    // even if the name is truncated.
    gethostname(name, sizeof name - 1);
    return name;
}
} // namespace

TEST(UriList, LocalFilesInOrderAndTheRestSetAside)
{
    // Comments and blank lines are dropped entirely. A broken or NUL escape, a relative file URI
    // or a foreign host sends the raw line to others instead of files.
    const Case cases[] = {
        {"one file, CR LF", "file:///home/me/loop.wav\r\n", {"/home/me/loop.wav"}, {}},
        {"no line end", "file:///a.wav", {"/a.wav"}, {}},
        {"escapes decoded", "file:///m%C3%BAsica/My%20Loop%25.aif\n", {"/m\xC3\xBAsica/My Loop%.aif"}, {}},
        {"localhost and this machine",
         "file://localhost/x.wav\r\nfile://" + ThisHost() + "/y.wav\r\n",
         {"/x.wav", "/y.wav"},
         {}},
        {"another machine", "file://elsewhere.example/z.wav\r\n", {}, {"file://elsewhere.example/z.wav"}},
        {"comments and blanks", "# from a browser\r\n\r\nfile:///b.wav\r\n", {"/b.wav"}, {}},
        {"other schemes", "https://example.com/a.wav\r\nfile:///c.wav\r\n", {"/c.wav"}, {"https://example.com/a.wav"}},
        {"plain absolute path", "/old/style.wav\n", {"/old/style.wav"}, {}},
        {"relative file URI", "file:relative.wav\n", {}, {"file:relative.wav"}},
        {"broken escape", "file:///bad%2.wav\nfile:///bad%zz.wav\n", {}, {"file:///bad%2.wav", "file:///bad%zz.wav"}},
        {"escaped NUL", "file:///cut%00here.wav\n", {}, {"file:///cut%00here.wav"}},
        {"two files", "file:///1.wav\r\nfile:///2.wav\r\n", {"/1.wav", "/2.wav"}, {}},
        {"empty", "", {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> others;
        EXPECT_EQ(c.files, FilesFromUriList(c.list, &others));
        EXPECT_EQ(c.others, others);
    }
}
