"""YARN's ResourceManager REST interface as the Knox gateway exposes it (its /ws/v1 under
/gateway/default/resourcemanager/v1), over the application records of backend/yarn.py: an
application's record, its state and its attempts. Application ids are parsed as the ResourceManager parses
them; refusals are its web services' RemoteException bodies.

Setting up the ResourceManager here also starts log aggregation: when an application ends, its
containers' logs go into HDFS (backend/log_uploader.py).
"""

import re
from http import HTTPStatus

from .. import log_uploader, yarn
from ..exchange import HTTPError
from ..routing import Routes
from . import webhdfs

MOUNTS = [("knox", "/gateway/default/resourcemanager/v1")]
routes = Routes()

resource_manager = None  # made by setup()


def setup(context):
    global resource_manager
    resource_manager = yarn.resource_manager(context.data_dir)
    # The namespace is looked up at the end: WebHDFS sets it up after this service.
    resource_manager.on_end = lambda app: log_uploader.aggregate(app, webhdfs.namespace)


@routes.get(r"/cluster/apps/([^/]+)/?")
def application_record(ex, app_id):
    ex.send_json(HTTPStatus.OK, {"app": app_info(application(app_id))})


@routes.get(r"/cluster/apps/([^/]+)/state/?")
def application_state(ex, app_id):
    ex.send_json(HTTPStatus.OK, {"state": application(app_id)["state"]})


@routes.get(r"/cluster/apps/([^/]+)/appattempts/?")
def application_attempts(ex, app_id):
    attempts = [attempt_info(attempt) for attempt in application(app_id)["attempts"]]
    ex.send_json(HTTPStatus.OK, {"appAttempts": {"appAttempt": attempts}})


def app_info(app):
    """An application as the ResourceManager serializes it (AppInfo, the members this cluster
    has, in their declared order); `user` is whom it runs as."""
    return {"id": app["id"], "user": app["user"], "name": app["name"], "queue": app["queue"],
            "state": app["state"], "finalStatus": app["finalStatus"], "diagnostics": app["diagnostics"],
            "applicationType": app["applicationType"], "startedTime": app["startedTime"],
            "finishedTime": app["finishedTime"], "amContainerLogs": app["amContainerLogs"],
            "amHostHttpAddress": app["amHostHttpAddress"]}


def attempt_info(attempt):
    """An attempt as the cluster's ResourceManager serializes it (AppAttemptInfo, its fields in
    their declared order); no node is blacklisted here."""
    return {"id": attempt["id"], "startTime": attempt["startTime"], "finishedTime": attempt["finishedTime"],
            "containerId": attempt["containerId"], "nodeHttpAddress": attempt["nodeHttpAddress"],
            "nodeId": attempt["nodeId"], "logsLink": attempt["logsLink"], "blacklistedNodes": "",
            "appAttemptId": attempt["appAttemptId"]}


def application(text):
    """The record of the application an id names, read as ApplicationId.fromString reads it:
    "application", then the cluster timestamp and the sequence number as Java numbers (parts
    split at "_" and trimmed; parts after those are ignored). The record is found by those
    numbers, so application_<t>_1 names application_<t>_0001."""
    parts = [part.strip() for part in text.split("_")]
    if parts[0] != "application":
        raise remote_exception(HTTPStatus.BAD_REQUEST, "BadRequestException",
                               f"java.lang.IllegalArgumentException: Invalid ApplicationId prefix: {text}. "
                               "The valid ApplicationId should start with prefix application")
    try:
        timestamp, sequence = java_number(parts[1], 63), java_number(parts[2], 31)
    except (IndexError, ValueError):
        raise remote_exception(HTTPStatus.BAD_REQUEST, "BadRequestException",
                               f"java.lang.IllegalArgumentException: Invalid ApplicationId: {text}") from None
    app = resource_manager.application(f"application_{timestamp}_{sequence:04d}")
    if app is None:
        raise remote_exception(HTTPStatus.NOT_FOUND, "NotFoundException",
                               f"java.lang.Exception: app with id: {text} not found")
    return app


def java_number(text, bits):
    """Long.parseLong (bits 63) or Integer.parseInt (bits 31); ValueError as they throw."""
    if not re.fullmatch(r"[+-]?[0-9]+", text) or not -2**bits <= int(text) < 2**bits:
        raise ValueError(text)
    return int(text)


def remote_exception(status, exception, message):
    """The ResourceManager's error body (GenericExceptionHandler) for one of its web app
    exceptions."""
    return HTTPError(status, message, {"RemoteException": {
        "exception": exception, "message": message, "javaClassName": f"org.apache.hadoop.yarn.webapp.{exception}"}})
