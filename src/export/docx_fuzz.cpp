// Fuzz target: any bytes as the editor's text, the first of them also as the
// title and the font, through the block parser and the DOCX parts. Every
// item numbers from 1 at least and rises by one level at most; every part is
// valid UTF-8 without U+FFFE, U+FFFF or a control character XML refuses, and
// no list level passes 8.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "export/docx.h"
#include "export/markdown.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const exporter::Block& b : exporter::parseBlocks(text)) {
    int previous = -1;
    for (const exporter::Item& it : b.Items) {
      if (it.Num < 1 || it.Level < 0 || it.Level > previous + 1) std::abort();
      previous = it.Level;
    }
  }
  const std::string_view head = text.substr(0, 16);
  const double size_pt = size > 0 ? static_cast<double>(data[0]) - 64 : std::nan("");
  for (const exporter::ZipEntry& part : exporter::DocxParts(text, head, head, size_pt)) {
    const std::string& xml = part.data;
    if (!base::utf8::Valid(xml)) std::abort();
    if (xml.find("\xef\xbf\xbe") != std::string::npos ||
        xml.find("\xef\xbf\xbf") != std::string::npos)
      std::abort();
    for (size_t i = 0; i < xml.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(xml[i]);
      if (c < 0x20 && c != '\t' && !(c == '\n' && xml.rfind("?>", i) == i - 2)) std::abort();
    }
    if (xml.find("w:ilvl=\"9\"") != std::string::npos || xml.find("w:val=\"-") != std::string::npos)
      std::abort();
  }
  return 0;
}
