"""What a run of the reader was made with, recorded in each checkpoint, so that
a replay can be set up alike and its figures compared: the code's commit, the
data's sources (each repository's commit, as prepare.py and selflabel.py
recorded them in train/data/reader/sources.json), the thread counts, the
processor's instruction sets as the libraries use them, and the libraries'
versions. Floating-point sums differ with the threads and instruction sets,
so a replay on other ones gives other bytes (train/README.md)."""
import hashlib
import json
import os
import platform
import re
import subprocess

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.join(HERE, "..", "..")
SOURCES = "sources.json"  # beside the data it describes
# The vector instruction sets of /proc/cpuinfo that change the libraries'
# kernels (oneDNN's and PyTorch's pick theirs by them).
VECTORFLAGS = re.compile(r"^(sse4_2|avx|avx2|fma|avx512\w*|avx_vnni|amx\w*)$")
# The variables that cap the instruction sets oneDNN uses (PyTorch's and
# the library's), and PyTorch's own.
ISAVARIABLES = ("ONEDNN_MAX_CPU_ISA", "DNNL_MAX_CPU_ISA", "ATEN_CPU_CAPABILITY")


def gitdir(path):
    """The git directory of a clone or of a bare git directory."""
    return path if os.path.isfile(os.path.join(path, "HEAD")) and not os.path.isdir(os.path.join(path, ".git")) \
        else os.path.join(path, ".git")


def repositorycommit(path):
    return subprocess.run(["git", "--git-dir", gitdir(path), "rev-parse", "HEAD"], check=True, capture_output=True,
                          text=True).stdout.strip()


def filedigest(path):
    with open(path, "rb") as data:
        return "sha256:" + hashlib.sha256(data.read()).hexdigest()


def recordsources(data, sources):
    """Adds {name: commit or digest} to the data folder's sources.json."""
    path = os.path.join(data, SOURCES)
    recorded = readsources(data)
    recorded.update(sources)
    with open(path + ".part", "w") as out:
        json.dump(recorded, out, indent=1, sort_keys=True)
    os.replace(path + ".part", path)


def readsources(data):
    path = os.path.join(data, SOURCES)
    if not os.path.exists(path):
        return {}
    with open(path) as recorded:
        return json.load(recorded)


def codecommit():
    """The commit of this repository, and whether tracked files differ from it."""
    run = lambda *words: subprocess.run(["git", "-C", TOP, *words], capture_output=True, text=True)  # noqa: E731
    commit = run("rev-parse", "HEAD").stdout.strip()
    return {"commit": commit or None, "changed": bool(run("status", "--porcelain", "--untracked-files=no").stdout)}


def instructionsets():
    import torch
    flags = set()
    with open("/proc/cpuinfo") as cpuinfo:
        for line in cpuinfo:
            if line.startswith("flags"):
                flags = {f for f in line.split(":", 1)[1].split() if VECTORFLAGS.match(f)}
                break
    capability = re.search(r"CPU capability usage: (\S+)", torch.__config__.show())
    return {"processor": platform.processor() or platform.machine(), "flags": sorted(flags),
            "torch": capability.group(1) if capability else None,
            "variables": {name: os.environ[name] for name in ISAVARIABLES if name in os.environ}}


def record(data, threads, workers):
    """The provenance of a run's leg, from the data folder's sources."""
    import torch
    return {"code": codecommit(), "data": readsources(data), "threads": threads, "workers": workers,
            "opencvthreads": cv2.getNumThreads(),
            "instructions": instructionsets(),
            "versions": {"python": platform.python_version(), "torch": torch.__version__, "numpy": np.__version__,
                         "opencv": cv2.__version__}}
