"""Training samples: a scene, plates pasted over some of its plates, scaled,
cut to a square, jittered in colour, and the targets on the output grid.

Every sample is drawn from a generator seeded by (seed, index), so that a run
gives the same samples in the same order, also after a resume."""
import dataclasses
import json
import math
import os
import sys

import cv2
import numpy as np
import torch

from model import STRIDE

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "reader"))
from plates import paint, textmask  # the reader's font rendering: plate lettering, written once

SIZE = 384  # input pixels: the side of a training square
NETWORKSIDE = 640  # input pixels: the long side most photos are searched at
VISIBLE = 0.6  # share of a plate's box inside the square for it to count; less is ignored
LARGESTENLARGING = 1.5  # a scene drawn for a plate's width is enlarged at most this much, so stays sharp


@dataclasses.dataclass(frozen=True)
class Sampling:
    """What a leg of a recipe draws (train/recipes/*.json), all of it."""
    scales: tuple  # range of a scene's long side, times NETWORKSIDE (drawn log-uniform)
    negativeshare: float  # of the samples: a scene without plates
    sourceshare: dict  # of the samples with plates: which source's scene
    pasteshare: float  # of the plates: covered with a cut-out
    cutoutkinds: dict  # which cut-out is pasted
    realboxweight: dict  # box loss weight of an annotated box by source, against 1 for a pasted
                         # plate's own box, which is its edge
    tiltspread: float  # degrees: standard deviation of a pasted plate's tilt
    holdershare: float  # of the pasted plates: framed by a holder, which the plate's box leaves out
    holderstrips: tuple  # of a line's height: the holder's strips above and below the plate
    holdersides: tuple  # of a line's height: the holder's strips left and right of the plate
    smallshare: float  # of the samples with plates: one plate, pasted over, smallwidths wide
    smallwidths: tuple  # pixels, drawn log-uniform
    closeshare: float  # of the samples with plates: one plate, pasted over, closewidths wide
    closewidths: tuple  # pixels, drawn log-uniform: close-ups, whose plate fills much of the photo
    grilleshare: float = 0.0  # of the holders: a front plate's, a radiator grille above the plate
    grillelines: tuple = (1.5, 4.0)  # of a line's height: the grille's height above the plate
    dealershare: float = 0.0  # of the holders: a frame with a dealer's lettering on its bottom strip
    grillesides: tuple = (2.0, 6.0)  # of a line's height: how far a grille reaches past the plate each side
    holderoutside: bool = True  # a holder or grille lies around the plate, which is as large as the
                                # annotated plate it covers; False: the framed plate as large as it
                                # (the recipe main)
    distractorshare: float = 0.0  # of the samples: lamps, badges and signs drawn where no plate is, as
                                  # the crops that are no plate are mostly these


def loadlist(data, name, split):
    with open(os.path.join(data, name)) as f:
        return [r for r in json.load(f) if r["split"] == split]


def gaussiansigma(cells):
    """Spread of a plate's centre score along one side, in cells."""
    return max(0.6, 0.1 * cells)


class PlateSamples(torch.utils.data.Dataset):
    """Samples first to last - 1 of a run with this seed, drawn as `sampling`
    says."""

    def __init__(self, data, split, seed, sampling, first=0, last=1):
        self.data = data
        self.seed = seed
        self.sampling = sampling
        self.first = first
        self.length = last - first
        scenes = loadlist(data, "scenes.json", split)
        self.bysource = {s: [r for r in scenes if r["source"] == s] for s in sampling.sourceshare}
        self.negatives = [r for r in scenes if r["source"] == "negative"]
        cutouts = loadlist(data, "cutouts.json", split)
        self.cutouts = {k: [c for c in cutouts if c["kind"] == k] for k in sampling.cutoutkinds if k not in RENDERED}
        for name, chosen in list(self.bysource.items()) + list(self.cutouts.items()) + [("negative", self.negatives)]:
            if not chosen:
                raise ValueError(f"{data} has no {split} pictures of {name}: run prepare.py")

    def __len__(self):
        return self.length

    def picture(self, relative):
        picture = cv2.imread(os.path.join(self.data, relative), cv2.IMREAD_COLOR)
        if picture is None:
            raise OSError(f"cannot read {relative}")
        return picture

    def __getitem__(self, index):
        s = self.sampling
        rng = np.random.default_rng([self.seed, self.first + index])
        if rng.random() < s.negativeshare:
            scene = self.negatives[rng.integers(len(self.negatives))]
        else:
            sources = list(s.sourceshare)
            source = sources[rng.choice(len(sources), p=list(s.sourceshare.values()))]
            scene = self.bysource[source][rng.integers(len(self.bysource[source]))]
        picture = self.picture(scene["file"])
        boxes = np.array(scene["boxes"], np.float32).reshape(-1, 4)
        weights = np.full(len(boxes), s.realboxweight.get(scene["source"], 0.0), np.float32)
        # One plate may be drawn small or close; it is always pasted over, so its box is exact.
        chosen, widths = None, None
        if len(boxes):
            draw = rng.random()
            if draw < s.smallshare:
                widths = s.smallwidths
            elif draw < s.smallshare + s.closeshare:
                widths = s.closewidths
            chosen = rng.integers(len(boxes)) if widths else None
        for i in range(len(boxes)):
            if i == chosen or rng.random() < s.pasteshare:
                boxes[i] = self.paste(picture, boxes[i], rng)
                weights[i] = 1.0
        picture, boxes = self.scaleandcut(picture, boxes, chosen, widths, rng)
        if s.distractorshare and rng.random() < s.distractorshare:
            for _ in range(int(rng.integers(1, 4))):
                drawdistractor(picture, boxes, rng)
        picture = jitter(picture, rng)
        if rng.random() < 0.5:
            picture = picture[:, ::-1]
            boxes[:, 0] = SIZE - boxes[:, 0] - boxes[:, 2]
        image = torch.from_numpy(np.ascontiguousarray(picture.transpose(2, 0, 1))).float() / 255.0
        return (image,) + targets(boxes, weights)

    def paste(self, picture, box, rng):
        """Covers the plate in box with a cut-out, sometimes in a holder,
        warped to a slightly skewed quadrangle that hides the box; returns the
        upright box of the plate itself."""
        s = self.sampling
        kinds = list(s.cutoutkinds)
        kind = kinds[rng.choice(len(kinds), p=list(s.cutoutkinds.values()))]
        if kind in RENDERED:
            cutout = RENDERED[kind](rng)
        else:
            cutout = self.picture(self.cutouts[kind][rng.integers(len(self.cutouts[kind]))]["file"])
        plate = np.array([[0, 0], [1, 0], [1, 1], [0, 1]], np.float32) * cutout.shape[1::-1]
        if rng.random() < s.holdershare:
            cutout, plate = holder(cutout, s, rng)
        ch, cw = cutout.shape[:2]
        x, y, w, h = box
        # The plate itself covers the annotated box, as large as the plate it hides, with its holder or
        # grille around it (a real grille is far wider than the plate); the framed picture's centre
        # lies off the plate's by as much as its holder is uneven.
        pw, ph = plate[2] - plate[0] if s.holderoutside else (cw, ch)
        zoom = max(w, h * pw / ph) * rng.uniform(1.0, 1.1) / pw
        width, height = cw * zoom, ch * zoom
        offset = (np.array([cw, ch]) - plate[0] - plate[2]) / 2 * zoom if s.holderoutside else (0, 0)
        cx, cy = x + w / 2 + offset[0], y + h / 2 + offset[1]
        corners = np.array([[-1, -1], [1, -1], [1, 1], [-1, 1]], np.float32) * [width / 2, height / 2]
        # Most plates are nearly level, and the box of a tilted one is taller than the plate, which
        # the network cannot tell well at 4 pixels a cell.
        tilt = np.clip(rng.normal(0, s.tiltspread), -3 * s.tiltspread, 3 * s.tiltspread)
        corners[:, 1] += corners[:, 0] * math.tan(math.radians(tilt))
        corners += rng.uniform(-0.04, 0.04, (4, 2)) * [width, height]  # perspective
        corners += [cx, cy]
        source = np.array([[0, 0], [cw, 0], [cw, ch], [0, ch]], np.float32)
        transform = cv2.getPerspectiveTransform(source, corners.astype(np.float32))
        platecorners = cv2.perspectiveTransform(plate[None], transform)[0]
        # Match the scene's light and sharpness around the plate.
        region = picture[max(0, int(y)):int(y + h) + 1, max(0, int(x)):int(x + w) + 1]
        gain = rng.uniform(0.6, 1.1) * (region.mean() + 1) / (cutout.mean() + 1) if region.size else 1.0
        cutout = np.clip(cutout.astype(np.float32) * min(1.6, max(0.4, gain)), 0, 255).astype(np.uint8)
        if width < cw:
            cutout = cv2.resize(cutout, (max(2, int(width)), max(2, int(height))), interpolation=cv2.INTER_AREA)
            transform = transform @ np.diag([cw / cutout.shape[1], ch / cutout.shape[0], 1.0])
        size = (picture.shape[1], picture.shape[0])
        warped = cv2.warpPerspective(cutout, transform, size, flags=cv2.INTER_LINEAR)
        mask = cv2.warpPerspective(np.full(cutout.shape[:2], 255, np.uint8), transform, size, flags=cv2.INTER_LINEAR)
        alpha = (mask.astype(np.float32) / 255.0)[..., None]
        np.copyto(picture, (warped * alpha + picture * (1 - alpha)).astype(np.uint8))
        x0, y0 = platecorners.min(0)
        x1, y1 = platecorners.max(0)
        return np.array([x0, y0, x1 - x0, y1 - y0], np.float32)

    def scaleandcut(self, picture, boxes, chosen, widths, rng):
        """Scales the scene so that its long side lies in the sampling's
        scales x NETWORKSIDE, or so that plate `chosen` is `widths` wide, and
        cuts a SIZE square from it, around a plate most of the time (around
        `chosen` always); what lies outside the scene is black, as the
        padding of a search."""
        if chosen is None:
            scale = NETWORKSIDE * math.exp(rng.uniform(*np.log(self.sampling.scales))) / max(picture.shape[:2])
        else:
            scale = min(LARGESTENLARGING, math.exp(rng.uniform(*np.log(widths))) / max(1.0, boxes[chosen][2]))
        interpolation = cv2.INTER_AREA if scale < 1 else cv2.INTER_LINEAR
        picture = cv2.resize(picture, None, fx=scale, fy=scale, interpolation=interpolation)
        boxes = boxes * scale
        height, width = picture.shape[:2]
        if chosen is not None or (len(boxes) and rng.random() < 0.8):
            x, y, w, h = boxes[chosen if chosen is not None else rng.integers(len(boxes))]
            left = rng.uniform(x + w - SIZE + 8, x - 8) if w < SIZE - 16 else x
            top = rng.uniform(y + h - SIZE + 8, y - 8) if h < SIZE - 16 else y
        else:
            left = rng.uniform(min(0, width - SIZE), max(0, width - SIZE))
            top = rng.uniform(min(0, height - SIZE), max(0, height - SIZE))
        left, top = int(left), int(top)
        square = np.zeros((SIZE, SIZE, 3), np.uint8)
        sx0, sy0 = max(0, left), max(0, top)
        sx1, sy1 = min(width, left + SIZE), min(height, top + SIZE)
        if sx1 > sx0 and sy1 > sy0:
            square[sy0 - top:sy1 - top, sx0 - left:sx1 - left] = picture[sy0:sy1, sx0:sx1]
        boxes = boxes - [left, top, 0, 0]
        return square, boxes.astype(np.float32)


def holder(cutout, s, rng):
    """The cut-out framed by a plate holder: a strip of plastic or chrome,
    wider below than above, as plates are mounted; as s says, sometimes a
    front plate's radiator grille above it or a dealer's lettering on the
    strip below. Returns the framed picture and the plate's corners in it."""
    ch, cw = cutout.shape[:2]
    line = min(ch, cw / 3)  # a line of characters' height, also on two-line plates
    top, bottom = sorted(int(round(line * rng.uniform(*s.holderstrips))) for _ in range(2))
    side = int(round(line * rng.uniform(*s.holdersides)))
    grille = rng.random() < s.grilleshare
    dealer = rng.random() < s.dealershare
    if grille:
        # A radiator grille reaches well past the plate on both sides, as a car's front does.
        top = int(round(line * rng.uniform(*s.grillelines)))
        side = max(side, int(round(line * rng.uniform(*s.grillesides))))
    if dealer:
        bottom, side = max(bottom, int(round(0.6 * line))), max(side, int(round(0.25 * line)))
    shade = rng.uniform(10, 60) if rng.random() < 0.6 else rng.uniform(120, 230)
    colour = np.clip(shade + rng.uniform(-15, 15, 3), 0, 255)
    framed = cv2.copyMakeBorder(cutout, top, bottom, side, side, cv2.BORDER_CONSTANT, value=colour.tolist())
    if grille:
        drawgrille(framed[:top], rng)
    if dealer:
        ink = (255, 255, 255) if shade < 100 else (20, 20, 20)
        strip = framed[top + ch:, side:side + cw].astype(np.float32)
        lettering(strip, randomtext(rng, "L" * int(rng.integers(6, 14))),
                  (0.1 * cw, 0.15 * strip.shape[0], 0.8 * cw, 0.7 * strip.shape[0]), ink, rng, "dejavu/DejaVuSans.ttf")
        framed[top + ch:, side:side + cw] = strip.astype(np.uint8)
    framed = np.clip(framed + rng.normal(0, 4, framed.shape), 0, 255).astype(np.uint8)
    framed[top:top + ch, side:side + cw] = cutout
    plate = np.array([[side, top], [side + cw, top], [side + cw, top + ch], [side, top + ch]], np.float32)
    return framed, plate


def drawgrille(area, rng):
    """A radiator grille over the area, in place: bars (level, upright or
    both) of chrome or black plastic over a dark opening."""
    height, width = area.shape[:2]
    area[:] = np.clip(rng.uniform(5, 40) + rng.uniform(-5, 5, 3), 0, 255)
    bar = np.clip((rng.uniform(150, 240) if rng.random() < 0.5 else rng.uniform(20, 70)) + rng.uniform(-10, 10, 3),
                  0, 255).tolist()
    pitch = max(3.0, height * rng.uniform(0.12, 0.35))
    thickness = max(1, int(pitch * rng.uniform(0.2, 0.5)))
    pattern = rng.integers(3)  # level bars, upright bars, a mesh
    if pattern != 1:
        for y in np.arange(rng.uniform(0, pitch), height, pitch):
            cv2.line(area, (0, int(y)), (width, int(y)), bar, thickness)
    if pattern != 0:
        for x in np.arange(rng.uniform(0, pitch), width, pitch):
            cv2.line(area, (int(x), 0), (int(x), height), bar, thickness)
    # A surround of the grille's own, level with the plate's edges or wider.
    cv2.rectangle(area, (0, 0), (width - 1, height - 1), bar, max(1, thickness))


LETTERS = "ABCDEFGHJKLMNPRSTUVWXYZ"
DIGITS = "0123456789"


def randomtext(rng, pattern):
    """A text of the pattern: L a letter, N a digit, anything else itself."""
    return "".join(LETTERS[rng.integers(len(LETTERS))] if p == "L" else
                   DIGITS[rng.integers(len(DIGITS))] if p == "N" else p for p in pattern)


# Two-line plates, near square: (proportion range, (background, ink) colours BGR, band, top line's
# patterns, bottom line's patterns), lettered in the plate fonts below.
WHITE, YELLOW, BLACK = (235, 238, 240), (40, 200, 240), (25, 25, 25)
TWOLINEPLATES = {
    # European square plates (280 x 200 mm), a blue band with the country's letters down the left.
    "eusquare": ((1.3, 1.5), ((WHITE, BLACK), (YELLOW, BLACK)), "left", ("LL", "LLL", "LL N"),
                 ("NNNN", "NNN", "NNNLL")),
    # Brazilian Mercosul motorcycle plates (200 x 170 mm): the blue band with BRASIL across the top.
    "mercosulmoto": ((1.1, 1.25), ((WHITE, BLACK),), "top", ("LLL",), ("NLNN", "NNNN")),
    # US motorcycle plates (7 x 4 inches): the state's name above, characters often stacked.
    "usmoto": ((1.6, 1.9), ((WHITE, (110, 40, 20)), ((240, 225, 200), (40, 30, 140)), ((200, 235, 250), BLACK),
                            (WHITE, (30, 30, 150))), "state", ("NNN", "NN", "LLL"), ("LLL", "NNN", "LLNN")),
}
PLATEFONTS = ("opendin/OSP-DIN.ttf", "dejavu/DejaVuSansCondensed-Bold.ttf", "liberation2/LiberationSans-Bold.ttf")
BLUE = (150, 50, 0)


def lettering(canvas, text, box, colour, rng, font=None):
    """The text in a plate font, its characters filling the box's height (x,
    y, width, height in pixels) and at most its width, centred; embossed
    lettering sometimes with a shadow."""
    font = font or PLATEFONTS[rng.integers(len(PLATEFONTS))]
    mask = textmask(font, text)
    x, y, w, h = box
    width = min(w, h * mask.shape[1] / mask.shape[0] * rng.uniform(0.85, 1.05))
    placed = (x + (w - width) / 2, y, width, h)
    if rng.random() < 0.4:
        paint(canvas, mask, (placed[0] + 1, placed[1] + 1, width, h), (np.asarray(colour) * 0.4).tolist())
    paint(canvas, mask, placed, colour)


def twolineplate(rng):
    """A rendered two-line plate of one of TWOLINEPLATES' kinds, 240 pixels
    wide, edge to edge."""
    kinds = list(TWOLINEPLATES)
    proportion, colours, band, tops, bottoms = TWOLINEPLATES[kinds[rng.integers(len(kinds))]]
    width = 240
    height = int(round(width / rng.uniform(*proportion)))
    background, ink = colours[rng.integers(len(colours))]
    plate = np.empty((height, width, 3), np.float32)
    plate[:] = np.clip(np.array(background, np.float32) + rng.uniform(-12, 12, 3), 0, 255)
    # Light falls unevenly on a plate: a soft gradient from top to bottom.
    plate *= np.linspace(rng.uniform(0.85, 1.05), rng.uniform(0.85, 1.05), height, dtype=np.float32)[:, None, None]
    left, top = 0.06, 0.08
    if band == "left":
        cv2.rectangle(plate, (0, 0), (int(0.13 * width), height), BLUE, cv2.FILLED)
        for angle in np.arange(0, 360, 30):  # the ring of stars
            centre = (0.065 * width + 0.035 * width * math.cos(math.radians(angle)),
                      0.3 * height + 0.035 * width * math.sin(math.radians(angle)))
            cv2.circle(plate, (int(centre[0]), int(centre[1])), 1, (0, 200, 255), cv2.FILLED)
        lettering(plate, randomtext(rng, "L" * int(rng.integers(1, 3))),
                  (0.015 * width, 0.6 * height, 0.1 * width, 0.18 * height), (255, 255, 255), rng)
        left = 0.16
    elif band == "top":
        cv2.rectangle(plate, (0, 0), (width, int(0.2 * height)), BLUE, cv2.FILLED)
        lettering(plate, "BRASIL", (0.3 * width, 0.04 * height, 0.4 * width, 0.12 * height), (255, 255, 255), rng)
        top = 0.24
    else:
        state = ("CALIFORNIA", "TEXAS", "FLORIDA", "OHIO", "ARIZONA", "NEVADA", "OREGON", "IOWA")
        lettering(plate, state[rng.integers(len(state))], (0.2 * width, 0.04 * height, 0.6 * width, 0.15 * height),
                  (140, 40, 30), rng, "dejavu/DejaVuSans-Bold.ttf")
        top = 0.24
    font = PLATEFONTS[rng.integers(len(PLATEFONTS))]  # one font for both lines, as on a plate
    span = (0.93 - top) * height
    x, w = left * width, (0.95 - left) * width
    lettering(plate, randomtext(rng, tops[rng.integers(len(tops))]), (x, top * height, w, span * 0.44), ink, rng, font)
    lettering(plate, randomtext(rng, bottoms[rng.integers(len(bottoms))]), (x, top * height + span * 0.54, w,
                                                                          span * 0.44), ink, rng, font)
    cv2.rectangle(plate, (1, 1), (width - 2, height - 2), ink, max(1, width // 100))
    return np.clip(plate, 0, 255).astype(np.uint8)


def drawdistractor(picture, boxes, rng):
    """A lamp, a badge or a sign drawn in place where it overlaps no plate's
    box: things with bright edges or lettering that are not plates, to be
    scored as background."""
    size = picture.shape[0]
    width = float(np.exp(rng.uniform(math.log(16), math.log(160))))
    kind = rng.integers(3)
    height = width * (rng.uniform(0.3, 0.8) if kind == 0 else rng.uniform(0.5, 1.0) if kind == 1
                      else rng.uniform(0.5, 1.5))
    x, y = rng.uniform(0, size - width), rng.uniform(0, size - height)
    for bx, by, bw, bh in boxes:
        if x < bx + bw + 4 and bx < x + width + 4 and y < by + bh + 4 and by < y + height + 4:
            return
    if picture[int(y):int(y + height) + 1, int(x):int(x + width) + 1].max() < 8:
        return  # the black padding outside the scene, where nothing is drawn
    canvas = picture.astype(np.float32)
    centre, axes = (int(x + width / 2), int(y + height / 2)), (int(width / 2), int(height / 2))
    if kind == 0:  # a lamp: a bright lens in a chrome or dark rim, red, amber or white
        lens = ((40, 40, 220), (30, 160, 250), (235, 235, 235))[rng.integers(3)]
        cv2.ellipse(canvas, centre, axes, rng.uniform(-10, 10), 0, 360, (rng.uniform(20, 200),) * 3, cv2.FILLED)
        cv2.ellipse(canvas, centre, (int(axes[0] * 0.85), int(axes[1] * 0.75)), 0, 0, 360, lens, cv2.FILLED)
        for band in np.arange(y + height * 0.3, y + height * 0.8, max(2.0, height * 0.15)):
            cv2.line(canvas, (int(x + width * 0.2), int(band)), (int(x + width * 0.8), int(band)),
                     (np.asarray(lens) * 0.7).tolist(), 1)
    elif kind == 1:  # a maker's badge: a chrome ring with a short word or a mark inside
        chrome = (rng.uniform(150, 240),) * 3
        cv2.ellipse(canvas, centre, axes, 0, 0, 360, chrome, max(1, int(width / 14)))
        word = "".join(chr(int(c)) for c in rng.integers(ord("A"), ord("Z") + 1, int(rng.integers(2, 6))))
        lettering(canvas, word, (x + width * 0.2, y + height * 0.35, width * 0.6, height * 0.3), chrome, rng,
                  "dejavu/DejaVuSans-Bold.ttf")
    else:  # a sign: a coloured board with several lines of words in upper and lower case
        board = np.clip(rng.uniform(0, 255, 3), 0, 255)
        cv2.rectangle(canvas, (int(x), int(y)), (int(x + width), int(y + height)), board.tolist(), cv2.FILLED)
        ink = (255, 255, 255) if board.mean() < 128 else (20, 20, 20)
        lines = int(rng.integers(3, 6))
        for n in range(lines):
            word = "".join(chr(int(c)) for c in rng.integers(ord("a"), ord("z") + 1, int(rng.integers(4, 12))))
            lettering(canvas, word.capitalize(), (x + width * 0.08, y + height * (0.1 + 0.8 * n / lines),
                                                  width * 0.84, height * 0.8 / lines * 0.7), ink, rng,
                      "dejavu/DejaVuSans.ttf")
    np.copyto(picture, np.clip(canvas, 0, 255).astype(np.uint8))


# Cut-out kinds drawn here rather than read from the data folder.
RENDERED = {"twoline": twolineplate}


def jitter(picture, rng):
    """Colour, blur, noise and JPEG artefacts, each with a chance."""
    picture = picture.astype(np.float32)
    picture = picture * rng.uniform(0.6, 1.4) + rng.uniform(-40, 40)
    if rng.random() < 0.5:
        grey = picture.mean(2, keepdims=True)
        picture = grey + (picture - grey) * rng.uniform(0.0, 1.5)
    if rng.random() < 0.3:
        picture = cv2.GaussianBlur(picture, (0, 0), rng.uniform(0.5, 1.5))
    if rng.random() < 0.3:
        picture = picture + rng.normal(0, rng.uniform(2, 10), picture.shape)
    picture = np.clip(picture, 0, 255).astype(np.uint8)
    if rng.random() < 0.3:
        ok, data = cv2.imencode(".jpg", picture, [cv2.IMWRITE_JPEG_QUALITY, int(rng.integers(25, 90))])
        picture = cv2.imdecode(data, cv2.IMREAD_COLOR)
    return picture


def targets(boxes, weights):
    """The centre scores, the side distances and their weights on the
    SIZE / STRIDE grid. A plate mostly outside the square leaves its cells
    out of the score loss (mask 0) instead of teaching "no plate" there."""
    cells = SIZE // STRIDE
    heat = np.zeros((cells, cells), np.float32)
    mask = np.ones((cells, cells), np.float32)
    sides = np.zeros((4, cells, cells), np.float32)
    sideweight = np.zeros((cells, cells), np.float32)
    centres = (np.arange(cells, dtype=np.float32) + 0.5) * STRIDE
    for (x, y, w, h), weight in zip(boxes, weights):
        x0, y0 = max(0.0, x), max(0.0, y)
        x1, y1 = min(float(SIZE), x + w), min(float(SIZE), y + h)
        if x1 <= x0 or y1 <= y0:
            continue
        c0, r0 = int(x0 // STRIDE), int(y0 // STRIDE)
        c1, r1 = int(math.ceil(x1 / STRIDE)), int(math.ceil(y1 / STRIDE))
        if (x1 - x0) * (y1 - y0) < VISIBLE * w * h or w < 4 or h < 3:
            mask[r0:r1, c0:c1] = 0
            continue
        x, y, w, h = x0, y0, x1 - x0, y1 - y0
        cx, cy = x + w / 2, y + h / 2
        gx = np.exp(-0.5 * ((centres - cx) / (gaussiansigma(w / STRIDE) * STRIDE)) ** 2)
        gy = np.exp(-0.5 * ((centres - cy) / (gaussiansigma(h / STRIDE) * STRIDE)) ** 2)
        g = gy[:, None] * gx[None, :]
        peak = (min(cells - 1, int(cy // STRIDE)), min(cells - 1, int(cx // STRIDE)))
        g /= g[peak]
        g[peak] = 1.0
        heat = np.maximum(heat, np.minimum(g, 1.0))
        inside = (centres[None, :] > x) & (centres[None, :] < x + w) & (centres[:, None] > y) & (centres[:, None] < y + h)
        chosen = inside & (g >= 0.3) & (g * weight > sideweight)
        chosen[peak] = True
        ys, xs = np.nonzero(chosen)
        sides[0, ys, xs] = np.maximum(centres[xs] - x, 0.5)
        sides[1, ys, xs] = np.maximum(centres[ys] - y, 0.5)
        sides[2, ys, xs] = np.maximum(x + w - centres[xs], 0.5)
        sides[3, ys, xs] = np.maximum(y + h - centres[ys], 0.5)
        sideweight[ys, xs] = g[ys, xs] * weight
    return (torch.from_numpy(heat), torch.from_numpy(mask), torch.from_numpy(sides), torch.from_numpy(sideweight))
