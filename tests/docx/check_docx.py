#!/usr/bin/python3
"""Checks DOCX files from the exporter with real readers.

  check_docx.py check FILE.docx [EXPECT.json]
      The structure (below) and, with EXPECT.json, the texts, styles, run
      formats, lists and cells against it (tests/docx/features.json shows the
      fields).
  check_docx.py readers --sample DOCX_SAMPLE [--runner CMD] --work DIR
      Writes documents with docx_sample (the feature document, hostile
      inputs, an hour's transcript) and checks each: `unzip -tq`, the entry
      order from `unzip -Z1`, `xmllint --noout` on every part, then the
      structure and python-docx.
  check_docx.py libreoffice --sample DOCX_SAMPLE [--runner CMD] --work DIR
      Converts the feature document to PDF with LibreOffice and reads the
      PDF back with pdfinfo and pdftotext.

The structure: every entry deflated, no Zip64, the content types and
relationships of the three parts, every numId used defined, list levels
0-8, no negative width or indent, every paragraph style used defined.
Needs Debian's python3-docx for /usr/bin/python3; prints what failed and
exits 1.
"""

import argparse
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile
import xml.etree.ElementTree as ET

import docx

PARTS = ["[Content_Types].xml", "_rels/.rels", "word/document.xml",
         "word/_rels/document.xml.rels", "word/styles.xml", "word/numbering.xml"]
W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
CT = "{http://schemas.openxmlformats.org/package/2006/content-types}"
REL = "{http://schemas.openxmlformats.org/package/2006/relationships}"
REL_TYPES = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
WML = "application/vnd.openxmlformats-officedocument.wordprocessingml."

faults = []


def fault(where, text):
    faults.append(f"{where}: {text}")


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, **kw)


def check_with_tools(path):
    r = run(["unzip", "-tq", path])
    if r.returncode != 0:
        fault(path, "unzip -tq: " + (r.stdout + r.stderr).decode(errors="replace"))
    names = run(["unzip", "-Z1", path]).stdout.decode().split("\n")
    if [n for n in names if n] != PARTS:
        fault(path, f"entries {names}")
    for name in PARTS:
        # Info-ZIP reads [...] in a name as a wildcard.
        pattern = re.sub(r"([\[\]])", r"\\\1", name)
        data = run(["unzip", "-p", path, pattern]).stdout
        lint = run(["xmllint", "--noout", "-"], input=data)
        if lint.returncode != 0 or not data:
            fault(path, f"xmllint {name}: " + lint.stderr.decode(errors="replace")[:500])


def extra_ids(extra):
    """The header ids of a ZIP extra field (0x0001 is Zip64's)."""
    ids, at = [], 0
    while at + 4 <= len(extra):
        ids.append(int.from_bytes(extra[at:at + 2], "little"))
        at += 4 + int.from_bytes(extra[at + 2:at + 4], "little")
    return ids


def check_structure(path):
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
        if [i.filename for i in infos] != PARTS:
            fault(path, "entry order " + str([i.filename for i in infos]))
        for i in infos:
            if i.compress_type != zipfile.ZIP_DEFLATED:
                fault(path, f"{i.filename} is not deflated")
            if i.extract_version >= 45 or 1 in extra_ids(i.extra):
                fault(path, f"{i.filename} is marked Zip64")
            if (i.external_attr >> 16) & 0o777 != 0o644:
                fault(path, f"{i.filename} mode {oct(i.external_attr >> 16)}")
        parts = {n: ET.fromstring(z.read(n)) for n in PARTS}

    types = parts["[Content_Types].xml"]
    defaults = {d.get("Extension"): d.get("ContentType") for d in types.iter(CT + "Default")}
    overrides = {o.get("PartName"): o.get("ContentType") for o in types.iter(CT + "Override")}
    if defaults != {"rels": "application/vnd.openxmlformats-package.relationships+xml",
                    "xml": "application/xml"}:
        fault(path, f"content type defaults {defaults}")
    if overrides != {"/word/document.xml": WML + "document.main+xml",
                     "/word/styles.xml": WML + "styles+xml",
                     "/word/numbering.xml": WML + "numbering+xml"}:
        fault(path, f"content type overrides {overrides}")

    def rels(name):
        return {(r.get("Id"), r.get("Type"), r.get("Target")) for r in parts[name].iter(REL + "Relationship")}
    if rels("_rels/.rels") != {("rId1", REL_TYPES + "officeDocument", "word/document.xml")}:
        fault(path, "package relationships")
    if rels("word/_rels/document.xml.rels") != {("rId1", REL_TYPES + "styles", "styles.xml"),
                                                ("rId2", REL_TYPES + "numbering", "numbering.xml")}:
        fault(path, "document relationships")

    doc, numbering, styles = parts["word/document.xml"], parts["word/numbering.xml"], parts["word/styles.xml"]
    abstract = {a.get(W + "abstractNumId") for a in numbering.iter(W + "abstractNum")}
    nums = {}
    for n in numbering.iter(W + "num"):
        nums[n.get(W + "numId")] = n
        if n.find(W + "abstractNumId").get(W + "val") not in abstract:
            fault(path, f"numId {n.get(W + 'numId')} points nowhere")
        for o in n.iter(W + "lvlOverride"):
            if not 0 <= int(o.get(W + "ilvl")) <= 8:
                fault(path, f"lvlOverride ilvl {o.get(W + 'ilvl')}")
    for pr in doc.iter(W + "numPr"):
        if pr.find(W + "numId").get(W + "val") not in nums:
            fault(path, "a list uses an undefined numId")
        if not 0 <= int(pr.find(W + "ilvl").get(W + "val")) <= 8:
            fault(path, f"ilvl {pr.find(W + 'ilvl').get(W + 'val')}")
    for root in (doc, numbering, styles):
        for el in root.iter():
            for attr in ("w", "left", "hanging", "h", "top", "right", "bottom"):
                v = el.get(W + attr)
                if v is not None and re.fullmatch(r"-?\d+", v) and int(v) < 0:
                    fault(path, f"{el.tag} {attr}={v}")
    defined = {s.get(W + "styleId") for s in styles.iter(W + "style")}
    for s in doc.iter(W + "pStyle"):
        if s.get(W + "val") not in defined:
            fault(path, f"style {s.get(W + 'val')} is not defined")
    return parts


def check_expected(path, parts, want):
    d = docx.Document(path)
    rpr = parts["word/styles.xml"].find(f"{W}docDefaults/{W}rPrDefault/{W}rPr")
    if rpr.find(W + "rFonts").get(W + "ascii") != want["font"]:
        fault(path, "document font " + str(rpr.find(W + "rFonts").get(W + "ascii")))
    if rpr.find(W + "sz").get(W + "val") != str(want["size_half_points"]):
        fault(path, "document size " + str(rpr.find(W + "sz").get(W + "val")))
    got = [[p.style.name, p.text] for p in d.paragraphs]
    if got != want["paragraphs"]:
        fault(path, "paragraphs\n  got  " + json.dumps(got, ensure_ascii=False)
              + "\n  want " + json.dumps(want["paragraphs"], ensure_ascii=False))
    by_text = {p.text: p for p in d.paragraphs}
    for text, twips in want.get("indents", {}).items():
        left = by_text[text].paragraph_format.left_indent
        if left is None or left.twips != twips:
            fault(path, f"indent of {text!r}: {left and left.twips}")
    for text, level, num_id in want.get("lists", []):
        pr = by_text[text]._p.pPr.numPr
        got = (int(pr.ilvl.val), int(pr.numId.val))
        if got != (level, num_id):
            fault(path, f"list item {text!r}: level, numId {got}")
    runs = [r for p in d.paragraphs for r in p.runs]
    runs += [r for t in d.tables for row in t.rows for c in row.cells for p in c.paragraphs for r in p.runs]
    for w in want.get("runs", []):
        match = [r for r in runs if r.text == w["text"]]
        if not match:
            fault(path, f"no run {w['text']!r}")
            continue
        r = match[0]
        have = {"bold": r.bold, "italic": r.italic, "underline": r.underline, "strike": r.font.strike,
                "font": r.font.name, "size": r.font.size.pt if r.font.size else None}
        for k, v in w.items():
            if k != "text" and have[k] != v:
                fault(path, f"run {w['text']!r}: {k} is {have[k]!r}, not {v!r}")
    tables = d.tables
    if len(tables) != len(want.get("tables", [])):
        fault(path, f"{len(tables)} tables")
    for t, wt in zip(tables, want.get("tables", [])):
        rows = [[c.text for c in row.cells] for row in t.rows]
        if rows != wt["rows"]:
            fault(path, f"table rows {rows}")
        first = t.rows[0]._tr
        header = first.trPr is not None and first.trPr.find(W + "tblHeader") is not None
        if header != wt["header"]:
            fault(path, f"table header row {header}")
        if wt["header"]:
            for c in t.rows[0].cells:
                shd = c._tc.tcPr.find(W + "shd")
                if shd is None or shd.get(W + "fill") != "F2F2F2":
                    fault(path, "a header cell is not shaded")
                if not all(r.bold for p in c.paragraphs for r in p.runs):
                    fault(path, "a header cell is not bold")


def check(path, want=None, tools=True):
    if tools:
        check_with_tools(path)
    try:
        parts = check_structure(path)
        d = docx.Document(path)
        _ = [p.text for p in d.paragraphs], [c.text for t in d.tables for r in t.rows for c in r.cells]
        if want is not None:
            check_expected(path, parts, want)
    except Exception as e:  # a reader that fails is a fault of the file
        fault(path, f"{type(e).__name__}: {e}")


def sample(args, md_text, out, *extra):
    src = out + ".md"
    with open(src, "wb") as f:
        f.write(md_text if isinstance(md_text, bytes) else md_text.encode())
    cmd = ([args.runner] if args.runner else []) + [args.sample, src, out, *extra]
    r = run(cmd)
    if r.returncode != 0 or not os.path.exists(out):
        fault(out, "docx_sample: " + (r.stdout + r.stderr).decode(errors="replace")[-2000:])
        return False
    return True


def hour_transcript():
    """About an hour of speech: 600 paragraphs of two speakers, a list, a table."""
    rng = random.Random(60)
    words = "мы сегодня обсуждаем план работы на квартал и сроки поставки оборудования".split()
    lines = ["# Совещание", "- повестка", "- решения", "| Кто | Что |", "|---|---|", "| Анна | отчёт |"]
    for i in range(600):
        text = " ".join(rng.choice(words) for _ in range(14))
        lines.append(f"**Говорящий {i % 2 + 1}:** {text.capitalize()}.")
    return "\n".join(lines)


def hostile_inputs():
    rng = random.Random(20270101)
    nested = "<u>x" * 250000
    deep_list = "\n".join(" " * (2 * i) + "1. x" for i in range(14))
    wide = "|" + "".join(f" c{i} |" for i in range(80))
    return {
        "line": ("a **b** " * 131072).encode(),
        "nested": nested.encode(),
        "quotes": b">" * (1 << 20),
        "random": bytes(rng.randrange(256) for _ in range(200000)),
        "deep": (("> " * 13) + "| a | b |\n" + deep_list + "\n" + wide + "\na\rb\x01\x0b").encode(),
        "unicode": b"\xef\xbf\xbe \xef\xbf\xbf \xed\xa0\x80 \xff \xc0\xaf \x7f",
    }


def readers(args):
    os.makedirs(args.work, exist_ok=True)
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "features.md"), encoding="utf-8") as f:
        features = f.read()
    with open(os.path.join(here, "features.json"), encoding="utf-8") as f:
        want = json.load(f)
    out = os.path.join(args.work, "features.docx")
    if sample(args, features, out, "--font", "Lora", "--size", "13", "--title", "Проверка"):
        check(out, want)
    md = os.path.join(args.work, "features.txt")
    if sample(args, features, md, "--md", "--title", "Проверка"):
        with open(md, encoding="utf-8") as f:
            text = f.read()
        if not text.startswith("# Проверка\n\n# Отчёт о поездке\n") or not text.endswith("перенос\n"):
            fault(md, "the Markdown file: " + text[:80])
    for name, text in hostile_inputs().items():
        out = os.path.join(args.work, f"hostile-{name}.docx")
        if sample(args, text, out, "--font", "A\"B'<&>", "--size", "nan", "--title", "T\x01<"):
            check(out)
    out = os.path.join(args.work, "hour.docx")
    if sample(args, hour_transcript(), out, "--title", "Совещание.wav"):
        check(out)
        d = docx.Document(out)
        speakers = [p for p in d.paragraphs if p.text.startswith("Говорящий ")]
        if len(speakers) != 600 or not all(p.runs[0].bold for p in speakers):
            fault(out, f"{len(speakers)} speaker paragraphs with a bold label")


def libreoffice(args):
    if shutil.which("soffice") is None:
        fault("soffice", "LibreOffice is not installed (libreoffice-writer-nogui)")
        return
    os.makedirs(args.work, exist_ok=True)
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "features.md"), encoding="utf-8") as f:
        features = f.read()
    out = os.path.join(args.work, "lo.docx")
    if not sample(args, features, out, "--font", "Liberation Serif", "--size", "12"):
        return
    with tempfile.TemporaryDirectory() as profile:
        r = run(["soffice", "--headless", "--norestore", f"-env:UserInstallation=file://{profile}",
                 "--convert-to", "pdf", "--outdir", args.work, out], timeout=240)
    pdf = os.path.join(args.work, "lo.pdf")
    if r.returncode != 0 or not os.path.exists(pdf):
        fault(out, "soffice: " + (r.stdout + r.stderr).decode(errors="replace")[-1000:])
        return
    info = run(["pdfinfo", pdf]).stdout.decode()
    if not re.search(r"Page size:\s+595\.\d* x 841\.\d* pts \(A4\)", info):
        fault(pdf, "not A4: " + info)
    text = run(["pdftotext", "-layout", pdf, "-"]).stdout.decode()
    for piece in ["Отчёт о поездке", "•", "1.", "2.", "Казань", "Пермь & Уфа", "Вложенная цитата"]:
        if piece not in text:
            fault(pdf, f"no {piece!r} in the text")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["check", "readers", "libreoffice"])
    p.add_argument("file", nargs="?")
    p.add_argument("expect", nargs="?")
    p.add_argument("--sample")
    p.add_argument("--runner")
    p.add_argument("--work")
    args = p.parse_args()
    if args.mode == "check":
        want = None
        if args.expect:
            with open(args.expect, encoding="utf-8") as f:
                want = json.load(f)
        check(args.file, want)
    elif args.mode == "readers":
        readers(args)
    else:
        libreoffice(args)
    for f in faults:
        print(f)
    if faults:
        print(f"{len(faults)} fault(s)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
