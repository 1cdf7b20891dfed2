// Test views of parsed blocks: the case table's JSON form and the editor's
// plain-text form.
#ifndef SLOGAR_EXPORT_MARKDOWN_TESTING_H_
#define SLOGAR_EXPORT_MARKDOWN_TESTING_H_

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "base/json.h"
#include "export/markdown.h"

namespace exporter {

// A run as [text, flags] with flags from "bius" in that order, and the
// span's font and half-points after them when a span applies; a break has
// null for its text. A block as {"k": "h"|"p"|"list"|"table"|"hr", "q": quote
// depth (left out at 0), "lv": heading level, "runs", "items":
// [{"lv","ord","num","runs"}], "head", "rows": [[runs of each cell]]}.
inline base::Json RunsJson(const std::vector<Run>& runs) {
  base::Json out = base::Json::array();
  for (const Run& r : runs) {
    std::string flags;
    if (r.B) flags += 'b';
    if (r.I) flags += 'i';
    if (r.U) flags += 'u';
    if (r.S) flags += 's';
    base::Json run = {r.Br ? base::Json() : base::Json(r.Text), flags};
    if (!r.Font.empty() || r.HalfPt > 0) {
      run.push_back(r.Font);
      run.push_back(r.HalfPt);
    }
    out.push_back(std::move(run));
  }
  return out;
}

inline base::Json BlocksJson(const std::vector<Block>& blocks) {
  base::Json out = base::Json::array();
  for (const Block& b : blocks) {
    base::Json j;
    if (b.Quote > 0) j["q"] = b.Quote;
    switch (b.Kind) {
      case BlockKind::kHeading:
        j["k"] = "h";
        j["lv"] = b.Level;
        j["runs"] = RunsJson(b.Runs);
        break;
      case BlockKind::kParagraph:
        j["k"] = "p";
        j["runs"] = RunsJson(b.Runs);
        break;
      case BlockKind::kRule:
        j["k"] = "hr";
        break;
      case BlockKind::kList:
        j["k"] = "list";
        j["items"] = base::Json::array();
        for (const Item& it : b.Items) {
          j["items"].push_back({{"lv", it.Level},
                                {"ord", it.Ordered},
                                {"num", it.Num},
                                {"runs", RunsJson(it.Runs)}});
        }
        break;
      case BlockKind::kTable:
        j["k"] = "table";
        j["head"] = b.Head;
        j["rows"] = base::Json::array();
        for (const auto& row : b.Rows) {
          base::Json cells = base::Json::array();
          for (const auto& cell : row) cells.push_back(RunsJson(cell));
          j["rows"].push_back(std::move(cells));
        }
        break;
    }
    out.push_back(std::move(j));
  }
  return out;
}

// The text the editor shows for `blocks` as plain text: four blanks per
// quote and list level, "• " or the number before list items (counted on
// per level as the document numbers them), cells joined by tabs, "————"
// for a rule, a line feed for each break.
inline std::string plainOf(const std::vector<Block>& blocks) {
  auto text = [](const std::vector<Run>& runs) {
    std::string out;
    for (const Run& r : runs) out += r.Br ? "\n" : r.Text;
    return out;
  };
  std::vector<std::string> lines;
  for (const Block& b : blocks) {
    std::string indent;
    for (int q = 0; q < b.Quote; ++q) indent += "    ";
    switch (b.Kind) {
      case BlockKind::kHeading:
      case BlockKind::kParagraph:
        lines.push_back(indent + text(b.Runs));
        break;
      case BlockKind::kRule:
        lines.push_back(indent + "————");
        break;
      case BlockKind::kTable: {
        size_t columns = 0;
        for (const auto& row : b.Rows) columns = std::max(columns, row.size());
        for (const auto& row : b.Rows) {
          std::string line = indent;
          for (size_t c = 0; c < columns; ++c) {
            if (c > 0) line += '\t';
            if (c < row.size()) line += text(row[c]);
          }
          lines.push_back(line);
        }
        break;
      }
      case BlockKind::kList: {
        // The next number per level, restarted as the document's numbering
        // restarts: a deeper level, or the other kind at a level.
        std::array<int, 64> next{};
        std::array<int, 64> kind{};  // 0 none, 1 bulleted, 2 numbered
        int previous = -1;
        for (const Item& it : b.Items) {
          const int l = std::min(it.Level, 63);
          for (int d = l + 1; d < 64; ++d) kind[d] = 0;
          if (l > previous) kind[l] = 0;
          if (kind[l] != (it.Ordered ? 2 : 1)) {
            kind[l] = it.Ordered ? 2 : 1;
            next[l] = it.Num;
          }
          std::string line = indent;
          for (int d = 0; d < l; ++d) line += "    ";
          line += it.Ordered ? std::to_string(next[l]++) + ". " : "• ";
          lines.push_back(line + text(it.Runs));
          previous = l;
        }
        break;
      }
    }
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i > 0 ? "\n" : "") + lines[i];
  return out;
}

}  // namespace exporter

#endif  // SLOGAR_EXPORT_MARKDOWN_TESTING_H_
