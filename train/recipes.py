"""Training recipes: every setting of a training run, in a committed file
(train/recipes/NAME.json) that train.py replays from the first iteration.

A recipe holds the seed, the batch, the optimiser's settings and its legs.
Each leg runs `iterations` batches on a schedule of its own (a warm-up to
its learning rate, then a cosine down to `floor` of it) and draws its
samples as its `sampling` says: the first leg names every setting of
samples.Sampling, a later leg only what it changes."""
import json
import os

import samples

FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "recipes")


def loadrecipe(name):
    """The recipe NAME (a file in FOLDER, or a path to one), checked."""
    path = name if name.endswith(".json") else os.path.join(FOLDER, name + ".json")
    try:
        with open(path) as f:
            recipe = json.load(f)
    except OSError as problem:
        raise SystemExit(f"recipe {path}: {problem.strerror}")
    except json.JSONDecodeError as problem:
        raise SystemExit(f"recipe {path}: not JSON: {problem}")
    missing = {"seed", "batch", "weightdecay", "sidesloss", "legs"} - set(recipe)
    if missing or not recipe["legs"]:
        raise SystemExit(f"recipe {path}: needs {', '.join(sorted(missing)) or 'at least one leg'}")
    try:
        legs(recipe)
    except (TypeError, KeyError) as problem:
        raise SystemExit(f"recipe {path}: {problem}")
    return recipe


def legs(recipe):
    """Each leg as (first iteration, last iteration + 1, leg, its Sampling)."""
    settings, first, result = {}, 0, []
    for number, leg in enumerate(recipe["legs"], 1):
        unknown = set(leg) - {"iterations", "learningrate", "warmup", "floor", "sampling"}
        if unknown:
            raise KeyError(f"leg {number} has unknown settings {sorted(unknown)}")
        settings.update(leg.get("sampling", {}))
        sampling = samples.Sampling(**{k: tuple(v) if isinstance(v, list) else v for k, v in settings.items()})
        result.append((first, first + leg["iterations"], leg, sampling))
        first += leg["iterations"]
    return result


def firstsampling(recipe):
    """How the recipe's first leg draws its samples."""
    return legs(recipe)[0][3]
