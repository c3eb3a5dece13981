"""The dev cluster's YARN ResourceManager: the applications it has accepted, each with its one
attempt and the container and node that ran its ApplicationMaster (for Spark in cluster mode,
the driver). Records use the member names of the ResourceManager's REST interface (cluster/apps
and .../appattempts), so a service can answer with them as they are.

Nothing runs here: the Livy service drives each application through its states (submit, start,
end) on its batch's schedule. Records persist in data/yarn/applications.json, saved
whole after every change.

    {"id": "application_1700000000000_0001", "user": "livy", "name": "app.py", "queue": "default",
     "applicationType": "SPARK", "state": "FINISHED", "finalStatus": "SUCCEEDED",
     "startedTime": 1700000001000, "finishedTime": 1700000004000, "diagnostics": "",
     "amContainerLogs": "http://devcluster-node1:8042/node/containerlogs/container_.../livy",
     "amHostHttpAddress": "devcluster-node1:8042",
     "attempts": [{"id": 1, "appAttemptId": "appattempt_1700000000000_0001_000001",
                   "containerId": "container_1700000000000_0001_01_000001",
                   "nodeId": "devcluster-node1:45454", "nodeHttpAddress": "devcluster-node1:8042",
                   "logsLink": "http://devcluster-node1:8042/node/containerlogs/container_.../livy",
                   "startTime": 1700000001000, "finishedTime": 0}]}

Times are milliseconds since the epoch, 0 for not yet, as YARN reports them.
"""

import copy
import json
import os
import threading
import time

# The cluster's one NodeManager: its id (host:port of its RPC server) and its web address.
NODE_HOST = "devcluster-node1"
NODE_ID = f"{NODE_HOST}:45454"
NODE_HTTP_ADDRESS = f"{NODE_HOST}:8042"
# How an application ends: its final status, and the state YARN gives it with that status
# (SUCCEEDED: the ApplicationMaster unregistered; FAILED: its container exited with an error
# on the last attempt; KILLED: somebody killed it).
END_STATES = {"SUCCEEDED": "FINISHED", "FAILED": "FAILED", "KILLED": "KILLED"}

_managers = {}
_managers_lock = threading.Lock()


def resource_manager(data_dir):
    """The one ResourceManager of a state directory's data folder, shared by every service that
    uses it (Livy now, the ResourceManager's REST interface later)."""
    folder = os.path.join(data_dir, "yarn")
    with _managers_lock:
        if folder not in _managers:
            _managers[folder] = ResourceManager(folder)
        return _managers[folder]


def millis(seconds):
    return int(seconds * 1000)


class ResourceManager:
    """All application records, in submission order. Thread-safe; callers may hold their own
    locks when they call in, but this one never calls out while holding its lock, except
    `catch_up`, which is called before it is taken."""

    def __init__(self, folder):
        os.makedirs(folder, mode=0o700, exist_ok=True)
        self.path = os.path.join(folder, "applications.json")
        self.lock = threading.Lock()
        # Set by whoever drives the applications (Livy): brings them up to now before a read.
        self.catch_up = None
        try:
            with open(self.path, encoding="utf-8") as f:
                self.data = json.load(f)
        except FileNotFoundError:
            # YARN names applications after the ResourceManager's start time and a count.
            self.data = {"clusterTimestamp": millis(time.time()), "nextApp": 1, "apps": []}
            self._save()

    # --- what the driver reports -------------------------------------------------------------

    def submit(self, name, user, queue, at, application_type="SPARK"):
        """Accepts a new application at time `at` (seconds) and schedules its ApplicationMaster's
        container on the node; returns the application id."""
        with self.lock:
            number = self.data["nextApp"]
            self.data["nextApp"] += 1
            stamp = f"{self.data['clusterTimestamp']}_{number:04d}"
            container = f"container_{stamp}_01_000001"
            logs = f"http://{NODE_HTTP_ADDRESS}/node/containerlogs/{container}/{user}"
            app = {
                "id": f"application_{stamp}", "user": user, "name": name, "queue": queue,
                "applicationType": application_type, "state": "ACCEPTED", "finalStatus": "UNDEFINED",
                "startedTime": millis(at), "finishedTime": 0, "diagnostics": "",
                "amContainerLogs": logs, "amHostHttpAddress": NODE_HTTP_ADDRESS,
                "attempts": [{"id": 1, "appAttemptId": f"appattempt_{stamp}_000001", "containerId": container,
                              "nodeId": NODE_ID, "nodeHttpAddress": NODE_HTTP_ADDRESS, "logsLink": logs,
                              "startTime": millis(at), "finishedTime": 0}],
            }
            self.data["apps"].append(app)
            self._save()
            return app["id"]

    def start(self, app_id, at):
        """The ApplicationMaster registered: the application runs."""
        self._change(app_id, at, "RUNNING", "UNDEFINED", "")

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
        self._change(app_id, at, END_STATES[final_status], final_status, diagnostics)
        return diagnostics

    # --- reads ---------------------------------------------------------------------------------

    def application(self, app_id):
        """A copy of the application's record, or None for an unknown id."""
        if self.catch_up is not None:
            self.catch_up()
        with self.lock:
            app = self._find(app_id)
            return copy.deepcopy(app) if app else None

    def applications(self):
        """Copies of all records, in submission order."""
        if self.catch_up is not None:
            self.catch_up()
        with self.lock:
            return copy.deepcopy(self.data["apps"])

    # --- inner workings ------------------------------------------------------------------------

    def _find(self, app_id):
        return next((app for app in self.data["apps"] if app["id"] == app_id), None)

    def _change(self, app_id, at, state, final_status, diagnostics):
        with self.lock:
            app = self._find(app_id)
            if app is None or app["state"] in END_STATES.values():
                return
            app.update(state=state, finalStatus=final_status, diagnostics=diagnostics)
            if state in END_STATES.values():
                app["finishedTime"] = app["attempts"][-1]["finishedTime"] = millis(at)
            self._save()

    def _save(self):
        temporary = self.path + ".tmp"
        with open(temporary, "w", encoding="utf-8") as f:
            json.dump(self.data, f, indent=1)
        os.replace(temporary, self.path)
