"""The tool platefind's runs on a Dask cluster: python3 -m plateview.distributed.

    python3 -m plateview.distributed [--scheduler ADDRESS] [--connect SECONDS] [--wait SECONDS]
                                     [-e ENGINE]... [-o DIR] [-r] [--json] [--overview]
                                     [--no-read] [--truth PATH] [--batch N] PICTURE|FOLDER...

The pictures go to the workers of a running cluster (``dask-scheduler`` on
one machine, ``dask-worker ADDRESS`` on each machine that helps) in batches
of consecutive pictures; each worker runs the engines itself and writes the
crops into the picture's folder under ``-o``, which must be on a file system
that every machine shares, as must the pictures.  The folders are worked out
here, as platefind works them out (relative paths, from the folder the
command runs in, which must have the same path on every machine), and each
picture's run comes back as bytes for the library's report, which prints
them in the pictures' order as they arrive, exactly as platefind prints
them, with the same exit status, and with ``--truth`` the same evaluation.
Without ``--scheduler`` a cluster of one worker process per core runs on
this machine, listening on its loopback address alone.  The runner gives up
on a scheduler that does not answer within ``--connect`` seconds and on
one that no worker joins within ``--wait`` seconds, and says what it waits
for once it has waited a moment.

Every worker imports this module, and with it plateview and its engines, by
name: the same plateview must be installed on every machine (or found
through PYTHONPATH there).

A worker that dies takes its batch with it; the scheduler gives the batch
to another worker, and a batch that has been on as many dying workers as
the scheduler allows (its distributed.scheduler.allowed-failures, 3 by
default) is reported as failed pictures.  Running a batch again writes the
same files, and each batch's results are counted once, from whichever run
finished.
"""

from __future__ import annotations

import argparse
import contextlib
import errno
import logging
import math
import os
import sys
import tempfile
import threading
import uuid
from typing import Dict, Iterator, List, NamedTuple, Optional, Sequence

import distributed
from distributed.scheduler import KilledWorker

from . import _plateview, engines

program = "plateview.distributed"
usageerror = 2
# Batches per worker thread when --batch is not given: enough that threads
# that finish early take work from the others' share, few enough that a
# batch's round trip is small against its pictures' run.
batchesperthread = 4
# Seconds to wait for the scheduler to answer, and for a first worker to
# join it, when the options do not say.
connectseconds = 30
waitseconds = 60
# Seconds of waiting after which the runner says what it waits for.
moment = 3


class WorkerProcess:
    """What the batches running at once in a worker process share.

    The working folder: platefind's paths, relative ones too, mean on a
    worker what they mean where the command runs; a batch from another
    folder waits until those running are done.  And the image library's
    threads: none of its own, since each of the worker's threads runs a
    picture at a time, as platefind's worker processes do.  Both are set
    while no batch runs."""

    def __init__(self):
        self.condition = threading.Condition()
        self.folder: Optional[str] = None
        self.batches = 0

    @contextlib.contextmanager
    def inside(self, folder: str) -> Iterator[None]:
        with self.condition:
            self.condition.wait_for(lambda: self.batches == 0 or self.folder == folder)
            if self.batches == 0:
                os.chdir(folder)
                self.folder = folder
                _plateview._imagethreads(1)
            self.batches += 1
        try:
            yield
        finally:
            with self.condition:
                self.batches -= 1
                self.condition.notify_all()


workerprocess = WorkerProcess()


def runbatch(folder: str, chosen: List[str], overview: bool, read: bool, pictures: List[str],
             folders: List[str]) -> List[bytes]:
    """One batch's runs of the chosen engines, on a worker, in the command's
    working folder: each picture's as _runpicture gives it."""
    with workerprocess.inside(folder):
        return [_plateview._runpicture(chosen, overview, picture, into, read)
                for picture, into in zip(pictures, folders)]


def batchfailure(problem: BaseException) -> str:
    """Why a batch's pictures were not processed, from what its task raised."""
    if isinstance(problem, KilledWorker):
        return ("lost: the workers running it died more often than the scheduler allows "
                f"({problem.allowed_failures})")
    return f"the run on the cluster failed: {type(problem).__name__}: {problem}"


class Options(NamedTuple):
    scheduler: Optional[str]
    connect: float  # seconds
    wait: float  # seconds
    engines: List[str]
    output: str
    recursive: bool
    json: bool
    overview: bool
    read: bool
    truth: Optional[str]
    batch: Optional[int]
    operands: List[str]


class Usage(Exception):
    """Bad usage: the message says what was wrong in one line."""


class Unreachable(Exception):
    """The cluster cannot run the pictures (its scheduler does not answer, no
    worker joins it): the message says which and why."""


class Parser(argparse.ArgumentParser):
    def error(self, message: str):
        raise Usage(message)


def batchsize(text: str) -> int:
    if not text.isdigit() or int(text) < 1:
        raise Usage(f"--batch wants a number of pictures of 1 or more, not '{text}'")
    return int(text)


def seconds(option: str, text: Optional[str], default: float) -> float:
    if text is None:
        return default
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not (math.isfinite(value) and value > 0):
        raise Usage(f"{option} wants a number of seconds above 0, not '{text}'")
    return value


def parseoptions(arguments: Sequence[str]) -> Options:
    known = engines()
    parser = Parser(
        prog=f"python3 -m {program}",
        description="Runs the licence-plate engines on pictures on a Dask cluster, as platefind runs them, "
                    "and prints what platefind prints.  A folder means the picture files in it, in name order.",
        epilog="The pictures and -o must be on a file system that every worker shares, and every worker "
               "must have plateview installed.  Exit status: 0 every picture was processed, 1 a picture or "
               "path could not be read, an engine failed, a result could not be written, or the scheduler did "
               "not answer or no worker joined it (each is named on standard error), 2 bad usage.")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="the cluster's scheduler, such as tcp://host:8786 (default: a cluster of one "
                             "worker process per core on this machine, on its loopback address)")
    parser.add_argument("--connect", metavar="SECONDS",
                        help=f"how long to try to reach the scheduler (default {connectseconds})")
    parser.add_argument("--wait", metavar="SECONDS",
                        help=f"how long to wait for a first worker to join the scheduler (default {waitseconds})")
    parser.add_argument("-e", dest="engines", action="append", default=[], metavar="ENGINE",
                        help=f"run this engine (repeatable; default all: {', '.join(known)}, in that order)")
    parser.add_argument("-o", dest="output", default="platefind-out", metavar="DIR",
                        help="where results go (default platefind-out): each picture's crops in DIR/NAME/")
    parser.add_argument("-r", dest="recursive", action="store_true",
                        help="also the pictures in subfolders of the folders given")
    parser.add_argument("--json", action="store_true",
                        help="JSON Lines on standard output instead of text, one object per picture and engine")
    parser.add_argument("--overview", action="store_true",
                        help="also write overview.jpg into each picture's folder")
    parser.add_argument("--no-read", dest="read", action="store_false",
                        help="do not read the plates' texts, as platefind --no-read")
    parser.add_argument("--truth", metavar="PATH",
                        help="evaluate against ground truth, as platefind --truth does: files NAME.txt at or "
                             "under PATH")
    parser.add_argument("--batch", metavar="N",
                        help=f"pictures per task (default: enough for {batchesperthread} tasks per worker "
                             "thread)")
    parser.add_argument("operands", nargs="*", metavar="PICTURE|FOLDER")
    settings = parser.parse_args(arguments)
    chosen: List[str] = []
    for name in settings.engines:
        if name not in known:
            raise Usage(f"unknown engine '{name}' (the engines are {', '.join(known[:-1])} and {known[-1]})")
        if name not in chosen:
            chosen.append(name)
    if not settings.output:
        raise Usage("-o wants a folder, not an empty name")
    if not settings.operands:
        raise Usage("no picture or folder given")
    return Options(settings.scheduler, seconds("--connect", settings.connect, connectseconds),
                   seconds("--wait", settings.wait, waitseconds), chosen or known, settings.output,
                   settings.recursive, settings.json, settings.overview, settings.read, settings.truth,
                   None if settings.batch is None else batchsize(settings.batch), settings.operands)


def complain(message: str) -> None:
    sys.stderr.buffer.write(os.fsencode(f"{program}: {message}\n"))
    sys.stderr.flush()


def makeoutput(output: str) -> Optional[str]:
    """Makes the folder all results go into; None when it is usable, else why not."""
    try:
        os.makedirs(output, exist_ok=True)
    except FileExistsError:
        # A file holds the name: what making a folder under it would meet.
        return os.strerror(errno.ENOTDIR)
    except OSError as problem:
        return problem.strerror
    if not os.access(output, os.W_OK | os.X_OK):
        return os.strerror(errno.EACCES)
    return None


@contextlib.contextmanager
def announced(what: str) -> Iterator[None]:
    """Says on standard error what the runner waits for, once it has waited
    a moment."""
    timer = threading.Timer(moment, complain, [f"waiting for {what}"])
    timer.daemon = True
    timer.start()
    try:
        yield
    finally:
        timer.cancel()


# The loopback address, where the local cluster's scheduler, workers, nannies
# and their HTTP servers listen.
loopback = "127.0.0.1"


@contextlib.contextmanager
def connected(settings: Options) -> Iterator[distributed.Client]:
    """A client of the scheduler with a worker, or of a quiet cluster of one
    worker process per core on this machine, which ends with it."""
    # Dask's own messages are not for the person reading platefind's lines:
    # workers starting and stopping, connections closing, results lost with
    # a worker and computed again, and the worker processes' messages as
    # they stop, when the scheduler may be gone first; what happens to each
    # picture is reported here.  Dask's logging settings give some of its
    # loggers levels of their own, and the worker processes take theirs
    # from the environment as they start.  asyncio's are of the same kind:
    # a timeout of a connection that Dask closes as the run ends.
    for name in [*logging.root.manager.loggerDict, "asyncio"]:
        if name.split(".")[0] in ("distributed", "asyncio"):
            logging.getLogger(name).setLevel(logging.CRITICAL)
    if settings.scheduler is not None:
        try:
            with announced(f"the scheduler {settings.scheduler} to answer (up to {settings.connect:g} s, "
                           "--connect)"):
                client = distributed.Client(settings.scheduler, timeout=settings.connect)
        except (OSError, ValueError) as problem:
            raise Unreachable(f"cannot reach the scheduler {settings.scheduler}: {problem}") from None
        with client:
            waitforworker(client, f"the scheduler {settings.scheduler}", settings.wait)
            yield client
        return
    os.environ["DASK_LOGGING__DISTRIBUTED"] = "critical"
    # The scheduler's HTTP server, which it starts even without the
    # dashboard, takes any free port rather than 8787; so do the workers'.
    with tempfile.TemporaryDirectory(prefix="plateview-dask-") as space, \
            distributed.LocalCluster(n_workers=os.cpu_count(), threads_per_worker=1, processes=True,
                                     host=loopback, dashboard_address=None,
                                     worker_dashboard_address=f"{loopback}:0", silence_logs=logging.CRITICAL,
                                     local_directory=space,
                                     scheduler_kwargs={"dashboard_address": f"{loopback}:0"}) as cluster, \
            distributed.Client(cluster) as client:
        waitforworker(client, "the local cluster", settings.wait)
        yield client


def waitforworker(client, scheduler: str, wait: float) -> None:
    """Waits until a worker has joined the scheduler, for `wait` seconds at
    the most; `scheduler` names it for the messages."""
    try:
        with announced(f"a worker to join {scheduler} (up to {wait:g} s, --wait)"):
            client.wait_for_workers(1, timeout=wait)
    except TimeoutError:
        raise Unreachable(f"no worker joined {scheduler} in {wait:g} s (--wait)") from None


def runoncluster(client, settings: Options, pictures: List[str], folders: List[str], report) -> None:
    """Runs the pictures in batches on the cluster and hands each batch's
    runs to the report, once, as the batches finish."""
    size = settings.batch
    if size is None:
        threads = sum(client.nthreads().values())
        size = max(1, math.ceil(len(pictures) / (threads * batchesperthread)))
    # Keys of this run alone, so that nothing is taken from an earlier run's
    # results that a scheduler may still hold.
    run = uuid.uuid4().hex
    tasks: Dict[object, int] = {}
    for first in range(0, len(pictures), size):
        future = client.submit(runbatch, os.getcwd(), settings.engines, settings.overview, settings.read,
                               pictures[first:first + size], folders[first:first + size],
                               key=f"platefind-batch-{run}-{first}")
        tasks[future] = first
    # Each batch counts once, when the first of its runs is done: its future
    # leaves tasks then.
    for future in distributed.as_completed(tasks):
        first = tasks.pop(future)
        last = min(first + size, len(pictures))
        runs: Optional[List[bytes]] = None
        try:
            runs = future.result()
        except Exception as problem:
            reason = batchfailure(problem)
        # Let go of the result at once: a worker holding it that dies later
        # does not make the scheduler run the batch again.
        future.release()
        for index in range(first, last):
            if runs is None:
                report.lost(index, reason)
            else:
                report.arrived(index, runs[index - first])


def run(settings: Options) -> int:
    pictures, missing = _plateview._collectpictures(settings.operands, settings.recursive)
    if not pictures and not missing:
        complain("no picture files found (-r looks into subfolders)")
    folders = _plateview._picturefolders(pictures, settings.output)
    try:
        report = _plateview._batchreport(program, settings.engines, settings.json, settings.truth, pictures,
                                         folders, missing, sys.stdout.buffer, sys.stderr.buffer, settings.read)
    except ValueError as problem:  # the ground truth cannot be read
        complain(str(problem))
        return 1
    problem = makeoutput(settings.output)
    if problem is not None:
        complain(f"cannot make the output folder {settings.output}: {problem}")
        return 1

    # The clock and the progress line start once the cluster is there, as
    # what the runner waits for until then is said on standard error.
    if not pictures:
        report.start()
    else:
        with connected(settings) as client:
            report.start()
            runoncluster(client, settings, pictures, folders, report)
    processed = report.finish()
    try:
        sys.stdout.buffer.flush()
    except OSError:
        complain("cannot write the results to standard output")
        return 1
    return 0 if processed else 1


def main(arguments: Optional[Sequence[str]] = None) -> int:
    try:
        settings = parseoptions(sys.argv[1:] if arguments is None else arguments)
    except Usage as problem:
        complain(f"{problem}; try 'python3 -m {program} --help'")
        return usageerror
    try:
        return run(settings)
    except (OSError, Unreachable) as problem:
        complain(str(problem))
        return 1


if __name__ == "__main__":
    # The workers find runbatch by its module's name, plateview.distributed,
    # not as this run's __main__: run the module under that name.
    from plateview.distributed import main as namedmain
    sys.exit(namedmain())
