#!/usr/bin/python3
"""Writes plugin/stamp/default_stamp.cpp: the built-in stamp, with its heading
and captions as glyph outlines of DejaVu Sans Condensed, so that they look the same
whatever fonts the rendering machine has.

Run by hand after changing the artwork (Debian: python3-fonttools,
fonts-dejavu-extra); the build never runs it:
    /usr/bin/python3 plugin/stamp/generator/make_default_stamp.py
"""
import os
import sys

from fontTools.pens.boundsPen import BoundsPen
from fontTools.pens.svgPathPen import SVGPathPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTFont

FONTS = "/usr/share/fonts/truetype/dejavu"
HERE = os.path.dirname(os.path.abspath(__file__))
OUTPUT = os.path.join(HERE, "..", "default_stamp.cpp")


def number(value):
    text = "%.2f" % value
    text = text.rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


class Run:
    """A line of text laid out with the font's advances, in font units."""

    def __init__(self, font, text):
        self.glyphs = font.getGlyphSet()
        cmap = font.getBestCmap()
        self.items = []  # (glyph name, x offset)
        x = 0
        for ch in text:
            name = cmap[ord(ch)]
            if not ch.isspace():
                self.items.append((name, x))
            x += self.glyphs[name].width
        bounds = BoundsPen(self.glyphs)
        for name, offset in self.items:
            self.glyphs[name].draw(TransformPen(bounds, (1, 0, 0, 1, offset, 0)))
        self.bounds = bounds.bounds  # xmin, ymin, xmax, ymax

    def paths(self, box, shift=0.0):
        """One SVG path per glyph, scaled to the box's width and centred in its height."""
        x0, y0, x1, y1 = box
        xmin, ymin, xmax, ymax = self.bounds
        scale = (x1 - x0) / (xmax - xmin)
        height = (ymax - ymin) * scale
        if abs(height - (y1 - y0)) > 1.5:
            sys.stderr.write("note: %s is %.1f high, the box %.1f\n" % (box, height, y1 - y0))
        top = y0 + ((y1 - y0) - height) / 2
        tx = x0 + shift - xmin * scale
        ty = top + ymax * scale
        result = []
        for name, offset in self.items:
            pen = SVGPathPen(self.glyphs, ntos=number)
            self.glyphs[name].draw(TransformPen(pen, (scale, 0, 0, -scale, tx + offset * scale, ty)))
            result.append(pen.getCommands())
        return result


def main():
    regular = TTFont(os.path.join(FONTS, "DejaVuSansCondensed.ttf"))
    bold = TTFont(os.path.join(FONTS, "DejaVuSansCondensed-Bold.ttf"))

    def heading(text, box):
        return '<path fill="#000000" d="%s"/>' % " ".join(Run(bold, text).paths(box))

    def caption(text, box, transform=None, shift=0.0):
        paths = "".join('<path d="%s"/>' % d for d in Run(regular, text).paths(box, shift))
        extra = ' transform="%s"' % transform if transform else ""
        return '<g style="fill:#000000"%s>%s</g>' % (extra, paths)

    def field(placeholder, tspan_x, tspan_y, text_x, text_y):
        return ('<text fill="#000000" x="%s" y="%s"><tspan x="%s" y="%s" style="font-style:normal;'
                'font-variant:normal;font-weight:normal;font-stretch:normal;font-size:23px;font-family:sans">'
                '%s</tspan></text>' % (text_x, text_y, tspan_x, tspan_y, placeholder))

    stops = ('<stop stop-color="#00B2FF"/> <stop offset="0.682292" stop-color="#794AFF"/> '
             '<stop offset="1" stop-color="#44259A"/>')
    parts = [
        '<?xml version="1.0" encoding="UTF-8" standalone="no"?>',
        '<svg width="90mm" height="36.8mm" viewBox="0 0 768 314" fill="none" version="1.1" id="vexil-stamp" '
        'xmlns="http://www.w3.org/2000/svg" xmlns:svg="http://www.w3.org/2000/svg">',
        '<title>Штамп 63-ФЗ</title>',
        '<defs>',
        '<radialGradient id="paint0_radial_1243_14" cx="0" cy="0" r="1" gradientUnits="userSpaceOnUse" '
        'gradientTransform="matrix(452.49947,314.50001,-280.16325,403.09609,204.5,23.5)"> %s </radialGradient>' % stops,
        '<radialGradient id="paint1_radial_1243_14" cx="0" cy="0" r="1" gradientUnits="userSpaceOnUse" '
        'gradientTransform="matrix(630.00004,2.5,-0.00387597,0.97674431,67.5,151)"> %s </radialGradient>' % stops,
        '</defs>',
        '<path d="M 755.69881,1.5198643 H 12.301183 c -5.9543578,0 -10.7813187,4.7004095 -10.7813187,10.4986587 '
        'V 301.98148 c 0,5.79826 4.8269609,10.49866 10.7813187,10.49866 H 755.69881 c 5.95437,0 10.78132,-4.7004 '
        '10.78132,-10.49866 V 12.018523 c 0,-5.7982492 -4.82695,-10.4986587 -10.78132,-10.4986587 z" '
        'stroke="url(#paint0_radial_1243_14)" stroke-width="3" style="stroke:url(#paint0_radial_1243_14)"/>',
        caption("Сертификат:", (45.4, 180.2, 183.2, 203.2)),
        field("{serialnumber}", "191.32169", "197.69", "147.32169", "0"),
        caption("Владелец:", (46.2, 219.3, 156.8, 240.0)),
        field("{subject/fullname}", "167.63925", "235.7", "123.63925", "0"),
        caption("Действителен: с", (44.1, 256.0, 224.7, 277.8)),
        field("{since}", "234.35913", "273.40463", "190.35913", "0.71461105"),
        # Drawn 8 units to the right, so that translate(-8) puts it in its box.
        caption("по", (375.5, 260.5, 400.6, 273.3), "translate(-8)", 8.0),
        field("{until}", "413.99588", "273.8186", "369.99588", "1.1286068"),
        '<path d="M 34,146.5 H 734" stroke="url(#paint1_radial_1243_14)" stroke-width="1.5" '
        'style="stroke:url(#paint1_radial_1243_14)"/>',
        heading("ДОКУМЕНТ ПОДПИСАН", (229.2, 46.5, 492.1, 66.6)),
        heading("ЭЛЕКТРОННОЙ ПОДПИСЬЮ", (204.9, 81.8, 517.4, 105.6)),
        '</svg>',
    ]

    with open(OUTPUT, "w", encoding="utf-8") as out:
        out.write("// Generated by plugin/stamp/generator/make_default_stamp.py; do not edit.\n")
        out.write("// The built-in stamp: one SVG document on a single line; the heading and\n")
        out.write("// captions are DejaVu Sans Condensed outlines.\n")
        out.write('#include "stamp/default_stamp.h"\n\n')
        out.write("const char kDefaultStampSvg[] =\n")
        for i, part in enumerate(parts):
            text = part + ("" if i == len(parts) - 1 else " ")
            # Keep source lines short: cut long parts into adjacent literals.
            for start in range(0, len(text), 100):
                piece = text[start:start + 100].replace("\\", "\\\\").replace('"', '\\"')
                out.write('    "%s"\n' % piece)
        out.write(";\n")


if __name__ == "__main__":
    main()
