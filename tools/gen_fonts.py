#!/usr/bin/env python3
"""Writes giao-dien/noto-sans.ttf and giao-dien/noto-sans-dam.ttf: Noto Sans
(SIL Open Font License 1.1, Debian's fonts-noto-core) cut down to what
Vietnamese pages and receipts use, so that every machine draws and prints
them with the same letters whatever fonts it has.

Needs Debian's fonts-noto-core and python3-fonttools; run with the system
interpreter: /usr/bin/python3 tools/gen_fonts.py
"""

import os

from fontTools import subset

NGUON = "/usr/share/fonts/truetype/noto"
DICH = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "giao-dien")

# Latin with every Vietnamese letter (precomposed and combining marks),
# punctuation, the currency signs (₫) and the few symbols the pages draw.
UNICODES = ("U+0020-007E,U+00A0-024F,U+0300-036F,U+1E00-1EFF,U+2000-206F,U+20A0-20CF,"
            "U+2100-214F,U+2190-2193,U+2212,U+2715,U+FEFF,U+FFFD")

for nguon, dich in (("NotoSans-Regular.ttf", "noto-sans.ttf"), ("NotoSans-Bold.ttf", "noto-sans-dam.ttf")):
    tuy_chon = subset.Options()
    tuy_chon.layout_features = ["*"]
    tuy_chon.name_IDs = ["*"]
    tuy_chon.notdef_outline = True
    tuy_chon.hinting = False
    tuy_chon.drop_tables += ["DSIG"]
    font = subset.load_font(os.path.join(NGUON, nguon), tuy_chon)
    cat = subset.Subsetter(tuy_chon)
    cat.populate(unicodes=subset.parse_unicodes(UNICODES))
    cat.subset(font)
    subset.save_font(font, os.path.join(DICH, dich), tuy_chon)
    print(dich, os.path.getsize(os.path.join(DICH, dich)), "bytes")
