// The editor's Markdown dialect, read into blocks of formatted runs.
//
// The editor keeps its text as light Markdown: headings, bulleted and
// numbered lists nested by indentation, quotes, tables, rules, bold, italic,
// underline, strike-through, line breaks and font spans. parseBlocks turns
// such text into a flat list of blocks for the document writers. Every text
// parses: markup that does not fit a rule stays literal text, and every line
// that is nothing else is a paragraph of its own.
//
// Work is linear in the length of the text (patterns compiled once, no
// recursion over quote levels or nested marks), so a megabyte of one line or
// of ">" is as harmless as a page of prose. Pure functions: thread-safe.
//
//   for (const exporter::Block& b : exporter::parseBlocks("# Заголовок\n- пункт")) ...
#ifndef SLOGAR_EXPORT_MARKDOWN_H_
#define SLOGAR_EXPORT_MARKDOWN_H_

#include <string>
#include <string_view>
#include <vector>

namespace exporter {

// A piece of text with one formatting.
struct Run {
  std::string Text;  // markup removed, escapes resolved
  bool Br = false;   // a line break; carries no text
  bool B = false;    // bold
  bool I = false;    // italic
  bool U = false;    // underlined
  bool S = false;    // struck through
  std::string Font;  // a span's font family; empty: the document's font
  int HalfPt = 0;    // a span's size in half-points; 0: the document's size
};

// One list item.
struct Item {
  int Level = 0;         // nesting depth from 0; rises by at most one per item
  bool Ordered = false;  // numbered rather than bulleted
  int Num = 1;           // the number written in the source, at least 1
  std::vector<Run> Runs;
};

enum class BlockKind { kHeading, kParagraph, kList, kTable, kRule };

struct Block {
  BlockKind Kind = BlockKind::kParagraph;
  int Level = 0;            // heading level 1-6 (headings only)
  int Quote = 0;            // quote depth: 0 outside quotes, 1 inside one level of ">"...
  std::vector<Run> Runs;    // headings and paragraphs
  std::vector<Item> Items;  // lists
  std::vector<std::vector<std::vector<Run>>> Rows;  // tables: rows of cells of runs
  bool Head = false;                                // the table's first row is a header row
};

// The blocks of `text`. Lines end at LF, CR LF or a lone CR; a final line end
// gives a final empty line, and an empty text one empty paragraph.
std::vector<Block> parseBlocks(std::string_view text);

// The runs of one line or table cell. Marks that are never closed format the
// rest of the line; stray closing marks are dropped.
std::vector<Run> inlineRuns(std::string_view text);

// A CSS font size ("14pt", "10px") in half-points, rounded half up; 0 for any
// other unit, a number that does not parse, or a number outside 0 < v <= 400.
// Only the editor's own form is read: digits with an optional fraction
// ("12.5pt", ".5pt"), the unit in lower case right after them.
int halfPoints(std::string_view css);

// True for a non-empty line that is no heading, list item, quote, table line
// or rule: the lines that the Markdown writer keeps apart with a blank line.
bool isPlainLine(std::string_view line);

}  // namespace exporter

#endif  // SLOGAR_EXPORT_MARKDOWN_H_
