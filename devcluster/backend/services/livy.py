"""Livy's batch interface as the Knox gateway exposes it: batch sessions created by POST that
move through their states on a schedule, listed, read, logged and deleted as Livy answers.

Modelled on current Livy (sessions with names, owner and proxyUser in the view) with CSRF
protection on, behind Knox: Knox authenticates to Livy as "knox", so that is every batch's
owner, and it sets proxyUser to the user it authenticated.

A batch's schedule is fixed when it is created (see `Schedule`) and applied lazily whenever
it is read (`advance`), from the wall clock, so batches persist in data/livy/batches.json
and carry on after a restart of the backend. Its application file is looked up in the
cluster's HDFS at submission: a missing one makes spark-submit fail, and the batch ends dead
without an application. Each application is reported to the YARN ResourceManager model
(backend/yarn.py) as it is submitted, starts, ends or is killed.
"""

import json
import os
import posixpath
import re
import threading
import time
import urllib.parse
from http import HTTPStatus

from .. import batch_log, log_settings, yarn
from ..exchange import HTTPError
from ..hdfs import DEFAULT_FS, HDFSError, path_of_url
from ..routing import Routes
from . import webhdfs

MOUNTS = [("knox", "/gateway/default/livy/v1")]
routes = Routes()

OWNER = "knox"
# Livy runs spark-submit as its own user. Without impersonation (log layout livy, see
# backend/log_settings.py) the YARN applications belong to it, so their logs aggregate under
# /app-logs/livy/logs; with it, they belong to the batch's proxy user.
SUBMITTER = "livy"
# The reference lists Livy resolves as it resolves the application file.
REFERENCE_LISTS = ("jars", "files", "archives", "pyFiles")
# The log view of a batch shows its last lines; /log pages through all of them.
VIEW_LOG_LINES = 10
LIST_DEFAULT_SIZE = 100
LOG_DEFAULT_SIZE = 100
INT_MAX = 2**31 - 1
FINAL_STATES = ("success", "dead", "killed", "error")
# Conf keys that steer a batch on this cluster; Spark ignores them (with a warning in the log).
CONF_APP_ID_DELAY = "devcluster.appIdDelay"
CONF_RUNNING_DELAY = "devcluster.runningDelay"
CONF_FINISH_DELAY = "devcluster.finishDelay"
CONF_FINAL_STATE = "devcluster.finalState"
CONF_YARN_FINAL_STATUS = "devcluster.yarnFinalStatus"
CONF_FORGET_DELAY = "devcluster.forgetDelay"
NEVER = "never"
# Seconds after the submission, unless the environment or the batch's conf says otherwise.
DEFAULT_DELAYS = {"appId": 1.0, "running": 2.0, "finish": 4.0}
ENV_DELAYS = {"appId": "DEVCLUSTER_LIVY_APPID_DELAY", "running": "DEVCLUSTER_LIVY_RUNNING_DELAY",
              "finish": "DEVCLUSTER_LIVY_FINISH_DELAY"}
CONF_DELAYS = {"appId": CONF_APP_ID_DELAY, "running": CONF_RUNNING_DELAY, "finish": CONF_FINISH_DELAY}

# The members of Livy's CreateBatchRequest and the JSON kind each takes.
REQUEST_MEMBERS = {
    "file": "text", "proxyUser": "text", "args": "list", "className": "text", "jars": "list",
    "pyFiles": "list", "files": "list", "driverMemory": "text", "driverCores": "int",
    "executorMemory": "text", "executorCores": "int", "numExecutors": "int", "archives": "list",
    "queue": "text", "name": "text", "conf": "map", "env": "map",
}
JACKSON_SOURCE = "[Source: (org.eclipse.jetty.server.HttpInputOverHTTP); line: {line}, column: {column}]"
REQUEST_CLASS = "org.apache.livy.server.batch.CreateBatchRequest"
CSRF_MESSAGE = "Missing Required Header for CSRF protection."
SAFE_METHODS = ("GET", "HEAD", "OPTIONS")

store = None  # a BatchStore, made by setup()


def setup(context):
    global store
    resource_manager = yarn.resource_manager(context.data_dir)
    store = BatchStore(os.path.join(context.data_dir, "livy"), default_delays(os.environ),
                       log_settings.cluster_defaults(os.environ), batch_log.cluster_cap(os.environ),
                       resource_manager)
    # A read of YARN's records first moves the batches, and so their applications, to now.
    resource_manager.catch_up = store.refresh


def handle(ex):
    # Livy's CSRF filter runs before any servlet, for every state-changing method.
    if ex.method not in SAFE_METHODS and ex.headers.get("X-Requested-By") is None:
        jetty_error(ex, HTTPStatus.BAD_REQUEST, CSRF_MESSAGE)
        return
    routes.dispatch(ex)


# --- the schedule: the one place where a batch's states are decided ----------------------

class Schedule:
    """When a batch gets its application id, starts running and ends (seconds after the
    submission, None for never), how it ends (Livy's state, and YARN's final status when it
    contradicts that state: None for the one that goes with it), and how long after its end
    Livy forgets it (None for never). With failure (the exception spark-submit ends with when
    it gives up before YARN accepts the application, as log lines) the batch ends dead at
    app_id, without an application."""

    def __init__(self, app_id, running, finish, final_state="success", failure=None, yarn_final_status=None,
                 forget=None):
        self.app_id = app_id
        self.failure = failure
        if failure is not None:
            running = None
        self.running = None if app_id is None or running is None else max(running, app_id)
        self.finish = None if self.running is None or finish is None else max(finish, self.running)
        self.final_state = final_state
        self.yarn_final_status = yarn_final_status
        self.forget = forget

    @property
    def end(self):
        """When the batch reaches its final state, or None."""
        return self.app_id if self.failure is not None else self.finish

    def to_json(self):
        return {"appId": self.app_id, "running": self.running, "finish": self.finish,
                "finalState": self.final_state, "failure": self.failure,
                "yarnFinalStatus": self.yarn_final_status, "forget": self.forget}

    @classmethod
    def from_json(cls, data):
        return cls(data["appId"], data["running"], data["finish"], data["finalState"], data.get("failure"),
                   data.get("yarnFinalStatus"), data.get("forget"))


def plan(request, defaults, failure=None):
    """The schedule of a new batch: the defaults, overridden by the batch's devcluster.* conf;
    with a failure (see `submission_failure`), the end of spark-submit."""
    conf = request.get("conf") or {}
    delays = dict(defaults)
    for key, name in CONF_DELAYS.items():
        if name in conf:
            delays[key] = parse_delay(name, conf[name])
    final_state = one_of(CONF_FINAL_STATE, conf.get(CONF_FINAL_STATE, "success"), FINAL_STATES)
    yarn_final_status = conf.get(CONF_YARN_FINAL_STATUS)
    if yarn_final_status is not None:
        one_of(CONF_YARN_FINAL_STATUS, yarn_final_status, yarn.END_STATES)
    forget = parse_delay(CONF_FORGET_DELAY, conf[CONF_FORGET_DELAY]) if CONF_FORGET_DELAY in conf else None
    if failure:
        # spark-submit gives up after about as long as it takes to get an application id.
        return Schedule(delays["appId"] or 0.0, None, None, "dead", failure, forget=forget)
    return Schedule(delays["appId"], delays["running"], delays["finish"], final_state, None, yarn_final_status,
                    forget)


def one_of(name, value, choices):
    if value not in choices:
        raise HTTPError(HTTPStatus.BAD_REQUEST, f"bad {name}",
                        {"msg": f"{name} must be one of {', '.join(choices)}, got {value!r}"})
    return value


def output_growth(request):
    """The lines a new batch's job prints while it runs (see backend/batch_log.py)."""
    try:
        return batch_log.growth(request.get("conf") or {})
    except ValueError as error:
        raise HTTPError(HTTPStatus.BAD_REQUEST, "bad output", {"msg": str(error)}) from None


def log_choices(request, defaults):
    """How a new batch's application aggregates its logs ({"layout", "format"}): the
    cluster's defaults, overridden by the batch's devcluster.* conf."""
    conf = request.get("conf") or {}
    logs = dict(defaults)
    for kind, name in log_settings.CONF_KEYS.items():
        if name in conf:
            try:
                logs[kind] = log_settings.choose(kind, name, conf[name])
            except ValueError as error:
                raise HTTPError(HTTPStatus.BAD_REQUEST, f"bad {name}", {"msg": str(error)}) from None
    return logs


def application_user(logs, proxy_user):
    """Whom a batch's application runs as: its proxy user when Livy impersonates, else Livy."""
    return proxy_user if log_settings.runs_as_owner(logs["layout"]) else SUBMITTER


def submission_failure(file, user):
    """Why spark-submit, run by user, fails before YARN accepts the application: the exception
    it ends with (log lines), or None. It reads the application file (a resolved reference)
    from the cluster's HDFS, which must hold it and let user read it. A URL of another file
    system (s3a://, another name node) cannot be read here, so such a file is missing too."""
    path = None
    try:
        path = path_of_url(file)
        if path is not None:
            webhdfs.namespace.status(path, user)
            return None
    except HDFSError as error:
        if error.exception != "FileNotFoundException":
            return [f'Exception in thread "main" {error.java_class}: {error.message}']
    missing = file if path is None else DEFAULT_FS + path
    return [f'Exception in thread "main" java.io.FileNotFoundException: File does not exist: {missing}']


def resolve_reference(text):
    """A file reference as Livy resolves it for spark-submit: one without a scheme is a path on
    the default file system and must be absolute; a local file (file:) is refused, since no
    local directory is allowed for sessions here. A refusal is a 400."""
    parts = urllib.parse.urlsplit(text)
    if not parts.scheme:
        if not text.startswith("/"):
            raise livy_refusal(f"Path '{urllib.parse.unquote(parts.path)}' is not absolute.")
        return DEFAULT_FS + text
    if parts.scheme == "file":
        raise livy_refusal(f"Local path {urllib.parse.unquote(parts.path)} cannot be added to user sessions.")
    return text


def livy_refusal(requirement):
    # Livy's require() fails with IllegalArgumentException, which its servlets answer 400.
    return HTTPError(HTTPStatus.BAD_REQUEST, "refused request", {"msg": f"requirement failed: {requirement}"})


def advance(batch, now, resource_manager):
    """Moves a batch, and its YARN application, along its schedule up to now; True when it
    changed."""
    if batch["state"] in FINAL_STATES:
        return False
    schedule = Schedule.from_json(batch["schedule"])
    elapsed = now - batch["submitted"]
    changed = False
    if schedule.failure is not None:
        if elapsed < schedule.app_id:
            return False
        at = batch["submitted"] + schedule.app_id
        batch["output"] += [f"{stamp(at)} INFO Client: Preparing resources for our AM container",
                            *schedule.failure,
                            f"{stamp(at)} INFO ShutdownHookManager: Shutdown hook called"]
        batch["state"] = "dead"
        return True
    if batch["appId"] is None and schedule.app_id is not None and elapsed >= schedule.app_id:
        at = batch["submitted"] + schedule.app_id
        app_id = resource_manager.submit(app_name(batch["request"]),
                                         application_user(batch["logs"], batch["proxyUser"]), batch["queue"], at,
                                         resolve_reference(batch["request"]["file"]), batch["logs"])
        batch["appId"] = app_id
        batch["output"] += [
            f"{stamp(at)} INFO Client: Submitting application {app_id} to ResourceManager",
            f"{stamp(at)} INFO YarnClientImpl: Submitted application {app_id}",
            f"{stamp(at)} INFO Client: Application report for {app_id} (state: ACCEPTED)",
        ]
        changed = True
    if batch["state"] == "starting" and schedule.running is not None and elapsed >= schedule.running:
        at = batch["submitted"] + schedule.running
        app_id = batch["appId"]
        batch["state"] = "running"
        # YARN's report gives the tracking URL; the driver's log URL stays unknown to Livy here.
        batch["appInfo"] = {"driverLogUrl": None, "sparkUiUrl": f"http://devcluster-rm:8088/proxy/{app_id}/"}
        batch["output"].append(f"{stamp(at)} INFO Client: Application report for {app_id} (state: RUNNING)")
        # What the job prints from now on comes after these lines (see batch_log.sections).
        batch["printsAfter"] = len(batch["output"])
        resource_manager.start(app_id, batch["request"].get("numExecutors") or yarn.DEFAULT_EXECUTORS)
        changed = True
    if batch["state"] == "running" and schedule.finish is not None and elapsed >= schedule.finish:
        at = batch["submitted"] + schedule.finish
        state = schedule.final_state
        final_status = schedule.yarn_final_status or FINAL_STATUSES[state]
        # Livy shows YARN's diagnostics of the application in the batch's log.
        batch["diagnostics"] = resource_manager.end(batch["appId"], at, final_status, killed_by=batch["proxyUser"])
        batch["state"] = state
        batch["output"] += final_report(batch, at, final_status, state)
        changed = True
    return changed


# The YARN final status that makes Livy end a batch in each state.
FINAL_STATUSES = {"success": "SUCCEEDED", "dead": "FAILED", "killed": "KILLED", "error": "FAILED"}


def forgotten(batch, now):
    """Whether Livy has forgotten the batch by now: it ended, and its forget delay is over."""
    schedule = Schedule.from_json(batch["schedule"])
    return (batch["state"] in FINAL_STATES and schedule.forget is not None and schedule.end is not None
            and now - batch["submitted"] >= schedule.end + schedule.forget)


def app_name(request):
    """The application's name as spark-submit sets it: the name given, else the main class,
    else the application file's name."""
    conf = request.get("conf") or {}
    return (request.get("name") or conf.get("spark.app.name") or request.get("className")
            or posixpath.basename(urllib.parse.urlsplit(request["file"]).path))


def final_report(batch, at, final_status, state):
    app_id = batch["appId"]
    lines = [
        f"{stamp(at)} INFO Client: Application report for {app_id} (state: {yarn.END_STATES[final_status]})",
        f"{stamp(at)} INFO Client: ",
        "\t client token: N/A",
        f"\t diagnostics: {batch['diagnostics'] or 'N/A'}",
        f"\t queue: {batch['queue']}",
        f"\t final status: {final_status}",
        f"\t tracking URL: http://devcluster-rm:8088/proxy/{app_id}/",
        f"\t user: {application_user(batch['logs'], batch['proxyUser'])}",
    ]
    # spark-submit fails on a failed application; when Livy saw it succeed (a driver in client
    # mode that exited 0), it did not.
    if final_status == "FAILED" and state != "success":
        lines.append(f"Exception in thread \"main\" org.apache.spark.SparkException: "
                     f"Application {app_id} finished with failed status")
    lines.append(f"{stamp(at)} INFO ShutdownHookManager: Shutdown hook called")
    return lines


def stamp(seconds):
    """A time as Spark's console log writes it."""
    return time.strftime("%y/%m/%d %H:%M:%S", time.localtime(seconds))


def parse_delay(name, value):
    if isinstance(value, str) and value.strip().lower() == NEVER:
        return None
    try:
        seconds = float(value)
    except (TypeError, ValueError):
        seconds = -1
    if not 0 <= seconds <= 86400:
        raise HTTPError(HTTPStatus.BAD_REQUEST, "bad delay",
                        {"msg": f"{name} must be a number of seconds (0-86400) or {NEVER}, got {value!r}"})
    return seconds


def default_delays(environ):
    delays = dict(DEFAULT_DELAYS)
    for key, name in ENV_DELAYS.items():
        if environ.get(name):
            try:
                delays[key] = parse_delay(name, environ[name])
            except HTTPError as error:
                raise SystemExit(f"devcluster backend: {error.body['msg']}")
    return delays


# --- the batches, kept in one JSON file ---------------------------------------------------

class BatchStore:
    """All batch records, in id order, saved whole after every change."""

    def __init__(self, folder, delays, logs, log_cap, resource_manager):
        os.makedirs(folder, mode=0o700, exist_ok=True)
        self.resource_manager = resource_manager
        self.path = os.path.join(folder, "batches.json")
        self.delays = delays
        self.logs = logs  # the cluster's log layout and format
        self.log_cap = log_cap  # the lines a batch log keeps of stdout, and of stderr
        self.lock = threading.Lock()
        try:
            with open(self.path, encoding="utf-8") as f:
                self.data = json.load(f)
            # Batches saved before the log layout and format could be chosen: the first ones.
            for batch in self.data["batches"]:
                batch.setdefault("logs", dict(log_settings.DEFAULTS))
        except FileNotFoundError:
            self.data = {"nextId": 0, "batches": []}

    def save(self):
        temporary = self.path + ".tmp"
        with open(temporary, "w", encoding="utf-8") as f:
            json.dump(self.data, f, indent=1)
        os.replace(temporary, self.path)

    def current(self):
        """All batches Livy still knows, moved along to now (call with the lock held)."""
        now = time.time()
        changed = False
        batches = self.data["batches"]
        for batch in batches:
            changed |= advance(batch, now, self.resource_manager)
        known = [batch for batch in batches if not forgotten(batch, now)]
        if len(known) < len(batches):
            batches[:] = known
            changed = True
        if changed:
            self.save()
        return self.data["batches"]

    def refresh(self):
        """Moves all batches along to now (takes the lock)."""
        with self.lock:
            self.current()

    def find(self, key):
        """The batch with this id (digits) or else name, as Livy looks sessions up. Names are
        not kept unique (Livy refuses a name in use) so that reruns of tests against a kept
        state directory can reuse theirs; the first batch of a name is found."""
        if re.fullmatch(r"[0-9]+", key):
            number = java_int(key)
            return next((b for b in self.current() if b["id"] == number), None)
        return next((b for b in self.current() if b["name"] == key), None)


# --- routes --------------------------------------------------------------------------------

@routes.post(r"/batches/?")
def create(ex):
    request = read_request(ex)
    proxy_user = ex.user  # Knox replaces any proxyUser in the body with the user it authenticated
    with store.lock:
        batches = store.current()
        # Livy takes the id before it validates the request, so a refused one uses it up.
        number = store.data["nextId"]
        store.data["nextId"] += 1
        store.save()
        for member in REFERENCE_LISTS:
            for reference in request.get(member) or []:
                if reference:
                    resolve_reference(reference)
        if request.get("file") is None:
            raise livy_refusal("File is required.")
        logs = log_choices(request, store.logs)
        failure = submission_failure(resolve_reference(request["file"]), application_user(logs, proxy_user))
        schedule = plan(request, store.delays, failure)
        growth = output_growth(request)
        name = request.get("name")
        warnings = [f"Warning: Ignoring non-spark config property: {key}={value}"
                    for key, value in (request.get("conf") or {}).items() if not key.startswith("spark.")]
        now = time.time()
        batch = {
            "id": number, "name": name, "owner": OWNER, "proxyUser": proxy_user, "state": "starting",
            "appId": None, "appInfo": {"driverLogUrl": None, "sparkUiUrl": None},
            "submitted": now, "schedule": schedule.to_json(), "queue": request.get("queue") or "default",
            "request": request, "logs": logs, "growth": growth,
            "output": warnings + [f"{stamp(now)} INFO Client: Requesting a new application "
                                  f"from cluster with {len(yarn.NODE_HOSTS)} NodeManagers"],
        }
        batches.append(batch)
        advance(batch, now, store.resource_manager)
        store.save()
        view = batch_view(batch)
    ex.send_json(HTTPStatus.CREATED, view, [("Location", f"/batches/{number}")])


@routes.get(r"/batches/?")
def list_batches(ex):
    start = int_param(ex, "from", 0)
    size = int_param(ex, "size", LIST_DEFAULT_SIZE)
    with store.lock:
        batches = store.current()
        page = batches[max(start, 0):max(start + size, 0)] if start + size > max(start, 0) else []
        document = {"from": start, "total": len(batches), "sessions": [batch_view(b) for b in page]}
    ex.send_json(HTTPStatus.OK, document)


@routes.get(r"/batches/([^/]+)")
def get_batch(ex, key):
    with store.lock:
        document = batch_view(found(key))
    ex.send_json(HTTPStatus.OK, document)


@routes.get(r"/batches/([^/]+)/state")
def get_state(ex, key):
    with store.lock:
        batch = found(key)
        document = {"id": batch["id"], "state": batch["state"]}
    ex.send_json(HTTPStatus.OK, document)


@routes.get(r"/batches/([^/]+)/log")
def get_log(ex, key):
    start = int_param(ex, "from", None)
    size = int_param(ex, "size", LOG_DEFAULT_SIZE)
    with store.lock:
        batch = found(key)
        lines = log_lines(batch, store.log_cap, time.time())
    if size < 0:
        size = len(lines)
    if start is None or start < 0:
        start = max(0, len(lines) - size)
    ex.send_json(HTTPStatus.OK, {"id": batch["id"], "from": start, "total": len(lines),
                                 "log": lines[start:start + size]})


@routes.delete(r"/batches/([^/]+)")
def delete_batch(ex, key):
    with store.lock:
        batch = found(key)
        if batch["state"] not in FINAL_STATES and batch["appId"] is not None:
            # Livy kills the application it started, as its own user.
            store.resource_manager.end(batch["appId"], time.time(), "KILLED", killed_by=SUBMITTER)
        store.data["batches"].remove(batch)
        store.save()
    ex.send_json(HTTPStatus.OK, {"msg": "deleted"})


def found(key):
    batch = store.find(key)
    if batch is None:
        raise HTTPError(HTTPStatus.NOT_FOUND, "no such batch", {"msg": f"Session '{key}' not found."})
    return batch


def batch_view(batch):
    return {
        "id": batch["id"], "name": batch["name"], "owner": batch["owner"], "proxyUser": batch["proxyUser"],
        "state": batch["state"], "appId": batch["appId"], "appInfo": batch["appInfo"],
        "log": log_lines(batch, store.log_cap, time.time())[-VIEW_LOG_LINES:],
    }


def log_lines(batch, cap, now):
    """spark-submit's output as Livy collects it: stdout (spark-submit's own stderr merged
    into it, then what the job prints), stderr (what the job prints there), each section cut
    to its last cap lines, and YARN's diagnostics of the application, a line each.
    When spark-submit failed, Livy puts there instead the exception it raised about that, as
    one entry with the whole output again (the stray brace is Livy's own)."""
    if batch["state"] == "dead" and batch["appId"] is None:
        diagnostics = ["java.lang.Exception: spark-submit exited with code 1}.\n" + "\n".join(batch["output"])]
    else:
        diagnostics = batch["diagnostics"].split("\n") if batch.get("diagnostics") else []
    stdout, stderr = batch_log.sections(batch["output"], batch.get("growth") or batch_log.growth({}),
                                        running_window(batch), cap, now)
    return ["stdout: ", *stdout, "\nstderr: ", *stderr, "\nYARN Diagnostics: ", *diagnostics]


def running_window(batch):
    """None before the batch runs, else (where its job's printing starts in its output, when it
    started running, when it ends or None)."""
    if "printsAfter" not in batch:
        return None
    schedule = Schedule.from_json(batch["schedule"])
    ends = None if schedule.finish is None else batch["submitted"] + schedule.finish
    return batch["printsAfter"], batch["submitted"] + schedule.running, ends


# --- requests and errors as Livy's servlets answer them ------------------------------------

def read_request(ex):
    """The body as Jackson maps it onto CreateBatchRequest: unknown members and wrong types
    are refused with Jackson's message as a JSON string, members are coerced as it coerces."""
    data = ex.body.read_all(1 << 20)
    text = data.decode("utf-8", errors="replace")
    if not text.strip():
        raise jackson_error("No content to map due to end-of-input\n at " +
                            JACKSON_SOURCE.format(line=1, column=0))
    try:
        document = json.loads(text)
    except ValueError as error:
        position = getattr(error, "pos", 0)
        line, column = getattr(error, "lineno", 1), getattr(error, "colno", 1)
        if position >= len(text.rstrip()):
            message = "Unexpected end-of-input"
        else:
            char = text[position]
            message = (f"Unexpected character ('{char}' (code {ord(char)})): expected a valid value "
                       "(JSON String, Number, Array, Object or token 'null', 'true' or 'false')")
        raise jackson_error(f"{message}\n at " + JACKSON_SOURCE.format(line=line, column=column)) from None
    if document is None:
        # Jackson maps null to no object at all, and Livy fails on it.
        raise HTTPError(HTTPStatus.INTERNAL_SERVER_ERROR, "null body", "java.lang.NullPointerException")
    if not isinstance(document, dict):
        raise jackson_error(f"Cannot deserialize instance of `{REQUEST_CLASS}` out of "
                            f"{token_name(document)} token")
    request = {}
    for member, value in document.items():
        kind = REQUEST_MEMBERS.get(member)
        if kind is None:
            known = ", ".join(f'"{m}"' for m in sorted(REQUEST_MEMBERS))
            raise jackson_error(f'Unrecognized field "{member}" (class {REQUEST_CLASS}), not marked as '
                                f"ignorable ({len(REQUEST_MEMBERS)} known properties: {known}])")
        if value is not None:
            request[member] = coerce(member, kind, value, text)
    return request


def coerce(member, kind, value, text):
    def scalar_text(item):
        if isinstance(item, bool):
            return "true" if item else "false"
        if isinstance(item, (int, float, str)):
            return str(item)
        raise mismatch("java.lang.String", item)

    def mismatch(target, item):
        return jackson_error(f"Cannot deserialize instance of `{target}` out of {token_name(item)} token "
                             f'(through reference chain: {REQUEST_CLASS}["{member}"])')

    if kind == "text":
        return scalar_text(value)
    chain = f'(through reference chain: {REQUEST_CLASS}["{member}"])'
    if kind == "int":
        if isinstance(value, str):
            if not re.fullmatch(r"\s*[+-]?[0-9]+\s*", value):
                raise jackson_error(f'Cannot deserialize value of type `int` from String "{value}": not a valid '
                                    f"Integer value {chain}")
            if not -INT_MAX - 1 <= int(value) <= INT_MAX:
                raise jackson_error(f'Cannot deserialize value of type `int` from String "{value}": Overflow: '
                                    f"numeric value ({int(value)}) out of range of Integer "
                                    f"({-INT_MAX - 1} - {INT_MAX}) {chain}")
            return int(value)
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            raise mismatch("int", value)
        if isinstance(value, int) and not -INT_MAX - 1 <= value <= INT_MAX:
            # The parser refuses the number itself, where it stands after it.
            line, column = after_number(text, member)
            raise jackson_error(f"Numeric value ({value}) out of range of int\n at "
                                f"{JACKSON_SOURCE.format(line=line, column=column)} {chain}")
        return int(value)
    if kind == "list":
        if not isinstance(value, list):
            raise mismatch("scala.collection.immutable.List", value)
        return [scalar_text(item) for item in value]
    if not isinstance(value, dict):
        raise mismatch("scala.collection.immutable.Map", value)
    return {key: scalar_text(item) for key, item in value.items()}


def after_number(text, member):
    """(line, column), from 1, just after the number given to member: where Jackson's parser
    reports a number it cannot take."""
    found = re.search(rf'"{re.escape(member)}"\s*:\s*-?[0-9]+', text)
    end = found.end() if found else 0
    return text.count("\n", 0, end) + 1, end - text.rfind("\n", 0, end)


def token_name(value):
    if isinstance(value, list):
        return "START_ARRAY"
    if isinstance(value, dict):
        return "START_OBJECT"
    if isinstance(value, str):
        return "VALUE_STRING"
    if isinstance(value, bool):
        return "VALUE_TRUE" if value else "VALUE_FALSE"
    if isinstance(value, int):
        return "VALUE_NUMBER_INT"
    return "VALUE_NUMBER_FLOAT"


def jackson_error(message):
    # Livy answers a body Jackson cannot map with the exception's message as a JSON string.
    return HTTPError(HTTPStatus.BAD_REQUEST, "bad request body", message)


def java_int(text):
    """Integer.parseInt as Livy's toInt uses it: a malformed or too large number is a 400."""
    if re.fullmatch(r"[+-]?\d+", text):
        value = int(text)
        if -INT_MAX - 1 <= value <= INT_MAX:
            return value
    raise HTTPError(HTTPStatus.BAD_REQUEST, "not a number", {"msg": f'For input string: "{text}"'})


def int_param(ex, name, default):
    text = ex.arg(name)
    return default if text is None else java_int(text)


def jetty_error(ex, status, reason):
    """The error page Livy's Jetty writes for sendError, which Knox passes on."""
    code = int(status)
    page = (f'<html>\n<head>\n<meta http-equiv="Content-Type" content="text/html;charset=ISO-8859-1"/>\n'
            f"<title>Error {code} {reason}</title>\n</head>\n<body><h2>HTTP ERROR {code}</h2>\n"
            f"<p>Problem accessing {ex.subpath}. Reason:\n<pre>    {reason}</pre></p>"
            f"<hr /><i><small>Powered by Jetty://</small></i>\n</body>\n</html>\n")
    ex.send(code, page.encode("iso-8859-1", errors="replace"), "text/html;charset=ISO-8859-1")
