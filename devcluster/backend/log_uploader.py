"""YARN's log aggregation on the dev cluster: when an application ends, every NodeManager that
ran one of its containers uploads those containers' logs (stderr and stdout) into HDFS as one
file, <folder>/<host>_<port>, gz-compressed as the cluster's yarn-site says. The folder and the
format are the application's log layout and format (backend/log_settings.py): the folder
/app-logs/<user>/logs/<application id> or, in buckets,
/app-logs/<user>/bucket-logs-<format>/<nnnn>/<application id>; the format Hadoop's aggregated
log format (backend/aggregated_log_format.py) or its indexed one (backend/indexed_log_format.py),
uploaded in one cycle.

Nothing ran, so the logs are what Spark would have written, made from the application's record:
the driver's (the ApplicationMaster's container) tells its start, its executors and its end;
each executor's, its short life. The files are small and written in the thread that ended the
application, so they are there as soon as anybody sees the end.
"""

import logging
import time

from .aggregated_log_format import LogWriter
from .hdfs import DEFAULT_FS, HDFSError
from .indexed_log_format import IndexedLogWriter

# yarn-site: yarn.nodemanager.remote-app-log-dir, -suffix and log-aggregation.compression-type.
REMOTE_LOG_DIR = "/app-logs"
REMOTE_LOG_DIR_SUFFIX = "logs"
COMPRESSION = "gz"
# Hadoop 3.3's bucket folders hold the applications of one sequence number modulo this.
BUCKETS = 10000
SPARK_VERSION = "2.3.0"

log = logging.getLogger("devcluster")


def aggregate(app, namespace):
    """Writes the logs of an ended application's containers, one file per node, as the
    application's user. A failure is logged: the application then has no logs, as when a
    NodeManager fails to upload."""
    folder = log_folder(app)
    nodes = {}  # node id: (number, container), the ApplicationMaster's being number 0
    for number, container in enumerate(app["containers"]):
        nodes.setdefault(container["nodeId"], []).append((number, container))
    try:
        for node_id, containers in nodes.items():
            # Hadoop's files are 640 in 770 folders, for a group the dev cluster's users are not
            # in; here the defaults (644, 755) let the cluster's user read them.
            name = node_id.replace(":", "_")
            with namespace.create(f"{folder}/{name}", app["user"], overwrite=True) as fd, \
                    open(fd, "wb", closefd=False) as stream:
                WRITERS[app["logFormat"]](stream, app, node_id, name, containers)
    except (OSError, HDFSError) as error:
        log.error("log aggregation of %s failed: %s", app["id"], error)


def log_folder(app):
    """Where the application's node files go, as its log layout says."""
    user, app_id = app["user"], app["id"]
    if app["logLayout"] == "buckets":
        bucket = int(app_id.rsplit("_", 1)[1]) % BUCKETS
        return f"{REMOTE_LOG_DIR}/{user}/bucket-{REMOTE_LOG_DIR_SUFFIX}-{app['logFormat']}/{bucket:04d}/{app_id}"
    return f"{REMOTE_LOG_DIR}/{user}/{REMOTE_LOG_DIR_SUFFIX}/{app_id}"


def container_logs(app, number, container):
    """(name, content) of each log file of the application's container `number` (0: the
    ApplicationMaster's), in name order."""
    stderr = executor_stderr(app, number, container) if number else driver_stderr(app)
    return [("stderr", stderr.encode()), ("stdout", b"")]


def write_tfile(stream, app, node_id, name, containers):
    writer = LogWriter(stream, COMPRESSION)
    writer.write_application_acls([("VIEW_APP", app["user"]), ("MODIFY_APP", app["user"])])
    writer.write_application_owner(app["user"])
    for number, container in containers:
        writer.append(container["id"], [(log_name, len(content), [content])
                                        for log_name, content in container_logs(app, number, container)])
    writer.close()


def write_ifile(stream, app, node_id, name, containers):
    """One upload cycle at the application's end, every log last modified then. The index
    holds no ACLs: the writer writes an empty map."""
    writer = IndexedLogWriter(stream, app["id"], node_id, app["user"], COMPRESSION)
    writer.begin_cycle(app["finishedTime"], name)
    for number, container in containers:
        for log_name, content in container_logs(app, number, container):
            writer.write_log(container["id"], log_name, content, app["finishedTime"])
    writer.end_cycle()


WRITERS = {"tfile": write_tfile, "ifile": write_ifile}


def driver_stderr(app):
    """The ApplicationMaster's log, with the Spark driver in it (cluster mode)."""
    clock = Clock(app)
    executors = app["containers"][1:]
    user, app_id, resource = app["user"], app["id"], app["primaryResource"]
    host = host_of(app["containers"][0])
    ports = Ports(app)
    lines = [
        *(f"{clock(0)} INFO SignalUtils: Registered signal handler for {signal}" for signal in ("TERM", "HUP", "INT")),
        f"{clock(0)} INFO SecurityManager: Changing view acls to: {user}",
        f"{clock(0)} INFO SecurityManager: Changing modify acls to: {user}",
        f"{clock(0)} INFO SecurityManager: SecurityManager: authentication disabled; ui acls disabled; "
        f"users  with view permissions: Set({user}); groups with view permissions: Set(); "
        f"users  with modify permissions: Set({user}); groups with modify permissions: Set()",
        f"{clock(0.2)} INFO ApplicationMaster: Preparing Local resources",
        f"{clock(0.3)} INFO ApplicationMaster: ApplicationAttemptId: {app['attempts'][-1]['appAttemptId']}",
        f"{clock(0.3)} INFO ApplicationMaster: Starting the user application in a separate Thread",
        f"{clock(0.3)} INFO ApplicationMaster: Waiting for spark context initialization...",
        f"{clock(0.4)} INFO SparkContext: Running Spark version {SPARK_VERSION}",
        f"{clock(0.4)} INFO SparkContext: Submitted application: {app['name']}",
        f"{clock(0.5)} INFO Utils: Successfully started service 'sparkDriver' on port {ports.driver}.",
        f"{clock(0.5)} INFO Utils: Successfully started service 'SparkUI' on port {ports.ui}.",
        f"{clock(0.5)} INFO SparkUI: Bound SparkUI to 0.0.0.0, and started at http://{host}:{ports.ui}",
        f"{clock(0.6)} INFO SparkContext: Added file {resource} at {resource} with timestamp {app['startedTime']}",
        f"{clock(0.6)} INFO YarnClusterScheduler: Created YarnClusterScheduler",
        f"{clock(0.7)} INFO YarnRMClient: Registering the ApplicationMaster",
    ]
    if executors:
        lines.append(f"{clock(0.8)} INFO YarnAllocator: Will request {len(executors)} executor container(s), "
                     "each with 1 core(s) and 1408 MB memory (including 384 MB of overhead)")
        lines += [f"{clock(0.9)} INFO YarnAllocator: Launching container {executor['id']} on host "
                  f"{host_of(executor)} for executor with ID {number}"
                  for number, executor in enumerate(executors, 1)]
        lines += [f"{clock(1.2)} INFO YarnSchedulerBackend$YarnDriverEndpoint: Registered executor "
                  f"NettyRpcEndpointRef(spark-client://Executor) ({host_of(executor)}:{ports.executor(number)}) "
                  f"with ID {number}"
                  for number, executor in enumerate(executors, 1)]
    status = app["finalStatus"]
    if status == "KILLED":
        lines += [f"{clock.end} ERROR ApplicationMaster: RECEIVED SIGNAL TERM",
                  f"{clock.end} INFO ApplicationMaster: Final app status: UNDEFINED, exitCode: 16, "
                  "(reason: Shutdown hook called before final status was reported.)"]
    else:
        failure = "User application exited with status 1"
        if status == "FAILED":
            lines += [f"{clock.end} ERROR ApplicationMaster: {failure}",
                      f"{clock.end} INFO ApplicationMaster: Final app status: FAILED, exitCode: 1, (reason: {failure})"]
        else:
            lines.append(f"{clock.end} INFO ApplicationMaster: Final app status: SUCCEEDED, exitCode: 0")
        lines += [f"{clock.end} INFO SparkContext: Invoking stop() from shutdown hook",
                  f"{clock.end} INFO SparkUI: Stopped Spark web UI at http://{host}:{ports.ui}",
                  f"{clock.end} INFO SparkContext: Successfully stopped SparkContext",
                  f"{clock.end} INFO ApplicationMaster: Unregistering ApplicationMaster with {status}"
                  + (f" (diag message: {failure})" if status == "FAILED" else ""),
                  f"{clock.end} INFO ApplicationMaster: Deleting staging directory "
                  f"{DEFAULT_FS}/user/{user}/.sparkStaging/{app_id}"]
    lines.append(f"{clock.end} INFO ShutdownHookManager: Shutdown hook called")
    return "\n".join(lines) + "\n"


def executor_stderr(app, number, container):
    """The log of executor `number` (from 1): it registers with the driver and ends with the
    application."""
    clock = Clock(app)
    host = host_of(container)
    driver = f"{host_of(app['containers'][0])}:{Ports(app).driver}"
    ending = ("ERROR CoarseGrainedExecutorBackend: RECEIVED SIGNAL TERM" if app["finalStatus"] == "KILLED"
              else "INFO CoarseGrainedExecutorBackend: Driver commanded a shutdown")
    lines = [
        f"{clock(1)} INFO CoarseGrainedExecutorBackend: Started daemon with process name: {20000 + number}@{host}",
        f"{clock(1)} INFO SecurityManager: Changing view acls to: {app['user']}",
        f"{clock(1.1)} INFO TransportClientFactory: Successfully created connection to {driver} after 42 ms "
        "(0 ms spent in bootstraps)",
        f"{clock(1.1)} INFO CoarseGrainedExecutorBackend: Connecting to driver: "
        f"spark://CoarseGrainedScheduler@{driver}",
        f"{clock(1.2)} INFO CoarseGrainedExecutorBackend: Successfully registered with driver",
        f"{clock(1.2)} INFO Executor: Starting executor ID {number} on host {host}",
        f"{clock.end} {ending}",
        f"{clock.end} INFO MemoryStore: MemoryStore cleared",
        f"{clock.end} INFO ShutdownHookManager: Shutdown hook called",
    ]
    return "\n".join(lines) + "\n"


def host_of(container):
    return container["nodeId"].rsplit(":", 1)[0]


class Clock:
    """Times as Spark's log writes them: seconds after the application's start, never after its
    end (`end`)."""

    def __init__(self, app):
        self._start = app["startedTime"] / 1000
        self._end = app["finishedTime"] / 1000
        self.end = self(self._end - self._start)

    def __call__(self, seconds):
        return time.strftime("%y/%m/%d %H:%M:%S", time.localtime(min(self._start + seconds, self._end)))


class Ports:
    """The ports Spark picked (an ephemeral one each), the same for an application every time."""

    def __init__(self, app):
        sequence = int(app["id"].rsplit("_", 1)[1])
        self.driver = 40000 + sequence % 10000
        self.ui = 50000 + sequence % 10000

    def executor(self, number):
        return self.driver + 100 * number
