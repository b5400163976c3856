/*
 * Tests the path helpers. UTF-16 and UTF-8 conversion is checked against Python's surrogateescape
 * decoding. Native paths turn backslashes into '/'. Also covered are the module directory, path
 * composition, directory-tree creation and special-folder lookup. The SpecialFolderTest fixture
 * gives each test a temporary HOME and clears the XDG and KELPO variables through ScopedEnv
 * members. Any ScopedEnv a test adds is layered on top of those and undone when it goes out of
 * scope, so later overrides shadow earlier ones only within that test.
 */
#include "engine/runtime/path.h"
#include "engine/runtime/path_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/peer.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wide_text.h"

namespace {

namespace fs = std::filesystem;

// Writes each byte as two lowercase hex digits, high nibble first, to match Python's bytes.hex().
// For example, 0xC3 gives d[12] = 'c' and d[3] = '3'.
std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string h;
  for (unsigned char c : s) {
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}

// Emits each UTF-16 unit low byte first, so the hex equals Python's UTF-16-LE output. For example,
// unit 0x20AC gives bytes AC 20, which becomes "ac20".
std::string HexUnits(const std::u16string& s) {
  std::string bytes;
  for (char16_t u : s) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return Hex(bytes);
}

// ---------------------------------------------------------------------------
// UTF-16 and UTF-8

TEST(PathUtf, DecodingAgreesWithPythonSurrogateEscape) {
  KELPO_REQUIRE_PEER("python3");
  // Hand-picked byte strings come first, then 200 random ones are added below. Each is compared
  // with the peer in the same order.
  std::vector<std::string> inputs = {
      "plain",        "caf\xc3\xa9",
      "\xe2\x82\xac", "\xf0\x9f\x93\x96 book",
      "\xff\xfe",     "\xc0\x80",
      "\xed\xa0\x80", "\xf4\x90\x80\x80",
      "\xe2\x82",     "\xe2\x82\xe2\x82\xac",
      "\x80tail",     "\xf0\x9f\x93",
  };
  // Random strings drawn mostly from bytes that start or continue sequences.
  std::mt19937 rng(1234);
  const unsigned char pool[] = {'a',  '/',  0x80, 0x9F, 0xA0, 0xBF, 0xC2, 0xC3, 0xDF, 0xE0,
                                0xE2, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0x82, 0xAC, 0x90};
  // The fixed seed 1234 makes the same 200 strings every run. Each string is 1 to 12 bytes long,
  // since rng() % 12 yields 0..11 and one is added.
  for (int i = 0; i < 200; ++i) {
    std::string s;
    const int n = 1 + static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k)
      s += static_cast<char>(pool[rng() % sizeof pool]);
    inputs.push_back(s);
  }
  // One hex line per input, so line k of the peer's output answers input k.
  std::string input;
  for (const std::string& s : inputs)
    input += Hex(s) + "\n";
  TempDir dir;
  // Python's surrogateescape turns each undecodable byte into a lone surrogate (byte 0xFF becomes
  // U+DCFF). surrogatepass lets that surrogate be written out in UTF-16-LE instead of raising an
  // error.
  WriteFileBytes(dir.File("peer.py"),
                 "import sys\n"
                 "for line in sys.stdin:\n"
                 "    b = bytes.fromhex(line.strip())\n"
                 "    print(b.decode('utf-8', 'surrogateescape')"
                 ".encode('utf-16-le', 'surrogatepass').hex())\n");
  int status = -1;
  const std::string out = RunPeer("python3 '" + dir.File("peer.py") + "'", input, &status);
  // A nonzero status means the script failed, and its output cannot be paired with the inputs.
  ASSERT_EQ(status, 0);
  std::istringstream lines(out);
  for (const std::string& s : inputs) {
    std::string expected;
    // Asserted, so a short peer output stops the test instead of comparing against missing lines.
    ASSERT_TRUE(std::getline(lines, expected));
    // U16 must match Python unit for unit, and U8 must restore the original bytes exactly.
    const std::u16string wide = U16(s);
    EXPECT_EQ(HexUnits(wide), expected) << Hex(s);
    EXPECT_EQ(U8(wide), s) << Hex(s);  // every byte string comes back
  }
}

TEST(PathUtf, EncodingRulesAndBuffers) {
  EXPECT_EQ(U8(u"a\u00e9\u20ac\U0001F4D6"), "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x93\x96");
  // The escape surrogates U+DC80 and U+DCFF come back as the single bytes 0x80 and 0xFF.
  EXPECT_EQ(U8(u"\xdc80\xdcff"), "\x80\xff");
  std::array<char, 16> out{};
  std::uint32_t n = 0;
  // Each input is either an unpaired high surrogate (alone, before a non-surrogate, or at the end)
  // or a low surrogate outside U+DC80..U+DCFF. All of them are rejected as malformed.
  for (const std::u16string bad : {u"\xd800", u"\xd800x", u"\xdc00", u"\xdd00", u"x\xdbff"}) {
    EXPECT_EQ(Path_Utf16ToUtf8(bad.data(), static_cast<std::uint32_t>(bad.size()), out.data(),
                               out.size(), &n),
              kMalformed);
  }
  const std::u16string text = u"\u00e9\u00e9";  // 4 bytes
  // With a null buffer and zero capacity, the call only reports the needed size: 4 bytes, without
  // the terminator.
  ASSERT_EQ(Path_Utf16ToUtf8(text.data(), 2, nullptr, 0, &n), kOk);
  EXPECT_EQ(n, 4u);
  out.fill('#');
  // Capacity 4 holds the bytes but not the NUL, so the call fails without writing. out[0] stays
  // '#'.
  EXPECT_EQ(Path_Utf16ToUtf8(text.data(), 2, out.data(), 4, &n), kIndexOutOfRange);
  EXPECT_EQ(out[0], '#');
  // 5 = 4 bytes of text + 1 NUL.
  ASSERT_EQ(Path_Utf16ToUtf8(text.data(), 2, out.data(), 5, &n), kOk);
  EXPECT_EQ(out[4], '\0');

  std::array<char16_t, 4> wide{};
  const std::string four = "\xf0\x9f\x93\x96";  // two units
  // The sequence needs a surrogate pair (2 units) plus a NUL. Capacity 2 fails and 3 succeeds, and
  // n counts units without the terminator.
  EXPECT_EQ(Path_Utf8ToUtf16(four.data(), 4, wide.data(), 2, &n), kIndexOutOfRange);
  ASSERT_EQ(Path_Utf8ToUtf16(four.data(), 4, wide.data(), 3, &n), kOk);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(wide[2], u'\0');
}

TEST(PathToNative, MapsBackslashesAndBoundsTheResult) {
  NativePath native;
  const std::u16string p = u"C:\\dir\\sub/f\u00e9";
  // Backslashes become '/', and the text is encoded as UTF-8.
  ASSERT_TRUE(Path_ToNative(p.data(), static_cast<std::uint32_t>(p.size()), &native));
  EXPECT_STREQ(native.c_str(), "C:/dir/sub/f\xc3\xa9");
  // "C:/dir/sub/f" is 12 bytes, and the last character takes 2 more, giving 14.
  EXPECT_EQ(native.length, 14u);
  const std::u16string huge(400, u'\u20ac');  // 1200 bytes
  // 400 three-byte characters need 1200 bytes, which is more than NativePath accepts, so the call
  // returns false.
  EXPECT_FALSE(Path_ToNative(huge.data(), static_cast<std::uint32_t>(huge.size()), &native));
  const std::u16string lone = u"a\xd800";
  // A lone high surrogate cannot be encoded, so the conversion fails as a whole.
  EXPECT_FALSE(Path_ToNative(lone.data(), 2, &native));
}

// ---------------------------------------------------------------------------
// The four helpers

TEST(PathHelpers, ModuleDirectoryIsTheProgramsFolder) {
  std::array<char16_t, kPathBufferSize> buf{};
  std::uint32_t length = 0;
  // The length excludes the NUL, which must sit at buf[length].
  ASSERT_TRUE(Path_GetModuleDirectory(buf.data(), &length));
  // Must equal the running executable's folder with symlinks resolved, as fs::canonical resolves
  // them.
  EXPECT_EQ(U8(std::u16string(buf.data(), length)),
            fs::canonical("/proc/self/exe").parent_path().string());
  EXPECT_EQ(buf[length], u'\0');
}

TEST(PathHelpers, ComposeNeedsRoomForEverything) {
  std::array<char16_t, 32> buf{};
  buf.fill(u'#');
  std::uint32_t needed = 0;
  // "data" + "\Kelpo" + "\cat" + NUL = 4 + 6 + 4 + 1
  EXPECT_FALSE(Path_Compose(buf.data(), 14, u"data", u"Kelpo", nullptr, u"cat", nullptr, &needed));
  // On failure the needed size, terminator included, is still reported, and the buffer is left as
  // it was.
  EXPECT_EQ(needed, 15u);
  EXPECT_EQ(buf[0], u'#');
  // Null parts are skipped without adding a separator. Each present part after the first is
  // preceded by a backslash.
  ASSERT_TRUE(Path_Compose(buf.data(), 15, u"data", u"Kelpo", nullptr, u"cat", nullptr, &needed));
  EXPECT_EQ(std::u16string(buf.data()), u"data\\Kelpo\\cat");
}

TEST(PathHelpers, CreateDirectoryTreeThreeDeep) {
  TempDir dir;
  const std::string base = dir.Path();
  ASSERT_TRUE(fs::create_directory(base + "/one"));
  // Both '\\' and '/' act as separators. A length of -1 means the string runs to its NUL.
  const std::u16string three = U16(base) + u"\\one\\two\\three";
  ASSERT_TRUE(Path_CreateDirectoryTree(three.c_str(), -1));
  EXPECT_TRUE(fs::is_directory(base + "/one/two/three"));
  // A length shorter than the string makes only that prefix.
  const std::u16string partial = U16(base) + u"/p1/p2/p3";
  // Cutting 3 units removes "/p3", so only p1 and p2 are made.
  ASSERT_TRUE(
      Path_CreateDirectoryTree(partial.c_str(), static_cast<std::int32_t>(partial.size() - 3)));
  EXPECT_TRUE(fs::is_directory(base + "/p1/p2"));
  EXPECT_FALSE(fs::exists(base + "/p1/p2/p3"));
  // The second level exists as a file.
  WriteFileBytes(base + "/f2", "x");
  const std::u16string blocked = U16(base) + u"/f2/three";
  // f2 is a regular file, so f2/three cannot be created under it.
  EXPECT_FALSE(Path_CreateDirectoryTree(blocked.c_str(), -1));
  // Length 0 names no path: nothing is made and the call reports success.
  EXPECT_TRUE(Path_CreateDirectoryTree(u"ignored", 0));
  const std::u16string tooLong(kPathMax + 1, u'a');
  // A path of kPathMax + 1 units is refused, whether its length is found from the NUL or passed
  // explicitly.
  EXPECT_FALSE(Path_CreateDirectoryTree(tooLong.c_str(), -1));
  EXPECT_FALSE(Path_CreateDirectoryTree(tooLong.c_str(), static_cast<std::int32_t>(kPathMax + 1)));
}

// Members are built in declaration order, so home_ exists before homeEnv_ reads its path.
// Destruction runs in reverse, so the environment is restored before the temporary directory goes.
class SpecialFolderTest : public testing::Test {
 protected:
  TempDir home_;
  ScopedEnv homeEnv_{"HOME", home_.Path()};
  ScopedEnv dataEnv_{"XDG_DATA_HOME", std::nullopt};
  ScopedEnv configEnv_{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv cacheEnv_{"XDG_CACHE_HOME", std::nullopt};
  ScopedEnv kelpoData_{"KELPO_DATA_HOME", std::nullopt};
  ScopedEnv kelpoDocs_{"KELPO_DOCUMENTS_DIR", std::nullopt};

  // The buffer is pre-filled with '#', so a missing terminator shows. A result of 0 must still
  // leave an empty string at buf[0]. Any other result is the length without the NUL.
  std::string Folder(std::uint32_t csidl, bool create = false) {
    std::array<char16_t, kPathBufferSize> buf{};
    buf.fill(u'#');
    const std::uint32_t n = Path_GetSpecialFolder(buf.data(), csidl, create);
    if (n == 0) {
      EXPECT_EQ(buf[0], u'\0');
      return "";
    }
    EXPECT_EQ(buf[n], u'\0');
    return U8(std::u16string(buf.data(), n));
  }
  // Writes $HOME/.config/user-dirs.dirs, the file the Documents, Desktop and Templates lookups
  // read.
  void UserDirs(const std::string& text) {
    fs::create_directories(home_.Path() + "/.config");
    WriteFileBytes(home_.Path() + "/.config/user-dirs.dirs", text);
  }
};

TEST_F(SpecialFolderTest, ApplicationDataFollowsTheOverridesInOrder) {
  // The default is used with no variables set.
  EXPECT_EQ(Folder(kCsidlAppData), home_.Path() + "/.local/share");
  ScopedEnv relative("XDG_DATA_HOME", "relative/ignored");
  // A relative XDG_DATA_HOME is ignored.
  EXPECT_EQ(Folder(kCsidlAppData), home_.Path() + "/.local/share");
  ScopedEnv xdg("XDG_DATA_HOME", home_.Path() + "/xdg/");
  // An absolute XDG_DATA_HOME replaces the default, with its trailing slash dropped.
  EXPECT_EQ(Folder(kCsidlAppData), home_.Path() + "/xdg");  // no trailing separator
  ScopedEnv kelpo("KELPO_DATA_HOME", home_.Path() + "/kelpo-data");
  EXPECT_FALSE(fs::exists(home_.Path() + "/kelpo-data"));
  // KELPO_DATA_HOME outranks XDG_DATA_HOME. Passing create = true makes the folder.
  EXPECT_EQ(Folder(kCsidlAppData, true), home_.Path() + "/kelpo-data");
  EXPECT_TRUE(fs::is_directory(home_.Path() + "/kelpo-data"));
}

TEST_F(SpecialFolderTest, DocumentsFromTheUserDirsFile) {
  // Without the file, each folder falls back to its usual name under HOME.
  EXPECT_EQ(Folder(kCsidlPersonal), home_.Path() + "/Documents");
  UserDirs(
      "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\n  XDG_DOCUMENTS_DIR = \"$HOME/My\\ Docs\"\n");
  // Comment lines are skipped, spaces around the line and the '=' are allowed, $HOME is expanded,
  // and a backslash-escaped space becomes a space.
  EXPECT_EQ(Folder(kCsidlPersonal), home_.Path() + "/My Docs");
  EXPECT_EQ(Folder(kCsidlDesktopDirectory), home_.Path() + "/Desk");
  // Entries missing from the file keep their default.
  EXPECT_EQ(Folder(kCsidlTemplates), home_.Path() + "/Templates");
  UserDirs("XDG_DOCUMENTS_DIR=\"/abs/docs\"\nXDG_DOCUMENTS_DIR=relative\n");
  // A later relative assignment does not displace the absolute one.
  EXPECT_EQ(Folder(kCsidlPersonal), "/abs/docs");
  ScopedEnv kelpo("KELPO_DOCUMENTS_DIR", home_.Path() + "/override");
  // KELPO_DOCUMENTS_DIR outranks the file.
  EXPECT_EQ(Folder(kCsidlPersonal), home_.Path() + "/override");
}

TEST_F(SpecialFolderTest, DocumentsAgreeWithXdgUserDir) {
  KELPO_REQUIRE_PEER("xdg-user-dir");
  // The tool answers $HOME where nothing is set, so only set entries compare.
  for (const std::string& line :
       {std::string("XDG_DOCUMENTS_DIR=\"$HOME/Docs\""),
        std::string("XDG_DOCUMENTS_DIR=\"$HOME/With Space\""),
        std::string("XDG_DOCUMENTS_DIR=\"/srv/shared/docs\""),
        std::string("XDG_DOCUMENTS_DIR=\"$HOME\""),
        std::string("XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"")}) {
    UserDirs(line + "\n");
    int status = -1;
    std::string peer = RunPeer("xdg-user-dir DOCUMENTS", "", &status);
    ASSERT_EQ(status, 0);
    // The tool ends its answer with a newline, which Folder's result lacks.
    while (!peer.empty() && peer.back() == '\n')
      peer.pop_back();
    EXPECT_EQ(Folder(kCsidlPersonal), peer) << line;
  }
}

// An empty expected value means the lookup returns 0 and an empty string.
TEST_F(SpecialFolderTest, EveryShellFolderHasItsLinuxPlaceOrFails) {
  const std::string h = home_.Path();
  struct {
    std::uint32_t csidl;
    std::string expected;  // empty: no such folder on Linux
  } cases[] = {
      {kCsidlPrograms, h + "/.local/share/applications"},
      {kCsidlStartMenu, h + "/.local/share/applications"},
      {kCsidlFonts, h + "/.local/share/fonts"},
      {kCsidlStartup, h + "/.config/autostart"},
      {kCsidlCommonPrograms, "/usr/share/applications"},
      {kCsidlCommonStartMenu, "/usr/share/applications"},
      {kCsidlCommonStartup, "/etc/xdg/autostart"},
      {kCsidlPersonal, h + "/Documents"},
      {kCsidlDesktopDirectory, h + "/Desktop"},
      {kCsidlTemplates, h + "/Templates"},
      {kCsidlAppData, h + "/.local/share"},
      {kCsidlInternetCache, h + "/.cache"},
      {kCsidlFavorites, ""},
      {kCsidlRecent, ""},
      {kCsidlSendTo, ""},
      {kCsidlNetHood, ""},
      {kCsidlCommonDesktopDirectory, ""},
      {kCsidlPrintHood, ""},
      {kCsidlCommonFavorites, ""},
      {kCsidlCookies, ""},
      {kCsidlHistory, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Folder(c.csidl), c.expected) << "folder " << c.csidl;
  // The user folders follow the XDG variables; the data override of the
  // program's own files does not move the menu or the fonts.
  ScopedEnv data("XDG_DATA_HOME", h + "/data");
  ScopedEnv config("XDG_CONFIG_HOME", h + "/conf/");
  ScopedEnv kelpo("KELPO_DATA_HOME", h + "/kelpo");
  // XDG_DATA_HOME moves the applications and fonts folders, while KELPO_DATA_HOME leaves them
  // alone.
  EXPECT_EQ(Folder(kCsidlPrograms), h + "/data/applications");
  EXPECT_EQ(Folder(kCsidlFonts, true), h + "/data/fonts");
  EXPECT_TRUE(fs::is_directory(h + "/data/fonts"));
  // The trailing slash of XDG_CONFIG_HOME is dropped before autostart is appended.
  EXPECT_EQ(Folder(kCsidlStartup), h + "/conf/autostart");
}

// A relative value of the reader's own overrides names no folder: the
// folder cannot be named (and nothing is made), rather than the user's own
// folder being used in its place. Relative XDG base directories and TMPDIR
// are ignored, as the XDG rules say of a relative value. Every relative one
// is listed, so the program can report it.
TEST_F(SpecialFolderTest, RelativeFolderVariablesAreRefusedOrIgnored) {
  const std::string h = home_.Path();
  const fs::path before = fs::current_path();
  fs::create_directories(h + "/here");
  // The working directory is an empty folder, so anything made from a relative value would land
  // there and fail the fs::is_empty check.
  fs::current_path(h + "/here");
  // The destructor restores the working directory even when an ASSERT returns early.
  struct Restore {
    fs::path to;
    ~Restore() { fs::current_path(to); }
  } restore{before};
  ScopedEnv tmp("TMPDIR", std::nullopt);

  std::array<RelativeFolderVariable, kFolderVariableCount> found{};
  // No variable holds a relative value yet, so none are listed.
  EXPECT_EQ(Path_RelativeFolderVariables(found.data()), 0u);

  ScopedEnv data("KELPO_DATA_HOME", "data");
  ScopedEnv docs("KELPO_DOCUMENTS_DIR", "./docs");
  ScopedEnv xdgData("XDG_DATA_HOME", "xdg-data");
  ScopedEnv xdgCache("XDG_CACHE_HOME", "cache/");
  ScopedEnv relTmp("TMPDIR", "tmp");
  ScopedEnv xdgConfig("XDG_CONFIG_HOME", "/an/absolute/config");  // not listed
  // A refused relative KELPO value makes the lookup fail. With create = true nothing is made, not
  // even the default under HOME.
  EXPECT_EQ(Folder(kCsidlAppData, true), "");
  EXPECT_EQ(Folder(kCsidlPersonal, true), "");
  EXPECT_TRUE(fs::is_empty(h + "/here"));
  EXPECT_FALSE(fs::exists(h + "/.local"));
  // The XDG ones fall back to their defaults.
  EXPECT_EQ(Folder(kCsidlFonts), h + "/.local/share/fonts");
  EXPECT_EQ(Folder(kCsidlInternetCache), h + "/.cache");

  struct {
    const char* name;
    const char* value;
    bool refused;
  } const expected[] = {
      {"KELPO_DATA_HOME", "data", true},
      {"KELPO_DOCUMENTS_DIR", "./docs", true},
      {"XDG_DATA_HOME", "xdg-data", false},
      {"XDG_CACHE_HOME", "cache/", false},
      {"TMPDIR", "tmp", false},
  };
  // Entries come in the order of the table below. The absolute XDG_CONFIG_HOME is not among them.
  const std::uint32_t n = Path_RelativeFolderVariables(found.data());
  ASSERT_EQ(n, std::size(expected));
  for (std::uint32_t i = 0; i < n; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_STREQ(found[i].name, expected[i].name);
    EXPECT_STREQ(found[i].value, expected[i].value);
    EXPECT_EQ(found[i].refused, expected[i].refused);
  }
  // An empty value is no value; an absolute one is used.
  ScopedEnv emptyData("KELPO_DATA_HOME", "");
  ScopedEnv absoluteDocs("KELPO_DOCUMENTS_DIR", h + "/docs");
  // The empty KELPO_DATA_HOME and the now-absolute KELPO_DOCUMENTS_DIR drop out, leaving 5 - 2 =
  // 3.
  EXPECT_EQ(Path_RelativeFolderVariables(found.data()), 3u);
  EXPECT_EQ(Folder(kCsidlAppData), h + "/.local/share");
  EXPECT_EQ(Folder(kCsidlPersonal), h + "/docs");
}

TEST_F(SpecialFolderTest, UnknownAndUnrepresentableFolders) {
  // An id the helper does not know yields no folder.
  EXPECT_EQ(Folder(0x0026 /* program files */), "");
  ScopedEnv kelpo("KELPO_DATA_HOME", "/" + std::string(300, 'x'));
  // A 301-character value is too long to return, so the lookup gives 0 instead of a cut path.
  // Other folders are unaffected.
  EXPECT_EQ(Folder(kCsidlAppData), "");
  EXPECT_EQ(Folder(kCsidlInternetCache), home_.Path() + "/.cache");
}

}  // namespace
