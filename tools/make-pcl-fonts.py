#!/usr/bin/python3
"""Makes GhostPCL's resident fonts from Debian's free fonts.

GhostPCL loads a TrueType file from PCLFONTSOURCE as a resident font when its
PostScript name (name ID 6) equals a name of its resident font table. The
table's names are read from plftable.c; each gets the nearest free font,
converted to TrueType outlines where it is CFF, and renamed.
"""
import re
import sys
from pathlib import Path

from fontTools.pens.cu2quPen import Cu2QuPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, newTable

LIB = Path("/usr/share/fonts/truetype/liberation2")
URW = Path("/usr/share/fonts/opentype/urw-base35")


def style_of(name):
    n = name.lower()
    bold = any(w in n for w in ("bold", "demi", "halbfett", "extrabold"))
    italic = any(w in n for w in ("italic", "oblique", "kursiv", "ita"))
    return bold, italic


def liberation(family, bold, italic):
    s = {(False, False): "Regular", (True, False): "Bold",
         (False, True): "Italic", (True, True): "BoldItalic"}[(bold, italic)]
    return LIB / f"Liberation{family}-{s}.ttf"


def source_for(name):
    """The free font file that stands in for a resident font name."""
    direct = URW / f"{name}.otf"
    if direct.exists() and not name.startswith(("NimbusMono", "NimbusSans-", "NimbusRoman-")):
        return direct
    bold, italic = style_of(name)
    n = name.lower()
    if n.startswith(("standardsymbols", "symbols")):
        return URW / "StandardSymbolsPS.otf"
    if n.startswith(("d050000l", "urwdings")):
        return URW / "D050000L.otf"
    if n.startswith("nimbussansnarrow"):
        s = {(False, False): "Regular", (True, False): "Bold",
             (False, True): "Oblique", (True, True): "BoldOblique"}[(bold, italic)]
        return URW / f"NimbusSansNarrow-{s}.otf"
    if n.startswith(("nimbusmono", "lettergothic", "artlineprinter", "c093")):
        return liberation("Mono", bold, italic)
    if n.startswith(("nimbussans", "urwclassicsans", "antiqueolive", "algiers", "c011")):
        return liberation("Sans", bold, italic)
    return liberation("Serif", bold, italic)


def to_truetype(font):
    """CFF outlines to quadratic glyf outlines."""
    order = font.getGlyphOrder()
    glyphs = font.getGlyphSet()
    glyf = newTable("glyf")
    glyf.glyphOrder = order
    glyf.glyphs = {}
    for g in order:
        pen = TTGlyphPen(glyphs)
        glyphs[g].draw(Cu2QuPen(pen, max_err=1.0, reverse_direction=True))
        glyf.glyphs[g] = pen.glyph()
    font["glyf"] = glyf
    font["loca"] = newTable("loca")
    maxp = font["maxp"]
    maxp.tableVersion = 0x00010000
    for f in ("maxZones", "maxTwilightPoints", "maxStorage", "maxFunctionDefs",
              "maxInstructionDefs", "maxStackElements", "maxSizeOfInstructions",
              "maxComponentElements"):
        setattr(maxp, f, 0)
    maxp.maxZones = 1
    maxp.maxComponentDepth = 0
    font["head"].glyphDataFormat = 0
    post = font["post"]
    post.formatType = 2.0
    post.extraNames = []
    post.mapping = {}
    post.glyphOrder = order
    for t in ("CFF ", "VORG"):
        if t in font:
            del font[t]
    font.sfntVersion = "\x00\x01\x00\x00"


def resident_names(table_c):
    text = Path(table_c).read_text(encoding="latin-1")
    triples = re.findall(r'\{\s*"([^"]*)"\s*,\s*"([^"]*)"\s*,\s*"([^"]*)"\s*\}', text)
    return sorted({t[2] for t in triples if t[2]})


def main():
    table_c, out = sys.argv[1], Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    converted = {}
    for name in resident_names(table_c):
        src = source_for(name)
        if src not in converted:
            font = TTFont(str(src))
            if "CFF " in font:
                to_truetype(font)
            converted[src] = font
        font = converted[src]
        names = font["name"]
        names.removeNames(nameID=6)
        names.setName(name, 6, 3, 1, 0x409)
        names.setName(name, 6, 1, 0, 0)
        font.save(str(out / f"{name}.ttf"))
    print(f"{len(resident_names(table_c))} PCL fonts in {out}")


if __name__ == "__main__":
    main()
