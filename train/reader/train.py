"""Trains the reader's network on samples made as it trains.

    python3 train/reader/train.py [--run train/runs/reader] [--iterations N] [--threads N] [--workers N]
                                  [--start CHECKPOINT] [--selflabelled]

Sample i of the run is plates.samplemaker(...).sample(i): the samples depend
only on their number, so a run resumed from its checkpoint (written every
--every iterations to RUN/checkpoint.pt) draws the same samples as one that
never stopped. Every --every iterations it also prints the exact-text accuracy on
the validation pictures that prepare.py wrote.

--start: a new run begins with that checkpoint's weights (and a schedule of
its own). --selflabelled: the samples include selflabel.py's cut-outs.

Each checkpoint also holds "provenance": for each leg of the run (the first,
and each resumption) the options, the code's and the data's commits, the
thread counts, the instruction sets and the libraries' versions
(provenance.py)."""
import argparse
import csv
import os

import cv2
import numpy as np
import torch
from torch.utils.data import DataLoader, Dataset
from tqdm import tqdm

import plates
import provenance
from network import ALPHABET, BLANK, ReaderNet

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "data", "reader")


class samples(Dataset):
    """Training samples by number; each worker makes its own sample maker."""

    def __init__(self, first, count, selflabelled):
        self.first, self.count, self.selflabelled, self.maker = first, count, selflabelled, None

    def __len__(self):
        return self.count

    def __getitem__(self, index):
        if self.maker is None:
            self.maker = plates.samplemaker(DATA, "training", self.selflabelled)
        picture, text, _ = self.maker.sample(self.first + index)
        return plates.networkinput(picture), text


def collate(batch):
    pictures = torch.from_numpy(np.stack([p for p, _ in batch]))[:, None]
    targets = [torch.tensor([ALPHABET.index(c) + 1 for c in t], dtype=torch.long) for _, t in batch]
    lengths = torch.tensor([len(t) for t in targets], dtype=torch.long)
    return pictures, torch.cat(targets) if len(targets) else torch.zeros(0, dtype=torch.long), lengths


def bestpath(scores):
    """Greedy CTC decoding of (steps, classes) scores."""
    best = scores.argmax(axis=1)
    text, previous = [], BLANK
    for c in best:
        if c != previous and c != BLANK:
            text.append(ALPHABET[c - 1])
        previous = c
    return "".join(text)


def readvalidation():
    with open(os.path.join(DATA, "validation.tsv")) as rows:
        return [(os.path.join(DATA, path), text, kind) for path, text, kind in csv.reader(rows, delimiter="\t")]


def validate(model, rows):
    """Exact-text accuracy per kind of validation picture."""
    model.eval()
    right, total = {}, {}
    with torch.no_grad():
        for start in range(0, len(rows), 256):
            chunk = rows[start:start + 256]
            pictures = np.stack([plates.networkinput(cv2.imread(p, cv2.IMREAD_GRAYSCALE)) for p, _, _ in chunk])
            scores = model(torch.from_numpy(pictures)[:, None]).numpy()
            for (_, text, kind), s in zip(chunk, scores):
                total[kind] = total.get(kind, 0) + 1
                right[kind] = right.get(kind, 0) + (bestpath(s) == text)
    model.train()
    return {kind: right[kind] / total[kind] for kind in sorted(total)}, sum(right.values()) / sum(total.values())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--run", default=os.path.join(HERE, "..", "runs", "reader"))
    parser.add_argument("--iterations", type=int, default=9000)
    parser.add_argument("--batch", type=int, default=128)
    parser.add_argument("--learningrate", type=float, default=2e-3)
    parser.add_argument("--every", type=int, default=500)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--workers", type=int, default=5)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--start", help="the checkpoint whose weights a new run begins with")
    parser.add_argument("--selflabelled", action="store_true", help="learn from selflabel.py's cut-outs too")
    options = parser.parse_args()

    torch.set_num_threads(options.threads)
    cv2.setNumThreads(1)
    os.makedirs(options.run, exist_ok=True)
    checkpoint = os.path.join(options.run, "checkpoint.pt")
    torch.manual_seed(options.seed)
    model = ReaderNet()
    optimiser = torch.optim.AdamW(model.parameters(), lr=options.learningrate, weight_decay=1e-4)
    schedule = torch.optim.lr_scheduler.OneCycleLR(optimiser, max_lr=options.learningrate,
                                                   total_steps=options.iterations, pct_start=0.05)
    start, legs = 0, []
    if os.path.exists(checkpoint):
        state = torch.load(checkpoint)
        model.load_state_dict(state["model"])
        optimiser.load_state_dict(state["optimiser"])
        schedule.load_state_dict(state["schedule"])
        start, legs = state["iteration"], state.get("provenance", [])
    elif options.start:
        started = torch.load(options.start)
        model.load_state_dict(started["model"])
        legs = started.get("provenance", [])
    # What this leg of the run is made with, after those it resumes or starts from.
    legs = legs + [{"from iteration": start, "options": vars(options),
                    **provenance.record(DATA, options.threads, options.workers)}]
    torch.manual_seed(options.seed + start)
    ctc = torch.nn.CTCLoss(blank=BLANK, zero_infinity=True)
    validation = readvalidation()
    # Seeds from 0 upwards; prepare.py's validation samples lie far above.
    loader = DataLoader(samples(options.seed * 10 ** 7 + start * options.batch,
                                (options.iterations - start) * options.batch, options.selflabelled),
                        batch_size=options.batch, num_workers=options.workers, collate_fn=collate,
                        prefetch_factor=4, persistent_workers=False)
    model.train()
    progress = tqdm(loader, initial=start, total=options.iterations, smoothing=0.05)
    average = None
    for iteration, (pictures, targets, lengths) in enumerate(progress, start + 1):
        scores = model(pictures).log_softmax(2).permute(1, 0, 2)  # (steps, batch, classes)
        steps = torch.full((pictures.shape[0],), scores.shape[0], dtype=torch.long)
        loss = ctc(scores, targets, steps, lengths)
        optimiser.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 5.0)
        optimiser.step()
        schedule.step()
        average = loss.item() if average is None else 0.98 * average + 0.02 * loss.item()
        progress.set_postfix(loss=f"{average:.3f}", lr=f"{schedule.get_last_lr()[0]:.1e}")
        if iteration % options.every == 0 or iteration == options.iterations:
            torch.save({"model": model.state_dict(), "optimiser": optimiser.state_dict(),
                        "schedule": schedule.state_dict(), "iteration": iteration, "provenance": legs},
                       checkpoint + ".part")
            os.replace(checkpoint + ".part", checkpoint)
            bykind, overall = validate(model, validation)
            progress.write(f"iteration {iteration}: loss {average:.3f}, validation exact {overall:.1%} ("
                           + ", ".join(f"{k} {v:.1%}" for k, v in bykind.items()) + ")")


if __name__ == "__main__":
    main()
