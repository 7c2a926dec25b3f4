"""The reader's network: convolutions only, read out with CTC.

Input: one grey plate picture of HEIGHT x WIDTH, normalised to zero mean and
unit deviation (as platereader/makeinput.cpp does). Output: for each of
STEPS columns the scores (logits) of the blank and of every character of
ALPHABET, shape (1, STEPS, CLASSES)."""
from torch import nn

HEIGHT, WIDTH = 32, 128
ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
BLANK = 0  # class 0 is CTC's blank, class i + 1 is ALPHABET[i]
CLASSES = len(ALPHABET) + 1
STEPS = WIDTH // 4


def block(inputs, outputs, kernel=3, padding=1):
    return [nn.Conv2d(inputs, outputs, kernel, padding=padding, bias=False), nn.BatchNorm2d(outputs),
            nn.ReLU(inplace=True)]


class ReaderNet(nn.Module):
    def __init__(self):
        super().__init__()
        self.features = nn.Sequential(
            *block(1, 16), nn.MaxPool2d(2),                                   # 16 x 64
            *block(16, 32), nn.MaxPool2d(2),                                  # 8 x 32
            *block(32, 64), *block(64, 64), nn.MaxPool2d((2, 1)),             # 4 x 32
            *block(64, 96), nn.MaxPool2d((2, 1)),                             # 2 x 32
            *block(96, 128, kernel=(2, 3), padding=(0, 1)),                   # 1 x 32
            *block(128, 128, kernel=(1, 5), padding=(0, 2)),
            nn.Dropout(0.1),
            nn.Conv2d(128, CLASSES, 1))

    def forward(self, image):
        # (batch, classes, 1, steps) to (batch, steps, classes)
        return self.features(image).squeeze(2).permute(0, 2, 1)
