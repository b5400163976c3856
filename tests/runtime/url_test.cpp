#include "engine/runtime/url.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/runtime/allocator.h"
#include "engine/runtime/module_table.h"
#include "engine/runtime/path.h"
#include "tests/support/peer.h"
#include "tests/support/temp_dir.h"

namespace {

const UrlOps& Ops() {
  return OpsOf<UrlOps>(g_UrlModule);
}

std::uint32_t Len(const std::string& s) {
  return static_cast<std::uint32_t>(s.size());
}

std::string Part(const std::string& text, const UrlParts& p, UrlPart part) {
  return text.substr(p.offset[part], p.length[part]);
}

UrlParts Parse(const std::string& text) {
  UrlParts p{};
  EXPECT_EQ(Ops().parse(g_UrlModule, text.data(), Len(text), &p), kOk) << text;
  return p;
}

// Runs a text-producing slot with a generous buffer and returns the text, or
// "!<status>" on failure.
template <class Fn, class... Args>
std::string Produce(Fn fn, Args... args) {
  std::string out(8192, '\0');
  std::uint32_t size = Len(out);
  const StatusCode s = fn(g_UrlModule, args..., out.data(), &size);
  if (s != kOk) return "!" + std::to_string(static_cast<std::uint32_t>(s));
  return out.substr(0, size);
}

std::string Combine(UrlCombineFn fn, const char* base, const std::string& rel) {
  return Produce(fn, base, base ? static_cast<std::uint32_t>(std::strlen(base)) : 0u, rel.data(),
                 Len(rel));
}

std::string Convert(UrlConvertFn fn, const std::string& text) {
  return Produce(fn, text.data(), Len(text));
}

std::string Resolve(const std::string& base, const std::string& ref) {
  std::string out(4096, '\0');
  std::uint32_t size = Len(out);
  const StatusCode s = Ops().resolve(g_UrlModule, base.data(), Len(base), nullptr, ref.data(),
                                     Len(ref), out.data(), &size, nullptr);
  if (s != kOk) return "!" + std::to_string(static_cast<std::uint32_t>(s));
  return out.substr(0, size);
}

std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string h;
  for (unsigned char c : s) {
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}

// Runs a Python 3 program over lines of hex-encoded inputs; one output line
// per input line.
std::vector<std::string> RunPython(const std::string& program,
                                   const std::vector<std::string>& lines) {
  TempDir dir;
  WriteFileBytes(dir.File("peer.py"), program);
  std::string input;
  for (const std::string& l : lines)
    input += l + "\n";
  int status = -1;
  const std::string out = RunPeer("python3 '" + dir.File("peer.py") + "'", input, &status);
  EXPECT_EQ(status, 0);
  std::vector<std::string> result;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);)
    result.push_back(l);
  return result;
}

// ---------------------------------------------------------------------------
// Parsing

TEST(UrlParse, SplitsAllEightParts) {
  const std::string url = "http://user:pw@host.example:8080/p/a.html?q=1&r=2#frag";
  const UrlParts p = Parse(url);
  EXPECT_EQ(Part(url, p, kUrlScheme), "http");
  EXPECT_EQ(Part(url, p, kUrlUser), "user");
  EXPECT_EQ(Part(url, p, kUrlPassword), "pw");
  EXPECT_EQ(Part(url, p, kUrlHost), "host.example");
  EXPECT_EQ(Part(url, p, kUrlPort), "8080");
  EXPECT_EQ(Part(url, p, kUrlPath), "/p/a.html");
  EXPECT_EQ(Part(url, p, kUrlQuery), "q=1&r=2");
  EXPECT_EQ(Part(url, p, kUrlFragment), "frag");

  std::uint32_t length = 0;
  ASSERT_EQ(Ops().getPart(g_UrlModule, &p, kUrlScheme, kUrlFragment, &length), kOk);
  EXPECT_EQ(length, url.size());
  ASSERT_EQ(Ops().getPart(g_UrlModule, &p, kUrlHost, kUrlPort, &length), kOk);
  EXPECT_EQ(length, std::string("//host.example:8080").size());
  ASSERT_EQ(Ops().getPart(g_UrlModule, &p, kUrlPath, kUrlQuery, &length), kOk);
  EXPECT_EQ(length, std::string("/p/a.html?q=1&r=2").size());
  EXPECT_EQ(Ops().getPart(g_UrlModule, &p, 5, 4, &length), kBadArgument);
  EXPECT_EQ(Ops().getPart(g_UrlModule, &p, 0, 8, &length), kBadArgument);
}

struct ParseCase {
  const char* text;
  const char* scheme;
  const char* user;
  const char* password;
  const char* host;
  const char* port;
  const char* path;
  const char* query;
  const char* fragment;
};

TEST(UrlParse, EdgeCasesOfEachStep) {
  const ParseCase cases[] = {
      {"", "", "", "", "", "", "", "", ""},
      {":abc", "", "", "", "", "", ":abc", "", ""},       // leading ':' is no scheme
      {"mailto:", "mailto", "", "", "", "", "", "", ""},  // empty path
      {"#only", "", "", "", "", "", "", "", "only"},
      {"a#b#c", "", "", "", "", "", "a#b", "", "c"},  // the last '#' splits
      {"x y:z", "", "", "", "", "", "x y:z", "", ""},
      {"//h", "", "", "", "h", "", "", "", ""},
      {"//", "", "", "", "", "", "//", "", ""},  // two bytes are no authority
      {"http://u@h:1/p", "http", "u", "", "h", "1", "/p", "", ""},
      {"http://u:p@h/x", "http", "u", "p", "h", "", "/x", "", ""},
      {"http://a@b@h:9", "http", "a@b", "", "h", "9", "", "", ""},
      {"http://h:1:2/", "http", "", "", "h", "1:2", "/", "", ""},
      {"http://h?q", "http", "", "", "h", "", "", "q", ""},
      {"file:///C:/x", "file", "", "", "", "", "/C:/x", "", ""},
      {"p?a?b#f", "", "", "", "", "", "p", "a?b", "f"},
  };
  for (const ParseCase& c : cases) {
    const std::string t = c.text;
    const UrlParts p = Parse(t);
    EXPECT_EQ(Part(t, p, kUrlScheme), c.scheme) << t;
    EXPECT_EQ(Part(t, p, kUrlUser), c.user) << t;
    EXPECT_EQ(Part(t, p, kUrlPassword), c.password) << t;
    EXPECT_EQ(Part(t, p, kUrlHost), c.host) << t;
    EXPECT_EQ(Part(t, p, kUrlPort), c.port) << t;
    EXPECT_EQ(Part(t, p, kUrlPath), c.path) << t;
    EXPECT_EQ(Part(t, p, kUrlQuery), c.query) << t;
    EXPECT_EQ(Part(t, p, kUrlFragment), c.fragment) << t;
  }
  std::uint32_t flag = 9;
  const UrlParts empty = Parse("");
  ASSERT_EQ(Ops().isEmpty(g_UrlModule, &empty, &flag), kOk);
  EXPECT_EQ(flag, 1u);
  const UrlParts some = Parse("a");
  ASSERT_EQ(Ops().isEmpty(g_UrlModule, &some, &flag), kOk);
  EXPECT_EQ(flag, 0u);
}

TEST(UrlParse, RefusesTextsOverTheLimit) {
  const std::string longest(kUrlMaxLength, 'a');
  UrlParts p{};
  EXPECT_EQ(Ops().parse(g_UrlModule, longest.data(), Len(longest), &p), kOk);
  EXPECT_EQ(p.length[kUrlPath], kUrlMaxLength);
  const std::string over(kUrlMaxLength + 1, 'a');
  EXPECT_EQ(Ops().parse(g_UrlModule, over.data(), Len(over), &p), kUrlTooLong);
  EXPECT_EQ(Ops().parse(g_UrlModule, "a", 1, nullptr), kNullOutPointer);
}

TEST(UrlParse, AgreesWithPythonUrlsplit) {
  KELPO_REQUIRE_PEER("python3");
  // Filtered to what both define alike: schemes starting with a letter, at
  // most one '#', lower-case hosts, numeric ports, no brackets.
  const std::vector<std::string> urls = {
      "http://example.com/a/b?c=d#e",
      "https://user:secret@host.org:8443/path;p?q#f",
      "ftp://ftp.example.com/pub/file.txt",
      "file:///home/user/doc.pdb",
      "mailto:someone@example.com",
      "news:comp.lang.c",
      "relative/path?x=1",
      "/absolute/path#frag",
      "?just-a-query",
      "kelpo://book/chapter?page=3",
      "http://host",
      "http://host:80",
      "telnet://u@h:23/",
      "a+b.c-d:opaque/part",
  };
  const std::string program =
      "import sys\n"
      "from urllib.parse import urlsplit\n"
      "for line in sys.stdin:\n"
      "    s = urlsplit(bytes.fromhex(line.strip()).decode('latin-1'))\n"
      "    print('|'.join([s.scheme, s.netloc, s.path, s.query, s.fragment]))\n";
  std::vector<std::string> hex;
  for (const std::string& u : urls)
    hex.push_back(Hex(u));
  const std::vector<std::string> peer = RunPython(program, hex);
  ASSERT_EQ(peer.size(), urls.size());
  for (std::size_t i = 0; i < urls.size(); ++i) {
    const std::string& u = urls[i];
    const UrlParts p = Parse(u);
    std::string netloc;
    if (p.length[kUrlUser] || p.length[kUrlPassword]) {
      netloc += Part(u, p, kUrlUser);
      if (p.length[kUrlPassword]) netloc += ":" + Part(u, p, kUrlPassword);
      netloc += "@";
    }
    netloc += Part(u, p, kUrlHost);
    if (p.length[kUrlPort]) netloc += ":" + Part(u, p, kUrlPort);
    const std::string ours = Part(u, p, kUrlScheme) + "|" + netloc + "|" + Part(u, p, kUrlPath) +
                             "|" + Part(u, p, kUrlQuery) + "|" + Part(u, p, kUrlFragment);
    EXPECT_EQ(ours, peer[i]) << u;
  }
}

// ---------------------------------------------------------------------------
// Resolution

// RFC 3986 section 5.4.1 against its base, where both rule sets agree.
const char kRfcBase[] = "http://a/b/c/d;p?q";
const std::vector<std::pair<std::string, std::string>> kRfcCases = {
    {"g:h", "g:h"},
    {"g", "http://a/b/c/g"},
    {"./g", "http://a/b/c/g"},
    {"g/", "http://a/b/c/g/"},
    {"/g", "http://a/g"},
    {"//g", "http://g"},
    {"?y", "http://a/b/c/d;p?y"},
    {"g?y", "http://a/b/c/g?y"},
    {"#s", "http://a/b/c/d;p?q#s"},
    {"g#s", "http://a/b/c/g#s"},
    {"g?y#s", "http://a/b/c/g?y#s"},
    {";x", "http://a/b/c/;x"},
    {"g;x", "http://a/b/c/g;x"},
    {"g;x?y#s", "http://a/b/c/g;x?y#s"},
    {"", "http://a/b/c/d;p?q"},
    {".", "http://a/b/c/"},
    {"./", "http://a/b/c/"},
    {"..", "http://a/b/"},
    {"../", "http://a/b/"},
    {"../g", "http://a/b/g"},
    {"../..", "http://a/"},
    {"../../", "http://a/"},
    {"../../g", "http://a/g"},
    {"g.", "http://a/b/c/g."},
    {"g..", "http://a/b/c/g.."},
    {"./g/.", "http://a/b/c/g/"},
    {"g/./h", "http://a/b/c/g/h"},
    {"g/../h", "http://a/b/c/h"},
};

TEST(UrlResolve, StandardReferenceExamples) {
  for (const auto& [ref, expected] : kRfcCases)
    EXPECT_EQ(Resolve(kRfcBase, ref), expected) << ref;
}

TEST(UrlResolve, AgreesWithPythonUrljoin) {
  KELPO_REQUIRE_PEER("python3");
  // Filtered: no ".." above the root and no dot segments in absolute
  // reference paths, where the two rule sets differ on purpose; only schemes
  // the peer resolves at all.
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& c : kRfcCases)
    pairs.emplace_back(kRfcBase, c.first);
  for (const char* base :
       {"http://h/a/b.html", "http://u:p@h:8/dir/", "file:///home/u/doc.txt", "https://x/y/z?q"}) {
    for (const char* ref : {"c.html", "../c", "sub/./d?x#y", "/root", "//other/p", "#frag",
                            "?query", "http://elsewhere/", ""}) {
      pairs.emplace_back(base, ref);
    }
  }
  std::vector<std::string> lines;
  for (const auto& [b, r] : pairs)
    lines.push_back(Hex(b) + " " + Hex(r));
  const std::vector<std::string> peer = RunPython(
      "import sys\n"
      "from urllib.parse import urljoin\n"
      "for line in sys.stdin:\n"
      "    parts = line.split()\n"
      "    b = bytes.fromhex(parts[0]).decode('latin-1')\n"
      "    r = bytes.fromhex(parts[1]).decode('latin-1') if len(parts) > 1 else ''\n"
      "    print(urljoin(b, r).encode('latin-1').hex())\n",
      lines);
  ASSERT_EQ(peer.size(), pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i)
    EXPECT_EQ(Hex(Resolve(pairs[i].first, pairs[i].second)), peer[i])
        << pairs[i].first << " + " << pairs[i].second;
}

TEST(UrlResolve, UnresolvableDotDotSegmentsStay) {
  // One folder deep, two levels up: one ".." is left (a peer would drop it).
  EXPECT_EQ(Resolve("http://h/a/b", "../../c"), "http://h/../c");
  EXPECT_EQ(Resolve("http://h/a/b", "../../../c"), "http://h/../../c");
  EXPECT_EQ(Resolve("rel/dir/x", "../../../y"), "../y");
}

TEST(UrlResolve, EmptyInputsAndAuthorities) {
  EXPECT_EQ(Resolve("", "g/h"), "g/h");
  EXPECT_EQ(Resolve("http://a/b#old", ""), "http://a/b");
  EXPECT_EQ(Resolve("http://a", "b"), "http://a/b");  // no host glued to the path
  EXPECT_EQ(Resolve("file:///a/b", "c"), "file:///a/c");
  EXPECT_EQ(Resolve("http://a/b?q", "#f"), "http://a/b?q#f");
}

TEST(UrlResolve, ReportsSizesAndParsesTheResult) {
  const std::string base = "http://a/b/c";
  const std::string ref = "d?x";
  char small[8];
  std::uint32_t size = sizeof small;
  EXPECT_EQ(Ops().resolve(g_UrlModule, base.data(), Len(base), nullptr, ref.data(), Len(ref), small,
                          &size, nullptr),
            kUrlBufferTooSmall);
  EXPECT_EQ(size, std::string("http://a/b/d?x").size());
  std::string out(size, '\0');
  UrlParts parts{};
  ASSERT_EQ(Ops().resolve(g_UrlModule, base.data(), Len(base), nullptr, ref.data(), Len(ref),
                          out.data(), &size, &parts),
            kOk);
  EXPECT_EQ(out, "http://a/b/d?x");
  EXPECT_EQ(Part(out, parts, kUrlPath), "/b/d");
  EXPECT_EQ(Part(out, parts, kUrlQuery), "x");

  // Given base parts are used as they are.
  const UrlParts bp = Parse(base);
  size = Len(out);
  EXPECT_EQ(Ops().resolve(g_UrlModule, base.data(), Len(base), &bp, ref.data(), Len(ref),
                          out.data(), &size, nullptr),
            kOk);
  const std::string tooLong(kUrlMaxLength + 1, 'x');
  EXPECT_EQ(Ops().resolve(g_UrlModule, tooLong.data(), Len(tooLong), nullptr, ref.data(), Len(ref),
                          out.data(), &size, nullptr),
            kUrlBaseTooLong);
  EXPECT_EQ(Ops().resolve(g_UrlModule, base.data(), Len(base), nullptr, tooLong.data(),
                          Len(tooLong), out.data(), &size, nullptr),
            kUrlReferenceTooLong);
}

// ---------------------------------------------------------------------------
// Schemes, escapes, file names

TEST(UrlScheme, KnownSchemesIgnoringCase) {
  const std::vector<std::pair<std::string, std::uint32_t>> cases = {
      {"KELPO:book", kSchemeKelpo},  {"kelpo:", kSchemeKelpo},
      {"file:///x", kSchemeFile},    {"ftp://h", kSchemeFtp},
      {"Gopher:x", kSchemeGopher},   {"http://h", kSchemeHttp},
      {"HTTPS://h", kSchemeHttps},   {"javascript:f()", kSchemeJavascript},
      {"mailto:a@b", kSchemeMailto}, {"news:x", kSchemeNews},
      {"nntp:x", kSchemeNntp},       {"prospero:x", kSchemeProspero},
      {"TelNet:x", kSchemeTelnet},   {"wais:x", kSchemeWais},
      {"httpx:x", kSchemeNone},      {"htt:x", kSchemeNone},
      {"http", kSchemeNone},         {"ht tp:x", kSchemeNone},
      {":http", kSchemeNone},        {"", kSchemeNone},
  };
  for (const auto& [text, code] : cases) {
    std::uint32_t got = 99;
    ASSERT_EQ(Ops().getSchemeCode(g_UrlModule, text.data(), Len(text), &got), kOk);
    EXPECT_EQ(got, code) << text;
  }
}

TEST(UrlEscape, EscapedSetMatchesPythonQuote) {
  KELPO_REQUIRE_PEER("python3");
  std::string all;
  for (int c = 1; c < 256; ++c)
    all += static_cast<char>(c);
  const std::vector<std::string> peer = RunPython(
      "import sys\n"
      "from urllib.parse import quote\n"
      "for line in sys.stdin:\n"
      "    print(quote(bytes.fromhex(line.strip()), safe=\"!'()*\"))\n",
      {Hex(all)});
  ASSERT_EQ(peer.size(), 1u);
  char* block = nullptr;
  std::uint32_t size = 0;
  ASSERT_EQ(Ops().escape(g_UrlModule, reinterpret_cast<const std::uint8_t*>(all.data()), Len(all),
                         &block, &size),
            kOk);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(block, size), peer[0]);
  EXPECT_EQ(block[size], '\0');
  Engine_Free(block);
}

TEST(UrlEscape, CallerBufferMustBeLargerThanTheResult) {
  const std::uint8_t text[] = "a b/c";  // "a%20b%2Fc", 9 bytes
  char buf[16];
  char* p = buf;
  std::uint32_t size = 9;
  EXPECT_EQ(Ops().escape(g_UrlModule, text, 0, &p, &size), kUrlTooLong);
  EXPECT_EQ(size, 10u);
  size = 10;
  ASSERT_EQ(Ops().escape(g_UrlModule, text, 0, &p, &size), kOk);
  EXPECT_EQ(size, 9u);
  EXPECT_STREQ(buf, "a%20b%2Fc");
  EXPECT_EQ(p, buf);
  // An explicit length may include bytes after a NUL.
  const std::uint8_t withNul[] = {'x', 0, 'y'};
  size = 16;
  ASSERT_EQ(Ops().escape(g_UrlModule, withNul, 3, &p, &size), kOk);
  EXPECT_EQ(std::string(buf, size), "x%00y");
}

struct SplitCase {
  const char* text;
  const char* base;
  const char* extension;
  std::uint32_t extensionStart;
};

TEST(UrlSplitFileName, BaseAndExtensionOfTheLastSegment) {
  const SplitCase cases[] = {
      {"dir/name.tar.gz", "name.tar", ".gz", 12},
      {"dir\\.profile", "", ".profile", 4},
      {"C:name", "name", "", 6},
      {"a.b/c", "c", "", 5},
      {"plain", "plain", "", 5},
      {"", "", "", 0},
      {"x.", "x", ".", 1},
      {"dir/", "", "", 4},
  };
  for (const SplitCase& c : cases) {
    const std::string t = c.text;
    const char* baseStart = nullptr;
    const char* extStart = nullptr;
    std::uint32_t baseLength = 99, extLength = 99;
    ASSERT_EQ(Ops().splitFileName(g_UrlModule, t.data(), Len(t), &baseStart, &baseLength, &extStart,
                                  &extLength),
              kOk);
    EXPECT_EQ(std::string(baseStart, baseLength), c.base) << t;
    EXPECT_EQ(std::string(extStart, extLength), c.extension) << t;
    EXPECT_EQ(extStart - t.data(), c.extensionStart) << t;

    const std::u16string w(t.begin(), t.end());
    const char16_t* wBase = nullptr;
    const char16_t* wExt = nullptr;
    ASSERT_EQ(Ops().splitFileNameWide(g_UrlModule, w.data(), static_cast<std::uint32_t>(w.size()),
                                      &wBase, &baseLength, &wExt, &extLength),
              kOk);
    EXPECT_EQ(wBase - w.data(), baseStart - t.data()) << t;
    EXPECT_EQ(wExt - w.data(), extStart - t.data()) << t;
    EXPECT_EQ(extLength, std::string(c.extension).size()) << t;
  }
  // Every out may be null.
  EXPECT_EQ(Ops().splitFileName(g_UrlModule, "a.b", 3, nullptr, nullptr, nullptr, nullptr), kOk);
}

// ---------------------------------------------------------------------------
// Joining

TEST(UrlJoinFolderAndName, AddsOneSeparatorWithinTheCapacity) {
  std::array<char16_t, kPathBufferSize> out{};
  auto join = [&](const char16_t* folder, const char16_t* name,
                  std::uint32_t capacity) -> std::u16string {
    out.fill(u'#');
    const StatusCode s = Ops().joinFolderAndName(g_UrlModule, folder, name, out.data(), capacity);
    return s == kOk ? std::u16string(out.data()) : u"!";
  };
  EXPECT_EQ(join(u"", u"name", 259), u"name");
  EXPECT_EQ(join(nullptr, u"name", 259), u"name");
  EXPECT_EQ(join(u"dir", u"name", 259), u"dir\\name");
  EXPECT_EQ(join(u"dir\\", u"name", 259), u"dir\\name");
  EXPECT_EQ(join(u"/home/u/", u"name", 259), u"/home/u/name");
  // Capacity counts units without the terminator; the buffer holds one more.
  EXPECT_EQ(join(u"abc", u"de", 6), u"abc\\de");
  EXPECT_EQ(join(u"abc", u"def", 6), u"!");
  EXPECT_EQ(join(u"abcdef", u"", 6), u"!");  // a folder as long as the capacity
  EXPECT_EQ(join(u"", u"abcdef", 6), u"!");
  EXPECT_EQ(Ops().joinFolderAndName(g_UrlModule, u"a", u"b", out.data(), 1), kUrlTooLong);
}

TEST(UrlJoinWidePath, NeededSizeAndSkippedNames) {
  std::array<char16_t, 32> out{};
  std::uint32_t needed = 0;
  ASSERT_EQ(Ops().joinWidePath(g_UrlModule, out.data(), 32, u"root", u"a", nullptr, u"bc", nullptr,
                               &needed),
            kOk);
  EXPECT_EQ(std::u16string(out.data()), u"root\\a\\bc");
  EXPECT_EQ(needed, 10u);
  out.fill(u'#');
  EXPECT_EQ(Ops().joinWidePath(g_UrlModule, out.data(), 9, u"root", u"a", nullptr, u"bc", nullptr,
                               &needed),
            kFailed);
  EXPECT_EQ(needed, 10u);
  EXPECT_EQ(out[0], u'#');
}

// ---------------------------------------------------------------------------
// Path combinations

TEST(UrlCombineWindowsPath, NormalisesAndTrimsTheBase) {
  const UrlCombineFn win = Ops().combineWindowsPath;
  EXPECT_EQ(Combine(win, "", "a/./b/../c"), "\\a\\c");
  EXPECT_EQ(Combine(win, "D:\\dir", "..\\..\\x"), "D:\\..\\x");
  EXPECT_EQ(Combine(win, "D:\\dir", "..\\x"), "D:\\x");
  EXPECT_EQ(Combine(win, nullptr, "C:\\..\\.."), "C:\\..\\..");
  EXPECT_EQ(Combine(win, "D:\\dir", ""), "D:\\dir\\");
  EXPECT_EQ(Combine(win, "D:\\a\\b", "..\\.."), "D:\\");
  EXPECT_EQ(Combine(win, "D:\\dir\\", "sub/./f.txt"), "D:\\dir\\sub\\f.txt");
  EXPECT_EQ(Combine(win, "C:\\ignored", "\\\\host\\share\\..\\x"), "\\\\host\\x");
  EXPECT_EQ(Combine(win, "\\\\host\\s\\t", "..\\..\\..\\y"), "\\\\host\\..\\y");
  EXPECT_EQ(Combine(win, "rel", "..\\..\\x"), "\\..\\x");
  EXPECT_EQ(Combine(win, "C:", ""), "C:\\");
  EXPECT_EQ(Combine(win, "", "./a"), "\\.\\a");  // a '.' at the very start is kept
  EXPECT_EQ(Combine(win, nullptr, "a"), "!" + std::to_string(0x800C000Du));
  EXPECT_EQ(Combine(Ops().combinePath, "D:\\dir", "..\\x"), "D:\\x");
}

TEST(UrlCombineWindowsPath, ReportsTheFullNeededSize) {
  // The needed size includes the inserted separator and the normalised part.
  const std::string base = "C:\\dir";
  const std::string rel = "a";
  const std::string expected = "C:\\dir\\a";
  std::string out(expected.size(), '#');
  std::uint32_t size = Len(expected) - 1;
  EXPECT_EQ(Ops().combineWindowsPath(g_UrlModule, base.data(), Len(base), rel.data(), Len(rel),
                                     out.data(), &size),
            kUrlBufferTooSmall);
  EXPECT_EQ(size, expected.size());
  EXPECT_EQ(out, std::string(expected.size(), '#'));
  ASSERT_EQ(Ops().combineWindowsPath(g_UrlModule, base.data(), Len(base), rel.data(), Len(rel),
                                     out.data(), &size),
            kOk);
  EXPECT_EQ(out, expected);
}

TEST(UrlCombineWindowsPath, AgreesWithNtpathOnRootedPaths) {
  KELPO_REQUIRE_PEER("python3");
  // Filtered to rooted paths whose ".." stay below the root, with
  // backslashes in host roots, where both normalise alike.
  const std::vector<std::string> paths = {
      "C:\\a\\b\\..\\c",
      "C:/a//b/./c/",
      "C:\\",
      "C:\\a\\",
      "D:\\x\\y\\z\\..\\..",
      "\\\\host\\share\\a\\..\\b",
      "\\\\h\\s",
      "c:\\Program Files\\.\\App",
      "Z:\\a\\.\\.\\b\\..\\..\\c",
  };
  std::vector<std::string> hex;
  for (const std::string& p : paths)
    hex.push_back(Hex(p));
  const std::vector<std::string> peer = RunPython(
      "import sys, ntpath\n"
      "for line in sys.stdin:\n"
      "    print(ntpath.normpath(bytes.fromhex(line.strip()).decode('latin-1')))\n",
      hex);
  ASSERT_EQ(peer.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i)
    EXPECT_EQ(Combine(Ops().combineWindowsPath, nullptr, paths[i]), peer[i]) << paths[i];
}

TEST(UrlCombinePosixPath, SegmentsLevelsAndTheEmptyResult) {
  const UrlCombineFn posix = Ops().combinePosixPath;
  EXPECT_EQ(Combine(posix, "", "a/.."), "/");
  EXPECT_EQ(Combine(posix, nullptr, "/a/b/../c/"), "/a/c");
  EXPECT_EQ(Combine(posix, "/a/b", "../c"), "/a/c");
  EXPECT_EQ(Combine(posix, "/a", "../../x"), "/../x");
  EXPECT_EQ(Combine(posix, "/a", ".."), "/");
  EXPECT_EQ(Combine(posix, "", "a//b"), "/a//b");
  EXPECT_EQ(Combine(posix, "/a/b", ""), "/a/b/");
  EXPECT_EQ(Combine(posix, nullptr, "/"), "/");
  EXPECT_EQ(Combine(posix, nullptr, "x"), "!" + std::to_string(0x800C000Cu));
}

TEST(UrlCombineMacPath, ColonsSeparateAndClimb) {
  const UrlCombineFn mac = Ops().combineMacPath;
  EXPECT_EQ(Combine(mac, "", ":a::b"), ":b");
  EXPECT_EQ(Combine(mac, nullptr, "Vol"), "Vol:");
  EXPECT_EQ(Combine(mac, nullptr, "Vol:a:b:"), "Vol:a:b");
  EXPECT_EQ(Combine(mac, "Vol:a:b", "::c"), "Vol:a:c");
  EXPECT_EQ(Combine(mac, "Vol:a", ":::c"), "Vol::c");
  EXPECT_EQ(Combine(mac, "Vol:a", ":b"), "Vol:a:b");
  EXPECT_EQ(Combine(mac, "", "::a"), "::a");
  EXPECT_EQ(Combine(mac, "Vol:a", ""), "Vol:a:");
  EXPECT_EQ(Combine(mac, nullptr, ":x"), "!" + std::to_string(0x800C000Bu));
}

// ---------------------------------------------------------------------------
// File URLs

TEST(UrlFileUrls, FromPaths) {
  EXPECT_EQ(Convert(Ops().fromWindowsPath, "C:\\dir\\a b.txt"), "file:///C%3A/dir/a%20b.txt");
  EXPECT_EQ(Convert(Ops().fromWindowsPath, "\\\\host\\share\\x#1"), "file://host/share/x%231");
  EXPECT_EQ(Convert(Ops().fromPath, "a/b"), "file:///a/b");
  EXPECT_EQ(Convert(Ops().fromMacPath, "Vol:dir:f/g"), "file:///Vol/dir/f%2Fg");
  EXPECT_EQ(Convert(Ops().fromPosixPath, "/home/a b/\xc3\xa9"), "file:///home/a%20b/%C3%A9");
  EXPECT_EQ(Convert(Ops().fromPosixPath, "rel:x"), "file:///rel%3Ax");
}

TEST(UrlFileUrls, ToPaths) {
  EXPECT_EQ(Convert(Ops().toWindowsPath, "file:///C:/dir/a%20b.txt"), "C:\\dir\\a b.txt");
  EXPECT_EQ(Convert(Ops().toWindowsPath, "FILE://host/share/x"), "\\\\host\\share\\x");
  EXPECT_EQ(Convert(Ops().toWindowsPath, "file://"), "");
  EXPECT_EQ(Convert(Ops().toWindowsPath, "file:///a%7e%2"), "a~%2");
  EXPECT_EQ(Convert(Ops().toWindowsPath, "file:/"), "!" + std::to_string(0x800C000Eu));
  EXPECT_EQ(Convert(Ops().toWindowsPath, "http://x/y"), "!" + std::to_string(0x800C000Eu));
  EXPECT_EQ(Convert(Ops().toMacPath, "file:///Vol/dir/f%2Fg"), "Vol:dir:f/g");
  EXPECT_EQ(Convert(Ops().toPosixPath, "file:///home/a%20b"), "/home/a b");
  EXPECT_EQ(Convert(Ops().toPosixPath, "file:///~/notes"), "~/notes");
  EXPECT_EQ(Convert(Ops().toPosixPath, "file://host/x"), "/x");
  EXPECT_EQ(Convert(Ops().toPath, "file:///C:/a?x=1"), "C:\\a");
}

TEST(UrlFileUrls, PosixRoundTripOfEveryByte) {
  std::string path = "/";
  for (int c = 1; c < 256; ++c) {
    if (c != '~') path += static_cast<char>(c);
  }
  const std::string url = Convert(Ops().fromPosixPath, path);
  ASSERT_NE(url.front(), '!');
  for (unsigned char c : url)
    EXPECT_TRUE(c > 0x20 && c < 0x7F) << static_cast<int>(c);
  EXPECT_EQ(Convert(Ops().toPosixPath, url), path);
}

TEST(UrlFileUrls, MeasureBeforeWriting) {
  const std::string path = "/a b";
  std::uint32_t size = 0;
  EXPECT_EQ(Ops().fromPosixPath(g_UrlModule, path.data(), Len(path), nullptr, &size),
            kUrlBufferTooSmall);
  EXPECT_EQ(size, std::string("file:///a%20b").size());
  std::string out(size - 1, '#');
  size = Len(out);
  EXPECT_EQ(Ops().fromPosixPath(g_UrlModule, path.data(), Len(path), out.data(), &size),
            kUrlBufferTooSmall);
  EXPECT_EQ(out, std::string(out.size(), '#'));
}

// ---------------------------------------------------------------------------
// Relative URLs

std::string Relative(const std::string& base, const std::string& target, std::uint32_t flags) {
  std::string out(4096, '\0');
  std::uint32_t size = Len(out);
  const StatusCode s = Ops().makeRelative(g_UrlModule, base.data(), Len(base), target.data(),
                                          Len(target), flags, out.data(), &size);
  if (s != kOk) return "!" + std::to_string(static_cast<std::uint32_t>(s));
  return out.substr(0, size);
}

TEST(UrlMakeRelative, WalksTheCommonFolders) {
  EXPECT_EQ(Relative("http://h/a/b/c.html", "http://h/a/x/y.html", 0), "../x/y.html");
  EXPECT_EQ(Relative("http://h/a/b/c.html", "http://other/a/x/y.html", 0),
            "http://other/a/x/y.html");
  EXPECT_EQ(Relative("http://h/a/b/c.html", "ftp://h/a/b/d.html", 0), "ftp://h/a/b/d.html");
  EXPECT_EQ(Relative("http://h/a/b/c.html", "HTTP://H/a/b/d.html#f", 0), "d.html");
  EXPECT_EQ(Relative("http://h/a/b/c/d.html", "http://h/a/y.html", 0), "../../y.html");
  EXPECT_EQ(Relative("http://h/a/B/c.html", "http://h/a/b/d.html", 0), "../b/d.html");
  EXPECT_EQ(Relative("http://h/a/B/c.html", "http://h/a/b/d.html", kUrlRelativeIgnoreCase),
            "d.html");
  EXPECT_EQ(Relative("http://h/a/c.html", "http://h/a/d.html?q=1", 0), "d.html");
  EXPECT_EQ(Relative("http://h/a/c.html", "http://h/a/d.html?q=1", kUrlRelativeKeepQuery),
            "d.html?q=1");
  EXPECT_EQ(Relative("c.html", "/x/y.html", 0), "/x/y.html");
}

TEST(UrlMakeRelative, LongResultsAreRefusedNotCut) {
  const std::string base = "http://h/a/b.html";
  const std::string target = "http://h/a/" + std::string(3000, 'n') + ".html";
  std::uint32_t size = 0;
  EXPECT_EQ(Ops().makeRelative(g_UrlModule, base.data(), Len(base), target.data(), Len(target), 0,
                               nullptr, &size),
            kUrlBufferTooSmall);
  EXPECT_EQ(size, 3005u);
  const std::string shortTarget = "http://h/a/x.html";
  ASSERT_EQ(Ops().makeRelative(g_UrlModule, base.data(), Len(base), shortTarget.data(),
                               Len(shortTarget), 0, nullptr, &size),
            kOk);
  EXPECT_EQ(size, 6u);
  char small[4];
  size = sizeof small;
  EXPECT_EQ(Ops().makeRelative(g_UrlModule, base.data(), Len(base), shortTarget.data(),
                               Len(shortTarget), 0, small, &size),
            kUrlBufferTooSmall);
  EXPECT_EQ(size, 6u);
}

}  // namespace
