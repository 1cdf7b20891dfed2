// The parts of a DOCX package built from the editor's Markdown (used by
// DocxStyled in export/export.h; open to the package's tests).
//
// A minimal WordprocessingML package: content types, relationships, the
// document, its styles and its numbering. Paragraphs and tables follow the
// blocks of export/markdown.h; one quote or list level indents by 720 twips.
#ifndef SLOGAR_EXPORT_DOCX_H_
#define SLOGAR_EXPORT_DOCX_H_

#include <string>
#include <string_view>
#include <vector>

#include "export/markdown.h"
#include "export/zip.h"

namespace exporter {

// Quote and list levels beyond this one indent no further: the numbering
// defines levels 0-8, and nine quote levels already leave a table less than
// half of the page's width.
inline constexpr int kMaxLevel = 8;

// The six parts in their archive order: "[Content_Types].xml",
// "_rels/.rels", "word/document.xml", "word/_rels/document.xml.rels",
// "word/styles.xml", "word/numbering.xml". Text, title and font are cleaned
// first (invalid UTF-8 becomes U+FFFD; U+FFFE and U+FFFF go).
std::vector<ZipEntry> DocxParts(std::string_view markdown, std::string_view title,
                                std::string_view font, double size);

// The document size in half-points for a size in points: rounded to the
// nearest half-point; 24 (12 pt) for NaN and anything below one half-point,
// at most 3268 (so that the largest heading, 8 more, stays within Word's
// 1638 pt).
int SizeHalfPoints(double size);

// Text for XML character data and attribute values: & < > " ' escaped,
// characters below U+0020 other than the tab dropped.
std::string esc(std::string_view text);

// The w:r elements of `runs`; `bold` makes every run bold (header cells).
std::string runsXML(const std::vector<Run>& runs, bool bold);

}  // namespace exporter

#endif  // SLOGAR_EXPORT_DOCX_H_
