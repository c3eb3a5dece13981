"""The soak: random commands, some at the same time, through a gateway that injects faults
at random, against a dev cluster of its own whose state the soak knows, with the invariants
checked after every command. See scripts/soak.

    python3 tests/soak/soak.py [COUNT] [--seed S] [--fault-rate R]
"""

import argparse
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.dont_write_bytecode = True
sys.path.insert(0, str(ROOT / "devcluster"))
sys.path.insert(0, str(HERE))
from control import env_file  # noqa: E402
from cluster_truth import ClusterTruth  # noqa: E402
from fault_gateway import FAULTS, FaultGateway  # noqa: E402

BIN = Path(os.environ.get("QUILLON_BIN") or ROOT / "build" / "bin")
STALL_SECONDS = 2
# The longest a command may take: its requests each waiting out the stall time-out on every
# attempt, and the retries' waits (30 s at most per request), with a margin.
COMMAND_LIMIT = 240
RANGED_SIZE = (64 << 20) + 3  # just large enough to come in ranges
SPEC = "python3"

INVARIANTS = (
    ("no hang", "ended within its time-outs plus a margin"),
    ("honest exit", "exit 0 only with its effect, exit 1 with a FAILED line otherwise"),
    ("nothing left", "no temporary file, staging folder or partial download left"),
    ("settings whole", "the settings file is whole and holds the last value written"),
    ("one batch", "no second batch from one submission"),
    ("no secret", "the password never shows in output or traces"),
)


class Violations:
    def __init__(self):
        self.lock = threading.Lock()
        self.counts = {name: 0 for name, _ in INVARIANTS}
        self.examples = []

    def add(self, invariant, command, detail):
        with self.lock:
            self.counts[invariant] += 1
            if len(self.examples) < 20:
                self.examples.append(f"{invariant}: {command}: {detail}")


class Soak:
    def __init__(self, count, seed, fault_rate, work):
        self.count = count
        self.seed = seed
        self.rng = random.Random(seed)
        self.fault_rate = fault_rate
        self.work = work
        self.violations = Violations()
        self.ran = {}
        self.retries = 0
        self.lock = threading.Lock()
        self.names = 0

    # --- set-up ----------------------------------------------------------------------------

    def start(self):
        state = self.work / "cluster"
        # Batches end fast, so that their logs are there to read; Livy forgets nothing.
        settings = {"DEVCLUSTER_LIVY_APPID_DELAY": "0.2", "DEVCLUSTER_LIVY_RUNNING_DELAY": "0.4",
                    "DEVCLUSTER_LIVY_FINISH_DELAY": "0.8"}
        subprocess.run([str(ROOT / "devcluster" / "up"), "--state", str(state), "--free-ports"], check=True,
                       capture_output=True, env=dict(os.environ, **settings), timeout=180)
        self.state = state
        cluster = env_file.read(state / "env")
        self.user = cluster["DEVCLUSTER_USER"]
        self.password_file = cluster["DEVCLUSTER_PASSWORD_FILE"]
        self.password = Path(self.password_file).read_text()
        ca = cluster["DEVCLUSTER_CA_FILE"]
        tls = Path(ca).parent
        self.truth = ClusterTruth(cluster["DEVCLUSTER_ENDPOINT"], int(cluster["DEVCLUSTER_KNOX_PORT"]), self.user,
                                  self.password, ca)
        self.gateways = [FaultGateway(int(cluster[port]), str(tls / "server.crt"), str(tls / "server.key"), ca,
                                      f"{self.seed}-{port}", fault_rate=0, stall_seconds=STALL_SECONDS)
                         for port in ("DEVCLUSTER_KNOX_PORT", "DEVCLUSTER_AMBARI_PORT")]
        knox_port, ambari_port = (gateway.start() for gateway in self.gateways)

        self.home = self.work / "home"
        self.tmp = self.work / "tmp"
        self.local = self.work / "local"
        self.traces = self.work / "traces"
        for folder in (self.home, self.tmp, self.local, self.traces):
            folder.mkdir()
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("VELMORA_", "QUILLON_")) and k.lower() not in ("https_proxy", "no_proxy")}
        self.env.update({"VELMORA_HOME": str(self.home), "SSL_CERT_FILE": ca, "TMPDIR": str(self.tmp),
                         "QUILLON_PASSWORD_FILE": self.password_file, "QUILLON_STALL_TIMEOUT": str(STALL_SECONDS),
                         "QUILLON_CONNECT_TIMEOUT": "5", "VELMORA_COLOR": "false"})
        self.endpoint = cluster["DEVCLUSTER_ENDPOINT"]
        configured = self.run_tool("endpoint", self.endpoint, stdin=f"{ambari_port}\n{knox_port}\n")
        assert configured.returncode == 0, configured.stdout
        self.last_username = self.user
        assert self.run_tool("username", self.user).returncode == 0

        self.hdfs_home = f"/user/{self.user}"
        self.folder = f"{self.hdfs_home}/soak"
        self.truth.mkdir(self.folder)
        self.files = {}  # HDFS path -> bytes, for files no running command changes
        self.busy = set()  # HDFS paths a running command may change
        for size in (0, 1, 1000, 70000, 1 << 20):
            self.add_file(os.urandom(size))
        self.ranged = f"{self.folder}/ranged"
        self.truth.write(self.ranged, random.Random(self.seed).randbytes(RANGED_SIZE))
        self.app = self.local / "app.py"
        self.app.write_text("print('soak')\n")
        self.truth.write(f"{self.folder}/app.py", b"print('soak')\n")
        # An ended batch whose logs every spark-logs command must save alike.
        batch = self.truth.submit(f"{self.folder}/app.py", "soak-logs")
        self.logs_batch = str(batch["id"])
        self.truth.wait_ended(batch["id"])
        reference = self.local / "reference-logs"
        saved = self.run_tool("spark-logs", "--user", self.user, "--outputDir", str(reference), self.logs_batch)
        assert saved.returncode == 0, saved.stdout
        self.reference_logs = self.tree(reference)
        versions = self.run_tool("versions", "--user", self.user)
        assert versions.returncode == 0, versions.stdout
        self.reference_versions = versions.stdout
        self.kernels = set()
        for gateway in self.gateways:
            gateway.set_fault_rate(self.fault_rate)

    def stop(self):
        for gateway in getattr(self, "gateways", []):
            gateway.stop()
        if getattr(self, "state", None):
            subprocess.run([str(ROOT / "devcluster" / "down"), "--state", str(self.state)], capture_output=True,
                           timeout=120)

    # --- helpers ----------------------------------------------------------------------------

    def unique(self, stem):
        with self.lock:
            self.names += 1
            return f"{stem}-{self.names}"

    def add_file(self, content):
        path = f"{self.folder}/{self.unique('f')}"
        self.truth.write(path, content)
        with self.lock:
            self.files[path] = content
        return path

    def take_file(self, rng):
        """A file no other command touches, held until given back with give_back."""
        with self.lock:
            free = sorted(p for p in self.files if p not in self.busy)
            if not free:
                return None
            path = rng.choice(free)
            self.busy.add(path)
            return path

    def give_back(self, path):
        """Learns what became of `path` from the cluster itself."""
        content = self.truth.read(path)
        with self.lock:
            self.busy.discard(path)
            if content is None:
                self.files.pop(path, None)
            else:
                self.files[path] = content

    @staticmethod
    def tree(folder):
        return {str(p.relative_to(folder)): p.read_bytes() for p in Path(folder).rglob("*") if p.is_file()}

    def run_tool(self, *args, stdin="", trace=None):
        env = dict(self.env)
        if trace:
            env["VELMORA_TRACE"] = str(trace)
        return subprocess.run([str(BIN / "quillon"), *args], input=stdin, capture_output=True, text=True,
                              env=env, timeout=COMMAND_LIMIT)

    # --- the commands: each returns (kind, args, stdin, check, after) -----------------------
    # check(result) returns [(invariant, detail)] for an ended command; after() runs whatever
    # the outcome, to give back what the command held.

    def ls(self, rng):
        with self.lock:
            stable = [p for p in self.files if p not in self.busy]
        names = [p.rsplit("/", 1)[1] for p in stable]

        def check(result):
            if result.returncode == 0:
                missing = [n for n in names if f" {n}\n" not in result.stdout and not result.stdout.endswith(n)]
                missing = [n for n in missing if self.truth.read(f"{self.folder}/{n}") is not None]
                return [("honest exit", f"listing lacks {missing[:3]}")] if missing else []
            return []
        return "file-system ls", ["file-system", "--user", self.user, "ls", self.folder], "", check, None

    def mkdir(self, rng):
        path = f"{self.folder}/{self.unique('d')}"

        def check(result):
            if result.returncode == 0 and self.truth.status(path) != "DIRECTORY":
                return [("honest exit", f"{path} is not a folder")]
            return []
        return "file-system mkdir", ["file-system", "--user", self.user, "mkdir", path], "", check, None

    def put(self, rng):
        content = os.urandom(rng.choice((0, 10, 5000, 300000, 3 << 20)))
        source = self.local / self.unique("up")
        source.write_bytes(content)
        path = f"{self.folder}/{self.unique('p')}"

        def check(result):
            if result.returncode == 0 and self.truth.read(path) != content:
                return [("honest exit", f"{path} does not hold the uploaded bytes")]
            return []

        def after():
            source.unlink()
            stored = self.truth.read(path)
            if stored is not None:
                with self.lock:
                    self.files[path] = stored
        return "file-system put", ["file-system", "--user", self.user, "put", str(source), path], "", check, after

    def get(self, rng, ranged=False):
        path = self.ranged if ranged else self.take_file(rng)
        if path is None:
            return self.ls(rng)
        content = None if ranged else self.files[path]
        folder = self.local / self.unique("dl")
        folder.mkdir()
        dest = folder / "file"
        older = b"older content\n" if rng.random() < 0.5 else None
        if older is not None:
            dest.write_bytes(older)

        def check(result):
            problems = []
            expected = content if content is not None else self.truth.read(path)
            have = dest.read_bytes() if dest.exists() else None
            if result.returncode == 0 and have != expected:
                problems.append(("honest exit", f"{dest} differs from {path}"))
            if result.returncode != 0 and have != older:
                problems.append(("nothing left", f"{dest} is neither the older file nor absent"))
            leftovers = [p.name for p in folder.iterdir() if p.name != "file"]
            if leftovers:
                problems.append(("nothing left", f"left in the destination folder: {leftovers}"))
            return problems

        def after():
            shutil.rmtree(folder)
            if not ranged:
                self.give_back(path)
        kind = "file-system get ranged" if ranged else "file-system get"
        return kind, ["file-system", "--user", self.user, "get", path, str(dest)], "", check, after

    def mv(self, rng):
        source = self.take_file(rng)
        if source is None:
            return self.mkdir(rng)
        content = self.files[source]
        target = f"{self.folder}/{self.unique('m')}"

        def check(result):
            if result.returncode == 0 and (self.truth.read(source) is not None or self.truth.read(target) != content):
                return [("honest exit", f"{source} was not moved to {target}")]
            return []

        def after():
            self.give_back(source)
            moved = self.truth.read(target)
            if moved is not None:
                with self.lock:
                    self.files[target] = moved
        return "file-system mv", ["file-system", "--user", self.user, "mv", source, target], "", check, after

    def rm(self, rng):
        if len(self.files) < 4:
            return self.put(rng)
        path = self.take_file(rng)
        if path is None:
            return self.put(rng)

        def check(result):
            if result.returncode == 0 and self.truth.status(path) is not None:
                return [("honest exit", f"{path} is still there")]
            return []
        return "file-system rm", ["file-system", "--user", self.user, "rm", path], "", check, \
            lambda: self.give_back(path)

    def submit(self, rng, upload=False):
        name = self.unique("soak-job")
        args = ["spark-submit", "--user", self.user, "--name", name, "--asynchronous"]
        args += ["--upload", str(self.app)] if upload else [f"{self.folder}/app.py"]

        def check(result):
            problems = []
            batches = [b for b in self.truth.batches() if b.get("name") == name]
            if len(batches) > 1:
                problems.append(("one batch", f"{len(batches)} batches named {name}"))
            if result.returncode == 0:
                announced = re.search(r"Job ID '(\d+)'", result.stdout)
                if not batches or not announced or announced.group(1) != str(batches[0]["id"]):
                    problems.append(("honest exit", f"no batch {name} as announced"))
            if upload and "Upload Failed" in result.stdout and "unable to cleanup" not in result.stdout:
                # The command's own work folder, as its requests named it: others run beside it.
                own = set(re.findall(rf"{self.hdfs_home}/cli/([0-9a-f-]{{36}})", result.traced))
                left = [folder for folder in own if self.truth.status(f"{self.hdfs_home}/cli/{folder}")]
                if left:
                    problems.append(("nothing left", f"staging folder {left} after a failed upload"))
            return problems
        kind = "spark-submit --upload" if upload else "spark-submit"
        return kind, args, "", check, None

    def status(self, rng):
        job = self.logs_batch

        def check(result):
            if result.returncode == 0 and "success" not in result.stdout:
                return [("honest exit", "the status does not show the batch's state")]
            return []
        return "spark-job-status", ["spark-job-status", "--user", self.user, job], "", check, None

    def statuses(self, rng):
        def check(result):
            if result.returncode == 0 and f"\nID '{self.logs_batch}'\n" not in result.stdout:
                return [("honest exit", "the statuses lack a known batch")]
            return []
        return "spark-job-statuses", ["spark-job-statuses", "--user", self.user], "", check, None

    def cancel(self, rng):
        batch = self.truth.submit(f"{self.folder}/app.py", self.unique("soak-cancel"), finish="never")
        job = str(batch["id"])

        def check(result):
            if result.returncode == 0 and self.truth.batch(job) is not None:
                return [("honest exit", f"batch {job} is still there")]
            return []

        def after():
            self.truth.delete_batch(job)
        return "spark-job-cancel", ["spark-job-cancel", "--user", self.user, job], "", check, after

    def logs(self, rng):
        out = self.local / self.unique("logs")

        def check(result):
            if result.returncode == 0 and self.tree(out) != self.reference_logs:
                return [("honest exit", "the saved logs differ from a run without faults")]
            return []
        return "spark-logs", ["spark-logs", "--user", self.user, "--outputDir", str(out), self.logs_batch], "", \
            check, lambda: shutil.rmtree(out, ignore_errors=True)

    def kernel_specs(self, rng):
        def check(result):
            if result.returncode == 0 and f"\n{SPEC}\n" not in result.stdout:
                return [("honest exit", "the specs lack python3")]
            return []
        return "kernels specs", ["kernels", "--user", self.user, "specs"], "", check, None

    def kernel_ls(self, rng):
        return "kernels ls", ["kernels", "--user", self.user, "ls"], "", lambda result: [], None

    def kernel_create(self, rng):
        if len(self.kernels) >= 3:
            return self.kernel_delete(rng)
        before = set(self.truth.kernels())
        created = {}

        def check(result):
            now = set(self.truth.kernels())
            made = now - before
            created["ids"] = made
            if result.returncode == 0:
                found = re.search(rf"^{SPEC}\s+(\S+)", result.stdout, re.M)
                if not found or found.group(1) not in now:
                    return [("honest exit", "no kernel as announced")]
            return []

        def after():
            with self.lock:
                self.kernels |= created.get("ids", set())
        return "kernels create", ["kernels", "--user", self.user, "create", SPEC], "", check, after

    def kernel_get(self, rng):
        with self.lock:
            kernel = next(iter(sorted(self.kernels)), None)
        if kernel is None:
            return self.kernel_create(rng)

        def check(result):
            if result.returncode == 0 and "Language Name:" not in result.stdout:
                return [("honest exit", "the kernel's details are missing")]
            return []
        return "kernels get", ["kernels", "--user", self.user, "get", kernel], "", check, None

    def kernel_delete(self, rng):
        with self.lock:
            if not self.kernels:
                return self.kernel_ls(rng)
            kernel = sorted(self.kernels)[0]
            self.kernels.discard(kernel)

        def check(result):
            if result.returncode == 0 and kernel in self.truth.kernels():
                return [("honest exit", f"kernel {kernel} is still there")]
            return []
        return "kernels delete", ["kernels", "--user", self.user, "delete", kernel], "", check, \
            lambda: self.truth.delete_kernel(kernel)

    def versions(self, rng):
        def check(result):
            if result.returncode == 0 and result.stdout != self.reference_versions:
                return [("honest exit", "the versions differ from a run without faults")]
            return []
        return "versions", ["versions", "--user", self.user], "", check, None

    def show_endpoint(self, rng):
        def check(result):
            if result.returncode == 0 and self.endpoint not in result.stdout:
                return [("honest exit", "the endpoint is not shown")]
            return []
        return "endpoint", ["endpoint"], "", check, None

    def username(self, rng):
        # Every other command names its user, so the default may be anyone's.
        name = rng.choice((self.user, "soak-a", "soak-b"))

        def check(result):
            if result.returncode == 0:
                with self.lock:
                    self.last_username = name
            return []
        return "username", ["username", name], "", check, None

    COMMANDS = (("ls", 8), ("mkdir", 5), ("put", 8), ("get", 10), ("get_ranged", 1), ("mv", 5), ("rm", 4),
                ("submit", 5), ("submit_upload", 4), ("status", 6), ("statuses", 3), ("cancel", 3), ("logs", 4),
                ("kernel_specs", 3), ("kernel_ls", 3), ("kernel_create", 2), ("kernel_get", 2), ("kernel_delete", 2),
                ("versions", 4), ("show_endpoint", 3), ("username", 2))

    def pick(self, rng):
        names, weights = zip(*self.COMMANDS)
        name = rng.choices(names, weights)[0]
        if name == "get_ranged":
            return self.get(rng, ranged=True)
        if name == "submit_upload":
            return self.submit(rng, upload=True)
        return getattr(self, name)(rng)

    # --- running ----------------------------------------------------------------------------

    def run_one(self, number, command):
        kind, args, stdin, check, after = command
        trace = self.traces / f"{number}.trace"
        shown = " ".join(["quillon", *args])
        started = time.monotonic()
        try:
            result = self.run_tool(*args, stdin=stdin, trace=trace)
        except subprocess.TimeoutExpired:
            self.violations.add("no hang", shown, f"still running after {COMMAND_LIMIT} s")
            if after:
                after()
            return kind
        elapsed = time.monotonic() - started
        traced = trace.read_text(errors="replace") if trace.exists() else ""
        trace.unlink(missing_ok=True)
        result.traced = traced
        with self.lock:
            self.retries += len(re.findall(r"^Retry \d+ of \d+ in ", traced, re.M))
        if result.returncode not in (0, 1):
            self.violations.add("honest exit", shown, f"exit status {result.returncode}: {result.stdout[-300:]}")
        elif result.returncode == 1 and "FAILED" not in result.stdout:
            self.violations.add("honest exit", shown, f"exit 1 without a FAILED line: {result.stdout[-300:]}")
        for invariant, detail in check(result):
            self.violations.add(invariant, shown, f"{detail} (exit {result.returncode}, {elapsed:.1f} s): "
                                f"{result.stdout[-300:]!r}")
        if self.password in result.stdout + result.stderr + traced:
            self.violations.add("no secret", shown, "the password shows")
        if after:
            after()
        return kind

    def check_shared(self, shown):
        """What no command may change for the others: the temporary folder and the settings."""
        left = sorted(p.name for p in self.tmp.iterdir())
        if left:
            self.violations.add("nothing left", shown, f"left in TMPDIR: {left}")
            for p in self.tmp.iterdir():
                shutil.rmtree(p) if p.is_dir() else p.unlink()
        settings_file = self.home / ".velmora" / "plugins" / "quillon" / "config.json"
        try:
            settings = json.loads(settings_file.read_text())
            if settings.get("username") != self.last_username:
                self.violations.add("settings whole", shown, f"username is {settings.get('username')!r}")
        except (OSError, ValueError) as error:
            self.violations.add("settings whole", shown, f"unreadable settings: {error}")

    def run(self):
        number = 0
        started = time.monotonic()
        with ThreadPoolExecutor(max_workers=3) as pool:
            while number < self.count:
                size = min(self.rng.choice((1, 1, 2, 3)), self.count - number)
                # One settings writer at a time, so that the last value written is known.
                group = []
                for _ in range(size):
                    command = self.pick(random.Random(f"{self.seed}:{number}"))
                    if command[0] == "username" and any(c[0] == "username" for _, c in group):
                        command = self.show_endpoint(None)
                    group.append((number, command))
                    number += 1
                kinds = list(pool.map(lambda item: self.run_one(*item), group))
                for kind in kinds:
                    self.ran[kind] = self.ran.get(kind, 0) + 1
                self.check_shared(" & ".join(" ".join(c[1]) for _, c in group))
                if number % 100 < size:
                    print(f"soak: {number} of {self.count} commands, {time.monotonic() - started:.0f} s", flush=True)
        self.elapsed = time.monotonic() - started

    def report(self):
        faults = {}
        for gateway in self.gateways:
            for fault, n in gateway.counts_snapshot().items():
                faults[fault] = faults.get(fault, 0) + n
        lines = [f"Soak of {self.count} commands, seed {self.seed}, fault rate {self.fault_rate}, "
                 f"{self.elapsed:.0f} s", "", f"{'command':<28}{'run':>8}"]
        lines += [f"{kind:<28}{n:>8}" for kind, n in sorted(self.ran.items())]
        lines += ["", f"{'fault':<28}{'requests':>8}"]
        lines += [f"{fault:<28}{faults.get(fault, 0):>8}" for fault in FAULTS]
        lines += ["", f"{'retries made':<28}{self.retries:>8}", "", f"{'invariant':<28}{'violations':>8}"]
        lines += [f"{name:<28}{self.violations.counts[name]:>8}" for name, _ in INVARIANTS]
        failed = any(self.violations.counts.values())
        if failed:
            lines += ["", "First violations:"] + [f"  {e}" for e in self.violations.examples]
            lines += ["", f"Replay: scripts/soak {self.count} --seed {self.seed}"]
        print("\n".join(lines))
        return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description="Random commands through a fault-injecting gateway.")
    parser.add_argument("count", nargs="?", type=int, default=300)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--fault-rate", type=float, default=0.2)
    options = parser.parse_args()
    seed = options.seed if options.seed is not None else random.SystemRandom().randrange(1 << 31)
    # A soak stopped by a signal still stops its cluster and removes its files.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    work = Path(tempfile.mkdtemp(prefix="quillon-soak-"))
    soak = Soak(options.count, seed, options.fault_rate, work)
    try:
        soak.start()
        soak.run()
        return soak.report()
    finally:
        soak.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
