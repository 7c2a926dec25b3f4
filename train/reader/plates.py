"""The reader's samples: plates drawn with fonts or composed of real character
pictures, the Brazilian cut-outs and plate-free texture, each put into a
small scene, spoilt as photos spoil plates, and cut out by four corners as a
plate engine gives them, and straightened by the library itself (the package
plateview of the build in build/python, or the one on PYTHONPATH).

samplemaker(data, split).sample(seed) gives (grey 32 x 128 picture,
text, kind); the same seed gives the same sample."""
import csv
import os
import sys

import cv2
import numpy as np

# The package of the build, unless PYTHONPATH names another (a test's build).
sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "python"))
try:
    from plateview import _plateview
except ImportError as problem:
    sys.exit(f"train/reader: no package plateview in build/python ({problem}): build the project first")

LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
DIGITS = "0123456789"
FONTFOLDER = "/usr/share/fonts/truetype"
DINFONT = "opendin/OSP-DIN.ttf"
OTHERFONTS = ("dejavu/DejaVuSans-Bold.ttf", "dejavu/DejaVuSansCondensed-Bold.ttf", "dejavu/DejaVuSansCondensed.ttf",
              "dejavu/DejaVuSansMono-Bold.ttf", "liberation2/LiberationSans-Bold.ttf",
              "liberation2/LiberationSans-Regular.ttf", "liberation2/LiberationMono-Bold.ttf",
              "freefont/FreeSansBold.ttf", "freefont/FreeSans.ttf", "freefont/FreeMonoBold.ttf",
              "dejavu/DejaVuSerif-Bold.ttf", "liberation2/LiberationSerif-Bold.ttf",
              "hershey:simplex", "hershey:duplex", "hershey:triplex")
# OpenCV's own line fonts (cv2.putText), which need no font file.
HERSHEY = {"hershey:simplex": cv2.FONT_HERSHEY_SIMPLEX, "hershey:duplex": cv2.FONT_HERSHEY_DUPLEX,
           "hershey:triplex": cv2.FONT_HERSHEY_TRIPLEX}
STATES = ("CALIFORNIA", "TEXAS", "FLORIDA", "NEW YORK", "OHIO", "ILLINOIS", "GEORGIA", "ARIZONA", "NEVADA", "OREGON",
          "MICHIGAN", "VIRGINIA", "COLORADO", "UTAH", "KANSAS", "IOWA", "MAINE", "ALASKA", "IDAHO", "INDIANA",
          "New Jersey", "Pennsylvania", "Washington", "Tennessee", "Kentucky", "Missouri")
SLOGANS = ("Sunshine State", "The Golden State", "Land of Lincoln", "Great Lakes", "Live Free or Die",
           "Famous Potatoes", "Garden State", "visitPA.com", "The Lone Star State", "Empire State")
# What plate frames from car dealers print above and below the plate.
DEALERS = ("SMITH FORD", "AutoNation Toyota", "Valley Honda", "CARMAX", "Premier Chevrolet", "Sun City Nissan",
           "Hometown Dodge", "BEST BUY AUTO", "Metro Kia", "Lakeside Subaru")
# The share of US plates in a dealer's frame, and with screws showing.
USFRAMESHARE = 0.35
USSCREWSHARE = 0.5
COUNTRIES = ("D", "CZ", "SK", "F", "NL", "B", "I", "PL", "A", "E", "P", "H", "LT", "RO", "BG", "SLO")
SELFLABELLED = "selflabelled.tsv"  # selflabel.py's table, beside crops.tsv
# The kinds of samples and their shares (the rest, "blank", is plate-free texture).
# "strokes" is a plate-like face with a row of bar patterns that are no
# characters (grille slats, lamp segments, drawn bars), read as the empty text.
# The two-line kinds (TWOLINES) give one of their lines, straightened as the
# library reads a near-square region's lines apart.
KINDS = (("eu", 0.27), ("us", 0.18), ("brold", 0.09), ("mercosul", 0.08), ("tiles", 0.15), ("crop", 0.10),
         ("eusquare", 0.04), ("mercosulmoto", 0.03), ("usmoto", 0.03), ("strokes", 0.015))
# Square European plates (340 x 200 mm, the UK's 279 x 203), Brazilian
# Mercosul motorcycle plates (200 x 170 mm) and US motorcycle plates
# (7 x 4 inches) with stacked characters: width over height, and the
# patterns of their top and bottom line.
TWOLINES = {"eusquare": ((1.3, 1.75), ("LL", "LLL", "LLNN", "NLL", "LLN", "LN"), ("NNNN", "NNN", "NNLL", "LLL", "NNNLL")),
            "mercosulmoto": ((1.1, 1.25), ("LLL",), ("NLNN",)),
            "usmoto": ((1.6, 1.8), ("LL", "NLL", "LLL", "NN"), ("NNNN", "NNN", "NNLL", "LNNN"))}
# With selflabel.py's cut-outs: the share of samples that are one of its
# European ones instead, and then the share that are one of its US ones,
# decided by a generator of their own, so that the others stay as they were.
SELFLABELLEDSHARES = (("eu", 0.15), ("us", 0.10))
# The share of a random text's characters that repeat the one before, as
# plates often do (WA56660): CTC reads a doubled character only with a
# blank between the two.
DOUBLESHARE = 0.1


# ---------------------------------------------------------------- straightening

def straighten(photo, corners):
    """The grey picture that the library reads of the region with these four
    corners of the BGR photo: its own straightening (platereader/straighten.cpp,
    through the package plateview), so that training sees what serving reads.
    A ValueError for a degenerate region or one outside the photo."""
    return _plateview._straighten(np.ascontiguousarray(photo), [float(v) for v in np.asarray(corners).reshape(-1)])


def networkinput(grey):
    """The network's input for a straightened picture: zero mean, unit
    deviation (platereader/makeinput.cpp)."""
    picture = grey.astype(np.float32)
    mean, deviation = picture.mean(), max(float(picture.std()), 4.0)
    return (picture - mean) / deviation


# ---------------------------------------------------------------- drawing

class fonts:
    """One FreeType renderer per font file, made on first use."""
    made = {}

    @classmethod
    def get(cls, name):
        if name not in cls.made:
            renderer = cv2.freetype.createFreeType2()
            renderer.loadFontData(os.path.join(FONTFOLDER, name), 0)
            cls.made[name] = renderer
        return cls.made[name]


def textmask(font, text, height=48, outline=0):
    """The text's ink, 0 to 1, cut to its own bounds."""
    if font in HERSHEY:
        return hersheymask(HERSHEY[font], text, height, outline)
    renderer = fonts.get(font)
    (width, _), _ = renderer.getTextSize(text, height, -1)
    # FreeType draws on BGR only; the origin is the top of the line's box.
    canvas = np.zeros((2 * height, width + 24, 3), np.uint8)
    renderer.putText(canvas, text, (12, 4), height, (255, 255, 255), -1 if not outline else outline, cv2.LINE_AA, False)
    return cutink(canvas[..., 0].astype(np.float32) / 255)


def hersheymask(face, text, height, outline):
    scale = height / 22  # a Hershey capital is about 22 pixels high at scale 1
    # A stroke weight of its own for each text, the same for the same text.
    thickness = max(1, int(round(scale * np.random.default_rng(len(text) + ord(text[0])).uniform(1.2, 2.8))))
    (width, textheight), _ = cv2.getTextSize(text, face, scale, thickness)
    canvas = np.zeros((textheight * 2 + 24, width + 24), np.uint8)
    cv2.putText(canvas, text, (12, 12 + textheight), face, scale, 255, thickness, cv2.LINE_AA)
    if outline:
        canvas = cv2.morphologyEx(canvas, cv2.MORPH_GRADIENT, np.ones((3, 3), np.uint8))
    return cutink(canvas.astype(np.float32) / 255)


def cutink(mask):
    rows, columns = np.nonzero(mask > 0.2)
    if not len(rows):
        return mask
    return mask[rows.min():rows.max() + 1, columns.min():columns.max() + 1]


def paint(canvas, mask, box, colour):
    """Blends colour into the canvas through the mask stretched over the box
    (x, y, width, height)."""
    x, y, w, h = (int(round(v)) for v in box)
    if w < 1 or h < 1:
        return
    m = cv2.resize(mask, (w, h), interpolation=cv2.INTER_AREA if w < mask.shape[1] else cv2.INTER_LINEAR)
    x0, y0, x1, y1 = max(x, 0), max(y, 0), min(x + w, canvas.shape[1]), min(y + h, canvas.shape[0])
    if x1 <= x0 or y1 <= y0:
        return
    m = m[y0 - y:y1 - y, x0 - x:x1 - x, None]
    canvas[y0:y1, x0:x1] = canvas[y0:y1, x0:x1] * (1 - m) + np.asarray(colour, np.float32) * m


def emblem(rng, size, kind):
    """A seal or a coat of arms, as drawn between a plate's character groups."""
    h = size
    w = int(h * (0.75 if kind == "seals" else 0.8))
    canvas = np.full((h, w, 3), 255, np.float32)
    alpha = np.zeros((h, w), np.float32)
    if kind == "seals":
        for cy, r in ((h * 0.27, h * 0.22), (h * 0.72, h * 0.26)):
            colour = tuple(float(v) for v in rng.integers(40, 230, 3))
            cv2.circle(canvas, (w // 2, int(cy)), int(r), colour, -1, cv2.LINE_AA)
            cv2.circle(alpha, (w // 2, int(cy)), int(r), 1.0, -1, cv2.LINE_AA)
            cv2.circle(canvas, (w // 2, int(cy)), int(r * 0.6), tuple(float(v) for v in rng.integers(0, 255, 3)), 1,
                       cv2.LINE_AA)
    else:  # a shield with a cross, single or double, sometimes over hills
        shield = np.array([[0.1, 0.15], [0.9, 0.15], [0.9, 0.6], [0.5, 0.95], [0.1, 0.6]]) * (w, h)
        red = rng.random() < 0.6
        field = (40.0, 40.0, float(rng.integers(150, 230))) if red else (float(rng.integers(120, 200)), 40.0, 40.0)
        cv2.fillPoly(canvas, [shield.astype(np.int32)], field, cv2.LINE_AA)
        cv2.fillPoly(alpha, [shield.astype(np.int32)], 1.0, cv2.LINE_AA)
        if rng.random() < 0.6:
            cv2.ellipse(canvas, (w // 2, int(h * 0.8)), (int(w * 0.35), int(h * 0.15)), 0, 180, 360,
                        (float(rng.integers(120, 200)), 60.0, 20.0), -1, cv2.LINE_AA)
        cross = (float(rng.integers(150, 255)),) * 3
        stroke = max(1, w // 10)
        cv2.line(canvas, (w // 2, int(h * 0.22)), (w // 2, int(h * 0.75)), cross, stroke)
        bars = (0.35, 0.5) if rng.random() < 0.6 else (0.45,)
        for share in bars:
            reach = 0.2 if share == 0.35 and len(bars) == 2 else 0.25
            cv2.line(canvas, (int(w * (0.5 - reach)), int(h * share)), (int(w * (0.5 + reach)), int(h * share)), cross,
                     stroke)
    return canvas, alpha


class layout:
    """A line of character groups, separators and emblems, laid out to fill a
    box: each item a (kind, content) pair."""

    def __init__(self, rng, font, squeeze):
        self.rng, self.font, self.squeeze, self.items = rng, font, squeeze, []

    def text(self, text):
        self.items.append(("text", text))

    def gap(self, share=0.35):
        self.items.append(("gap", share))

    def dash(self):
        self.items.append(("dash", None))

    def emblem(self, kind):
        self.items.append(("emblem", kind))

    def draw(self, canvas, box, colour, style):
        x, y, w, h = box
        parts = []
        for kind, content in self.items:
            if kind == "text":
                mask = textmask(self.font, content, outline=style == "outlined" and 2)
                parts.append((kind, mask, mask.shape[1] / mask.shape[0] * h * self.squeeze))
            elif kind == "gap":
                parts.append((kind, None, content * h))
            elif kind == "dash":
                parts.append((kind, None, 0.35 * h))
            else:
                parts.append((kind, content, 0.8 * h))
        total = sum(p[2] for p in parts)
        scale = min(1.0, w / total) if total else 1.0
        cursor = x + (w - total * scale) / 2
        for kind, content, width in parts:
            width *= scale
            if kind == "text":
                if style == "embossed":
                    shade = np.clip(np.asarray(colour) + 90, 0, 255)
                    paint(canvas, content, (cursor + 1.5, y + 1.5, width, h), shade)
                paint(canvas, content, (cursor, y, width, h), colour)
            elif kind == "dash":
                cv2.rectangle(canvas, (int(cursor + width * 0.2), int(y + h * 0.45)),
                              (int(cursor + width * 0.8), int(y + h * 0.55)), tuple(float(v) for v in colour), -1)
            elif kind == "emblem":
                picture, alpha = emblem(self.rng, int(h * 0.9), content)
                paint(canvas, alpha, (cursor, y + h * 0.05, width, h * 0.9), (0, 0, 0))
                top, left = int(y + h * 0.05), int(cursor)
                sub = canvas[top:top + alpha.shape[0], left:left + alpha.shape[1]]
                if sub.shape[:2] == alpha.shape:
                    sub[:] = sub * (1 - alpha[..., None]) + picture * alpha[..., None]
            cursor += width


def randomtext(rng, pattern):
    """A text by a pattern: L a letter, N a digit, A either, others kept."""
    out = []
    for p in pattern:
        if out and rng.random() < DOUBLESHARE and (out[-1] in LETTERS and p in "LA" or out[-1] in DIGITS and p in "NA"):
            out.append(out[-1])
        elif p == "L":
            out.append(LETTERS[rng.integers(26)])
        elif p == "N":
            out.append(DIGITS[rng.integers(10)])
        elif p == "A":
            out.append((LETTERS + DIGITS)[rng.integers(36)])
        else:
            out.append(p)
    return "".join(out)


def plaintext(text):
    return "".join(c for c in text if c.isalnum())


def pickfont(rng, din_share):
    return DINFONT if rng.random() < din_share else OTHERFONTS[rng.integers(len(OTHERFONTS))]


def pickstyle(rng):
    r = rng.random()
    return "embossed" if r < 0.15 else "outlined" if r < 0.2 else "plain"


def euformat(rng):
    """Groups of an EU plate, with the emblem between them where it sits."""
    r = rng.random()
    if r < 0.3:  # German: district, seals, letters, digits
        return [randomtext(rng, "L" * rng.integers(1, 4)), "seals", randomtext(rng, "L" * rng.integers(1, 3)),
                randomtext(rng, "N" * rng.integers(1, 5))], "D"
    if r < 0.42:  # Czech
        return [randomtext(rng, "NLN"), randomtext(rng, "NNNN")], "CZ"
    if r < 0.54:  # Slovak: district, arms, digits and letters
        return [randomtext(rng, "LL"), "arms", randomtext(rng, "NNNLL")], "SK"
    if r < 0.64:  # French
        return [randomtext(rng, "LL"), "-", randomtext(rng, "NNN"), "-", randomtext(rng, "LL")], "F"
    if r < 0.72:  # Polish, Italian, Spanish-like
        groups = [randomtext(rng, rng.choice(["LLL", "LL", "NNNN"])),
                  randomtext(rng, rng.choice(["NNNNN", "NNLL", "LLL", "NNNA"]))]
        return groups, COUNTRIES[rng.integers(len(COUNTRIES))]
    groups = []
    for _ in range(rng.integers(2, 4)):
        groups.append(randomtext(rng, "A" * rng.integers(1, 4)))
        if rng.random() < 0.3:
            groups.append(["-", "seals", "arms"][rng.integers(3)])
    if groups[-1] in ("-", "seals", "arms"):
        groups.pop()
    return groups, COUNTRIES[rng.integers(len(COUNTRIES))]


def drawgroups(rng, groups, font, squeeze):
    line = layout(rng, font, squeeze)
    for index, group in enumerate(groups):
        if group == "-":
            line.dash()
        elif group in ("seals", "arms"):
            line.gap(0.1)
            line.emblem(group)
            line.gap(0.1)
        else:
            if index and groups[index - 1] not in ("-", "seals", "arms"):
                line.gap(rng.uniform(0.15, 0.5))
            line.text(group)
    return line


def plateframe(rng, h, aspect, colour):
    w = int(h * aspect)
    canvas = np.empty((h, w, 3), np.float32)
    canvas[:] = colour
    shade = rng.uniform(-25, 25) * np.linspace(-1, 1, w)[None, :, None]
    return np.clip(canvas + shade, 0, 255)


def border(rng, canvas, colour, thickness):
    if rng.random() < 0.6:
        h, w = canvas.shape[:2]
        cv2.rectangle(canvas, (1, 1), (w - 2, h - 2), tuple(float(v) for v in colour), thickness, cv2.LINE_AA)


def blue(rng):
    return float(rng.integers(120, 200)), float(rng.integers(30, 80)), float(rng.integers(0, 40))


def dark(rng):
    return tuple(float(v) for v in rng.integers(0, 60, 3))


def drawplate(rng, kind):
    """A flat plate picture (float BGR) and its text."""
    h = 64
    if kind == "eu":
        groups, country = euformat(rng)
        yellow = rng.random() < 0.12
        background = (40, 200, 240) if yellow else tuple(float(v) for v in rng.integers(215, 256, 3))
        canvas = plateframe(rng, h, rng.uniform(4.2, 4.9), background)
        band = rng.random() < 0.85
        bandwidth = int(h * rng.uniform(0.5, 0.75)) if band else 0
        if band:
            # The band as photos show it: its blue from bright to almost black,
            # the ring of stars from dots to blots, the country code in any font.
            canvas[:, :bandwidth] = np.asarray(blue(rng)) * (rng.uniform(0.3, 1.0) if rng.random() < 0.3 else 1.0)
            ring, star = h * rng.uniform(0.14, 0.2), int(rng.integers(1, 4))
            for angle in np.arange(0, 360, 30):
                centre = (int(bandwidth / 2 + np.cos(np.radians(angle)) * ring),
                          int(h * 0.3 + np.sin(np.radians(angle)) * ring))
                cv2.circle(canvas, centre, star, (0, 210, 240), -1)
            if rng.random() < 0.9:
                paint(canvas, textmask(pickfont(rng, 0.6), country),
                      (bandwidth * 0.2, h * rng.uniform(0.56, 0.64), bandwidth * 0.6, h * 0.28), (255, 255, 255))
        line = drawgroups(rng, groups, pickfont(rng, 0.7), rng.uniform(0.7, 1.05))
        top = h * rng.uniform(0.12, 0.18)
        line.draw(canvas, (bandwidth + h * 0.15, top, canvas.shape[1] - bandwidth - h * 0.3, h - 2 * top), dark(rng),
                  pickstyle(rng))
        border(rng, canvas, dark(rng), 2)
        return canvas, plaintext("".join(g for g in groups if g not in ("seals", "arms")))
    if kind == "us":
        text = randomtext(rng, rng.choice(["NLLLNNN", "LLLNNNN", "LLLNNN", "NNNLLL", "LLNNNNN", "NLLNNN", "AAAAAA",
                                           "AAAAAAA", "AAAAA", "LLLLNN"]))
        background = tuple(float(v) for v in rng.integers(200, 256, 3))
        canvas = plateframe(rng, h, rng.uniform(1.85, 2.1), background)
        w = canvas.shape[1]
        for _ in range(rng.integers(0, 3)):  # state artwork
            centre = (int(rng.integers(0, w)), int(rng.integers(0, h)))
            axes = (int(rng.integers(h // 3, w // 2)), int(rng.integers(h // 6, h // 2)))
            artwork = canvas.copy()
            cv2.ellipse(artwork, centre, axes, float(rng.uniform(0, 180)), 0, 360,
                        tuple(float(v) for v in rng.integers(80, 256, 3)), -1)
            mix = rng.uniform(0.15, 0.5)
            canvas = canvas * (1 - mix) + artwork * mix
        inks = [(120, 30, 10), (20, 20, 20), (30, 30, 160), (40, 100, 30), (90, 20, 70)]
        ink = tuple(float(v) for v in rng.choice(inks))
        paint(canvas, textmask(OTHERFONTS[rng.integers(len(OTHERFONTS))] if rng.random() < 0.7 else DINFONT,
                               STATES[rng.integers(len(STATES))]),
              (w * rng.uniform(0.2, 0.35), h * 0.06, w * rng.uniform(0.3, 0.6), h * 0.14),
              tuple(float(v) for v in rng.choice([(160, 40, 20), (30, 30, 180), (20, 20, 20), (40, 120, 40)])))
        if rng.random() < 0.6:
            paint(canvas, textmask(OTHERFONTS[rng.integers(len(OTHERFONTS))], SLOGANS[rng.integers(len(SLOGANS))]),
                  (w * rng.uniform(0.2, 0.35), h * 0.83, w * rng.uniform(0.3, 0.55), h * 0.1), ink)
        font = pickfont(rng, 0.3)
        line = layout(rng, font, rng.uniform(0.55, 0.9))
        split = rng.integers(2, len(text) - 1) if rng.random() < 0.5 else 0
        line.text(text[:split] if split else text)
        if split:
            r = rng.random()
            if r < 0.3:
                line.dash()
            elif r < 0.5:
                line.emblem("seals" if rng.random() < 0.5 else "arms")
            else:
                line.gap(rng.uniform(0.1, 0.4))
            line.text(text[split:])
        line.draw(canvas, (w * 0.06, h * 0.26, w * 0.88, h * rng.uniform(0.48, 0.56)), ink, pickstyle(rng))
        for _ in range(rng.integers(0, 3)):  # stickers
            sw, sh = int(h * rng.uniform(0.2, 0.35)), int(h * rng.uniform(0.14, 0.25))
            sx = int(rng.choice([rng.uniform(0.02, 0.12), rng.uniform(0.75, 0.9)]) * w)
            sy = int(rng.choice([0.04, 0.8]) * h)
            cv2.rectangle(canvas, (sx, sy), (sx + sw, sy + sh), tuple(float(v) for v in rng.integers(0, 256, 3)), -1)
        border(rng, canvas, ink, 2)
        if rng.random() < USSCREWSHARE:  # the screws beside the state's name, dark dots a reader must not read
            for sx in (rng.uniform(0.12, 0.22), rng.uniform(0.78, 0.88)):
                cv2.circle(canvas, (int(sx * w), int(h * rng.uniform(0.1, 0.2))), int(h * rng.uniform(0.04, 0.07)),
                           tuple(float(v) for v in rng.integers(60, 200, 3)), -1, cv2.LINE_AA)
        if rng.random() < USFRAMESHARE:
            dealerframe(rng, canvas)
        return canvas, text
    if kind == "brold":
        text = randomtext(rng, "LLLNNNN")
        red = rng.random() < 0.15
        aspect = rng.uniform(2.9, 3.2)
        canvas = plateframe(rng, h, aspect, (40, 40, 180) if red else (float(rng.integers(150, 215)),) * 3)
        ink = (235, 235, 235) if red else dark(rng)
        w = canvas.shape[1]
        city = randomtext(rng, "LL") + " " + randomtext(rng, "L" * rng.integers(4, 10))
        paint(canvas, textmask(DINFONT, city), (w * 0.25, h * 0.06, w * 0.5, h * 0.14), ink)
        line = layout(rng, pickfont(rng, 0.8), rng.uniform(0.75, 1.0))
        line.text(text[:3])
        line.dash() if rng.random() < 0.7 else line.gap(0.3)
        line.text(text[3:])
        line.draw(canvas, (w * 0.05, h * 0.28, w * 0.9, h * 0.6), ink, pickstyle(rng))
        border(rng, canvas, ink, 2)
        return canvas, text
    if kind == "mercosul":
        text = randomtext(rng, "LLLNLNN")
        canvas = plateframe(rng, h, rng.uniform(3.0, 3.2), tuple(float(v) for v in rng.integers(220, 256, 3)))
        w = canvas.shape[1]
        canvas[:int(h * 0.22)] = (float(rng.integers(130, 200)), float(rng.integers(50, 100)),
                                  float(rng.integers(0, 40)))
        paint(canvas, textmask(DINFONT, "BRASIL"), (w * 0.4, h * 0.04, w * 0.2, h * 0.13), (255, 255, 255))
        cv2.rectangle(canvas, (int(w * 0.88), int(h * 0.04)), (int(w * 0.95), int(h * 0.17)), (40, 160, 40), -1)
        line = layout(rng, pickfont(rng, 0.8), rng.uniform(0.8, 1.05))
        line.text(text)
        line.draw(canvas, (w * 0.05, h * 0.3, w * 0.9, h * 0.6), dark(rng), pickstyle(rng))
        border(rng, canvas, dark(rng), 2)
        return canvas, text
    if kind == "strokes":
        return drawstrokes(rng), ""
    raise ValueError(kind)


def drawstrokes(rng):
    """A light plate-sized face with 5 to 9 patterns of bars in a row, none of
    them a character: two or three uprights joined by a bar across their tops
    (lone bars would be read as I or 1)."""
    h = 64
    canvas = plateframe(rng, h, rng.uniform(3.0, 5.0), tuple(float(v) for v in rng.integers(170, 256, 3)))
    w = canvas.shape[1]
    cells = int(rng.integers(5, 10))
    pitch = w / (cells + 1)
    stroke = int(rng.integers(3, 9))
    top, bottom = int(h * rng.uniform(0.12, 0.25)), int(h * rng.uniform(0.75, 0.88))
    ink = dark(rng)
    for c in range(cells):
        left = int(pitch * (c + 0.6))
        right = int(pitch * (c + 1.4))
        for x in np.linspace(left, right - stroke, int(rng.integers(2, 4))).astype(int):
            canvas[top:bottom, x:x + stroke] = ink
        canvas[top:top + stroke, left:right] = ink
    return canvas


def dealerframe(rng, canvas):
    """A dealer's frame over the plate's edges: a band above and a wider one
    below, often with the dealer's name, over the state's name and slogan."""
    h, w = canvas.shape[:2]
    colour = dark(rng) if rng.random() < 0.8 else tuple(float(v) for v in rng.integers(150, 230, 3))
    lettering = (235.0, 235.0, 235.0) if sum(colour) < 300 else (20.0, 20.0, 20.0)
    top, bottom, side = int(h * rng.uniform(0.04, 0.12)), int(h * rng.uniform(0.1, 0.2)), int(w * rng.uniform(0.01, 0.04))
    for x0, y0, x1, y1 in ((0, 0, w, top), (0, h - bottom, w, h), (0, 0, side, h), (w - side, 0, w, h)):
        canvas[y0:y1, x0:x1] = colour
    if rng.random() < 0.7:
        paint(canvas, textmask(OTHERFONTS[rng.integers(len(OTHERFONTS))], DEALERS[rng.integers(len(DEALERS))]),
              (w * rng.uniform(0.15, 0.3), h - bottom * 0.85, w * rng.uniform(0.4, 0.6), bottom * 0.7), lettering)


def drawtwolines(rng, kind):
    """A flat two-line plate picture (float BGR) and its top and bottom
    line's texts."""
    h = 128
    (low, high), toppatterns, bottompatterns = TWOLINES[kind]
    top, bottom = randomtext(rng, rng.choice(toppatterns)), randomtext(rng, rng.choice(bottompatterns))
    yellow = kind == "eusquare" and rng.random() < 0.3
    background = (40, 200, 240) if yellow else tuple(float(v) for v in rng.integers(205, 256, 3))
    canvas = plateframe(rng, h, rng.uniform(low, high), background)
    w = canvas.shape[1]
    left, upper, lower = w * 0.06, h * 0.1, h * 0.92
    ink = dark(rng)
    if kind == "eusquare" and rng.random() < 0.8:  # the blue band down the left, its country code below
        band = int(w * rng.uniform(0.12, 0.18))
        canvas[:, :band] = blue(rng)
        paint(canvas, textmask(pickfont(rng, 0.6), COUNTRIES[rng.integers(len(COUNTRIES))]),
              (band * 0.15, h * 0.7, band * 0.7, h * 0.15), (255, 255, 255))
        left = band + w * 0.04
    elif kind == "mercosulmoto":  # the blue band across the top with BRASIL
        canvas[:int(h * 0.18)] = blue(rng)
        paint(canvas, textmask(DINFONT, "BRASIL"), (w * 0.3, h * 0.03, w * 0.4, h * 0.12), (255, 255, 255))
        upper = h * 0.22
    elif kind == "usmoto":  # the state's name above, a slogan below
        ink = tuple(float(v) for v in rng.choice([(120, 30, 10), (20, 20, 20), (30, 30, 160), (40, 100, 30)]))
        paint(canvas, textmask(OTHERFONTS[rng.integers(len(OTHERFONTS))], STATES[rng.integers(len(STATES))]),
              (w * 0.15, h * 0.03, w * 0.7, h * 0.1), ink)
        if rng.random() < 0.5:
            paint(canvas, textmask(OTHERFONTS[rng.integers(len(OTHERFONTS))], SLOGANS[rng.integers(len(SLOGANS))]),
                  (w * 0.2, h * 0.89, w * 0.6, h * 0.08), ink)
        upper, lower = h * 0.15, h * 0.87
    font, style, squeeze = pickfont(rng, 0.7), pickstyle(rng), rng.uniform(0.7, 1.0)
    middle, space = (upper + lower) / 2, (lower - upper) * rng.uniform(0.03, 0.08)
    for text, y0, y1 in ((top, upper, middle - space), (bottom, middle + space, lower)):
        line = layout(rng, font, squeeze)
        line.text(text)
        line.draw(canvas, (left, y0, w - left - w * 0.05, y1 - y0), ink, style)
    border(rng, canvas, ink, 3)
    return canvas, top, bottom


class tiles:
    """Character pictures by source and character."""

    def __init__(self, data):
        self.bysource = {}
        with open(os.path.join(data, "tiles.tsv")) as rows:
            for path, character, source in csv.reader(rows, delimiter="\t"):
                self.bysource.setdefault(source, {}).setdefault(character, []).append(os.path.join(data, path))
        self.cache = {}

    def picture(self, path):
        if path not in self.cache:
            self.cache[path] = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
        return self.cache[path]

    def compose(self, rng):
        """A plate composed of one source's character pictures."""
        sources = sorted(self.bysource)
        source = sources[rng.integers(len(sources))]
        characters = self.bysource[source]
        pattern = "LLLNNNN" if source == "brchars" else "LLNNLLL" if source == "gbchars" else \
            rng.choice(["LLNNLLL", "LLLNNN", "NLLNNNN", "LLNNNLL", "AAAAAAA", "AAAAAA", "AAAAA", "AAAAAAAA"])
        text = "".join(c if c in characters else rng.choice(sorted(characters)) for c in randomtext(rng, pattern))
        h = 64
        photographed = source.endswith("chars")
        pieces = []
        for c in text:
            options = characters[c]
            tile = self.picture(options[rng.integers(len(options))]).astype(np.float32)
            if not photographed:  # sheet lettering: black on white, inked as a plate's
                tile = tile / 255
            width = max(2, int(round(tile.shape[1] * h / tile.shape[0] * rng.uniform(0.9, 1.1))))
            pieces.append(cv2.resize(tile, (width, h), interpolation=cv2.INTER_AREA))
        gap = int(h * rng.uniform(0.03, 0.15))
        split = rng.integers(2, len(text) - 1) if rng.random() < 0.5 else 0
        width = sum(p.shape[1] for p in pieces) + gap * (len(pieces) - 1) + (int(h * 0.4) if split else 0)
        pad = int(h * 0.2)
        if photographed:
            fill = float(np.median(np.concatenate([p[:, :2].ravel() for p in pieces])))
            canvas = np.full((h + 2 * pad, width + 2 * pad), fill, np.float32)
        else:
            canvas = np.ones((h + 2 * pad, width + 2 * pad), np.float32)
        x = pad
        for index, piece in enumerate(pieces):
            if split and index == split:
                x += int(h * 0.4)
            canvas[pad:pad + h, x:x + piece.shape[1]] = piece
            x += piece.shape[1] + gap
        if photographed:
            picture = cv2.cvtColor(canvas, cv2.COLOR_GRAY2BGR)
        else:
            paper = np.asarray(rng.integers(190, 256, 3), np.float32)
            ink = np.asarray(rng.integers(0, 70, 3), np.float32)
            picture = paper * canvas[..., None] + ink * (1 - canvas[..., None])
        return np.ascontiguousarray(picture), text


# ---------------------------------------------------------------- scenes

def texture(rng, size):
    """A plate-free piece of scene: smooth colour with noise, stripes or edges."""
    h, w = size
    small = rng.integers(0, 256, (rng.integers(2, 8), rng.integers(2, 8), 3)).astype(np.float32)
    picture = cv2.resize(small, (w, h), interpolation=cv2.INTER_CUBIC)
    r = rng.random()
    if r < 0.3:  # grille or bumper stripes
        period = rng.uniform(3, 20)
        stripes = (np.sin(np.arange(h if rng.random() < 0.7 else w) * 2 * np.pi / period) > 0) * rng.uniform(20, 90)
        picture += stripes[:, None, None] if stripes.shape[0] == h else stripes[None, :, None]
    elif r < 0.5:
        for _ in range(rng.integers(1, 6)):
            p1 = (int(rng.integers(0, w)), int(rng.integers(0, h)))
            p2 = (int(rng.integers(0, w)), int(rng.integers(0, h)))
            cv2.line(picture, p1, p2, tuple(float(v) for v in rng.integers(0, 256, 3)), int(rng.integers(1, 8)))
    picture += rng.normal(0, rng.uniform(1, 15), picture.shape).astype(np.float32)
    return np.clip(picture, 0, 255)


def placeplate(rng, plate, platewidth):
    """The plate in a scene around it at platewidth pixels wide, turned and
    seen at a slant: (scene BGR uint8, the plate's four corners)."""
    ph, pw = plate.shape[:2]
    padx, pady = int(pw * 0.35), int(ph * 0.8)
    scene = texture(rng, (ph + 2 * pady, pw + 2 * padx))
    if rng.random() < 0.7:  # a holder around the plate
        band = int(ph * rng.uniform(0.05, 0.3))
        colour = tuple(float(v) for v in (rng.integers(0, 50, 3) if rng.random() < 0.7 else rng.integers(150, 230, 3)))
        below = int(band * rng.uniform(1, 2.5))  # holders are wider below the plate
        cv2.rectangle(scene, (padx - band, pady - band), (padx + pw + band, pady + ph + below), colour, -1)
    scene[pady:pady + ph, padx:padx + pw] = plate
    if rng.random() < 0.2:  # a frame or a bumper hiding the plate's bottom or top edge
        cover = int(ph * rng.uniform(0.05, 0.2))
        colour = tuple(float(v) for v in rng.integers(0, 80, 3))
        if rng.random() < 0.7:
            cv2.rectangle(scene, (0, pady + ph - cover), (scene.shape[1], scene.shape[0]), colour, -1)
        else:
            cv2.rectangle(scene, (0, 0), (scene.shape[1], pady + cover), colour, -1)
    corners = np.array([[padx, pady], [padx + pw, pady], [padx + pw, pady + ph], [padx, pady + ph]], np.float32)
    # The plate's size, turn and slant in the scene.
    scale = platewidth / pw
    angle = np.radians(np.clip(rng.normal(0, 3.5), -12, 12))
    slant = rng.uniform(0.8, 1.0) if rng.random() < 0.5 else 1.0
    target = (corners - corners.mean(axis=0)) * scale
    if rng.random() < 0.5:
        target[[0, 3], 1] *= slant  # the left side further away
    else:
        target[[1, 2], 1] *= slant
    target[:, 0] += target[:, 1] * rng.normal(0, 0.05)  # sheared
    rotation = np.array([[np.cos(angle), np.sin(angle)], [-np.sin(angle), np.cos(angle)]])
    target = target @ rotation.T
    outline = np.array([[0, 0], [scene.shape[1], 0], [scene.shape[1], scene.shape[0]], [0, scene.shape[0]]], np.float32)
    transform = cv2.getPerspectiveTransform(corners, (target + 1000).astype(np.float32))
    moved = cv2.perspectiveTransform(outline[None], transform)[0]
    low = moved.min(axis=0)
    shift = np.array([[1, 0, -low[0]], [0, 1, -low[1]], [0, 0, 1]])
    transform = shift @ transform
    size = np.ceil(moved.max(axis=0) - low).astype(int)
    warped = cv2.warpPerspective(scene, transform, (int(size[0]), int(size[1])), flags=cv2.INTER_AREA
                                 if scale < 1 else cv2.INTER_LINEAR, borderMode=cv2.BORDER_REFLECT)
    return warped, cv2.perspectiveTransform(corners[None], transform)[0]


def spoil(rng, scene):
    """Light, blur, low resolution, noise, dirt and JPEG artefacts."""
    picture = scene.astype(np.float32)
    h, w = picture.shape[:2]
    if rng.random() < 0.5:  # shadow or light across the plate
        ramp = np.linspace(rng.uniform(-1, 1), rng.uniform(-1, 1), w if rng.random() < 0.5 else h)
        ramp = ramp[None, :] if ramp.shape[0] == w else ramp[:, None]
        picture += (ramp * rng.uniform(10, 70))[..., None]
    picture = picture * rng.uniform(0.5, 1.3) + rng.uniform(-40, 40)
    if rng.random() < 0.3:
        for _ in range(rng.integers(1, 8)):  # dirt
            centre = (int(rng.integers(0, w)), int(rng.integers(0, h)))
            spot = picture.copy()
            radius = int(rng.integers(1, max(2, h // 6)))
            cv2.circle(spot, centre, radius, tuple(float(v) for v in rng.integers(20, 120, 3)), -1)
            mix = rng.uniform(0.2, 0.7)
            picture = picture * (1 - mix) + spot * mix
    picture = np.clip(picture, 0, 255)
    if rng.random() < 0.15:
        gamma = rng.uniform(0.6, 1.6)
        picture = 255 * (picture / 255) ** gamma
    sigma = rng.choice([0, 0, rng.uniform(0.3, 0.9), rng.uniform(0.5, 1.3)])
    if sigma:
        picture = cv2.GaussianBlur(picture, (0, 0), sigma)
    if rng.random() < 0.1:  # motion
        length = int(rng.integers(2, 5))
        kernel = np.zeros((length, length), np.float32)
        kernel[length // 2] = 1 / length
        picture = cv2.filter2D(picture, -1, kernel)
    if rng.random() < 0.25:  # low resolution
        factor = rng.uniform(0.5, 0.85)
        small = cv2.resize(picture, (max(1, int(w * factor)), max(1, int(h * factor))), interpolation=cv2.INTER_AREA)
        picture = cv2.resize(small, (w, h), interpolation=cv2.INTER_LINEAR)
    picture += rng.normal(0, rng.uniform(0, 10), picture.shape).astype(np.float32)
    picture = np.clip(picture, 0, 255).astype(np.uint8)
    if rng.random() < 0.5:
        ok, encoded = cv2.imencode(".jpg", picture, [cv2.IMWRITE_JPEG_QUALITY, int(rng.integers(15, 95))])
        picture = cv2.imdecode(encoded, cv2.IMREAD_COLOR)
    return picture


def detectorcorners(rng, corners):
    """Corners as an engine gives them: the plate's own quadrangle jittered (a
    turned rectangle), or more often its upright box with a margin of a
    twentieth of its height, sometimes too large or off-centre, as
    bottom-left, top-left, top-right, bottom-right."""
    height = np.hypot(*(corners[3] - corners[0]))
    width = np.hypot(*(corners[1] - corners[0]))
    if rng.random() < 0.3:
        jittered = corners + rng.normal(0, 1, (4, 2)) * (0.02 * width, 0.05 * height)
        return jittered[[3, 0, 1, 2]]
    x0, y0 = corners.min(axis=0)
    x1, y1 = corners.max(axis=0)
    margin = (y1 - y0) / 20
    x0, y0, x1, y1 = x0 - margin, y0 - margin, x1 + margin, y1 + margin
    centre = np.array([(x0 + x1) / 2, (y0 + y1) / 2])
    half = np.array([(x1 - x0) / 2, (y1 - y0) / 2])
    r = rng.random()
    if r < 0.25:
        half *= rng.uniform(1.0, 1.5, 2)
    elif r < 0.4:
        half *= rng.uniform(0.9, 1.0, 2)
    centre += rng.normal(0, 1, 2) * half * (0.04, 0.08)
    (x0, y0), (x1, y1) = centre - half, centre + half
    return np.array([[x0, y1], [x0, y0], [x1, y0], [x1, y1]])


def readcrops(data, table, split):
    with open(os.path.join(data, table)) as rows:
        return [(os.path.join(data, path), text, kind)
                for path, text, cropsplit, kind in csv.reader(rows, delimiter="\t") if cropsplit == split]


class samplemaker:
    """selflabelled: also the cut-outs that selflabel.py labelled."""

    def __init__(self, data, split, selflabelled=False):
        self.tiles = tiles(data)
        self.crops = readcrops(data, "crops.tsv", split)
        labelled = readcrops(data, SELFLABELLED, split) if selflabelled else []
        self.selflabelled = [([c for c in labelled if c[2] == kind], share) for kind, share in SELFLABELLEDSHARES]

    def sample(self, seed):
        r = np.random.default_rng([seed, 1]).random()
        for crops, share in self.selflabelled:
            if crops and r < share:
                index = int(np.random.default_rng([seed, 2]).integers(len(crops)))
                return self.cropsample(crops, index, seed)
            r -= share
        rng = np.random.default_rng(seed)
        r, kind = rng.random(), "blank"
        for name, share in KINDS:
            if r < share:
                kind = name
                break
            r -= share
        if kind == "crop":
            return self.cropsample(self.crops, int(rng.integers(len(self.crops))), seed)
        if kind == "blank":
            scene = spoil(rng, texture(rng, (int(rng.integers(20, 120)), int(rng.integers(60, 300)))).astype(np.uint8))
            h, w = scene.shape[:2]
            x0, x1 = sorted(rng.uniform(0, w, 2))
            y0, y1 = sorted(rng.uniform(0, h, 2))
            corners = np.array([[x0, y1 + 4], [x0, y0], [x1 + 8, y0], [x1 + 8, y1 + 4]])
            return straighten(scene, corners), "", kind
        if kind in TWOLINES:
            scene, corners, lines = self.twolinescene(rng, kind)
            pictures = _plateview._straightenlines(np.ascontiguousarray(scene), [float(v) for v in corners.reshape(-1)])
            line = int(rng.integers(2))
            return pictures[line], lines[line], kind
        plate, text = self.tiles.compose(rng) if kind == "tiles" else drawplate(rng, kind)
        platewidth = np.exp(rng.uniform(np.log(50), np.log(260)))
        scene, corners = placeplate(rng, plate, platewidth)
        scene = spoil(rng, scene)
        return straighten(scene, detectorcorners(rng, corners)), text, kind

    @staticmethod
    def twolinescene(rng, kind):
        """A two-line plate of the kind in its spoilt scene, 50 to 180 pixels
        wide: the scene, the corners an engine gives and the lines' texts."""
        plate, top, bottom = drawtwolines(rng, kind)
        scene, corners = placeplate(rng, plate, np.exp(rng.uniform(np.log(50), np.log(180))))
        return spoil(rng, scene), detectorcorners(rng, corners), (top, bottom)

    def twolinesvalidation(self, seed):
        """A two-line plate for validation, read whole through the library:
        (scene, upright box x, y, width, height, text, kind)."""
        rng = np.random.default_rng(seed)
        kind = sorted(TWOLINES)[seed % len(TWOLINES)]
        scene, corners, (top, bottom) = self.twolinescene(rng, kind)
        x0, y0 = np.floor(corners.min(axis=0)).astype(int)
        x1, y1 = np.ceil(corners.max(axis=0)).astype(int)
        return scene, (max(x0, 0), max(y0, 0), x1 - max(x0, 0), y1 - max(y0, 0)), top + bottom, kind

    def cropsample(self, crops, index, seed):
        path, text, kind = crops[index]
        rng = np.random.default_rng(seed)
        return cutoutsample(rng, cv2.imread(path, cv2.IMREAD_COLOR)), text, "crop" + kind


def cutoutsample(rng, picture, spoiltshare=0.5):
    """A cut-out, straightened: the plate fills it, give or take a little;
    spoilt in spoiltshare of the samples."""
    h, w = picture.shape[:2]
    pad = int(h * 0.3)
    scene = cv2.copyMakeBorder(picture, pad, pad, pad, pad, cv2.BORDER_REPLICATE)
    corners = np.array([[pad, pad], [pad + w, pad], [pad + w, pad + h], [pad, pad + h]], np.float64)
    corners += rng.normal(0, 1, (4, 2)) * (0.02 * w, 0.05 * h)
    if rng.random() < spoiltshare:
        scene = spoil(rng, scene)
    return straighten(scene, corners[[3, 0, 1, 2]])
