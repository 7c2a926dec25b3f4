"""Trains the detector.

    python3 train/train.py [--run train/runs/main] [--iterations 5000] [--threads N]

Checkpoints go to RUN/checkpoint.pt every few hundred iterations and at the
end; a run started again with the same RUN resumes from its checkpoint. The
samples depend only on the seed and their number, so a resumed run draws
the same samples as one that was never stopped."""
import argparse
import math
import os
import time

import torch
import torch.nn.functional as F
from tqdm import tqdm

from model import PlateNet, STRIDE
from samples import PlateSamples

BATCH = 32
LEARNINGRATE = 3e-3  # peak, reached after WARMUP iterations, then cosine down to 2 % of it
WARMUP = 150
WEIGHTDECAY = 1e-4
SIDESLOSS = 2.0  # weight of the box loss against the score loss
CHECKPOINTEVERY = 200  # iterations


def scoreloss(logits, heat, mask):
    """The focal loss of centre-point detectors: the cell holding a plate's
    centre (heat 1) pulled up, the others pushed down less the nearer they
    lie to a centre, normalised by the number of plates."""
    p = torch.sigmoid(logits).clamp(1e-4, 1 - 1e-4)
    positive = (heat >= 1.0).float()
    negative = (1 - positive) * mask
    positives = -torch.log(p) * (1 - p) ** 2 * positive
    negatives = -torch.log(1 - p) * p ** 2 * (1 - heat) ** 4 * negative
    return (positives.sum() + negatives.sum()) / positive.sum().clamp(min=1)


def sidesloss(logsides, sides, weight):
    """Generalised IoU loss of the boxes that the cells' distances describe,
    weighted per cell."""
    chosen = weight > 0
    if not chosen.any():
        return logsides.sum() * 0
    predicted = (torch.exp(logsides.clamp(-3, 6)) * STRIDE).permute(0, 2, 3, 1)[chosen]
    target = sides.permute(0, 2, 3, 1)[chosen]
    w = weight[chosen]
    pl, pt, pr, pb = predicted.unbind(1)
    tl, tt, tr, tb = target.unbind(1)
    intersection = (torch.min(pl, tl) + torch.min(pr, tr)) * (torch.min(pt, tt) + torch.min(pb, tb))
    union = (pl + pr) * (pt + pb) + (tl + tr) * (tt + tb) - intersection
    enclosing = (torch.max(pl, tl) + torch.max(pr, tr)) * (torch.max(pt, tt) + torch.max(pb, tb))
    giou = intersection / union - (enclosing - union) / enclosing
    return ((1 - giou) * w).sum() / w.sum()


def learningrate(iteration, iterations):
    if iteration < WARMUP:
        return LEARNINGRATE * (iteration + 1) / WARMUP
    progress = (iteration - WARMUP) / max(1, iterations - WARMUP)
    return LEARNINGRATE * (0.02 + 0.98 * 0.5 * (1 + math.cos(math.pi * progress)))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--data", default=os.path.join(here, "data"))
    parser.add_argument("--run", default=os.path.join(here, "runs", "main"))
    parser.add_argument("--iterations", type=int, default=5000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--threads", type=int, default=max(1, (os.cpu_count() or 2) * 2 // 3))
    parser.add_argument("--workers", type=int, default=max(1, (os.cpu_count() or 2) // 3))
    options = parser.parse_args()

    torch.manual_seed(options.seed)
    torch.set_num_threads(options.threads)
    os.makedirs(options.run, exist_ok=True)
    model = PlateNet()
    optimiser = torch.optim.AdamW(model.parameters(), lr=LEARNINGRATE, weight_decay=WEIGHTDECAY)
    start = 0
    checkpointpath = os.path.join(options.run, "checkpoint.pt")
    if os.path.exists(checkpointpath):
        checkpoint = torch.load(checkpointpath)
        model.load_state_dict(checkpoint["model"])
        optimiser.load_state_dict(checkpoint["optimiser"])
        start = checkpoint["iteration"]
        print(f"resuming {checkpointpath} at iteration {start}")

    samples = PlateSamples(options.data, "train", options.seed, options.iterations * BATCH)
    order = torch.utils.data.SequentialSampler(range(start * BATCH, options.iterations * BATCH))
    loader = torch.utils.data.DataLoader(samples, batch_size=BATCH, sampler=list(order), num_workers=options.workers,
                                         persistent_workers=False, prefetch_factor=4)

    def save(iteration):
        temporary = checkpointpath + ".part"
        torch.save({"model": model.state_dict(), "optimiser": optimiser.state_dict(), "iteration": iteration},
                   temporary)
        os.replace(temporary, checkpointpath)

    model.train()
    progress = tqdm(loader, initial=start, total=options.iterations, unit="it", smoothing=0.05)
    iteration = start
    averaged = None
    began = time.time()
    for image, heat, mask, sides, sideweight in progress:
        for group in optimiser.param_groups:
            group["lr"] = learningrate(iteration, options.iterations)
        logits, logsides = model.raw(image)
        scores = scoreloss(logits[:, 0], heat, mask)
        boxes = sidesloss(logsides, sides, sideweight)
        loss = scores + SIDESLOSS * boxes
        optimiser.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 5.0)
        optimiser.step()
        iteration += 1
        values = torch.stack([loss, scores, boxes]).detach()
        averaged = values if averaged is None else 0.98 * averaged + 0.02 * values
        progress.set_postfix(loss=f"{averaged[0]:.3f}", score=f"{averaged[1]:.3f}", box=f"{averaged[2]:.3f}")
        if iteration % CHECKPOINTEVERY == 0 or iteration == options.iterations:
            save(iteration)
    print(f"{iteration} iterations, this run took {(time.time() - began) / 60:.1f} minutes")


if __name__ == "__main__":
    main()
