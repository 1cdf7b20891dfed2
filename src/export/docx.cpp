/*
 * Turns Markdown text, a title, a font and a size into the XML parts of a Word package and zips
 * them. DocxParts cleans the strings, parses the blocks and feeds them in order to a Docx object,
 * which appends XML to its body and collects a numbering instance for each numbered list it
 * starts. The document and numbering parts are read from that object after the last block, since
 * they refer to each other by numbering id. Text reaches the XML through esc, mostly by way of
 * runsXML.
 */
#include "export/docx.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/utf8.h"
#include "export/export.h"

namespace exporter {
namespace {

constexpr char kDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr char kW[] = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
// A prefix: the relationship parts append "officeDocument", "styles" or "numbering" to it.
constexpr char kRelTypes[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// One quote or list level, and the text width of the page, in twips.
constexpr int kIndent = 720;
// This is the page width less the side margins written by document(): 11906 - 1701 - 850 = 9355.
// Change them together.
constexpr int kTextWidth = 9355;
// Word builds no table wider than this; further cells join the last one.
constexpr size_t kMaxColumns = 63;

std::string N(int64_t v) { return std::to_string(v); }

// Valid UTF-8 without the two noncharacters XML refuses (U+FFFE, U+FFFF).
std::string Clean(std::string_view s) {
  // Sanitizing comes first, so the scan below meets only well-formed sequences.
  std::string valid = base::utf8::Sanitize(s);
  std::string out;
  out.reserve(valid.size());
  for (size_t i = 0; i < valid.size(); ++i) {
    // U+FFFE and U+FFFF are EF BF BE and EF BF BF; masking the lowest bit matches both. The
    // replacement character, EF BF BD, does not match and stays.
    if (static_cast<unsigned char>(valid[i]) == 0xEF && i + 2 < valid.size() &&
        static_cast<unsigned char>(valid[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(valid[i + 2]) & 0xFE) == 0xBE) {
      // Together with the loop's own step this passes over all three bytes.
      i += 2;
      continue;
    }
    out += valid[i];
  }
  return out;
}

// Expects a name that has already been through esc, as it goes straight into attribute values.
std::string Fonts(const std::string& escaped) {
  return "<w:rFonts w:ascii=\"" + escaped + "\" w:hAnsi=\"" + escaped + "\" w:cs=\"" + escaped +
         "\"/>";
}

// Sizes are in half-points, so 24 means 12 pt. The second element sets the same size for complex
// scripts.
std::string Size(int half_pt) {
  return "<w:sz w:val=\"" + N(half_pt) + "\"/><w:szCs w:val=\"" + N(half_pt) + "\"/>";
}

// The run that stands between cells joined into a table's last column.
std::string Bar(bool bold) {
  Run bar;
  bar.Text = " | ";
  return runsXML({bar}, bold);
}

// The document being built: the body so far and the numbering instances.
class Docx {
 public:
  // `props` and `runs` are finished XML and are inserted unescaped. The children in `props` must
  // already be in the schema's order.
  void para(const std::string& props, const std::string& runs) {
    body_ += "<w:p>";
    if (!props.empty()) body_ += "<w:pPr>" + props + "</w:pPr>";
    body_ += runs;
    body_ += "</w:p>";
  }

  void block(const Block& b) {
    // The cap keeps room for a table: eight levels take 5760 twips and leave 3595 of 9355.
    const int q = std::min(b.Quote, kMaxLevel);
    const std::string indent = q > 0 ? "<w:ind w:left=\"" + N(q * kIndent) + "\"/>" : "";
    switch (b.Kind) {
      case BlockKind::kHeading:
        // Styles defines three heading styles, so deeper levels share Heading3.
        para("<w:pStyle w:val=\"Heading" + N(std::min(b.Level, 3)) + "\"/>" + indent,
             runsXML(b.Runs, false));
        break;
      case BlockKind::kRule:
        // A rule is an empty paragraph with a bottom border.
        para(
            "<w:pBdr><w:bottom w:val=\"single\" w:sz=\"6\" w:space=\"1\" "
            "w:color=\"999999\"/></w:pBdr>" +
                indent,
            "");
        break;
      case BlockKind::kList:
        list(b, q);
        break;
      case BlockKind::kTable:
        table(b, q);
        break;
      case BlockKind::kParagraph:
        para(indent, runsXML(b.Runs, false));
        break;
    }
  }

  // A numbering instance of the numbered list starting at `start` on `level`.
  int num(int level, int start) {
    // Ids are handed out once and not reused, so every call gives a separate count. The instance
    // points at abstract list 1, the decimal one in numbering().
    const int id = next_id_++;
    nums_ += "<w:num w:numId=\"" + N(id) +
             "\"><w:abstractNumId w:val=\"1\"/><w:lvlOverride w:ilvl=\"" + N(level) +
             "\"><w:startOverride w:val=\"" + N(start) + "\"/></w:lvlOverride></w:num>";
    return id;
  }

  void list(const Block& b, int q) {
    // Per level: the numbering id in use and whether it numbers.
    std::array<int, kMaxLevel + 1> ids{};  // 0: none yet
    std::array<bool, kMaxLevel + 1> ordered{};
    int previous = -1;
    for (const Item& item : b.Items) {
      const int level = std::clamp(item.Level, 0, kMaxLevel);
      // Returning to a shallower item forgets the deeper lists, so the next sub-list there gets a
      // new instance instead of continuing the old count.
      for (int l = level + 1; l <= kMaxLevel; ++l) ids[l] = 0;
      if (level > previous) ids[level] = 0;  // a sub-list starts afresh
      // A new instance is needed only for a new list or a change of kind. For example, a top-level
      // item numbered 3 takes id 2 starting at 3, and the next numbered item reuses id 2, so Word
      // counts it as 4. A bullet then switches to id 1, and a numbered item after it gets id 3,
      // starting at its own number.
      if (ids[level] == 0 || ordered[level] != item.Ordered) {
        ids[level] = item.Ordered ? num(level, item.Num) : 1;
        ordered[level] = item.Ordered;
      }
      std::string props = "<w:pStyle w:val=\"ListParagraph\"/><w:numPr><w:ilvl w:val=\"" +
                          N(level) + "\"/><w:numId w:val=\"" + N(ids[level]) + "\"/></w:numPr>";
      // A paragraph's own indent replaces the one from the numbering level, so it must include the
      // list level too. One quote level and list level 0 give 1440 twips, against 720 outside a
      // quote.
      if (q >= 1)
        props += "<w:ind w:left=\"" + N((q + level) * kIndent + kIndent) + "\" w:hanging=\"360\"/>";
      para(props, runsXML(item.Runs, false));
      previous = level;
    }
  }

  void table(const Block& b, int q) {
    size_t columns = 0;
    for (const auto& row : b.Rows) columns = std::max(columns, row.size());
    // With no cells at all nothing is written; this also keeps the division below from dividing by
    // zero.
    if (columns == 0) return;
    columns = std::min(columns, kMaxColumns);
    // Integer division rounds down: three columns outside a quote get 3118 twips each. Even 63
    // columns at the deepest quote level still get 57.
    const int64_t width = (kTextWidth - q * kIndent) / static_cast<int64_t>(columns);
    body_ += "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/>";
    if (q > 0) body_ += "<w:tblInd w:w=\"" + N(q * kIndent) + "\" w:type=\"dxa\"/>";
    body_ += "<w:tblBorders>";
    for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"}) {
      body_ += std::string("<w:") + side +
               " w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"999999\"/>";
    }
    body_ +=
        "</w:tblBorders><w:tblCellMar><w:left w:w=\"100\" w:type=\"dxa\"/><w:right w:w=\"100\" "
        "w:type=\"dxa\"/></w:tblCellMar></w:tblPr><w:tblGrid>";
    for (size_t c = 0; c < columns; ++c) body_ += "<w:gridCol w:w=\"" + N(width) + "\"/>";
    body_ += "</w:tblGrid>";
    for (size_t r = 0; r < b.Rows.size(); ++r) {
      const bool head = b.Head && r == 0;
      body_ += "<w:tr>";
      if (head) body_ += "<w:trPr><w:tblHeader/></w:trPr>";
      const auto& row = b.Rows[r];
      for (size_t c = 0; c < columns; ++c) {
        std::string runs;
        // Short rows are filled up with empty cells, so each row has as many cells as the grid has
        // columns.
        if (c < row.size()) runs = runsXML(row[c], head);
        // Cells past the last column go into it, after a bar.
        for (size_t extra = columns; c + 1 == columns && extra < row.size(); ++extra) {
          runs += Bar(head);
          runs += runsXML(row[extra], head);
        }
        body_ += "<w:tc><w:tcPr><w:tcW w:w=\"" + N(width) + "\" w:type=\"dxa\"/>";
        if (head) body_ += "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"F2F2F2\"/>";
        // The paragraph is written even when there are no runs, because a table cell must contain
        // one.
        body_ += "</w:tcPr><w:p><w:pPr><w:spacing w:before=\"40\" w:after=\"40\"/></w:pPr>" + runs +
                 "</w:p></w:tc>";
      }
      body_ += "</w:tr>";
    }
    body_ += "</w:tbl>";
    // Word merges tables that directly follow one another; this empty paragraph keeps them apart.
    para("<w:spacing w:after=\"0\"/>", "");
  }

  std::string document() const {
    // The section properties must be the last child of the body, so they follow all the blocks.
    return std::string(kDecl) + "<w:document " + kW + "><w:body>" + body_ +
           "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1134\" "
           "w:right=\"850\" w:bottom=\"1134\" w:left=\"1701\" w:header=\"708\" w:footer=\"708\" "
           "w:gutter=\"0\"/></w:sectPr></w:body></w:document>";
  }

  // Call this after the last block, when nums_ is complete. The schema wants all abstract lists
  // before the instances, which is why nums_ is added at the end.
  std::string numbering() const {
    std::string out = std::string(kDecl) + "<w:numbering " + kW + ">";
    static constexpr const char* kBullets[] = {"•", "◦", "▪"};
    // Abstract list 0 holds the bullets and 1 the decimal numbers; num() and the shared instance
    // below rely on these ids.
    for (int abstract = 0; abstract < 2; ++abstract) {
      out += "<w:abstractNum w:abstractNumId=\"" + N(abstract) +
             "\"><w:multiLevelType w:val=\"hybridMultilevel\"/>";
      for (int l = 0; l <= kMaxLevel; ++l) {
        // Bullets repeat every three levels, so level 3 looks like level 0. In the decimal list
        // "%1." at level 0 is Word's placeholder for that level's own number.
        const std::string text = abstract == 0 ? kBullets[l % 3] : "%" + N(l + 1) + ".";
        out += "<w:lvl w:ilvl=\"" + N(l) + "\"><w:start w:val=\"1\"/><w:numFmt w:val=\"" +
               (abstract == 0 ? "bullet" : "decimal") + "\"/><w:lvlText w:val=\"" + text +
               "\"/><w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"" + N(kIndent * (l + 1)) +
               "\" w:hanging=\"360\"/></w:pPr></w:lvl>";
      }
      out += "</w:abstractNum>";
    }
    out += "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>" + nums_ + "</w:numbering>";
    return out;
  }

 private:
  std::string body_;
  int next_id_ = 2;  // 1 is the shared bullet list
  // The instances made by num(), as finished XML in the order of their ids.
  std::string nums_;
};

// `font` must already be escaped, and `s` is the body size in half-points.
std::string Styles(const std::string& font, int s) {
  std::string out = std::string(kDecl) + "<w:styles " + kW +
                    "><w:docDefaults><w:rPrDefault><w:rPr>" + Fonts(font) + Size(s) +
                    "<w:lang w:val=\"ru-RU\"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr>"
                    "<w:spacing w:after=\"120\" w:line=\"276\" w:lineRule=\"auto\"/></w:pPr>"
                    "</w:pPrDefault></w:docDefaults>"
                    "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\">"
                    "<w:name w:val=\"Normal\"/><w:qFormat/></w:style>";
  // Headings grow with the body size: at 24 half-points they are 32, 28 and 26, or 16, 14 and 13
  // pt.
  for (int h = 1; h <= 3; ++h) {
    out += "<w:style w:type=\"paragraph\" w:styleId=\"Heading" + N(h) +
           "\"><w:name w:val=\"heading " + N(h) +
           "\"/><w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:qFormat/><w:pPr>"
           "<w:keepNext/><w:spacing w:before=\"240\" w:after=\"120\"/></w:pPr><w:rPr><w:b/>" +
           Size(s + (h == 1   ? 8
                     : h == 2 ? 4
                              : 2)) +
           "</w:rPr></w:style>";
  }
  out +=
      "<w:style w:type=\"paragraph\" w:styleId=\"ListParagraph\"><w:name w:val=\"List "
      "Paragraph\"/><w:basedOn w:val=\"Normal\"/><w:pPr><w:spacing w:after=\"40\"/>"
      "<w:contextualSpacing/></w:pPr></w:style></w:styles>";
  return out;
}

}  // namespace

std::string esc(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would
        // compare as negative and be dropped. Line breaks are dropped here as well.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
    }
  }
  return out;
}

std::string runsXML(const std::vector<Run>& runs, bool bold) {
  std::string out;
  for (const Run& r : runs) {
    // Run properties in the schema's order (sz before u).
    std::string props;
    if (!r.Font.empty()) props += Fonts(esc(r.Font));
    if (r.B || bold) props += "<w:b/>";
    if (r.I) props += "<w:i/>";
    if (r.S) props += "<w:strike/>";
    if (r.HalfPt > 0) props += Size(r.HalfPt);
    if (r.U) props += "<w:u w:val=\"single\"/>";
    out += "<w:r>";
    if (!props.empty()) out += "<w:rPr>" + props + "</w:rPr>";
    // A break run writes only the break; its Text is ignored.
    if (r.Br) {
      out += "<w:br/>";
    } else {
      // Without the preserve attribute Word would trim spaces at the ends of a run, such as those
      // in the " | " from Bar.
      out += "<w:t xml:space=\"preserve\">" + esc(r.Text) + "</w:t>";
    }
    out += "</w:r>";
  }
  return out;
}

int SizeHalfPoints(double size) {
  // Adding 0.5 before the cast cuts off the fraction rounds to the nearest half-point: 11.3 pt
  // gives 23.1 and so 23, which is 11.5 pt.
  const double s = size * 2 + 0.5;
  // The negated comparison also catches NaN, for which every ordered comparison is false.
  if (!(s >= 1)) return 24;
  // The cap must come before the cast, since converting a double too large for int is undefined.
  // Infinity ends here too.
  if (s > 3268) return 3268;
  return static_cast<int>(s);
}

std::vector<ZipEntry> DocxParts(std::string_view markdown, std::string_view title,
                                std::string_view font, double size) {
  const std::string text = Clean(markdown);
  const std::string heading = Clean(title);
  std::string family = Clean(font);
  // Trimming is only a test for a blank name; otherwise the name keeps its outer spaces.
  if (base::utf8::Trim(family).empty()) family = "Calibri";

  Docx doc;
  // A title that is not blank becomes the first paragraph, styled like a level 1 heading.
  if (!base::utf8::Trim(heading).empty()) {
    Run r;
    r.Text = heading;
    doc.para("<w:pStyle w:val=\"Heading1\"/>", runsXML({r}, false));
  }
  // All blocks must be added before the parts below are made, because document() and numbering()
  // return what has been gathered so far.
  for (const Block& b : parseBlocks(text)) doc.block(b);

  const std::string decl = kDecl;
  std::vector<ZipEntry> parts;
  // The overrides name the document, styles and numbering parts by path, so renaming a part means
  // changing its entry here and the relationship that targets it.
  parts.push_back(
      {"[Content_Types].xml",
       decl + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
              "<Default Extension=\"rels\" "
              "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
              "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
              "<Override PartName=\"/word/document.xml\" "
              "ContentType=\"application/"
              "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
              "<Override PartName=\"/word/styles.xml\" "
              "ContentType=\"application/"
              "vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
              "<Override PartName=\"/word/numbering.xml\" "
              "ContentType=\"application/"
              "vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml\"/>"
              "</Types>"});
  parts.push_back(
      {"_rels/.rels", decl +
                          "<Relationships "
                          "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                          "<Relationship Id=\"rId1\" Type=\"" +
                          kRelTypes +
                          "officeDocument\" Target=\"word/document.xml\"/></Relationships>"});
  parts.push_back({"word/document.xml", doc.document()});
  // These targets are relative to the word folder, unlike the one in the package-level
  // relationships above.
  parts.push_back({"word/_rels/document.xml.rels",
                   decl +
                       "<Relationships "
                       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                       "<Relationship Id=\"rId1\" Type=\"" +
                       kRelTypes +
                       "styles\" Target=\"styles.xml\"/><Relationship Id=\"rId2\" Type=\"" +
                       kRelTypes + "numbering\" Target=\"numbering.xml\"/></Relationships>"});
  // The font is escaped here because Styles inserts it as it stands.
  parts.push_back({"word/styles.xml", Styles(esc(family), SizeHalfPoints(size))});
  parts.push_back({"word/numbering.xml", doc.numbering()});
  return parts;
}

base::Error DocxStyled(std::string_view markdown, std::string_view title, std::string_view font,
                       double size, std::string* bytes) {
  // An error from Zip tests as true and is returned with the prefix in front of its message; an
  // empty error means success.
  if (base::Error err = Zip(DocxParts(markdown, title, font, size), bytes))
    return err.Prefixed("не собрал файл Word: ");
  return {};
}

}  // namespace exporter
