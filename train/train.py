"""Trains the detector by a recipe (train/recipes/NAME.json), from scratch or,
when the recipe names a "start" (an ONNX file of export.py's: its commit, its
path in the repository and its SHA-256), from that model, its batch norms
frozen (fromonnx.py).

    python3 train/train.py [--recipe main] [--run train/runs/RECIPE] [--threads N] [--workers N]

Checkpoints go to RUN/checkpoint.pt every few hundred iterations and at the
end, with the recipe; a run started again with the same RUN resumes from its
checkpoint, which must hold the same recipe, or its first legs when it has
since grown by further legs. The samples depend only on the
seed and their number, so a resumed run draws the same samples as one that
was never stopped."""
import argparse
import hashlib
import math
import os
import subprocess
import time

import torch
import torch.nn.functional as F
from tqdm import tqdm

from fromonnx import frozennorms, loadonnx
from model import PlateNet, STRIDE
from recipes import legs, loadrecipe
from samples import PlateSamples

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


def learningrate(leg, step):
    """At the leg's step-th iteration: a warm-up to the leg's learning rate,
    then a cosine down to its floor."""
    peak, warmup, floor = leg["learningrate"], leg["warmup"], leg["floor"]
    if step < warmup:
        return peak * (step + 1) / warmup
    progress = (step - warmup) / max(1, leg["iterations"] - warmup)
    return peak * (floor + (1 - floor) * 0.5 * (1 + math.cos(math.pi * progress)))


def startingmodel(recipe, top):
    """A new network, or the recipe's start: the ONNX file it names as of
    the commit it names, which must have the SHA-256 it names."""
    if "start" not in recipe:
        return PlateNet()
    start = recipe["start"]
    shown = subprocess.run(["git", "-C", top, "show", f"{start['commit']}:{start['onnx']}"], capture_output=True)
    if shown.returncode != 0:
        raise SystemExit(f"the recipe's start {start['commit']}:{start['onnx']}: {shown.stderr.decode().strip()}")
    if hashlib.sha256(shown.stdout).hexdigest() != start["sha256"]:
        raise SystemExit(f"{start['commit']}:{start['onnx']} is not the recipe's start (SHA-256 {start['sha256']})")
    return loadonnx(shown.stdout, f"{start['commit']}:{start['onnx']}")


def extends(recipe, trained, iteration):
    """Whether a checkpoint of the recipe `trained` at `iteration` is one of
    this recipe's: the same recipe, or its first legs, all of them done (a
    recipe grows by legs)."""
    if trained == recipe:
        return True
    if not isinstance(trained, dict) or len(trained.get("legs", [])) >= len(recipe["legs"]):
        return False
    done = len(trained["legs"])
    return (dict(trained, legs=None) == dict(recipe, legs=None) and trained["legs"] == recipe["legs"][:done]
            and iteration == sum(leg["iterations"] for leg in trained["legs"]))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--recipe", default="main", help="a name in train/recipes, or a path to a recipe file")
    parser.add_argument("--data", default=os.path.join(here, "data"))
    parser.add_argument("--run", help="the run's folder (train/runs/RECIPE)")
    parser.add_argument("--threads", type=int, default=max(1, (os.cpu_count() or 2) * 2 // 3))
    parser.add_argument("--workers", type=int, default=max(1, (os.cpu_count() or 2) // 3))
    options = parser.parse_args()
    recipe = loadrecipe(options.recipe)
    run = options.run or os.path.join(here, "runs", os.path.splitext(os.path.basename(options.recipe))[0])

    torch.manual_seed(recipe["seed"])
    torch.set_num_threads(options.threads)
    os.makedirs(run, exist_ok=True)
    model = startingmodel(recipe, os.path.dirname(here))
    optimiser = torch.optim.AdamW(model.parameters(), lr=recipe["legs"][0]["learningrate"],
                                  weight_decay=recipe["weightdecay"])
    iteration = 0
    checkpointpath = os.path.join(run, "checkpoint.pt")
    if os.path.exists(checkpointpath):
        checkpoint = torch.load(checkpointpath)
        if not extends(recipe, checkpoint.get("recipe"), checkpoint["iteration"]):
            raise SystemExit(f"{checkpointpath} was trained by another recipe: give another --run")
        model.load_state_dict(checkpoint["model"])
        optimiser.load_state_dict(checkpoint["optimiser"])
        iteration = checkpoint["iteration"]
        print(f"resuming {checkpointpath} at iteration {iteration}")

    def save(iteration):
        temporary = checkpointpath + ".part"
        torch.save({"model": model.state_dict(), "optimiser": optimiser.state_dict(), "iteration": iteration,
                    "recipe": recipe}, temporary)
        os.replace(temporary, checkpointpath)

    batch = recipe["batch"]
    plan = legs(recipe)
    total = plan[-1][1]
    model.train()
    if "start" in recipe:
        frozennorms(model)
    progress = tqdm(initial=iteration, total=total, unit="it", smoothing=0.05)
    averaged = None
    began = time.time()
    for first, last, leg, sampling in plan:
        if iteration >= last:
            continue
        samples = PlateSamples(options.data, "train", recipe["seed"], sampling, iteration * batch, last * batch)
        loader = torch.utils.data.DataLoader(samples, batch_size=batch, num_workers=options.workers,
                                             persistent_workers=False, prefetch_factor=4)
        for image, heat, mask, sides, sideweight in loader:
            for group in optimiser.param_groups:
                group["lr"] = learningrate(leg, iteration - first)
            logits, logsides = model.raw(image)
            scores = scoreloss(logits[:, 0], heat, mask)
            boxes = sidesloss(logsides, sides, sideweight)
            loss = scores + recipe["sidesloss"] * boxes
            optimiser.zero_grad()
            loss.backward()
            torch.nn.utils.clip_grad_norm_(model.parameters(), 5.0)
            optimiser.step()
            iteration += 1
            values = torch.stack([loss, scores, boxes]).detach()
            averaged = values if averaged is None else 0.98 * averaged + 0.02 * values
            progress.update()
            progress.set_postfix(loss=f"{averaged[0]:.3f}", score=f"{averaged[1]:.3f}", box=f"{averaged[2]:.3f}")
            if iteration % CHECKPOINTEVERY == 0 or iteration == last:
                save(iteration)
    progress.close()
    print(f"{iteration} iterations, this run took {(time.time() - began) / 60:.1f} minutes")


if __name__ == "__main__":
    main()
