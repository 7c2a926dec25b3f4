"""The tool platefind's runs on a Dask cluster: python3 -m plateview.distributed.

    python3 -m plateview.distributed [--scheduler ADDRESS] [--connect SECONDS] [--wait SECONDS]
                                     [--batch N] [platefind's OPTIONS] PICTURE|FOLDER|VIDEO...

It takes platefind's options, parsed by platefind's own parser (through the
extension), all but -j: each worker runs as many pictures at once as it has
threads.  Each option reaches the workers' runs and the report as it
reaches platefind's: the workers parse the same option words again.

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
finished.  When the connection to the scheduler is lost, or every worker
has left it and none joins within ``--wait`` seconds, the run ends there:
one message says why and how many pictures are not done, and each of them
is named as not done (they are not counted as failed).  A scheduler's
address where nothing listens is told at once.

Video files among the operands (known by their content, as platefind knows
them) are one task each: a worker runs the video as platefind runs it, and
its event lines and summary line come back together, printed in each
video's order after the pictures' report, its messages on standard error.
Stream addresses and cameras are refused: a task runs its video to the
end, and a live source has none.
"""

from __future__ import annotations

import contextlib
import errno
import logging
import math
import os
import socket
import sys
import tempfile
import textwrap
import threading
import time
import uuid
from typing import Dict, Iterator, List, NamedTuple, Optional, Sequence, Tuple

program = "plateview.distributed"

try:
    import distributed
    from distributed.scheduler import KilledWorker
except ImportError as missing:
    if __name__ != "__main__":
        raise
    sys.exit(f"{program}: needs Dask's distributed, which cannot be imported ({missing}): install the Debian "
             "package python3-distributed (sudo apt-get install python3-distributed), or run with a Python "
             "that has it")

from . import __version__, _plateview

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
# Seconds between looks at the cluster while batches run: how soon the
# runner notices that the scheduler has no worker left; and between looks
# for finished batches (as often as Dask's own iterator looks).
lookseconds = 1
pollseconds = 0.1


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


def runbatch(folder: str, optionwords: List[str], pictures: List[str], folders: List[str]) -> List[bytes]:
    """One batch's runs, on a worker, in the command's working folder: each
    picture's as _runpicture gives it with platefind's options, which are
    parsed here again from their words."""
    commandline = _plateview._parseoptions([*optionwords, "--", *pictures], list(ownoptions))
    with workerprocess.inside(folder):
        return [_plateview._runpicture(commandline, picture, into) for picture, into in zip(pictures, folders)]


def runvideo(folder: str, optionwords: List[str], video: str, into: str) -> Tuple[bytes, List[str], bool]:
    """One video's runs, on a worker, in the command's working folder, as
    _runvideo gives them with platefind's options."""
    commandline = _plateview._parseoptions([*optionwords, "--", video], list(ownoptions))
    with workerprocess.inside(folder):
        return _plateview._runvideo(commandline, video, into)


def batchfailure(problem: BaseException) -> str:
    """Why a batch's pictures were not processed, from what its task raised."""
    if isinstance(problem, KilledWorker):
        return ("lost: the workers running it died more often than the scheduler allows "
                f"({problem.allowed_failures})")
    return f"the run on the cluster failed: {type(problem).__name__}: {problem}"


# The runner's own options, each with an argument, beside platefind's: what
# they take, for the help.
ownoptions = {
    "scheduler": ("ADDRESS", "the cluster's scheduler, such as tcp://host:8786 (default: a cluster of one worker "
                             "process per core on this machine, on its loopback address)"),
    "connect": ("SECONDS", f"how long to try to reach the scheduler (default {connectseconds})"),
    "wait": ("SECONDS", f"how long to wait for a worker to join the scheduler, at the start or when every worker "
                        f"has left (default {waitseconds})"),
    "batch": ("N", f"pictures per task (default: enough for {batchesperthread} tasks per worker thread)"),
}


class Options(NamedTuple):
    scheduler: Optional[str]
    connect: float  # seconds
    wait: float  # seconds
    batch: Optional[int]
    platefind: object  # platefind's options, as _plateview._parseoptions gives them
    videos: List[str]  # the operands that are video files
    operands: List[str]  # the others: pictures and folders


class Usage(Exception):
    """Bad usage: the message says what was wrong in one line."""


class Unreachable(Exception):
    """The cluster cannot run the pictures (its scheduler does not answer, no
    worker joins it): the message says which and why."""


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


def helptext() -> str:
    own = "".join(f"  --{name} {argument}\n" + "".join(f"      {line}\n" for line in textwrap.wrap(text, 74))
                  for name, (argument, text) in ownoptions.items())
    return (f"usage: python3 -m {program} [--scheduler ADDRESS] [--connect SECONDS] [--wait SECONDS] [--batch N]\n"
            f"       {' ' * len(program)}           [platefind's OPTIONS] PICTURE|FOLDER|VIDEO...\n"
            "Runs the licence-plate engines on pictures and video files on a Dask cluster, as platefind runs\n"
            "them, and prints what platefind prints.  A folder means the picture files in it, in name order.\n"
            "Each video file is one task: its events and summary are printed after the pictures' report, in\n"
            "the videos' order.  Stream addresses and cameras are refused: a task runs its video to the end,\n"
            "and a live source has none (run platefind on them).\n\n"
            f"{own}\n"
            "platefind's options, as platefind takes them, but for -j (each worker runs as many pictures at\n"
            "once as it has threads):\n"
            f"{_plateview._optionshelp()}"
            "  --help        this text\n"
            "  --version     the runner's version\n\n"
            "The pictures and -o must be on a file system that every worker shares, and every worker must have\n"
            "plateview installed.  Exit status: 0 every picture and video was processed, 1 a picture, video or\n"
            "path could not be read, an engine failed, a result could not be written, the scheduler did not\n"
            "answer or was lost, or no worker joined it (each is named on standard error, with the pictures not\n"
            "done), 2 bad usage.\n")


def parseoptions(arguments: Sequence[str]) -> Optional[Options]:
    """The options; None when --help or --version was asked for and told."""
    try:
        commandline = _plateview._parseoptions(list(arguments), list(ownoptions))
    except ValueError as problem:
        raise Usage(str(problem)) from None
    if commandline.request != "run":
        sys.stdout.write(helptext() if commandline.request == "help" else f"{program} {__version__}\n")
        return None
    own = commandline.frontend
    videos, operands = _plateview._takevideos(commandline.operands)
    checkvideos(commandline, videos)
    return Options(own.get("scheduler"), seconds("--connect", own.get("connect"), connectseconds),
                   seconds("--wait", own.get("wait"), waitseconds),
                   None if own.get("batch") is None else batchsize(own["batch"]), commandline, videos, operands)


def checkvideos(commandline, videos: List[str]) -> None:
    """Videos as the runner takes them: files, with text or JSON output."""
    for video in videos:
        if _plateview._islive(video):
            raise Usage(f"{video} is a stream or a camera, which a task would watch for ever: the runner takes "
                        "video files (run platefind on a live source)")
    if videos and commandline.csv:
        raise Usage("--csv is for pictures: videos give events, as text or with --json")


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


def refusal(address: str, seconds: float) -> Optional[str]:
    """Why a scheduler's TCP address cannot answer, told at once by the
    system (nothing listens there, no such host), or None when it may yet
    answer; Dask's client would try again until its time is up."""
    try:
        scheme, location = distributed.comm.parse_address(address)
        host, port = distributed.comm.parse_host_port(location)
    except ValueError:  # Dask's client says what is wrong with the address
        return None
    if scheme not in ("tcp", "tls"):
        return None
    try:
        with socket.create_connection((host, port), timeout=seconds):
            return None
    except socket.timeout:
        return None
    except OSError as problem:
        return problem.strerror or str(problem)


@contextlib.contextmanager
def connected(settings: Options) -> Iterator[Tuple[distributed.Client, str]]:
    """A client of the scheduler with a worker, or of a quiet cluster of one
    worker process per core on this machine, which ends with it; and the
    cluster's name for the messages."""
    # Dask's own messages are not for the person reading platefind's lines:
    # workers starting and stopping, connections closing, results lost with
    # a worker and computed again, and the worker processes' messages as
    # they stop, when the scheduler may be gone first; what happens to each
    # picture is reported here.  Dask's logging settings give some of its
    # loggers levels of their own, and the worker processes take theirs
    # from the environment as they start.  asyncio's are of the same kind:
    # a timeout of a connection that Dask closes as the run ends; and those
    # of tornado, Dask's event loop: a result being fetched as the
    # connection to the scheduler closes.
    for name in [*logging.root.manager.loggerDict, "asyncio", "tornado"]:
        if name.split(".")[0] in ("distributed", "asyncio", "tornado"):
            logging.getLogger(name).setLevel(logging.CRITICAL)
    if settings.scheduler is not None:
        name = f"the scheduler {settings.scheduler}"
        refused = refusal(settings.scheduler, settings.connect)
        if refused is not None:
            raise Unreachable(f"cannot reach {name}: {refused}")
        try:
            with announced(f"{name} to answer (up to {settings.connect:g} s, --connect)"):
                client = distributed.Client(settings.scheduler, timeout=settings.connect)
        except (OSError, ValueError) as problem:
            raise Unreachable(f"cannot reach {name}: {problem}") from None
        with client:
            waitforworker(client, name, settings.wait)
            yield client, name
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
        yield client, "the local cluster"


def waitforworker(client, scheduler: str, wait: float) -> None:
    """Waits until a worker has joined the scheduler, for `wait` seconds at
    the most; `scheduler` names it for the messages."""
    try:
        with announced(f"a worker to join {scheduler} (up to {wait:g} s, --wait)"):
            client.wait_for_workers(1, timeout=wait)
    except TimeoutError:
        raise Unreachable(f"no worker joined {scheduler} in {wait:g} s (--wait)") from None


def runoncluster(client, cluster: str, settings: Options, pictures: List[str], folders: List[str], report) -> None:
    """Runs the pictures in batches on the cluster (`cluster` names it) and
    hands each batch's runs to the report, once, as the batches finish.
    When the scheduler is lost, or has had no worker for --wait seconds,
    the report stops there, with the pictures not done."""
    size = settings.batch
    if size is None:
        threads = sum(client.nthreads().values())
        size = max(1, math.ceil(len(pictures) / (threads * batchesperthread)))
    # Keys of this run alone, so that nothing is taken from an earlier run's
    # results that a scheduler may still hold.
    run = uuid.uuid4().hex
    tasks: Dict[object, int] = {}
    for first in range(0, len(pictures), size):
        future = client.submit(runbatch, os.getcwd(), settings.platefind.optionwords,
                               pictures[first:first + size], folders[first:first + size],
                               key=f"platefind-batch-{run}-{first}")
        tasks[future] = first
    # Each batch counts once, when the first of its runs is done: its future
    # leaves tasks then. The results are fetched as the batches finish, in
    # the client's own thread: a result lost with its worker is computed
    # again meanwhile, and this thread goes on looking at the cluster.
    completed = distributed.as_completed(tasks, with_results=True, raise_errors=False)
    alone = Alone(cluster, settings.wait, report)
    looked = time.monotonic()
    while not completed.is_empty():
        for future, result in completed.next_batch(block=False):
            if future.status == "cancelled":
                # What the client does to every future when its connection to
                # the scheduler closes: their results are gone with it.
                report.stop(f"lost the connection to {cluster}")
                return
            handbatch(future, result, tasks.pop(future), size, len(pictures), report)
        if time.monotonic() - looked >= lookseconds:
            looked = time.monotonic()
            if client.status != "running":
                report.stop(f"lost the connection to {cluster}")
                return
            if alone.over(len(client.scheduler_info()["workers"])):
                return
        time.sleep(pollseconds)


def handbatch(future, result, first: int, size: int, count: int, report) -> None:
    """A finished batch's runs to the report, or its failure (the result is
    then the exception's type, value and traceback) for each of its
    pictures."""
    failure = batchfailure(result[1]) if future.status == "error" else None
    # Let go of the result at once: a worker holding it that dies later
    # does not make the scheduler run the batch again.
    future.release()
    for index in range(first, min(first + size, count)):
        if failure is not None:
            report.lost(index, failure)
        else:
            report.arrived(index, result[index - first])


class Alone:
    """How long the scheduler has been without a worker while batches wait:
    after a moment the runner says so, after --wait seconds it stops."""

    def __init__(self, cluster: str, wait: float, report):
        self.cluster, self.wait, self.report = cluster, wait, report
        self.since: Optional[float] = None
        self.told = False

    def over(self, workers: int) -> bool:
        """True when the run is over for want of workers (the report
        stopped)."""
        if workers > 0:
            self.since, self.told = None, False
            return False
        now = time.monotonic()
        if self.since is None:
            self.since = now
        if not self.told and now - self.since >= moment:
            self.report.tell(f"every worker has left {self.cluster}: waiting for one to join "
                             f"(up to {self.wait:g} s, --wait)")
            self.told = True
        if now - self.since < self.wait:
            return False
        self.report.stop(f"no worker joined {self.cluster} in {self.wait:g} s (--wait) after every worker left")
        return True


def submitvideos(client, settings: Options) -> List[object]:
    """One task per video, started at once beside the pictures' batches."""
    run = uuid.uuid4().hex
    folders = _plateview._picturefolders(settings.videos, settings.platefind.output)
    return [client.submit(runvideo, os.getcwd(), settings.platefind.optionwords, video, folder,
                          key=f"platefind-video-{run}-{index}")
            for index, (video, folder) in enumerate(zip(settings.videos, folders))]


class NotDone(Exception):
    """The cluster can run no more: the message says why."""


def videoresult(client, cluster: str, wait: float, future):
    """A video task's result, once it is there; NotDone when the scheduler
    is lost, or has had no worker for `wait` seconds, first."""
    since = None
    lost = f"lost the connection to {cluster}"
    while True:
        try:
            return future.result(timeout=lookseconds)
        except TimeoutError:
            pass
        except distributed.CancelledError:
            # What the client does to every future when its connection to
            # the scheduler closes.
            raise NotDone(lost) from None
        if client.status != "running":
            raise NotDone(lost)
        if client.scheduler_info()["workers"]:
            since = None
        elif since is None:
            since = time.monotonic()
        elif time.monotonic() - since >= wait:
            raise NotDone(f"no worker joined {cluster} in {wait:g} s (--wait) after every worker left")


def printvideos(client, cluster: str, settings: Options, runs: List[object]) -> bool:
    """Each video's lines and messages, in the videos' order, as its task
    ends; True when every video ran to its end and wrote its files."""
    processed = True
    for index, (video, future) in enumerate(zip(settings.videos, runs)):
        try:
            out, messages, ran = videoresult(client, cluster, settings.wait, future)
        except NotDone as reason:
            complain(f"{reason}: {len(runs) - index} of {len(runs)} videos not done")
            for rest in settings.videos[index:]:
                complain(f"{rest}: not done")
            return False
        except Exception as problem:  # the task's fault, or its workers' deaths
            complain(f"{video}: {batchfailure(problem)}")
            processed = False
            continue
        sys.stdout.buffer.write(out)
        sys.stdout.buffer.flush()
        for message in messages:
            complain(message)
        processed = processed and ran
    return processed


def run(settings: Options) -> int:
    commandline = settings.platefind
    pictures, missing = _plateview._collectpictures(settings.operands, commandline.recursive)
    if not pictures and not missing and not settings.videos:
        complain("no picture files found (-r looks into subfolders)")
    folders = _plateview._picturefolders(pictures, commandline.output)
    # With video files alone, no pictures' report, as platefind gives none.
    report = None
    if settings.operands or not settings.videos:
        try:
            report = _plateview._batchreport(program, commandline, pictures, folders, missing, sys.stdout.buffer,
                                             sys.stderr.buffer)
        except ValueError as problem:  # the ground truth cannot be read
            complain(str(problem))
            return 1
    clash = _plateview._annotateclash(commandline, len(settings.videos))
    if clash:
        complain(clash)
        return 1
    problem = makeoutput(commandline.output)
    if problem is not None:
        complain(f"cannot make the output folder {commandline.output}: {problem}")
        return 1

    # The clock and the progress line start once the cluster is there, as
    # what the runner waits for until then is said on standard error.
    processed = True
    if not pictures and not settings.videos:
        report.start()
        processed = report.finish()
    else:
        with connected(settings) as (client, cluster):
            runs = submitvideos(client, settings)
            if report is not None:
                report.start()
                if pictures:
                    runoncluster(client, cluster, settings, pictures, folders, report)
                processed = report.finish()
            processed = printvideos(client, cluster, settings, runs) and processed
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
    if settings is None:
        return 0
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
