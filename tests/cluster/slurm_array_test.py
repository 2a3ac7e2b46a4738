#!/usr/bin/env python3
"""A real Slurm on this machine converts an archive with scripts/slurm-convert.sbatch.

It starts munged, slurmctld and two slurmd nodes on loopback ports, with a
configuration, key and state of its own in a temporary folder; submits the job
array over a generated archive of a few hundred small pictures in nested
folders; checks every output against its input with netpbm's tifftopnm and that
the merged reports hold each input exactly once. Then it runs the array again
over a fresh output folder with one task held up by a FIFO in its shard, kills
that task's node (its slurmd and the task's processes), and checks that the
requeued task completes the shard elsewhere without duplicates or leftover
temporary files. Every daemon is stopped by its process id on every path.

Exit status 77 (the ctest skip code) with a message where Slurm cannot run.
"""

import argparse
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
DEADLINE = 150  # seconds for everything, far above what it needs


class Skip(Exception):
    pass


class Failure(Exception):
    pass


def free_ports(count):
    sockets, ports = [], []
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind(("127.0.0.1", 0))
        sockets.append(s)
        ports.append(s.getsockname()[1])
    for s in sockets:
        s.close()
    return ports


def pbm(width, height, rng):
    row_bytes = (width + 7) // 8
    rows = bytearray()
    for _ in range(height):
        row = bytearray(rng.getrandbits(8) for _ in range(row_bytes))
        if width % 8:
            row[-1] &= (0xFF << (8 - width % 8)) & 0xFF  # padding bits are 0
        rows += row
    return b"P4\n%d %d\n" % (width, height) + bytes(rows)


def pixels_of_pnm(data):
    """(width, height, packed rows) of a raw PBM (P4)."""
    fields, at = [], 0
    while len(fields) < 3:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b"P4":
        raise Failure("not a raw PBM: %r" % fields[0])
    return int(fields[1]), int(fields[2]), data[at + 1:]


class Cluster:
    """munged, slurmctld and slurmd nodes of a configuration of their own."""

    def __init__(self, folder, nodes):
        self.folder = folder
        self.nodes = nodes
        self.processes = {}  # name -> Popen
        self.env = dict(os.environ)
        self.conf = os.path.join(folder, "slurm.conf")
        self.env["SLURM_CONF"] = self.conf

    def start(self):
        folder = self.folder
        for sub in ("state", "spool", "logs", "munge"):
            os.makedirs(os.path.join(folder, sub), mode=0o700, exist_ok=True)
        key = os.path.join(folder, "munge", "munge.key")
        with open(key, "wb") as out:
            out.write(os.urandom(1024))
        os.chmod(key, 0o400)
        self.munge_socket = os.path.join(folder, "munge", "munge.socket")
        self.spawn("munged", ["munged", "--foreground", "--force", "--socket=" + self.munge_socket,
                              "--key-file=" + key, "--log-file=" + os.path.join(folder, "logs", "munged.log"),
                              "--pid-file=" + os.path.join(folder, "munge", "munged.pid"),
                              "--seed-file=" + os.path.join(folder, "munge", "munged.seed")])
        self.wait_for(lambda: os.path.exists(self.munge_socket), "munged's socket")
        ports = free_ports(1 + len(self.nodes))
        user = "root" if os.geteuid() == 0 else os.environ.get("USER", "nobody")
        lines = [
            "ClusterName=irasttest",
            "SlurmctldHost=localhost(127.0.0.1)",
            "SlurmctldPort=%d" % ports[0],
            "SlurmUser=%s" % user,
            "SlurmdUser=root",
            "AuthType=auth/munge",
            "CredType=cred/munge",
            "AuthInfo=socket=%s" % self.munge_socket,
            "StateSaveLocation=%s/state" % folder,
            "SlurmdSpoolDir=%s/spool/%%n" % folder,
            "SlurmctldPidFile=%s/slurmctld.pid" % folder,
            "SlurmdPidFile=%s/slurmd-%%n.pid" % folder,
            "SlurmctldLogFile=%s/logs/slurmctld.log" % folder,
            "SlurmdLogFile=%s/logs/slurmd-%%n.log" % folder,
            "ProctrackType=proctrack/linuxproc",
            "TaskPlugin=task/none",
            "SelectType=select/cons_tres",
            "SelectTypeParameters=CR_CPU",
            "SchedulerType=sched/backfill",
            "JobAcctGatherType=jobacct_gather/none",
            "AccountingStorageType=accounting_storage/none",
            "MpiDefault=none",
            "ReturnToService=2",
            # A lost node is noticed in seconds, not minutes.
            "SlurmdTimeout=6",
            "SlurmctldTimeout=10",
            "MessageTimeout=5",
            "InactiveLimit=0",
            "KillWait=2",
            "MinJobAge=600",
            "JobRequeue=1",
            "RequeueExit=75",
            "SchedulerParameters=bf_interval=1,sched_min_interval=100000",
        ]
        for name, port in zip(self.nodes, ports[1:]):
            lines.append("NodeName=%s NodeHostname=localhost NodeAddr=127.0.0.1 Port=%d CPUs=1 RealMemory=100"
                         % (name, port))
        lines.append("PartitionName=test Nodes=%s Default=YES MaxTime=INFINITE State=UP" % ",".join(self.nodes))
        with open(self.conf, "w") as out:
            out.write("\n".join(lines) + "\n")
        self.spawn("slurmctld", ["slurmctld", "-D", "-i", "-f", self.conf])
        for name in self.nodes:
            os.makedirs(os.path.join(folder, "spool", name), exist_ok=True)
            self.spawn("slurmd-" + name, ["slurmd", "-D", "-N", name, "-f", self.conf])
        self.wait_for(lambda: self.idle_nodes() == set(self.nodes), "both nodes idle", 40)

    def spawn(self, name, command):
        log = open(os.path.join(self.folder, "logs", name + ".out"), "wb")
        self.processes[name] = subprocess.Popen(command, env=self.env, stdout=log, stderr=subprocess.STDOUT,
                                                start_new_session=True)

    def alive(self, name):
        process = self.processes.get(name)
        return process is not None and process.poll() is None

    def wait_for(self, condition, what, seconds=20):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            for name, process in self.processes.items():
                if process.poll() is not None and not name.startswith("slurmd-killed"):
                    if name.startswith("slurmd-") and name in getattr(self, "killed", set()):
                        continue
                    raise Skip("%s ended (status %s) while waiting for %s; see %s:\n%s" % (
                        name, process.returncode, what, self.folder, self.log_tail(name)))
            if condition():
                return
            time.sleep(0.2)
        raise Failure("timed out waiting for %s; logs in %s\n%s" % (what, self.folder, self.log_tail("slurmctld")))

    def log_tail(self, name):
        texts = []
        for path in (os.path.join(self.folder, "logs", name + ".out"), os.path.join(self.folder, "logs", name + ".log")):
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    texts.append("".join(f.readlines()[-15:]))
        return "\n".join(texts)

    def run(self, *command):
        return subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=30)

    def idle_nodes(self):
        result = self.run("sinfo", "-h", "-N", "-o", "%N %t")
        return {line.split()[0] for line in result.stdout.splitlines() if line.split()[1:] == ["idle"]}

    def jobs(self, array_id):
        """Every task of the array: {task id: (state, node, exit code, restarts)}."""
        result = self.run("scontrol", "-o", "show", "job", str(array_id))
        tasks = {}
        for line in result.stdout.splitlines():
            fields = dict(f.split("=", 1) for f in line.split() if "=" in f)
            if "ArrayTaskId" not in fields or not fields["ArrayTaskId"].isdigit():
                if "ArrayTaskId" in fields:  # pending ones, as "2-3%2"
                    tasks.setdefault("pending", fields["ArrayTaskId"])
                continue
            tasks[int(fields["ArrayTaskId"])] = (fields.get("JobState"), fields.get("NodeList"),
                                                 fields.get("ExitCode"), int(fields.get("Restarts", "0")),
                                                 fields.get("JobId"))
        return tasks

    def stop(self):
        # By process id, every one this driver started, the controller last.
        for name in sorted(self.processes, key=lambda n: (n == "munged", n == "slurmctld")):
            process = self.processes[name]
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        # Then what the daemons started and left (a step daemon, a task still
        # running after a failure): each carries this cluster's SLURM_CONF.
        for pid in processes_with(b"SLURM_CONF=" + self.conf.encode()):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def processes_with(variable):
    """The processes other than this one whose environment holds `variable` (NAME=value)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                if variable in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            continue
    return found


def task_processes(job_id):
    """The processes of one Slurm job: its slurmstepd and everything that carries its SLURM_JOB_ID."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                command = f.read().replace(b"\0", b" ")
            with open("/proc/%s/environ" % entry, "rb") as f:
                environment = f.read().split(b"\0")
        except OSError:
            continue
        if command.startswith(b"slurmstepd: [%s." % job_id.encode()) or \
                b"SLURM_JOB_ID=%s" % job_id.encode() in environment:
            found.append(int(entry))
    return found


def make_archive(root, count, rng):
    names = []
    for i in range(count):
        depth = i % 4
        folder = os.path.join(root, *["d%d" % ((i // 7 + k) % 5) for k in range(depth)])
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "scan%03d.pbm" % i)
        with open(path, "wb") as out:
            out.write(pbm(8 + rng.randrange(90), 1 + rng.randrange(40), rng))
        names.append(path)
    return sorted(names)


def check_outputs(names, root, out, held=None):
    """Every input's TIFF output holds its pixels, by tifftopnm; no temporary file is left."""
    for name in names:
        relative = os.path.relpath(name, root)
        target = os.path.join(out, os.path.splitext(relative)[0] + ".tif")
        decoded = subprocess.run(["tifftopnm", target], capture_output=True)
        if decoded.returncode != 0:
            raise Failure("%s: tifftopnm fails: %s" % (target, decoded.stderr.decode(errors="replace")))
        if held and name == held[0]:
            expected = pixels_of_pnm(held[1])
        else:
            with open(name, "rb") as f:
                expected = pixels_of_pnm(f.read())
        if pixels_of_pnm(decoded.stdout) != expected:
            raise Failure("%s does not hold the pixels of %s" % (target, name))
    outputs, leftovers = [], []
    for folder, _, files in os.walk(out):
        for file in files:
            (leftovers if file.startswith(".") else outputs).append(os.path.join(folder, file))
    if leftovers:
        raise Failure("temporary files left: %s" % leftovers)
    if len(outputs) != len(names):
        raise Failure("%d outputs for %d inputs" % (len(outputs), len(names)))


def merged_report(folder):
    """The report lines of every task and attempt; the last attempt of each input."""
    lines = []
    for file in sorted(os.listdir(folder)):
        with open(os.path.join(folder, file)) as f:
            for text in f:
                lines.append(json.loads(text))  # a torn line fails here
    last = {}
    for line in sorted(lines, key=lambda l: l["end"]):
        last[line["input"]] = line
    return lines, last


def check_reports(names, folder, irast):
    lines, last = merged_report(folder)
    # irast's own merge agrees: one line per input, nothing left to do.
    files = [os.path.join(folder, f) for f in sorted(os.listdir(folder))]
    summary = subprocess.run([irast, "report-summary"] + files, capture_output=True, text=True)
    merged = {json.loads(line)["input"] for line in summary.stdout.splitlines()}
    if summary.returncode != 0 or merged != set(names) or len(summary.stdout.splitlines()) != len(names):
        raise Failure("irast report-summary (exit %d) gives %d lines for %d inputs: %s" % (
            summary.returncode, len(summary.stdout.splitlines()), len(names), summary.stderr))
    if sorted(last) != sorted(names):
        raise Failure("the merged report names %d inputs, not the %d of the manifest" % (len(last), len(names)))
    bad = [l for l in last.values() if l["outcome"] not in ("converted", "skipped")]
    if bad:
        raise Failure("inputs not converted: %s" % bad[:3])
    converted = {}
    for line in lines:
        if line["outcome"] == "converted":
            converted[line["input"]] = converted.get(line["input"], 0) + 1
    twice = [name for name, times in converted.items() if times != 1]
    if twice or len(converted) != len(names):
        raise Failure("converted more than once or never: %s" % (twice or sorted(set(names) - set(converted))[:3]))
    return lines


def submit(cluster, script, args, shards, throttle, workdir):
    result = cluster.run("sbatch", "--parsable", "--array=0-%d%%%d" % (shards - 1, throttle), "--chdir=" + workdir,
                         "--output=" + os.path.join(workdir, "task-%A_%a.log"), script, *args)
    if result.returncode != 0:
        raise Failure("sbatch fails: " + result.stderr)
    return result.stdout.strip().split(";")[0]


def wait_done(cluster, array_id, shards, seconds):
    def done():
        tasks = cluster.jobs(array_id)
        finished = [t for t in range(shards) if t in tasks and tasks[t][0] in ("COMPLETED", "FAILED", "CANCELLED",
                                                                               "NODE_FAIL", "TIMEOUT")]
        return len(finished) == shards and "pending" not in tasks
    cluster.wait_for(done, "array %s to finish" % array_id, seconds)
    tasks = cluster.jobs(array_id)
    failed = {t: v for t, v in tasks.items() if t != "pending" and (v[0] != "COMPLETED" or v[2] != "0:0")}
    if failed:
        raise Failure("tasks that did not complete: %s" % failed)
    return tasks


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--irast", required=True)
    parser.add_argument("--script", required=True, help="scripts/slurm-convert.sbatch")
    parser.add_argument("--files", type=int, default=300)
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    options = parser.parse_args()

    for tool in ("munged", "slurmctld", "slurmd", "sbatch", "scontrol", "sinfo", "tifftopnm"):
        if shutil.which(tool) is None and not os.path.exists("/usr/sbin/" + tool):
            print("SKIP: %s is not installed (scripts/bootstrap --tests installs slurm-wlm, munge, netpbm)" % tool)
            return SKIP
    if os.geteuid() != 0:
        print("SKIP: slurmd runs jobs as their users and needs root here")
        return SKIP
    os.environ["PATH"] = os.environ.get("PATH", "") + ":/usr/sbin:/sbin"

    # A timeout's SIGTERM (ctest's) unwinds through the finally below, which stops the daemons.
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, lambda signum, frame: sys.exit(128 + signum))
    folder = tempfile.mkdtemp(prefix="irast-slurm-")
    os.chmod(folder, 0o755)  # slurmstepd and the job read the archive as the job's user
    cluster = Cluster(folder, ["n1", "n2"])
    rng = random.Random(23)
    started = time.monotonic()
    try:
        cluster.start()
        root = os.path.join(folder, "archive")
        names = make_archive(root, options.files, rng)
        manifest = os.path.join(folder, "manifest")
        with open(manifest, "w") as out:
            out.write("".join(n + "\n" for n in names))
        cluster.env["IRAST"] = options.irast
        shards = 6

        # The whole archive through the array, two tasks at a time.
        out, reports = os.path.join(folder, "out"), os.path.join(folder, "reports")
        array = submit(cluster, options.script, [manifest, root, out, "tif", reports], shards, 2, folder)
        wait_done(cluster, array, shards, 90)
        check_outputs(names, root, out)
        check_reports(names, reports, options.irast)
        print("array %s: %d inputs in %d shards converted, each once (%.1f s)" % (
            array, len(names), shards, time.monotonic() - started))

        # Again, with a FIFO in shard 0 that holds its task up after part of
        # its shard: the task's node is killed, the task requeued elsewhere.
        held = os.path.join(root, "d0", "held.pbm")
        os.mkfifo(held)
        held_pixels = pbm(33, 7, rng)
        names2 = sorted(names + [held])
        position = names2.index(held)
        with open(manifest, "w") as out_list:
            out_list.write("".join(n + "\n" for n in names2))
        shard0 = [n for i, n in enumerate(names2) if i % shards == position % shards]
        out2, reports2 = os.path.join(folder, "out2"), os.path.join(folder, "reports2")
        array2 = submit(cluster, options.script, [manifest, root, out2, "tif", reports2], shards, 2, folder)
        held_task = position % shards

        def held_running():
            task = cluster.jobs(array2).get(held_task)
            return task is not None and task[0] == "RUNNING" and task_processes(task[4])
        cluster.wait_for(held_running, "the held task to run", 60)
        state, node, _, _, job_id = cluster.jobs(array2)[held_task]
        # The task has converted what comes before the FIFO in its shard.
        report0 = os.path.join(reports2, "task-%d.jsonl" % held_task)
        before = shard0.index(held)
        cluster.wait_for(lambda: os.path.exists(report0) and sum(1 for _ in open(report0)) >= before,
                         "the held task's first inputs", 30)
        victims = task_processes(job_id)
        cluster.killed = {"slurmd-" + node}
        os.kill(cluster.processes["slurmd-" + node].pid, signal.SIGKILL)
        cluster.processes["slurmd-" + node].wait()
        for pid in victims:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        print("killed node %s (slurmd pid %d) and task %d's processes %s" % (
            node, cluster.processes["slurmd-" + node].pid, held_task, victims))
        killed_at = time.monotonic()

        # Whoever opens the FIFO next (the requeued task) gets the picture.
        def feed():
            with open(held, "wb") as fifo:
                fifo.write(held_pixels)
        feeder = threading.Thread(target=feed, daemon=True)

        # Slurm lets a requeued job begin only two minutes later; an
        # operator in a hurry, as this test is, moves its start to now.
        def requeued_pending():
            task = cluster.jobs(array2).get(held_task)
            return task is not None and task[3] >= 1
        cluster.wait_for(requeued_pending, "task %d to be requeued" % held_task, 60)
        cluster.run("scontrol", "update", "JobId=" + job_id, "StartTime=now")

        def requeued():
            task = cluster.jobs(array2).get(held_task)
            return task is not None and task[3] >= 1 and task[0] == "RUNNING" and task[1] != node
        try:
            cluster.wait_for(requeued, "task %d to be requeued on the other node" % held_task, 60)
        except Failure as failure:
            raise Failure("%s\n%s" % (failure, cluster.run("scontrol", "show", "job", job_id).stdout))
        print("task %d requeued on %s after %.1f s" % (held_task, cluster.jobs(array2)[held_task][1],
                                                       time.monotonic() - killed_at))
        feeder.start()
        tasks = wait_done(cluster, array2, shards, 90)
        feeder.join(10)
        check_outputs(names2, root, out2, held=(held, held_pixels))
        lines = check_reports(names2, reports2, options.irast)
        attempts = {l.get("slurm_restart_count") for l in lines if l["slurm_array_task_id"] == str(held_task)}
        if attempts != {None, "1"}:
            raise Failure("the held task's report shows attempts %s, not the first and one restart" % attempts)
        print("array %s: node %s lost, task %d requeued (restarts %d) and completed: %d inputs, each once, "
              "no temporary files left (%.1f s in all)" % (array2, node, held_task, tasks[held_task][3],
                                                            len(names2), time.monotonic() - started))
        return 0
    except Skip as skip:
        print("SKIP: Slurm cannot run here: %s" % skip)
        return SKIP
    except Failure as failure:
        print("FAIL: %s" % failure)
        return 1
    finally:
        cluster.stop()
        if not options.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
