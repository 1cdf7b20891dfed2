/*
 * Checks decoding and the choice of a build separately: the first two tests feed JSON to
 * DecodeManifest, and the third passes decoded manifests to Newer with 61 as the running build.
 * ForThisSystem puts its build in the slot that ThisSystem reads on the platform being compiled,
 * so the same cases hold on Windows and elsewhere.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace update {
namespace {

// Parentheses matter here: braces would make a two-character string from the codes 64 and 'a'.
const std::string kDigest(64, 'a');

// A manifest with this system's build `build` listing kExeName.
std::string ForThisSystem(int64_t build, const std::string& file_json) {
#ifdef _WIN32
  const char* slot = "windows";
#else
  const char* slot = "linux";
#endif
  // `file_json` is pasted in as it stands, which lets a case leave out a member or give it a bad
  // value.
  return std::string("{\"") + slot +
         "\": {\"version\": \"1.3.7\", \"build\": " + std::to_string(build) + ", \"files\": {\"" +
         kExeName + "\": " + file_json + "}}}";
}

TEST(ManifestTest, DecodesEverySlotAndIgnoresUnknownKeys) {
  // The raw string is closed and reopened around kDigest to splice the digest in.
  const std::string json = R"({
    "windows": {"version": "1.3.7", "build": 62, "commit": "abc", "date": "2027-01-02",
                "notes": ["Быстрее", "<b>x</b>"],
                "files": {"Slogar.exe": {"sha256": ")" +
                           kDigest + R"(", "size": 123, "extra": 1}}, "extra": [1]},
    "android": {"version": "9", "build": 900},
    "linux": null,
    "future": {"anything": true}
  })";
  Manifest m;
  // An Error converts to true when there is one, so ASSERT_FALSE means that decoding succeeded.
  ASSERT_FALSE(DecodeManifest(json, &m));
  ASSERT_TRUE(m.windows);
  EXPECT_EQ(m.windows->version, "1.3.7");
  EXPECT_EQ(m.windows->build, 62);
  EXPECT_EQ(m.windows->commit, "abc");
  EXPECT_EQ(m.windows->date, "2027-01-02");
  EXPECT_EQ(m.windows->notes, (std::vector<std::string>{"Быстрее", "<b>x</b>"}));
  EXPECT_EQ(m.windows->files.at("Slogar.exe").sha256, kDigest);
  EXPECT_EQ(m.windows->files.at("Slogar.exe").size, 123);
  ASSERT_TRUE(m.android);
  // The android slot has no commit, date, notes or files, which shows that those members are
  // optional.
  EXPECT_EQ(m.android->build, 900);
  EXPECT_FALSE(m.linux);
}

TEST(ManifestTest, WrongTypesMakeTheWholeManifestUndecodable) {
  // The first three are an empty text, a non-object and JSON cut short; the rest put one wrong
  // type or a bad UTF-8 byte into a slot. Most use the linux slot on either platform, because
  // every slot is decoded whichever system is running.
  const char* cases[] = {
      "",
      "[]",
      "{\"windows\": ",
      R"({"windows": "1.3.7"})",
      R"({"linux": {"build": "62"}})",
      R"({"linux": {"build": 62.5}})",
      R"({"linux": {"build": 1e30}})",
      R"({"linux": {"version": 137}})",
      R"({"linux": {"notes": "одна"}})",
      R"({"linux": {"notes": [1]}})",
      R"({"linux": {"files": []}})",
      R"({"linux": {"files": {"slogar": {"sha256": 5}}}})",
      R"({"linux": {"files": {"slogar": {"size": "10"}}}})",
      "{\"linux\": {\"version\": \"\xff\"}}",
  };
  for (const char* c : cases) {
    Manifest m;
    EXPECT_EQ(DecodeManifest(c, &m).text(), kErrBadManifest.text()) << c;
  }
}

TEST(ManifestTest, OnlyANewerBuildOfThisSystemWithACompleteFileIsOffered) {
  const std::string good = "{\"sha256\": \"" + kDigest + "\", \"size\": 10}";
  // The "size 0" case leaves the size out and so relies on File's default of 0. The case for the
  // other system lists this system's slot nowhere, so even build 99 must not be offered.
  struct Case {
    const char* name;
    std::string json;
    bool offered;
  } cases[] = {
      {"newer", ForThisSystem(62, good), true},
      {"upper-case digest",
       ForThisSystem(62, "{\"sha256\": \"" + std::string(64, 'F') + "\", \"size\": 10}"), true},
      {"equal build", ForThisSystem(61, good), false},
      {"older build", ForThisSystem(60, good), false},
      {"no digest", ForThisSystem(62, "{\"size\": 10}"), false},
      {"63 digits",
       ForThisSystem(62, "{\"sha256\": \"" + std::string(63, 'a') + "\", \"size\": 10}"), false},
      {"not hex", ForThisSystem(62, "{\"sha256\": \"" + std::string(64, 'g') + "\", \"size\": 10}"),
       false},
      {"size 0", ForThisSystem(62, "{\"sha256\": \"" + kDigest + "\"}"), false},
      {"negative size", ForThisSystem(62, "{\"sha256\": \"" + kDigest + "\", \"size\": -1}"),
       false},
      {"only the other system's build is newer",
#ifdef _WIN32
       R"({"linux": {"build": 99, "files": {"Slogar.exe": {"sha256": ")" + kDigest +
           R"(", "size": 1}}}})",
#else
       R"({"windows": {"build": 99, "files": {"slogar": {"sha256": ")" + kDigest +
           R"(", "size": 1}}}})",
#endif
       false},
      {"no build at all", "{}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Manifest m;
    // Even the refused cases have to decode: their digests and sizes are of the right type or
    // absent, and turning them down is Newer's work.
    ASSERT_FALSE(DecodeManifest(c.json, &m));
    std::optional<Build> b = Newer(m, 61, kExeName);
    EXPECT_EQ(b.has_value(), c.offered);
    if (b) {
      EXPECT_EQ(b->build, 62);
    }
  }
  // A file of another name is not this system's executable.
  Manifest m;
  // The manifest would be offered under kExeName, so only the name can cause the refusal.
  ASSERT_FALSE(DecodeManifest(ForThisSystem(62, good), &m));
  EXPECT_FALSE(Newer(m, 61, "other.exe"));
}

}  // namespace
}  // namespace update
