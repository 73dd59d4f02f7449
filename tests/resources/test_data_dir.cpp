/*
 * Exercises the lookup of data files end to end: folder list from the environment, index of loose
 * files and archive members, "@" names, renames, game data check and atomic writes. Most tests lay
 * out files in the fixture's home and game folders, call the library, then compare listed names or
 * opened bytes. Folder list, index and log state are kept between calls, so a change of
 * environment or layout has to be followed by data_dir_reset(), kova_log_reset() or
 * clear_folders() before the next check. Tests that set their own environment also reset on
 * leaving, so the next test starts afresh.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/child_process.h"
#include "common/temp_folder.h"
#include "data_folder_fixture.h"
#include "platform/kova_log.h"
#include "resources/data_dir.h"
#include "resources/game_data.h"
#include "resources/helpers.h"
#include "resources/stream.h"

using testdata::DataFolders;
using testdata::make_archive;
using testdata::read_file;
using testdata::ScopedEnv;
using testdata::slurp;
using testdata::write_file;

namespace {

// Building a std::string from a null pointer is undefined, so null becomes the text "(null)",
// which the tables can then expect like any other value.
std::string text_or_null(const char *text)
{
    return text ? text : "(null)";
}

std::string program_folder()
{
    // readlink adds no terminator, so one byte of the buffer is held back for it.
    char path[4096];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    // A failed call returns -1; index 0 is used then, which gives an empty path instead of a write
    // in front of the buffer.
    path[length > 0 ? length : 0] = '\0';
    return std::filesystem::path(path).parent_path().string() + "/";
}

bool is_folder(const std::string &path)
{
    // stat follows symbolic links, so a link to a folder counts as a folder. The mode is looked at
    // only after stat succeeded and filled the structure.
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

// Each row sets the three variables, forgets the cached list and compares the first two folders,
// with "(null)" standing for an absent one.
TEST(DataFolderList, ComesFromTheEnvironment)
{
    struct Case {
        const char *xdg, *home, *rl_home;
        std::string first, second;
    };
    // The last row gives no RL_HOME and expects the folder of the running test program, which
    // depends on where the build put it and so cannot be a literal.
    const std::string exe_folder = program_folder();
    // Runs of slashes shrink to one and backslashes in RL_HOME turn into slashes, so "/games\rl\"
    // becomes "/games/rl/". An empty or relative XDG_DATA_HOME falls back to .local/share under
    // HOME. With no usable HOME either, the game folder moves up to index 0 and index 1 is null.
    const Case cases[] = {
        {"/x/data", "/home/u", "/games/rl", "/x/data/Rutline/", "/games/rl/"},
        {"/x//data//", "/home/u", "/games\\rl\\", "/x/data/Rutline/", "/games/rl/"},
        {"/x/data", "/home/u", "C:\\games\\\\rl", "/x/data/Rutline/", "C:/games/rl/"},
        {nullptr, "/home/u", "/g", "/home/u/.local/share/Rutline/", "/g/"},
        {"", "/home/u/", "/g", "/home/u/.local/share/Rutline/", "/g/"},
        {"relative/data", "/home/u", "/g", "/home/u/.local/share/Rutline/", "/g/"},
        {nullptr, nullptr, "/g", "/g/", "(null)"},
        {nullptr, "", "/g/", "/g/", "(null)"},
        {"/x", "/home/u", nullptr, "/x/Rutline/", exe_folder},
    };
    for (const Case &c : cases) {
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        ScopedEnv rl_home("RL_HOME", c.rl_home);
        // The reset has to come after the variables are set, because the list is read once and
        // then kept.
        data_dir_reset();
        SCOPED_TRACE(text_or_null(c.xdg) + " | " + text_or_null(c.home) + " | " + text_or_null(c.rl_home));
        EXPECT_EQ(text_or_null(data_dir(0)), c.first);
        EXPECT_EQ(text_or_null(data_dir(1)), c.second);
        // Indexes past the end and below zero both answer null, so a caller can walk the list
        // until it meets null.
        EXPECT_EQ(data_dir(2), nullptr);
        EXPECT_EQ(data_dir(-1), nullptr);
    }
    // Forgets the folders of the last row, which would otherwise still be cached for the next
    // test.
    data_dir_reset();
}

TEST(DataFolderList, IsReadOnce)
{
    ScopedEnv xdg("XDG_DATA_HOME", "/first");
    data_dir_reset();
    EXPECT_STREQ(data_dir(0), "/first/Rutline/");
    // Changes the variable without a reset; the next check must still see the folder read the
    // first time.
    ScopedEnv later("XDG_DATA_HOME", "/second");
    EXPECT_STREQ(data_dir(0), "/first/Rutline/");
    data_dir_reset();
}

TEST_F(DataFolders, ListsEveryDataNameOnceInByteOrder)
{
    // The same name lies in the home folder, the game folder and an archive, yet the list below
    // must hold it once.
    write_file(home() + "shared.txt", "home");
    write_file(game() + "shared.txt", "game");
    write_file(game() + "tracks/mx1/desc", "Track one\n");
    write_file(game() + "tracks/mx1/terrain.hf.gz", "x");
    write_file(home() + "demos/last.rldemo", "d");
    write_file(game() + "Zebra.png", "z");
    write_file(game() + "pack.ykb", make_archive({{"shared.txt", "archive"},
                                                  {"inner//deep///name.txt", "deep"},
                                                  {"member.png.gz", "gz"}}));
    // A lone dash line is a valid archive without members, so it contributes just its own file
    // name.
    write_file(game() + "empty.ykb", "-\n");
    // Byte order puts "Z" (0x5a) ahead of every lower-case letter. Repeated slashes in a member
    // name are merged, so "inner//deep///name.txt" is listed and opened as "inner/deep/name.txt".
    EXPECT_EQ(listed(), (std::vector<std::string>{"Zebra.png", "demos/last.rldemo", "empty.ykb", "inner/deep/name.txt",
                                                  "member.png.gz", "pack.ykb", "shared.txt", "tracks/mx1/desc",
                                                  "tracks/mx1/terrain.hf.gz"}));
    EXPECT_EQ(slurp("@inner/deep/name.txt"), "deep");
    // The index already exists here, since listed() needed it; asking for it again still reports
    // success.
    EXPECT_EQ(file_index_build(), 1);

    // Built once: a file made later opens by its folder but is not listed.
    write_file(game() + "later.txt", "later");
    EXPECT_EQ(slurp("@later.txt"), "later");
    // Nine is the number of names in the list above, so later.txt has not been added.
    EXPECT_EQ(listed().size(), 9u);
}

TEST_F(DataFolders, ArchiveMembersLieBackToBack)
{
    std::string a(300, 'a'), b = "bee", c;  // an empty member in the middle
    // The junk lies behind the last member's bytes, where no header line claims it, and must not
    // spoil the archive.
    write_file(game() + "sounds.ykb", make_archive({{"a.raw", a}, {"empty", c}, {"b.raw", b}}) + "trailing junk");
    EXPECT_EQ(slurp("@a.raw"), a);
    EXPECT_EQ(slurp("@empty"), "");
    EXPECT_EQ(slurp("@b.raw"), b);
    int found = 0;
    for (int i = 0; i < file_index.count; i++) {
        const auto *entry = static_cast<const FileIndexEntry *>(dynarray_at(&file_index, i));
        if (std::strcmp(entry->data_name, "b.raw") == 0) {
            EXPECT_EQ(entry->container_path, game() + "sounds.ykb");
            // The header is 10 + 8 + 8 + 2 = 28 bytes and a.raw takes 300 more, while the empty
            // member takes none, so b.raw starts at 328.
            EXPECT_EQ(entry->offset, static_cast<int64_t>(std::string("300 a.raw\n0 empty\n3 b.raw\n-\n").size() + 300));
            EXPECT_EQ(entry->size, 3);
            EXPECT_EQ(entry->source_rank, 2);
            found++;
        }
    }
    // Counting the matches catches a missing entry as well as a doubled one.
    EXPECT_EQ(found, 1);
}

// Archives that are malformed or lie about their sizes add nothing, keep
// their own entry, and leave a sound archive beside them untouched.
TEST_F(DataFolders, HostileArchivesLeaveTheIndexClean)
{
    // The size and the data agree here, so the overlong line is the one thing wrong with this
    // archive.
    const std::string big_line = "5 " + std::string(1100, 'n') + "\n-\nhello";
    // Several rows sit just past a limit. Sizes 3 and 3 each fit in the five bytes of "hello" but
    // not together. 4294967301 is 2^32 + 5, which cut to 32 bits would look like a correct 5. The
    // row with a zero byte passes its length, 18, because a plain literal would end at that byte.
    const struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"no dash line", "5 bad.txt\n"},
        {"dash without line feed", "5 bad.txt\n-"},
        {"member line without line feed", "5 bad.txt"},
        {"negative size", "-5 bad.txt\n-\nhello"},
        {"negative size past a good line", "1 bad.txt\n-1 bad2.txt\n-\nh"},
        {"size past the end", "6 bad.txt\n-\nhello"},
        {"sizes together past the end", "3 bad.txt\n3 bad2.txt\n-\nhello"},
        {"size beyond 32 bits", "4294967301 bad.txt\n-\nhello"},
        {"size of twenty digits", "99999999999999999999 bad.txt\n-\nhello"},
        {"line without a number", "5 bad.txt\nhello\n-\nhello"},
        {"dash with blanks", "5 bad.txt\n - \nhello"},
        {"empty line", "5 bad.txt\n\n-\nhello"},
        {"size without a name", "5\n-\nhello"},
        {"line of 1100 bytes", big_line},
        {"zero byte in a line", std::string("5 bad\0.txt\n-\nhello", 18)},
        {"empty file", ""},
        {"only a line feed", "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_folders();
        write_file(game() + "bad.ykb", c.bytes);
        write_file(game() + "good.ykb", make_archive({{"good.txt", "fine"}}));
        // The rejected archive is still an ordinary data file, so its own name stays listed.
        // Comparing the whole list also shows that good lines ahead of a bad one, such as "1
        // bad.txt", were not kept.
        EXPECT_EQ(listed(), (std::vector<std::string>{"bad.ykb", "good.txt", "good.ykb"}));
        EXPECT_EQ(slurp("@good.txt"), "fine");
        EXPECT_EQ(slurp("@bad.txt"), std::nullopt);
    }
}

// A member line is a count, one separator of any kind and the rest of the
// line as the name, which may be empty.
TEST_F(DataFolders, MemberLinesTakeAnySeparatorAndAnyName)
{
    // The sizes are 3, 5 and 0: a plus sign and a leading blank are accepted, and a tab separates
    // as well as a space. The second line has nothing after its separator, so its name is empty.
    write_file(game() + "a.ykb", "+3\tb.raw\n 5 \n0 \\odd name\n-\nbeehello");
    // The empty name sorts first, and the backslash (0x5c) comes before "a" (0x61). It is kept as
    // it stands in a member name.
    EXPECT_EQ(listed(), (std::vector<std::string>{"", "\\odd name", "a.ykb", "b.raw"}));
    EXPECT_EQ(slurp("@b.raw"), "bee");
    EXPECT_EQ(slurp("@\\odd name"), "");
    // The name "@" opens nothing, so the nameless member has to be checked in the index itself.
    bool found = false;
    for (int i = 0; i < file_index.count; i++) {
        const auto *entry = static_cast<const FileIndexEntry *>(dynarray_at(&file_index, i));
        if (entry->data_name[0] == '\0') {
            EXPECT_EQ(entry->size, 5);
            // The header is 27 bytes and "bee" comes first in the data, so this member starts at
            // 30.
            EXPECT_EQ(entry->offset, static_cast<int64_t>(std::strlen("+3\tb.raw\n 5 \n0 \\odd name\n-\n") + 3));
            found = true;
        }
    }
    EXPECT_TRUE(found) << "the member without a name";
}

// Linked folders are scanned under each of their names; a link back up the
// tree is not followed, so the scan ends.
TEST_F(DataFolders, LinkedFoldersAreListedUnderEveryNameAndLoopsEnd)
{
    write_file(game() + "shared/f.txt", "shared");
    // One link is relative and the other absolute; a relative target is resolved from the folder
    // that holds the link.
    std::filesystem::create_directory_symlink("shared", game() + "twin_a");
    std::filesystem::create_directory_symlink(game() + "shared", game() + "twin_b");
    // "up" leads to the game folder and "self" to the shared folder itself. Following either would
    // yield names such as "shared/self/f.txt" without end.
    std::filesystem::create_directory_symlink("..", game() + "shared/up");
    std::filesystem::create_directory_symlink(".", game() + "shared/self");
    EXPECT_EQ(listed(), (std::vector<std::string>{"shared/f.txt", "twin_a/f.txt", "twin_b/f.txt"}));
    EXPECT_EQ(slurp("@twin_b/f.txt"), "shared");
}

// Cutting a sound archive anywhere never crashes, and a member is listed
// only when the whole header and its data are there.
TEST_F(DataFolders, TruncatedArchivesAddOnlyWholeMembers)
{
    // The header takes 11 + 10 + 2 = 23 bytes and the members 12 + 6, which makes 41 in all.
    const std::string full = make_archive({{"one.txt", "first member"}, {"two.txt", "second"}});
    const size_t header = full.find("-\n") + 2;
    // The bound is inclusive, so the loop runs from an empty file up to the uncut archive.
    for (size_t length = 0; length <= full.size(); length++) {
        SCOPED_TRACE(length);
        clear_folders();
        write_file(game() + "cut.ykb", full.substr(0, length));
        std::vector<std::string> names = listed();
        if (length == full.size()) {
            EXPECT_EQ(names, (std::vector<std::string>{"cut.ykb", "one.txt", "two.txt"}));
            EXPECT_EQ(slurp("@two.txt"), "second");
        } else {
            // One missing byte discards every member, not just the one it belongs to: at length 40
            // the data of one.txt is complete, yet it is not listed.
            EXPECT_EQ(names, std::vector<std::string>{"cut.ykb"}) << "header ends at " << header;
        }
    }
}

// Which file an "@" name opens when several could answer.
TEST_F(DataFolders, PrecedenceOfDataFiles)
{
    struct File {
        bool home;  // else the game folder
        std::string path, bytes;
    };
    const std::string gz = testdata::gzip_bytes("from gzip");
    const std::string upper_and_lower = "5 A.txt\n5 a.txt\n-\nUPPERlower";  // members "A.txt", "a.txt"
    // Together the rows fix the search order: loose files in folder order, each folder trying the
    // plain file and then its gzip twin; then the index for an exact name; then the first entry
    // equal ignoring case, with or without ".gz". So "@f.txt" finds the later plain member, while
    // "@F.TXT" takes the earlier F.txt.gz. An expected nullopt means that the name must not open.
    const struct Case {
        const char *rule;
        std::vector<File> files;
        const char *name;
        std::optional<std::string> expected;
    } cases[] = {
        {"home folder before game folder", {{true, "f.txt", "home"}, {false, "f.txt", "game"}}, "@f.txt", "home"},
        {"a gzip twin in the home folder before the game folder's file",
         {{true, "f.txt.gz", gz}, {false, "f.txt", "game"}}, "@f.txt", "from gzip"},
        {"the file before its gzip twin", {{false, "f.txt", "plain"}, {false, "f.txt.gz", gz}}, "@f.txt", "plain"},
        {"loose file before archive member",
         {{false, "f.txt", "loose"}, {false, "a.ykb", make_archive({{"f.txt", "member"}})}}, "@f.txt", "loose"},
        {"game folder's loose file before a home archive's member",
         {{true, "a.ykb", make_archive({{"f.txt", "member"}})}, {false, "f.txt", "loose"}}, "@f.txt", "loose"},
        {"archive sorting first wins, whatever its folder",
         {{true, "b.ykb", make_archive({{"f.txt", "from b"}})}, {false, "a.ykb", make_archive({{"f.txt", "from a"}})}},
         "@f.txt", "from a"},
        {"same archive name: the home folder's",
         {{false, "a.ykb", make_archive({{"f.txt", "game"}})}, {true, "a.ykb", make_archive({{"f.txt", "home"}})}},
         "@f.txt", "home"},
        {"letter case is ignored for members", {{false, "a.ykb", make_archive({{"Tex/Dirt.PNG", "dirt"}})}},
         "@tex/dirt.png", "dirt"},
        {"letter case is ignored for loose files through the index", {{false, "Sub/File.TXT", "loose"}},
         "@sub/file.txt", "loose"},
        {"of names equal but for case, capitals come first",
         {{false, "a.ykb", make_archive({{"tex.png", "small"}, {"TEX.png", "capital"}, {"Tex.png", "mixed"}})}},
         "@tex.PNG", "capital"},
        {"an exact name wins over an earlier gzip form in other letter case",
         {{false, "a.ykb", make_archive({{"F.txt.gz", gz}, {"f.txt", "plain"}})}}, "@f.txt", "plain"},
        {"ignoring case, an earlier entry's gzip form wins over a later name",
         {{false, "a.ykb", make_archive({{"F.txt.gz", gz}, {"f.txt", "plain"}})}}, "@F.TXT", "from gzip"},
        // Each name opens its own member; only a name matching neither
        // exactly falls back to the first one equal ignoring case.
        {"an exact name before a capital one", {{false, "a.ykb", upper_and_lower}}, "@a.txt", "lower"},
        {"an exact capital name", {{false, "a.ykb", upper_and_lower}}, "@A.txt", "UPPER"},
        {"no exact name: the first ignoring case", {{false, "a.ykb", upper_and_lower}}, "@a.TXT", "UPPER"},
        {"an exact name holding .gz reads raw", {{false, "a.ykb", make_archive({{"f.txt.gz", gz}})}}, "@f.txt.gz", gz},
        {"a folder is no file", {{false, "f.txt/inner", "x"}}, "@f.txt", std::nullopt},
        {"an empty name opens nothing", {{false, "x", "x"}}, "@", std::nullopt},
        {"archives inside archives are not opened",
         {{false, "outer.ykb", make_archive({{"inner.ykb", make_archive({{"f.txt", "deep"}})}})}}, "@f.txt",
         std::nullopt},
        {"the inner archive reads as a member",
         {{false, "outer.ykb", make_archive({{"inner.ykb", make_archive({{"f.txt", "deep"}})}})}}, "@inner.ykb",
         make_archive({{"f.txt", "deep"}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rule);
        clear_folders();
        // Files are made in the order of the row, so in the row with two archives of one name the
        // home copy wins although it was written last.
        for (const File &file : c.files)
            write_file((file.home ? home() : game()) + file.path, file.bytes);
        EXPECT_EQ(slurp(c.name), c.expected);
    }
}

TEST_F(DataFolders, RenameStaysInTheFirstFolderAndNeverReplaces)
{
    write_file(home() + "old.txt", "old");
    write_file(home() + "taken.txt", "taken");
    write_file(game() + "game_only.txt", "game");

    // An existing target makes the rename fail with 0, and both files must keep their content.
    EXPECT_EQ(file_rename("@old.txt", "@taken.txt"), 0);
    EXPECT_EQ(read_file(home() + "old.txt"), "old");
    EXPECT_EQ(read_file(home() + "taken.txt"), "taken");

    // For a rename an "@" name means the home folder alone; a file that lookup would find in the
    // game folder is neither moved nor copied.
    EXPECT_EQ(file_rename("@game_only.txt", "@moved.txt"), 0);
    EXPECT_EQ(read_file(game() + "game_only.txt"), "game");
    EXPECT_FALSE(std::filesystem::exists(home() + "moved.txt"));

    EXPECT_EQ(file_rename("@old.txt", "@new.txt"), 1);
    EXPECT_FALSE(std::filesystem::exists(home() + "old.txt"));
    EXPECT_EQ(read_file(home() + "new.txt"), "old");

    // A path without "@" is taken as it is, so this one can be renamed inside the game folder.
    EXPECT_EQ(file_rename((game() + "game_only.txt").c_str(), (game() + "renamed.txt").c_str()), 1);
    EXPECT_EQ(read_file(game() + "renamed.txt"), "game");
    EXPECT_EQ(file_rename("@missing.txt", "@other.txt"), 0);
}

// xdg-open receives the folder as one argument, untouched by any shell.
TEST_F(DataFolders, OpenHomeFolderHandsTheFolderToXdgOpen)
{
    std::string bin = root() + "/bin";
    std::string record = root() + "/opened";
    // The script records its argument count and first argument. It writes to another name and then
    // moves the file, so once the record exists it is complete.
    write_file(bin + "/xdg-open", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + record + ".tmp'\nmv '" + record +
                                      ".tmp' '" + record + "'\n");
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    // Given unquoted to a shell, this path would split at the blank and the semicolon and run
    // touch, leaving the "pwned" file checked for below.
    std::string odd = root() + "/a b;touch " + root() + "/pwned";
    ScopedEnv xdg("XDG_DATA_HOME", odd.c_str());
    ScopedEnv path("PATH", ("/nonexistent:" + bin + ":/usr/bin:/bin").c_str());
    data_dir_reset();

    open_home_folder();
    EXPECT_TRUE(is_folder(odd + "/Rutline"));
    // Waits at most 500 × 10 ms, or five seconds, for the script, which may finish after the call
    // has returned.
    for (int i = 0; i < 500 && !std::filesystem::exists(record); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The count 1 shows that the blank did not split the path. The folder is passed without the
    // closing slash that home() has.
    EXPECT_EQ(read_file(record), "1|" + odd + "/Rutline");
    EXPECT_FALSE(std::filesystem::exists(root() + "/pwned"));
}

// With no program to start, even the home folder must not be made.
TEST_F(DataFolders, OpenHomeFolderWithoutXdgOpenDoesNothing)
{
    ScopedEnv path("PATH", (root() + "/empty-bin").c_str());
    open_home_folder();
    EXPECT_FALSE(std::filesystem::exists(home()));
}

// The game data the build wrote into the game folder is recognised, and the
// check points the log at the home folder.
TEST(GameData, TheBuiltGameFolderHoldsIt)
{
    std::string dir = testdata::make_temp_dir("gamedata");
    // The game folder is the one the build filled, while the home folder is a fresh temporary one,
    // so the log lands where the test can remove it.
    ScopedEnv rl_home("RL_HOME", RL_GAME_DIR);
    ScopedEnv xdg("XDG_DATA_HOME", dir.c_str());
    ScopedEnv logfile("KOVA_LOGFILE", nullptr);
    data_dir_reset();
    kova_log_reset();

    EXPECT_EQ(find_game_data(), 1);
    kova_log("after the check\n");
    // The log is read while still open, so the entry must already have reached the file.
    std::string log = read_file(dir + "/Rutline/lastlog.txt");
    EXPECT_NE(log.find("Logfile \"" + dir + "/Rutline/lastlog.txt\" opened"), std::string::npos) << log;
    EXPECT_NE(log.find("after the check"), std::string::npos) << log;
    // As the first message, the KOVA_LOGFILE setting opens the log and is not itself written as an
    // entry.
    EXPECT_EQ(log.find("KOVA_LOGFILE="), std::string::npos) << log;
    // The stamp is a sound archive too.
    EXPECT_EQ(slurp("@data_version"), "Rutline game data, format 1\n");

    // The log and folder list still refer to the temporary folder, so both are dropped before it
    // is deleted.
    kova_log_reset();
    data_dir_reset();
    std::filesystem::remove_all(dir);
}

// A configuration message sent while the log is open is written like any
// entry, so a home folder holding "%" must not turn it into a format.
TEST(GameData, PercentSignsInTheHomeFolderAreNoLogFormat)
{
    std::string dir = testdata::make_temp_dir("percent");
    // Used as a format, "%s" would read and "%n" would write through arguments that were never
    // passed.
    std::string xdg_home = dir + "/%s%n%s%n%p";
    ScopedEnv rl_home("RL_HOME", RL_GAME_DIR);
    ScopedEnv xdg("XDG_DATA_HOME", xdg_home.c_str());
    ScopedEnv logfile("KOVA_LOGFILE", (dir + "/log.txt").c_str());
    data_dir_reset();
    kova_log_reset();
    // Opens the log ahead of the check, so the setting sent by find_game_data() arrives as a later
    // message and is written out.
    kova_log("opened first\n");

    EXPECT_EQ(find_game_data(), 1);
    EXPECT_TRUE(is_folder(xdg_home + "/Rutline"));
    kova_log("after the check\n");
    std::string log = read_file(dir + "/log.txt");
    EXPECT_NE(log.find("opened first"), std::string::npos) << log;
    EXPECT_NE(log.find("after the check"), std::string::npos) << log;
    // The later configuration message is written as it stands.
    EXPECT_NE(log.find("] KOVA_LOGFILE=" + xdg_home + "/Rutline/lastlog.txt"), std::string::npos) << log;

    // As the first message it opens the log in that folder.
    {
        // Hides the explicit log file for this block, and the two resets make the setting the
        // first message again.
        ScopedEnv no_logfile("KOVA_LOGFILE", nullptr);
        kova_log_reset();
        data_dir_reset();
        EXPECT_EQ(find_game_data(), 1);
        kova_log("into the home folder\n");
        std::string home_log = read_file(xdg_home + "/Rutline/lastlog.txt");
        EXPECT_NE(home_log.find("] into the home folder\n"), std::string::npos) << home_log;
    }

    kova_log_reset();
    data_dir_reset();
    std::filesystem::remove_all(dir);
}

TEST_F(DataFolders, GameDataCheckWantsTheExactStamp)
{
    ScopedEnv logfile("KOVA_LOGFILE", "/dev/null");
    const std::string stamp(GAME_DATA_STAMP, GAME_DATA_STAMP_SIZE);
    // Same length as the real stamp with one bit of byte 20 changed, so a check of size alone
    // would accept it. The stamp has to be longer than 20 bytes for this.
    std::string flipped = stamp;
    flipped[20] ^= 1;
    // An unset optional writes no file at all, while an empty string writes a file of zero bytes.
    // The third row shows that a wrong stamp in the home folder does not end the search.
    const struct Case {
        const char *what;
        std::optional<std::string> home_stamp, game_stamp;
        int expected;
    } cases[] = {
        {"in the home folder", stamp, std::nullopt, 1},
        {"in the game folder", std::nullopt, stamp, 1},
        {"a wrong one in the home folder, the right one in the game folder", flipped, stamp, 1},
        {"one bit off", flipped, flipped, 0},
        {"cut short", std::nullopt, stamp.substr(0, stamp.size() - 1), 0},
        {"a byte longer", std::nullopt, stamp + "x", 0},
        {"empty", std::string(), std::nullopt, 0},
        {"missing", std::nullopt, std::nullopt, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_folders();
        if (c.home_stamp)
            write_file(home() + "zzzz.ykb", *c.home_stamp);
        if (c.game_stamp)
            write_file(game() + "zzzz.ykb", *c.game_stamp);
        EXPECT_EQ(find_game_data(), c.expected);
        // clear_folders() removed the home folder, so its presence here is the work of the check,
        // even in rows where the check fails.
        EXPECT_TRUE(is_folder(home())) << "the check makes the home folder";
    }
    clear_folders();
    // A folder bearing the stamp's name must not pass for the file.
    std::filesystem::create_directories(game() + "zzzz.ykb");
    EXPECT_EQ(find_game_data(), 0);
}

TEST_F(DataFolders, GraphicsVariantsComeFromDataFiles)
{
    // Only the two plain variants should survive: the "_norm" and "_spec" files, the upper-case
    // extension, the text file, and the names that do not begin with "wheels-" are left out.
    for (const char *name : {"wheels-knobby.png", "bikes/crf/wheels-slick.png", "wheels-knobby_norm.png",
                             "wheels-chrome_spec.png", "other-wheels-x.png", "wheels-upper.PNG", "wheels-notes.txt",
                             "wheelsX.png"})
        write_file(game() + name, "png");
    write_file(home() + "wheels-knobby.png", "home copy");
    write_file(game() + "gfx.ykb", make_archive({{"riders/wheels-gold.png", "g"}, {"riders/wheels-gold_norm.png", "n"}}));

    // Both arrays hold pointers and are filled in step: entry i of one belongs to entry i of the
    // other.
    DynArray paths{nullptr, 0, 0, DYNARRAY_POINTER_SIZE}, names{nullptr, 0, 0, DYNARRAY_POINTER_SIZE};
    list_graphics_variants(&paths, &names, "wheels-");
    std::vector<std::string> got_paths, got_names;
    for (int i = 0; i < paths.count; i++) {
        const char *path = static_cast<const char *>(dynarray_ptr_at(&paths, i));
        got_paths.push_back(path ? path : "(null)");
        got_names.push_back(static_cast<const char *>(dynarray_ptr_at(&names, i)));
    }
    // The first entry is "default" with a null path. The others follow the order of their full
    // data names, folders included, so "bikes/" precedes "riders/". A variant's name is its file
    // name without the prefix and ".png".
    EXPECT_EQ(got_paths, (std::vector<std::string>{"(null)", "@bikes/crf/wheels-slick.png",
                                                   "@riders/wheels-gold.png", "@wheels-knobby.png"}));
    EXPECT_EQ(got_names, (std::vector<std::string>{"default", "slick", "gold", "knobby"}));
    // Every listed path opens.
    EXPECT_EQ(slurp("@riders/wheels-gold.png"), "g");

    // The arrays still hold four entries from the first call; a count of 1 shows that they are
    // emptied before being filled again.
    list_graphics_variants(&paths, &names, "rider_head-");
    EXPECT_EQ(paths.count, 1);
    EXPECT_EQ(names.count, 1);
    EXPECT_STREQ(static_cast<const char *>(dynarray_ptr_at(&names, 0)), "default");
    dynarray_free(&paths);
    dynarray_free(&names);
}

namespace {

// The hook gets no context of its own, so the pipe end reaches it through this global, which the
// child inherits at the fork.
int write_stop_fd = -1;

// In the writing child: tells the test that the temporary file is written,
// then waits there to be killed.
void stop_before_rename(const char *)
{
    const char done = 1;
    // _exit leaves the forked child at once, without running the exit handlers or flushing the
    // buffers it copied from the test process.
    if (write(write_stop_fd, &done, 1) != 1)
        _exit(3);
    // pause returns after a handled signal, hence the loop; SIGKILL ends it.
    for (;;)
        pause();
}

// The process number of a child killed and waited for: no process has it.
pid_t killed_writer(const std::string &path)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return -1;
    write_stop_fd = pipe_fds[1];
    const pid_t child = fork_child([&path] {
        // Set in the child alone, so writes made by the test process itself run through to their
        // rename.
        file_write_step_hook = stop_before_rename;
        file_write_atomic(path.c_str(), "new\n", 4);
    });
    close(pipe_fds[1]);
    pollfd ready = {pipe_fds[0], POLLIN, 0};
    // Gives the child up to 30 seconds to report before the attempt counts as failed.
    const bool stopped = poll(&ready, 1, 30000) == 1;
    close(pipe_fds[0]);
    kill(child, SIGKILL);
    // A killed child keeps its process number until it is waited for, so without this the number
    // would not yet be free of a process.
    wait_exit(child, 10, true);
    return stopped ? child : -1;
}

}  // namespace

// A write killed before its rename leaves its temporary file beside the old
// one; the next write of that file removes it, and only the temporary files
// that a process no longer running left: not one of a running process, nor
// any other name.
TEST(AtomicWrite, AKilledWriteLeavesATemporaryThatTheNextWriteOfThatFileRemoves)
{
    testsupport::TempFolder folder("rl_atomic");
    ASSERT_FALSE(folder.path().empty());
    const std::string path = folder.path() + "/config";
    ASSERT_EQ(file_write_atomic(path.c_str(), "old\n", 4), 1);
    const pid_t dead = killed_writer(path);
    // Also keeps the failure value -1 out of the file names built below.
    ASSERT_GT(dead, 0) << "the write never got to its rename";
    // The temporary name is the target's name, ".tmp" and the writer's process number, so process
    // 1234 leaves "config.tmp1234".
    const std::string left = "config.tmp" + std::to_string(dead);
    ASSERT_TRUE(std::filesystem::exists(folder.path() + "/" + left));
    // The target is replaced by the rename alone, so a write stopped before it leaves the old
    // content whole.
    EXPECT_EQ(read_file(path), "old\n");

    // An idle child supplies the number of a process that is certain to be running during the next
    // write.
    const pid_t running = fork_child([] {
        for (;;)
            pause();
    });
    // Each row after the second departs from the removable name in one respect: no number, a
    // trailing letter, a leading zero, another suffix, another target, or ".tmp" twice.
    const struct {
        std::string name;
        bool removed;
    } cases[] = {
        {left, true},
        {"config.tmp" + std::to_string(running), false},   // its writer still runs
        {"config.tmp", false},
        {"config.tmp" + std::to_string(dead) + "x", false},
        {"config.tmp0" + std::to_string(dead), false},
        {"config.old", false},
        {"other.tmp" + std::to_string(dead), false},
        {"config.tmp.tmp" + std::to_string(dead), false},
    };
    // The killed write already made the first file, and the test should judge that one, not a copy
    // made by hand.
    for (const auto &c : cases)
        if (c.name != left)
            write_file(folder.path() + "/" + c.name, "x");
    // This write does the clearing up; the rows are checked against the folder it leaves.
    ASSERT_EQ(file_write_atomic(path.c_str(), "newer\n", 6), 1);
    EXPECT_EQ(read_file(path), "newer\n");
    for (const auto &c : cases)
        EXPECT_EQ(std::filesystem::exists(folder.path() + "/" + c.name), !c.removed) << c.name;
    // The idle child never ends by itself, so it is killed and then waited for.
    kill(running, SIGKILL);
    wait_exit(running, 10, true);
}
