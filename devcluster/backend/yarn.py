"""The dev cluster's YARN ResourceManager: the applications it has accepted, each with its one
attempt and the container and node that ran its ApplicationMaster (for Spark in cluster mode,
the driver), and the containers of its executors. Records use the member names of the
ResourceManager's REST interface (cluster/apps and .../appattempts) where it has them.

Nothing runs here: the Livy service drives each application through its states (submit, start,
end) on its batch's schedule, and whoever needs to know of an end (log aggregation) sets
`on_end`. Records persist in data/yarn/applications.json, saved whole after every change.

    {"id": "application_1700000000000_0001", "user": "livy", "name": "app.py", "queue": "default",
     "applicationType": "SPARK", "state": "FINISHED", "finalStatus": "SUCCEEDED",
     "startedTime": 1700000001000, "finishedTime": 1700000004000, "diagnostics": "",
     "amContainerLogs": "http://devcluster-node1:8042/node/containerlogs/container_.../livy",
     "amHostHttpAddress": "devcluster-node1:8042",
     "primaryResource": "hdfs://devcluster-nn:8020/user/clsadmin/app.py",
     "attempts": [{"id": 1, "appAttemptId": "appattempt_1700000000000_0001_000001",
                   "containerId": "container_1700000000000_0001_01_000001",
                   "nodeId": "devcluster-node1:45454", "nodeHttpAddress": "devcluster-node1:8042",
                   "logsLink": "http://devcluster-node1:8042/node/containerlogs/container_.../livy",
                   "startTime": 1700000001000, "finishedTime": 1700000004000}],
     "containers": [{"id": "container_1700000000000_0001_01_000001", "nodeId": "devcluster-node1:45454"},
                    {"id": "container_1700000000000_0001_01_000002", "nodeId": "devcluster-node2:45454"},
                    {"id": "container_1700000000000_0001_01_000003", "nodeId": "devcluster-node3:45454"}],
     "logLayout": "livy", "logFormat": "tfile"}

Times are milliseconds since the epoch, 0 for not yet, as YARN reports them. `logLayout` and
`logFormat` are how log aggregation writes the application's logs (backend/log_settings.py).
"""

import copy
import json
import os
import threading
import time

from . import log_settings

# The cluster's NodeManagers, all with their RPC server (the port in a node id, host:port) and
# web server on the same ports.
NODE_HOSTS = ("devcluster-node1", "devcluster-node2", "devcluster-node3")
NODE_PORT = 45454
NODE_HTTP_PORT = 8042
NODE_IDS = tuple(f"{host}:{NODE_PORT}" for host in NODE_HOSTS)
# Executors an application gets when it starts running, unless it asks for a number; and the
# most the cluster gives one application.
DEFAULT_EXECUTORS = 2
MAX_EXECUTORS = 8
# How an application ends: its final status, and the state YARN gives it with that status
# (SUCCEEDED: the ApplicationMaster unregistered; FAILED: its container exited with an error
# on the last attempt; KILLED: somebody killed it).
END_STATES = {"SUCCEEDED": "FINISHED", "FAILED": "FAILED", "KILLED": "KILLED"}

_managers = {}
_managers_lock = threading.Lock()


def resource_manager(data_dir):
    """The one ResourceManager of a state directory's data folder, shared by every service that
    uses it (Livy, the ResourceManager's REST interface, WebHDFS for aggregated logs)."""
    folder = os.path.join(data_dir, "yarn")
    with _managers_lock:
        if folder not in _managers:
            _managers[folder] = ResourceManager(folder)
        return _managers[folder]


def millis(seconds):
    return int(seconds * 1000)


class ResourceManager:
    """All application records, in submission order. Thread-safe; callers may hold their own
    locks when they call in, and this one never calls out while holding its lock (`catch_up`
    is called before it is taken, `on_end` after it is released)."""

    def __init__(self, folder):
        os.makedirs(folder, mode=0o700, exist_ok=True)
        self.path = os.path.join(folder, "applications.json")
        self.lock = threading.Lock()
        # Set by whoever drives the applications (Livy): brings them up to now before a read.
        self.catch_up = None
        # Set by whoever acts when an application ends: called with a copy of its record, in
        # the thread that ended it, with no lock of this object held.
        self.on_end = None
        try:
            with open(self.path, encoding="utf-8") as f:
                self.data = json.load(f)
            # Records saved before the cluster placed containers: the ApplicationMaster's alone.
            for app in self.data["apps"]:
                app.setdefault("primaryResource", "")
                app.setdefault("containers", [{"id": a["containerId"], "nodeId": a["nodeId"]}
                                              for a in app["attempts"][:1]])
                # Records saved before the layout and format could be chosen: the first ones.
                app.setdefault("logLayout", log_settings.DEFAULTS["layout"])
                app.setdefault("logFormat", log_settings.DEFAULTS["format"])
        except FileNotFoundError:
            # YARN names applications after the ResourceManager's start time and a count.
            self.data = {"clusterTimestamp": millis(time.time()), "nextApp": 1, "apps": []}
            self._save()

    # --- what the driver reports -------------------------------------------------------------

    def submit(self, name, user, queue, at, primary_resource, log_choice, application_type="SPARK"):
        """Accepts a new application at time `at` (seconds) that runs primary_resource (the
        application file its ApplicationMaster is launched with) and whose logs aggregate as
        log_choice says ({"layout", "format"}), and schedules its ApplicationMaster's container;
        returns the application id."""
        with self.lock:
            number = self.data["nextApp"]
            self.data["nextApp"] += 1
            stamp = f"{self.data['clusterTimestamp']}_{number:04d}"
            container = f"container_{stamp}_01_000001"
            # The nodes take turns at ApplicationMasters, so drivers do not all run on one.
            host = NODE_HOSTS[(number - 1) % len(NODE_HOSTS)]
            http_address = f"{host}:{NODE_HTTP_PORT}"
            logs = f"http://{http_address}/node/containerlogs/{container}/{user}"
            app = {
                "id": f"application_{stamp}", "user": user, "name": name, "queue": queue,
                "applicationType": application_type, "state": "ACCEPTED", "finalStatus": "UNDEFINED",
                "startedTime": millis(at), "finishedTime": 0, "diagnostics": "",
                "amContainerLogs": logs, "amHostHttpAddress": http_address, "primaryResource": primary_resource,
                "attempts": [{"id": 1, "appAttemptId": f"appattempt_{stamp}_000001", "containerId": container,
                              "nodeId": f"{host}:{NODE_PORT}", "nodeHttpAddress": http_address,
                              "logsLink": logs, "startTime": millis(at), "finishedTime": 0}],
                "containers": [{"id": container, "nodeId": f"{host}:{NODE_PORT}"}],
                "logLayout": log_choice["layout"], "logFormat": log_choice["format"],
            }
            self.data["apps"].append(app)
            self._save()
            return app["id"]

    def start(self, app_id, executors=DEFAULT_EXECUTORS):
        """The ApplicationMaster registered: the application runs, with containers for its
        executors (1 to MAX_EXECUTORS), each on the node after the previous one's, from the
        node after the ApplicationMaster's: they spread over the nodes."""
        with self.lock:
            app = self._find(app_id)
            if app is None or app["state"] != "ACCEPTED":
                return
            app["state"] = "RUNNING"
            master = app["containers"][0]
            first = NODE_IDS.index(master["nodeId"]) + 1
            for number in range(max(1, min(executors, MAX_EXECUTORS))):
                app["containers"].append({"id": f"{master['id'][:-6]}{number + 2:06d}",
                                          "nodeId": NODE_IDS[(first + number) % len(NODE_IDS)]})
            self._save()

    def end(self, app_id, at, final_status, killed_by=None):
        """The application ends at `at` with a final status of END_STATES (KILLED: at the
        request of user killed_by). Returns YARN's diagnostics of that end ("" for success);
        an application that has ended already stays as it was."""
        if final_status == "SUCCEEDED":
            diagnostics = ""
        elif final_status == "FAILED":
            attempt = app_id.replace("application_", "appattempt_", 1) + "_000001"
            # The doubled blank is YARN's.
            diagnostics = (f"Application {app_id} failed 1 times due to AM Container for {attempt} "
                           "exited with  exitCode: 1")
        else:
            diagnostics = f"Application {app_id} was killed by user {killed_by}"
        with self.lock:
            app = self._find(app_id)
            if app is None or app["state"] in END_STATES.values():
                return diagnostics
            app.update(state=END_STATES[final_status], finalStatus=final_status, diagnostics=diagnostics)
            app["finishedTime"] = app["attempts"][-1]["finishedTime"] = millis(at)
            self._save()
            ended = copy.deepcopy(app)
        if self.on_end is not None:
            self.on_end(ended)
        return diagnostics

    # --- reads ---------------------------------------------------------------------------------

    def refresh(self):
        """Brings the applications up to now."""
        if self.catch_up is not None:
            self.catch_up()

    def application(self, app_id):
        """A copy of the application's record, or None for an unknown id."""
        self.refresh()
        with self.lock:
            app = self._find(app_id)
            return copy.deepcopy(app) if app else None

    def applications(self):
        """Copies of all records, in submission order."""
        self.refresh()
        with self.lock:
            return copy.deepcopy(self.data["apps"])

    # --- inner workings ------------------------------------------------------------------------

    def _find(self, app_id):
        return next((app for app in self.data["apps"] if app["id"] == app_id), None)

    def _save(self):
        temporary = self.path + ".tmp"
        with open(temporary, "w", encoding="utf-8") as f:
            json.dump(self.data, f, indent=1)
        os.replace(temporary, self.path)
