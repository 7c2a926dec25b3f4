"""The detector: a small fully convolutional network that marks plate centres
on a grid of 4 x 4 input pixels and, for each cell, the distances from the
cell's centre to the plate box's four sides.

Input: 1 x 3 x H x W, B, G, R in [0, 1], H and W multiples of 32.
Output "plates": 1 x 5 x H/4 x W/4; channel 0 the centre score (after a
sigmoid), channels 1 to 4 the distances left, top, right, bottom in input
pixels.
"""
import math

import torch
from torch import nn
import torch.nn.functional as F

STRIDE = 4  # input pixels per output cell


def convbn(cin, cout, kernel=3, stride=1, groups=1):
    return nn.Sequential(
        nn.Conv2d(cin, cout, kernel, stride, kernel // 2, groups=groups, bias=False),
        nn.BatchNorm2d(cout),
        nn.ReLU(inplace=True))


class Separable(nn.Module):
    """A depthwise 3 x 3 and a pointwise convolution, with a shortcut when
    the shape stays the same."""

    def __init__(self, cin, cout, stride=1):
        super().__init__()
        self.depthwise = convbn(cin, cin, 3, stride, groups=cin)
        self.pointwise = nn.Sequential(nn.Conv2d(cin, cout, 1, bias=False), nn.BatchNorm2d(cout))
        self.shortcut = stride == 1 and cin == cout

    def forward(self, x):
        y = self.pointwise(self.depthwise(x))
        return F.relu(y + x if self.shortcut else y)


def stage(cin, cout, blocks):
    layers = [Separable(cin, cout, 2)]
    layers += [Separable(cout, cout) for _ in range(blocks - 1)]
    return nn.Sequential(*layers)


class PlateNet(nn.Module):
    def __init__(self, widths=(24, 24, 48, 96, 128), blocks=(1, 3, 4, 2), neck=48, head=16):
        super().__init__()
        # Straight to the output grid: each cell sees its own 4 x 4 pixels
        # first. A 3-channel convolution at full or half resolution costs
        # more in OpenCV's DNN module than all the rest of the network.
        self.stem = nn.Sequential(nn.Conv2d(3, widths[0], STRIDE, STRIDE, bias=False), nn.BatchNorm2d(widths[0]),
                                  nn.ReLU(inplace=True))
        self.s4 = nn.Sequential(*[Separable(widths[0], widths[1]) for _ in range(blocks[0])])
        self.s8 = stage(widths[1], widths[2], blocks[1])
        self.s16 = stage(widths[2], widths[3], blocks[2])
        self.s32 = stage(widths[3], widths[4], blocks[3])
        self.lateral32 = convbn(widths[4], neck, 1)
        self.lateral16 = convbn(widths[3], neck, 1)
        self.lateral8 = convbn(widths[2], neck, 1)
        self.lateral4 = convbn(widths[1], head, 1)
        self.smooth16 = Separable(neck, neck)
        self.smooth8 = Separable(neck, head)
        self.smooth4 = Separable(head, head)
        self.score = nn.Conv2d(head, 1, 1)
        self.sides = nn.Conv2d(head, 4, 1)
        # A plate's centre is rare: start with scores near 1 %, and sides of
        # about 8 cells.
        nn.init.constant_(self.score.bias, -math.log(99.0))
        nn.init.constant_(self.sides.bias, math.log(8.0))
        nn.init.normal_(self.sides.weight, std=0.01)

    def features(self, x):
        c4 = self.s4(self.stem(x))
        c8 = self.s8(c4)
        c16 = self.s16(c8)
        c32 = self.s32(c16)
        p = self.lateral32(c32)
        p = self.smooth16(self.lateral16(c16) + F.interpolate(p, scale_factor=2.0, mode="nearest"))
        p = self.smooth8(self.lateral8(c8) + F.interpolate(p, scale_factor=2.0, mode="nearest"))
        return self.smooth4(self.lateral4(c4) + F.interpolate(p, scale_factor=2.0, mode="nearest"))

    def raw(self, x):
        """Score logits and log side distances in cells, for training."""
        f = self.features(x)
        return self.score(f), self.sides(f)

    def forward(self, x):
        logits, logsides = self.raw(x)
        return torch.cat([torch.sigmoid(logits), torch.exp(logsides) * STRIDE], 1)
