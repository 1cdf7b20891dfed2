/*
 * Checks the built-in table of download sources against the file lists in core, then the package
 * tables, the text record and the JSON override made from it. The expected sizes, names and order
 * are written out as literals, so a change to the shipped table has to be repeated here. The
 * override test works on copies of the table and compares an untouched entry with the built-in
 * one.
 */
#include "setup/sources.h"

#include <gtest/gtest.h>

#include "core/config_layout.h"
#include "setup/packages.h"

namespace setup {
namespace {

TEST(SourcesTest, BuiltinTableNamesEveryFileOfBothPackages) {
  const PublicSources& s = BuiltinSources();
  // An ASSERT, because the loop indexes kSpeechFiles by positions of s.speech and would read past
  // its end on a mismatch.
  ASSERT_EQ(s.speech.size(), core::kSpeechFiles.size());
  for (size_t i = 0; i < s.speech.size(); ++i) {
    EXPECT_EQ(s.speech[i].target, core::kSpeechFiles[i].name);
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(s.speech[i].url.rfind("https://huggingface.co/", 0), 0u) << s.speech[i].url;
    // Ties the address to the separate revision field, so that changing one without the other
    // fails.
    EXPECT_NE(s.speech[i].url.find("/resolve/" + s.speech[i].revision + "/"), std::string::npos);
    EXPECT_EQ(s.speech[i].sha256.size(), 64u);
  }
  EXPECT_EQ(s.hub, "https://huggingface.co");

  // The default table downloads these sets; the banner shows their size.
  const Packages table = NativePackages({});
  EXPECT_EQ(SpeechBytes(table), 226673815);
  std::vector<std::string> diar;
  for (const Package& p : table.diar) diar.push_back(p.name + (p.gated ? " gated" : ""));
  EXPECT_EQ(diar, (std::vector<std::string>{"segmentation.onnx", "voxceleb_resnet34_LM.onnx",
                                            "plda.npz gated", "xvec_transform.npz gated"}));
  // A mirror keeps the archive and the five files of its own.
  const Packages mirror =
      NativePackages({.model = "https://m.example", .diar = "https://m.example"});
  EXPECT_TRUE(mirror.speech.empty());
  EXPECT_EQ(SpeechBytes(mirror), 213000000);
  EXPECT_EQ(mirror.diar.size(), core::kDiarFiles.size());
  EXPECT_EQ(mirror.diar[0].url, "https://m.example/slogar/models/diar/segmentation.onnx");
  EXPECT_TRUE(mirror.speech_record.empty());
}

TEST(SourcesTest, RecordListsAddressLicenceAndChange) {
  const PublicSources& s = BuiltinSources();
  const std::string text = SourcesText(s.diar);
  for (const PublicFile& f : s.diar) {
    EXPECT_NE(text.find(f.url), std::string::npos) << f.url;
  }
  EXPECT_NE(text.find("лицензия: CC-BY-4.0"), std::string::npos) << text;
  EXPECT_NE(text.find("лицензия: MIT"), std::string::npos);
  EXPECT_NE(text.find("изменено: сеть разделена на ствол и голову"), std::string::npos);
}

TEST(SourcesTest, TestFileReplacesAddressesAndDigests) {
  PublicSources s = BuiltinSources();
  ASSERT_TRUE(ParseTestSources(R"({"hub": "http://127.0.0.1:9",
      "ort": {"url": "http://127.0.0.1:9/ort.tgz", "sha256": "ab"},
      "files": [{"target": "plda.npz", "url": "http://127.0.0.1:9/p", "size": 5, "sha256": "cd"}]})",
                               &s)
                  .ok());
  EXPECT_EQ(s.hub, "http://127.0.0.1:9");
  EXPECT_TRUE(s.ort_replaced);
  EXPECT_EQ(s.ort_url, "http://127.0.0.1:9/ort.tgz");
  // Only the target name picks the entry; plda.npz sits at index 2.
  EXPECT_EQ(s.diar[2].url, "http://127.0.0.1:9/p");
  EXPECT_EQ(s.diar[2].size, 5);
  EXPECT_EQ(s.diar[2].sha256, "cd");
  EXPECT_EQ(s.diar[3], BuiltinSources().diar[3]);  // files not named stay

  // In order: empty text, an array at the top level, an unknown target, a size given as a string
  // and a hub given as a number.
  for (const char* bad : {"", "[]", R"({"files": [{"target": "other.bin"}]})",
                          R"({"files": [{"target": "plda.npz", "size": "5"}]})", R"({"hub": 1})"}) {
    SCOPED_TRACE(bad);
    PublicSources t = BuiltinSources();
    EXPECT_FALSE(ParseTestSources(bad, &t).ok());
  }
}

}  // namespace
}  // namespace setup
