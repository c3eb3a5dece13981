"""How the cluster's log aggregation lays out and writes an application's logs, so that a
client can be tried against the layouts and formats real clusters use:

    layout  livy     applications run as livy; /app-logs/livy/logs/<application>
            owner    applications run as their batch's proxy user (impersonation);
                     /app-logs/<user>/logs/<application>
            buckets  as owner, in Hadoop 3.3's bucket folders:
                     /app-logs/<user>/bucket-logs-<format>/<sequence number % 10000>/<application>
    format  tfile    the aggregated log format (backend/aggregated_log_format.py)
            ifile    Hadoop 3's indexed format (backend/indexed_log_format.py)

The cluster's choice comes from the environment when the backend starts; a batch may make its
own in its conf. Each application keeps the choice it was submitted with.
"""

LAYOUTS = ("livy", "owner", "buckets")
FORMATS = ("tfile", "ifile")
DEFAULTS = {"layout": "livy", "format": "tfile"}
ENVIRONMENT = {"layout": "DEVCLUSTER_LOG_LAYOUT", "format": "DEVCLUSTER_LOG_FORMAT"}
CONF_KEYS = {"layout": "devcluster.logLayout", "format": "devcluster.logFormat"}
CHOICES = {"layout": LAYOUTS, "format": FORMATS}


def choose(kind, name, text):
    """The layout or format `text` names (in any letter case); ValueError naming the setting
    `name` otherwise."""
    value = text.strip().lower()
    if value not in CHOICES[kind]:
        raise ValueError(f"{name} must be one of {', '.join(CHOICES[kind])}, got {text!r}")
    return value


def cluster_defaults(environ):
    """The cluster's layout and format: the environment's, else DEFAULTS. A bad value stops
    the backend."""
    settings = dict(DEFAULTS)
    for kind, name in ENVIRONMENT.items():
        if environ.get(name):
            try:
                settings[kind] = choose(kind, name, environ[name])
            except ValueError as error:
                raise SystemExit(f"devcluster backend: {error}") from None
    return settings


def runs_as_owner(layout):
    """Whether applications of this layout run as their batch's proxy user."""
    return layout != "livy"
