// docx_sample IN.md OUT [--md] [--font F] [--size N] [--title T]
//
// Writes the exporter's DOCX (or, with --md, Markdown) file of IN.md to OUT,
// for the checks of tests/docx/check_docx.py with real readers. A size that
// does not parse counts as NaN, which the writer must take as well.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/path.h"
#include "base/utf8.h"
#include "export/export.h"

namespace {

int Run(const std::vector<std::string>& argv) {
  const size_t argc = argv.size();
  if (argc < 3) {
    std::fprintf(stderr, "usage: docx_sample IN.md OUT [--md] [--font F] [--size N] [--title T]\n");
    return 2;
  }
  bool md = false;
  std::string font, title;
  double size = 12;
  for (size_t i = 3; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--md") {
      md = true;
    } else if (arg == "--font" && has_value) {
      font = argv[++i];
    } else if (arg == "--title" && has_value) {
      title = argv[++i];
    } else if (arg == "--size" && has_value) {
      const std::string_view v = argv[++i];
      if (std::from_chars(v.data(), v.data() + v.size(), size).ec != std::errc())
        size = std::nan("");
    } else {
      std::fprintf(stderr, "docx_sample: unknown argument %s\n", argv[i].c_str());
      return 2;
    }
  }
  std::ifstream in(base::PathFromUtf8(argv[1]), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "docx_sample: cannot read %s\n", argv[1].c_str());
    return 1;
  }
  std::string bytes;
  if (md) {
    bytes = exporter::Md(text.str(), title);
  } else if (base::Error err = exporter::DocxStyled(text.str(), title, font, size, &bytes)) {
    std::fprintf(stderr, "docx_sample: %s\n", err.text().c_str());
    return 1;
  }
  std::ofstream out(base::PathFromUtf8(argv[2]), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out ? 0 : 1;
}

}  // namespace

// The arguments as UTF-8: on Windows from the wide command line, as the
// narrow one holds the ANSI code page.
#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i)
    args.push_back(base::utf8::FromUtf16(reinterpret_cast<const char16_t*>(argv[i])));
  return Run(args);
}
#else
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv, argv + argc)); }
#endif
