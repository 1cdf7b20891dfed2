// Document export: the editor's Markdown as a Word document or a Markdown
// file.
//
// The text is the editor's dialect (see export/markdown.h); any text gives a
// document. Both writers are pure and thread-safe.
//
//   std::string docx;
//   if (base::Error err = exporter::DocxStyled(text, "", "Lora", 12, &docx)) ...
//   std::string md = exporter::Md(text, "");
#ifndef SLOGAR_EXPORT_EXPORT_H_
#define SLOGAR_EXPORT_EXPORT_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace exporter {

// A DOCX file (WordprocessingML, A4) of `markdown` in `font` at `size` points.
// A title that is not blank becomes the first heading. A blank font means
// Calibri; a size that is not a number or gives less than one half-point
// means 12 pt, and sizes are capped where Word's largest heading still fits.
// Text that is not valid UTF-8 or holds characters XML cannot carry is
// cleaned first. Fails only when the archive cannot be built ("не собрал
// файл Word: ...").
base::Error DocxStyled(std::string_view markdown, std::string_view title, std::string_view font,
                       double size, std::string* bytes);

// `markdown` as a Markdown file for other readers: LF line ends, a blank line
// between two plain lines (which the editor keeps apart, other readers join),
// one line end at the end; a title that is not blank comes first as "# title".
std::string Md(std::string_view markdown, std::string_view title);

}  // namespace exporter

#endif  // SLOGAR_EXPORT_EXPORT_H_
