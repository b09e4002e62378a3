/*
 * Exercises the preference store's integer and string getters and setters, plus
 * PreferencesFilePath, against a real file on disk. The fixture points XDG_CONFIG_HOME at a fresh
 * temporary folder, so each test starts with no stored preferences and can inspect the file
 * directly. The tests cover fallback values on a miss, separate integer and string types,
 * byte-exact round trips, and tolerance of garbage or damaged lines. They also check that
 * concurrent writes from threads and from spawned writer processes lose nothing, that the file is
 * never seen half-written even when a writer is killed, and that unwritable locations fail
 * quietly.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Preferences.h"
#include "tests/platform/PrefsWriterValues.h"
#include "testsupport/TempDir.h"

// Passed to posix_spawn so each writer child inherits this process's environment, including the
// XDG_CONFIG_HOME the fixture set, and therefore writes to the same file the test reads.
extern char** environ;

namespace
{
// Sets an environment variable for one scope and puts back what was there.
// Each test gets its own, initially empty, configuration folder.
class Preferences : public testing::Test
{
public:
    // Members are built in declaration order, so m_config exists before m_env reads its path. They
    // are destroyed in reverse, so the variable is restored before the folder goes away.
    TempDir m_config;
    ScopedEnv m_env{"XDG_CONFIG_HOME", m_config.Path().c_str()};

    // Derived from m_config rather than from the environment, so it names the fixture's folder
    // even when a test overrides XDG_CONFIG_HOME.
    std::string Folder() const { return m_config / "velmora"; }
    std::string File() const { return Folder() + "/com.velmora.Orvotide.conf"; }
};

// lstat does not follow links, so a dangling symlink still counts as existing.
bool exists(const std::string& path)
{
    struct stat info;
    // Any failure, not only a missing entry, reads as absent.
    return lstat(path.c_str(), &info) == 0;
}

// The lines of text that are not comments.
std::vector<std::string> entryLines(const std::string& text)
{
    // Blank lines are dropped along with lines starting with '#', so the count equals the number
    // of stored entries.
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
    {
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    }
    return lines;
}

// Each stored value differs from its default, so reading back the default cannot pass for reading
// back the stored value; for example, GUI scale defaults to 100 and is stored as 150.
struct ProductKey
{
    const char* key;
    bool isInt;
    int defaultValue;
    int storedInt;
    const char* storedString;
};
const ProductKey kProductKeys[] = {
    {"OSC Base Port", true, 7000, 9000, nullptr},
    {"Max buffer size", true, 60, 600, nullptr},
    {"GUI scale", true, 100, 150, nullptr},
    {"Enable eye candy", true, 1, 0, nullptr},
    {"Enable constant redraw", true, 1, 0, nullptr},
    {"Enable floating tooltip", true, 0, 1, nullptr},
    {"Font path", false, 0, 0, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
    {"Skin", false, 0, 0, "/home/someone/Orvotide Skins/Night"},
};

// Seeded, so each case produces the same bytes on every run; each char takes the low eight bits of
// one 32-bit draw.
std::string randomBytes(unsigned seed, size_t size)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xFF);
    return bytes;
}
} // namespace

TEST_F(Preferences, MissingValuesReadAsDefaultsAndReadingNeverWrites)
{
    for (const ProductKey& k : kProductKeys)
    {
        SCOPED_TRACE(k.key);
        // The second read, with -5, shows that a miss returns whatever fallback the caller passes,
        // not a built-in default.
        EXPECT_EQ(GetPrefInt(k.key, k.defaultValue), k.defaultValue);
        EXPECT_EQ(GetPrefInt(k.key, -5), -5);
        std::string value = "sentinel";
        // On a miss the output string must be left untouched, which the sentinel checks.
        EXPECT_FALSE(GetPrefString(k.key, value));
        EXPECT_EQ(value, "sentinel");
    }
    EXPECT_FALSE(exists(Folder())) << "a read created the preferences folder";
}

TEST_F(Preferences, StoredValuesReadBackWithTheirTypes)
{
    for (const ProductKey& k : kProductKeys)
    {
        // isInt chooses the setter, so integer keys are never written as strings.
        if (k.isInt)
            SetPrefInt(k.key, k.storedInt);
        else
            SetPrefString(k.key, k.storedString);
    }
    ASSERT_TRUE(exists(File()));
    for (const ProductKey& k : kProductKeys)
    {
        SCOPED_TRACE(k.key);
        std::string value = "sentinel";
        if (k.isInt)
        {
            EXPECT_EQ(GetPrefInt(k.key, k.defaultValue), k.storedInt);
            EXPECT_FALSE(GetPrefString(k.key, value));
            EXPECT_EQ(value, "sentinel");
        }
        else
        {
            // A string entry must not read as an integer, so the fallback 42 comes back.
            EXPECT_EQ(GetPrefInt(k.key, 42), 42);
            EXPECT_TRUE(GetPrefString(k.key, value));
            EXPECT_EQ(value, k.storedString);
        }
    }
    // Changing one key leaves the others alone.
    SetPrefInt("GUI scale", 200);
    EXPECT_EQ(GetPrefInt("GUI scale", 100), 200);
    EXPECT_EQ(GetPrefInt("OSC Base Port", 7000), 9000);
    std::string skin;
    EXPECT_TRUE(GetPrefString("Skin", skin));
    EXPECT_EQ(skin, "/home/someone/Orvotide Skins/Night");
    // Rewriting GUI scale must replace its line, not add one, so the entry count stays at the
    // table's eight.
    EXPECT_EQ(entryLines(ReadFile(File())).size(), sizeof kProductKeys / sizeof kProductKeys[0]);
}

TEST_F(Preferences, IntegersAndStringsStayDistinct)
{
    struct Case
    {
        std::vector<std::string> writes; // "i:<number>" or "s:<text>", in order
        bool expectInt;
        int expectedInt;
        const char* expectedString;
    };
    // The type is set by the last write: {"i:5","s:five"} leaves a string "five" whose integer
    // read gives -1, and "s:" stores an empty string that is still found.
    const Case cases[] = {
        {{"i:5"}, true, 5, nullptr},
        {{"s:5"}, false, 0, "5"},
        {{"s:"}, false, 0, ""},
        {{"i:5", "s:five"}, false, 0, "five"},
        {{"s:five", "i:5"}, true, 5, nullptr},
        {{"i:1", "i:2", "i:3"}, true, 3, nullptr},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        // A different key per case ("key 0", "key 1", ...) keeps earlier cases from leaking into
        // later ones.
        const std::string key = "key " + std::to_string(index++);
        SCOPED_TRACE(key);
        for (const std::string& write : c.writes)
        {
            // The first character is the type tag; substr(2) drops the tag and colon, so "i:5"
            // writes 5.
            if (write[0] == 'i')
                SetPrefInt(key.c_str(), std::stoi(write.substr(2)));
            else
                SetPrefString(key.c_str(), write.substr(2));
        }
        std::string value = "sentinel";
        const bool isString = GetPrefString(key.c_str(), value);
        if (c.expectInt)
        {
            EXPECT_EQ(GetPrefInt(key.c_str(), -1), c.expectedInt);
            EXPECT_FALSE(isString);
            EXPECT_EQ(value, "sentinel");
        }
        else
        {
            EXPECT_EQ(GetPrefInt(key.c_str(), -1), -1);
            EXPECT_TRUE(isString);
            EXPECT_EQ(value, c.expectedString);
        }
    }
}

TEST_F(Preferences, IntegersRoundTripAcrossTheirRange)
{
    // The fallback 12345 is not in this list, so a lost write cannot look like success.
    const int values[] = {0, 1, -1, 7000, -7000, INT_MAX, INT_MIN, INT_MAX - 1, INT_MIN + 1};
    for (int value : values)
    {
        SetPrefInt("number", value);
        EXPECT_EQ(GetPrefInt("number", 12345), value);
    }
}

TEST_F(Preferences, LongStringsAreStoredWholeAndReadBackCut)
{
    // Lengths sit around the 1023 cut-off, plus a far longer one.
    for (size_t length : {size_t(0), size_t(1), size_t(1022), size_t(1023), size_t(1024), size_t(5000)})
    {
        SCOPED_TRACE(length);
        std::string text;
        // Letters cycle a to z, so a read that stops at the wrong position would not match the
        // expected prefix.
        for (size_t i = 0; i < length; ++i)
            text += static_cast<char>('a' + i % 26);
        SetPrefString("Font path", text);
        std::string value = "sentinel";
        ASSERT_TRUE(GetPrefString("Font path", value));
        // A reader gets at most the first 1023 characters; shorter strings come back whole.
        EXPECT_EQ(value, text.substr(0, 1023));
        // The text is plain letters, so it should appear unescaped in the file, and finding it all
        // proves the write was not cut.
        EXPECT_NE(ReadFile(File()).find(text), std::string::npos) << "the file does not hold the whole string";
    }
}

TEST_F(Preferences, AnyBytesRoundTripInKeysAndStrings)
{
    // Each text contains characters that a line-based format of tab-separated fields would have to
    // escape: newlines, tabs, backslashes, comment marks, an inner NUL, or edge spaces.
    const std::string texts[] = {
        "two\nlines",
        "tab\tseparated\tfields",
        "back\\slash and \\n not a newline",
        "ends with a backslash\\",
        "key=value=more",
        "# looks like a comment",
        "carriage\rreturn\r\n",
        "ünïcødé ✓ 日本語 🎛",
        std::string("nul\0inside", 10),
        " leading and trailing spaces ",
        "\t\n\\\r",
        "",
    };
    int index = 0;
    for (const std::string& text : texts)
    {
        SCOPED_TRACE(testing::PrintToString(text));
        // Each text is stored twice: as a string value under a numbered key, and as the key of an
        // integer. index is incremented first, so the integers run from 1 to 12.
        const std::string key = "string " + std::to_string(index++) + " " + text;
        SetPrefString(key.c_str(), text);
        // c_str() ends the key at the first NUL, so the NUL text becomes the key "nul" and the
        // empty text becomes the empty key.
        SetPrefInt(text.c_str(), index);
    }
    index = 0;
    for (const std::string& text : texts)
    {
        SCOPED_TRACE(testing::PrintToString(text));
        const std::string key = "string " + std::to_string(index++) + " " + text;
        std::string value;
        EXPECT_TRUE(GetPrefString(key.c_str(), value));
        EXPECT_EQ(value, text);
        // A key is a C string, so the text up to a NUL.
        EXPECT_EQ(GetPrefInt(text.c_str(), -1), index);
    }
    // Twelve texts give 24 entries; any newline or carriage return written raw would split an
    // entry and raise the count.
    EXPECT_EQ(entryLines(ReadFile(File())).size(), 2 * (sizeof texts / sizeof texts[0]))
        << "an entry spilled over several lines";
}

TEST_F(Preferences, GarbageFilesReadAsEmptyAndAreReplacedOnWrite)
{
    struct Case
    {
        unsigned seed;
        size_t size;
    };
    // Sizes range from one byte to 100000, each with its own seed.
    const Case cases[] = {{1, 1}, {2, 100}, {3, 4096}, {4, 100000}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.seed);
        // Wiping and recreating the folder means each case starts from pure garbage, not from the
        // previous case's rewrite.
        std::filesystem::remove_all(Folder());
        ASSERT_EQ(mkdir(Folder().c_str(), 0700), 0);
        WriteFile(File(), randomBytes(c.seed, c.size));

        for (const ProductKey& k : kProductKeys)
        {
            EXPECT_EQ(GetPrefInt(k.key, k.defaultValue), k.defaultValue);
            std::string value = "sentinel";
            EXPECT_FALSE(GetPrefString(k.key, value));
        }
        SetPrefInt("GUI scale", 125);
        EXPECT_EQ(GetPrefInt("GUI scale", 100), 125);
        // The whole garbage file is replaced by one entry, showing the line format: type letter,
        // tab, key, tab, value.
        EXPECT_EQ(entryLines(ReadFile(File())), std::vector<std::string>{"i\tGUI scale\t125"});
    }
}

TEST_F(Preferences, DamagedLinesAreSkippedAndGoodOnesKept)
{
    ASSERT_EQ(mkdir(Folder().c_str(), 0700), 0);
    // The file's "\\t" must decode to a real tab. GUI scale appears twice, and the read must give
    // 175, not -3.
    const std::string good = "i\tOSC Base Port\t7100\n"
                             "s\tSkin\tNight\\tsky\n"
                             "i\tGUI scale\t-3\n"
                             "i\tGUI scale\t175\n"; // the later line wins
    // Each line breaks one parsing rule: an empty, malformed, oversized, signed or padded number,
    // an unknown type letter, a bad or trailing escape, an extra tab, no tabs, an empty line, a
    // lone type letter, or a commented-out entry.
    const std::string damaged = "i\tno value\t\n"
                                "i\tnot a number\t12x\n"
                                "i\ttoo big\t99999999999\n"
                                "i\tplus sign\t+5\n"
                                "i\tspace\t 5\n"
                                "x\tunknown type\t1\n"
                                "s\tbad escape\t\\q\n"
                                "s\tlone backslash\tabc\\\n"
                                "s\tthree\ttabs\tin it\n"
                                "s no tabs at all\n"
                                "\n"
                                "i\n"
                                "# i\tcommented\t1\n";
    // It parses cleanly but has no final newline, so it must be ignored, and Max buffer size reads
    // as its default of 60.
    const std::string cutOff = "i\tMax buffer size\t12"; // no newline: the file was cut here
    // Random bytes before and after the good lines show that each line is judged on its own.
    WriteFile(File(), randomBytes(7, 300) + "\n" + good + damaged + randomBytes(8, 300) + "\n" + cutOff);

    // Run both before and after a write, to show that rewriting keeps every good entry and brings
    // back none of the damaged ones.
    auto check = [] {
        EXPECT_EQ(GetPrefInt("OSC Base Port", 7000), 7100);
        EXPECT_EQ(GetPrefInt("GUI scale", 100), 175);
        std::string skin;
        EXPECT_TRUE(GetPrefString("Skin", skin));
        EXPECT_EQ(skin, "Night\tsky");
        EXPECT_EQ(GetPrefInt("Max buffer size", 60), 60);
        for (const char* key : {"no value", "not a number", "too big", "plus sign", "space", "unknown type",
                                "commented", "i"})
            EXPECT_EQ(GetPrefInt(key, -1), -1) << key;
        for (const char* key : {"bad escape", "lone backslash", "three"})
        {
            std::string value = "sentinel";
            EXPECT_FALSE(GetPrefString(key, value)) << key;
        }
    };
    check();
    SetPrefInt("Enable eye candy", 0);
    check();
    EXPECT_EQ(GetPrefInt("Enable eye candy", 1), 0);
    // Four lines remain: OSC Base Port, Skin, one GUI scale line for both duplicates, and Enable
    // eye candy.
    EXPECT_EQ(entryLines(ReadFile(File())).size(), 4u) << "the rewritten file kept damaged lines";
}

TEST_F(Preferences, ThreadsWritingAtOnceLoseNothing)
{
    // Four threads each write 40 keys of their own; every one must survive, so no update may
    // overwrite another thread's entries.
    constexpr int kThreads = 4;
    constexpr int kKeys = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([t] {
            for (int i = 0; i < kKeys; ++i)
                SetPrefInt(PrefsWriterKey("thread " + std::to_string(t), i).c_str(), PrefsWriterInt(i));
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
    {
        for (int i = 0; i < kKeys; ++i)
            EXPECT_EQ(GetPrefInt(PrefsWriterKey("thread " + std::to_string(t), i).c_str(), INT_MIN), PrefsWriterInt(i));
    }
}

namespace
{
// Starts orvo_prefs_writer with standard input read from stdinFd.
pid_t spawnWriter(const char* mode, const char* prefix, int count, int stdinFd)
{
    // The gate's read end is duplicated onto the child's standard input. The pipe's own
    // descriptors are O_CLOEXEC, so only that copy survives the exec.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
    const std::string countText = std::to_string(count);
    // Arguments are the program path from ORVO_PREFS_WRITER, then mode, key prefix and key count.
    char* argv[] = {const_cast<char*>(ORVO_PREFS_WRITER), const_cast<char*>(mode), const_cast<char*>(prefix),
                    const_cast<char*>(countText.c_str()), nullptr};
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno; any failure is reported as pid
    // -1.
    if (posix_spawn(&pid, ORVO_PREFS_WRITER, &actions, nullptr, argv, environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int waitExitCode(pid_t pid)
{
    int status = 0;
    // Retries only when a signal interrupts the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    // A normal exit gives its status; death by signal gives the negated signal number, so SIGKILL
    // yields -9 and cannot be mistaken for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}
} // namespace

TEST_F(Preferences, TwoProcessesWritingAtOnceLoseNothing)
{
    constexpr int kKeys = 200;
    int gate[2];
    // Both children share the read end of this pipe as their standard input.
    ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
    const pid_t integers = spawnWriter("int", "alpha", kKeys, gate[0]);
    const pid_t strings = spawnWriter("string", "beta", kKeys, gate[0]);
    // Closed in the parent so that, once the write end is closed too, the children are the only
    // holders of the pipe.
    close(gate[0]);
    ASSERT_GT(integers, 0);
    ASSERT_GT(strings, 0);
    // Both are started; let them go together.
    ASSERT_EQ(write(gate[1], "gg", 2), 2);
    close(gate[1]);
    EXPECT_EQ(waitExitCode(integers), 0);
    EXPECT_EQ(waitExitCode(strings), 0);

    // missing counts lost keys from both writers. Each key that is found must also have the
    // expected value, which rules out keys that are present but wrong.
    int missing = 0;
    for (int i = 0; i < kKeys; ++i)
    {
        const int number = GetPrefInt(PrefsWriterKey("alpha", i).c_str(), INT_MIN);
        missing += number == INT_MIN;
        EXPECT_TRUE(number == INT_MIN || number == PrefsWriterInt(i)) << i;
        std::string text;
        const bool found = GetPrefString(PrefsWriterKey("beta", i).c_str(), text);
        missing += !found;
        EXPECT_TRUE(!found || text == PrefsWriterString(i)) << i;
    }
    EXPECT_EQ(missing, 0);
    // 200 integer entries plus 200 string entries, and nothing else.
    EXPECT_EQ(entryLines(ReadFile(File())).size(), size_t(2 * kKeys));
}

TEST_F(Preferences, FileStaysWholeWhileWrittenAndAfterAKill)
{
    // 3000 keys give the poll loop time to see key 50 while the writer is still running.
    constexpr int kKeys = 3000;
    constexpr int kSeenBeforeKill = 50;
    int gate[2];
    ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
    const pid_t writer = spawnWriter("int", "gamma", kKeys, gate[0]);
    close(gate[0]);
    ASSERT_GT(writer, 0);
    ASSERT_EQ(write(gate[1], "g", 1), 1);
    close(gate[1]);

    // Kill it at some point after its first few dozen writes. Meanwhile,
    // every look at the file finds it whole: never empty, never cut off.
    const std::string watched = PrefsWriterKey("gamma", kSeenBeforeKill);
    int status = 0;
    bool exited = false;
    int torn = 0;
    // Polls until key 50 appears, then kills the writer; if the writer exits first, the loop stops
    // early.
    while (GetPrefInt(watched.c_str(), INT_MIN) == INT_MIN)
    {
        // Before the first write there is no file; once one is opened,
        // what it holds must be whole.
        std::ifstream in(File(), std::ios::binary);
        if (in)
        {
            std::ostringstream read;
            read << in.rdbuf();
            const std::string text = read.str();
            // A whole snapshot starts with the '#' header line and ends with a newline; anything
            // else counts as torn.
            if (text.empty() || text[0] != '#' || text.back() != '\n')
                ++torn;
        }
        if (waitpid(writer, &status, WNOHANG) == writer)
        {
            exited = true;
            break;
        }
        usleep(500);
    }
    EXPECT_EQ(torn, 0) << "a reader saw a half-written file";
    if (!exited)
    {
        kill(writer, SIGKILL);
        waitExitCode(writer);
    }

    // The file holds exactly the keys written before the kill, in order.
    int written = 0;
    // written counts consecutive keys present from 0, so it marks where the kill fell.
    while (written < kKeys && GetPrefInt(PrefsWriterKey("gamma", written).c_str(), INT_MIN) != INT_MIN)
        ++written;
    EXPECT_GT(written, kSeenBeforeKill);
    for (int i = 0; i < kKeys; ++i)
    {
        const int number = GetPrefInt(PrefsWriterKey("gamma", i).c_str(), INT_MIN);
        // Every key before that point must hold its value and every key after it must be absent; a
        // gap would mean the writes were lost or applied out of order.
        ASSERT_EQ(number, i < written ? PrefsWriterInt(i) : INT_MIN) << i;
    }
    // Equal counts mean the file holds no partial or extra lines past the last whole write.
    EXPECT_EQ(entryLines(ReadFile(File())).size(), size_t(written));

    // A write after the kill must still succeed and keep the killed writer's entries.
    SetPrefInt("after the kill", 1);
    EXPECT_EQ(GetPrefInt("after the kill", 0), 1);
    EXPECT_EQ(GetPrefInt(PrefsWriterKey("gamma", 0).c_str(), INT_MIN), PrefsWriterInt(0));
}

TEST_F(Preferences, UnwritableLocationsAreSilent)
{
    struct Case
    {
        const char* what;
        void (*prepare)(const Preferences& test, std::string& configHome);
        bool needsNonRoot;
    };
    // Each case leaves the store unable to write: the config home sits under a regular file, the
    // preferences path is a folder, or the folder is read-only (0500).
    const Case cases[] = {
        {"configuration folder beneath a regular file",
         [](const Preferences& test, std::string& configHome) {
             WriteFile(test.m_config / "plain-file", "not a folder");
             configHome = test.m_config / "plain-file/config";
         },
         false},
        {"preferences file is a folder",
         [](const Preferences& test, std::string& configHome) {
             configHome = test.m_config.Path();
             std::filesystem::create_directories(test.File());
         },
         false},
        {"read-only folder",
         [](const Preferences& test, std::string& configHome) {
             configHome = test.m_config.Path();
             mkdir(test.Folder().c_str(), 0700);
             chmod(test.Folder().c_str(), 0500);
         },
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Permission bits do not stop root, so the read-only case would be able to write and fail
        // its checks.
        if (c.needsNonRoot && geteuid() == 0)
            continue; // file permissions do not bind root
        std::filesystem::remove_all(Folder());
        std::string configHome;
        c.prepare(*this, configHome);
        // Overrides the fixture's setting only for this case, inside the loop body.
        ScopedEnv env("XDG_CONFIG_HOME", configHome.c_str());

        // The setters must return without crashing, and the getters must then see nothing stored.
        SetPrefInt("GUI scale", 150);
        SetPrefString("Skin", "Night");
        EXPECT_EQ(GetPrefInt("GUI scale", 100), 100);
        std::string skin = "sentinel";
        EXPECT_FALSE(GetPrefString("Skin", skin));
        EXPECT_EQ(skin, "sentinel");
        // Any name containing ".tmp" left in the folder after the failed writes fails the test.
        if (exists(Folder()))
        {
            for (const auto& entry : std::filesystem::directory_iterator(Folder()))
            {
                const std::string name = entry.path().filename().string();
                EXPECT_EQ(name.find(".tmp"), std::string::npos) << "left behind " << name;
            }
        }
    }
}

TEST(PreferencesFilePath, FollowsTheEnvironment)
{
    struct Case
    {
        const char* configHome;
        const char* home;
        const char* expected;
    };
    // A trailing slash is dropped. An unset, empty or relative XDG_CONFIG_HOME falls back to HOME
    // plus "/.config", and a trailing slash on HOME is dropped as well.
    const Case cases[] = {
        {"/xdg/config", "/home/user", "/xdg/config/velmora/com.velmora.Orvotide.conf"},
        {"/xdg/config/", "/home/user", "/xdg/config/velmora/com.velmora.Orvotide.conf"},
        {nullptr, "/home/user", "/home/user/.config/velmora/com.velmora.Orvotide.conf"},
        {"", "/home/user", "/home/user/.config/velmora/com.velmora.Orvotide.conf"},
        {"relative/config", "/home/user/", "/home/user/.config/velmora/com.velmora.Orvotide.conf"},
    };
    for (const Case& c : cases)
    {
        ScopedEnv configHome("XDG_CONFIG_HOME", c.configHome);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(PreferencesFilePath(), c.expected);
    }
}
