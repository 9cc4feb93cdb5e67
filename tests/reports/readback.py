#!/usr/bin/env python3
"""Reads an exported report back with Python's own readers and prints JSON.

readback.py KIND FILE, KIND one of csv, html, xlsx, xml, ods, odt:
  rows   the table's rows, each a list of cell texts (lines joined with "\n")
  cells  per row and cell: type, value, style and link where the format has them
  zip    for zip packages: the entry names in order and how the first is stored
"""
import csv
import html.parser
import json
import sys
import xml.etree.ElementTree as ET
import zipfile

OFFICE = "urn:oasis:names:tc:opendocument:xmlns:office:1.0"
TABLE = "urn:oasis:names:tc:opendocument:xmlns:table:1.0"
TEXT = "urn:oasis:names:tc:opendocument:xmlns:text:1.0"
XLINK = "http://www.w3.org/1999/xlink"
SS = "urn:schemas-microsoft-com:office:spreadsheet"
MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"


def q(ns, name):
    return "{%s}%s" % (ns, name)


def zip_info(path):
    with zipfile.ZipFile(path) as z:
        if z.testzip() is not None:
            raise SystemExit("bad CRC in " + path)
        infos = z.infolist()
        first = infos[0]
        return {
            "names": [i.filename for i in infos],
            "first": first.filename,
            "first_stored": first.compress_type == zipfile.ZIP_STORED,
            "first_extra": len(first.extra),
            "first_data": z.read(first).decode("utf-8", "replace"),
        }


def odf_inline(element, out):
    """Appends a paragraph's pieces to out: (text, True) for document text,
    whose white space ODF collapses, (text, False) for spaces, tabs and line
    breaks that the markup spells out."""
    if element.text:
        out.append((element.text, True))
    for child in element:
        if child.tag == q(TEXT, "s"):
            out.append((" " * int(child.get(q(TEXT, "c"), "1")), False))
        elif child.tag == q(TEXT, "tab"):
            out.append(("\t", False))
        elif child.tag == q(TEXT, "line-break"):
            out.append(("\n", False))
        else:
            odf_inline(child, out)
        if child.tail:
            out.append((child.tail, True))


def odf_paragraph(p):
    """A paragraph's text as an ODF reader shows it: runs of white space in
    the text collapse to one blank, none at the start or the end."""
    pieces = []
    odf_inline(p, pieces)
    # Blanks and tabs at the end of a line show nothing (Qt's writer puts a
    # tab before each line break, for justified paragraphs), and a line
    # starts with no collapsed blank, as a paragraph does.
    text, blank = "", False  # blank: text ends with a collapsible blank
    for piece, collapsible in pieces:
        if not collapsible:
            if piece == "\n":
                text = text.rstrip(" \t")
            text += piece
            blank = False
            continue
        for ch in piece:
            if ch in " \t\r\n":
                if text and not text.endswith("\n") and not blank:
                    text += " "
                    blank = True
            else:
                text += ch
                blank = False
    return text[:-1] if blank else text


def odf_text(element):
    """The text of a cell: its paragraphs joined by line feeds."""
    return "\n".join(odf_paragraph(p) for p in element.iter(q(TEXT, "p")))


def odf_cell(cell):
    """What a table cell of an ODF document holds beside its text."""
    link = cell.find(".//" + q(TEXT, "a"))
    return {
        "type": cell.get(q(OFFICE, "value-type"), ""),
        "value": cell.get(q(OFFICE, "value")) or cell.get(q(OFFICE, "date-value"))
        or cell.get(q(OFFICE, "time-value")) or cell.get(q(OFFICE, "boolean-value")) or "",
        "style": cell.get(q(TABLE, "style-name"), ""),
        "href": link.get(q(XLINK, "href")) if link is not None else "",
        "pictures": len(cell.findall(".//{urn:oasis:names:tc:opendocument:xmlns:drawing:1.0}image")),
    }


def read_odf(path):
    """The first table of a spreadsheet or text document."""
    with zipfile.ZipFile(path) as z:
        root = ET.fromstring(z.read("content.xml"))
        ET.fromstring(z.read("META-INF/manifest.xml"))
    rows, cells = [], []
    for row in root.iter(q(TABLE, "table-row")):
        found = row.findall(q(TABLE, "table-cell"))
        rows.append([odf_text(cell) for cell in found])
        cells.append([odf_cell(cell) for cell in found])
    return {"rows": rows, "cells": cells, "zip": zip_info(path)}


def read_xml(path):
    root = ET.parse(path).getroot()
    rows, cells = [], []
    for row in root.iter(q(SS, "Row")):
        texts, meta, col = [], [], 0
        for cell in row.findall(q(SS, "Cell")):
            index = cell.get(q(SS, "Index"))
            if index:
                while col < int(index) - 1:
                    texts.append("")
                    meta.append({})
                    col += 1
            data = cell.find(q(SS, "Data"))
            texts.append(data.text or "" if data is not None else "")
            meta.append({"type": data.get(q(SS, "Type"), "") if data is not None else "",
                         "style": cell.get(q(SS, "StyleID"), ""), "href": cell.get(q(SS, "HRef"), "")})
            col += 1
        rows.append(texts)
        cells.append(meta)
    styles = [s.get(q(SS, "ID")) for s in root.iter(q(SS, "Style"))]
    return {"rows": rows, "cells": cells, "styles": styles}


def read_xlsx(path):
    with zipfile.ZipFile(path) as z:
        shared = []
        if "xl/sharedStrings.xml" in z.namelist():
            for si in ET.fromstring(z.read("xl/sharedStrings.xml")).iter(q(MAIN, "si")):
                shared.append("".join(t.text or "" for t in si.iter(q(MAIN, "t"))))
        sheet = ET.fromstring(z.read("xl/worksheets/sheet1.xml"))
    rows = []
    for row in sheet.iter(q(MAIN, "row")):
        texts = {}
        for c in row.findall(q(MAIN, "c")):
            ref = c.get("r")
            col = 0
            for ch in ref:
                if ch.isalpha():
                    col = col * 26 + ord(ch) - 64
            v = c.find(q(MAIN, "v"))
            text = v.text if v is not None else ""
            if c.get("t") == "s":
                text = shared[int(text)]
            texts[col - 1] = text
        rows.append([texts.get(i, "") for i in range(max(texts) + 1)] if texts else [])
    return {"rows": rows, "zip": zip_info(path)}


class TableParser(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.rows, self.cell = [], None

    def handle_starttag(self, tag, attrs):
        if tag == "tr":
            self.rows.append([])
        elif tag in ("td", "th"):
            self.cell = ""
        elif tag == "br" and self.cell is not None:
            self.cell += "\n"

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self.cell is not None:
            self.rows[-1].append(self.cell)
            self.cell = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data


def read_html(path):
    parser = TableParser()
    with open(path, encoding="utf-8") as f:
        parser.feed(f.read())
    return {"rows": parser.rows}


def read_csv(path):
    with open(path, encoding="utf-8", newline="") as f:
        return {"rows": [row for row in csv.reader(f, strict=True)]}


READERS = {"csv": read_csv, "html": read_html, "xlsx": read_xlsx, "xml": read_xml, "ods": read_odf,
           "odt": read_odf}

if __name__ == "__main__":
    json.dump(READERS[sys.argv[1]](sys.argv[2]), sys.stdout, ensure_ascii=False)
