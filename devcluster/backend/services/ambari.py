"""Ambari's REST interface, read-only: the cluster, its service configuration versions (HDFS,
and the Spark2 and YARN settings that match the cluster's log aggregation) and the stack
definitions, with Ambari's query predicates and partial responses.

Ambari sits on its own port with no gateway authentication: it checks HTTP basic
credentials itself and answers a missing or wrong login with 403 and its JSON error.
Two accounts sign in with the cluster's password: the cluster user, an administrator, and
NO_CLUSTER_USER, who holds no role on the cluster and so sees an empty cluster list (as an
Ambari user without cluster privileges does).
"""

import json
import os
import re
import urllib.parse
from http import HTTPStatus

from .. import log_settings
from ..exchange import HTTPError
from ..routing import Routes

MOUNTS = [("ambari", "/api/v1")]
routes = Routes()

CLUSTER = "devcluster"
STACK_ID = "QDS-2.6"
DEFAULT_FS = "hdfs://devcluster-nn:8020"
NO_CLUSTER_USER = "noclusters"
# Query parameters that are not part of the predicate.
RESERVED_PARAMETERS = ("fields", "page_size", "from", "to", "sortBy", "minimal_response", "format", "_")
CREATED = 1530000000000  # the cluster's install time, in milliseconds
# yarn-site's log aggregation file controllers when the NodeManagers write the indexed format
# (and can still read what they wrote before in TFile).
INDEXED_FORMAT_CONTROLLERS = {
    "yarn.log-aggregation.file-controller.IFile.class":
        "org.apache.hadoop.yarn.logaggregation.filecontroller.ifile.LogAggregationIndexedFileController",
    "yarn.log-aggregation.file-controller.TFile.class":
        "org.apache.hadoop.yarn.logaggregation.filecontroller.tfile.LogAggregationTFileController",
    "yarn.log-aggregation.file-formats": "IFile,TFile",
}

cluster_logs = dict(log_settings.DEFAULTS)  # the cluster's log layout and format, set by setup()


def setup(context):
    global cluster_logs
    cluster_logs = log_settings.cluster_defaults(os.environ)


def handle(ex):
    try:
        auth = ex.basic_auth()
        if auth is None:
            raise auth_error("Full authentication is required to access this resource")
        user, password = auth
        valid = ex.context.check_credentials(auth) or \
            (user == NO_CLUSTER_USER and ex.context.check_credentials((ex.context.user, password)))
        if not valid:
            raise auth_error("Unable to sign in. Invalid username/password combination.")
        ex.ambari_user = user
        routes.dispatch(ex)
    except AmbariError as error:
        ex.send(error.status, error.text, "text/plain", error.headers)
    except HTTPError as error:
        # No such resource or method: Ambari's servlet error handler answers.
        ex.send(error.status, servlet_error_text(error.status, HTTPStatus(error.status).phrase),
                "text/plain", error.headers)


# --- resources ------------------------------------------------------------------------------

class Node:
    """One Ambari resource: its properties (categories are nested objects), the property
    paths that identify it (always returned), and its sub-resource collections."""

    def __init__(self, kind, ident, href, properties, keys, subs=None):
        self.kind = kind
        self.ident = ident
        self.href = href
        self.properties = properties
        self.keys = [k.split("/") for k in keys]
        self.subs = subs or {}


def cluster_node(base):
    href = f"{base}/api/v1/clusters/{CLUSTER}"
    return Node("Cluster", CLUSTER, href, {"Clusters": {
        "cluster_id": 2, "cluster_name": CLUSTER, "health_report": {"Host/host_state/HEALTHY": 3},
        "provisioning_state": "INSTALLED", "security_type": "NONE", "total_hosts": 3,
        "version": STACK_ID}}, ["Clusters/cluster_name"])


def hdfs_configurations(version, default_fs):
    """The configuration types of one HDFS service configuration version."""
    tag = f"version{CREATED + version}"

    def config(kind, properties):
        return {"Config": {"cluster_name": CLUSTER, "stack_id": STACK_ID}, "type": kind, "tag": tag,
                "version": version, "properties": properties, "properties_attributes": {}}

    return [
        config("core-site", {"fs.defaultFS": default_fs, "fs.trash.interval": "360",
                             "hadoop.proxyuser.knox.groups": "*", "hadoop.proxyuser.knox.hosts": "*",
                             "hadoop.proxyuser.livy.groups": "*", "hadoop.proxyuser.livy.hosts": "*",
                             "hadoop.security.authentication": "simple", "io.file.buffer.size": "131072"}),
        config("hadoop-env", {"dtnode_heapsize": "1024m", "hdfs_user": "hdfs", "namenode_heapsize": "1024m"}),
        config("hdfs-site", {"dfs.blocksize": "134217728", "dfs.namenode.http-address": "devcluster-nn:50070",
                             "dfs.namenode.rpc-address": "devcluster-nn:8020", "dfs.replication": "3",
                             "dfs.webhdfs.enabled": "true"}),
    ]


def livy_conf(logs):
    properties = {"livy.server.csrf_protection.enabled": "true", "livy.server.port": "8999"}
    if log_settings.runs_as_owner(logs["layout"]):
        properties["livy.impersonation.enabled"] = "true"
    return dict(sorted(properties.items()))


def yarn_site(logs):
    properties = {"yarn.log-aggregation-enable": "true",
                  "yarn.nodemanager.log-aggregation.compression-type": "gz",
                  "yarn.nodemanager.remote-app-log-dir": "/app-logs",
                  "yarn.nodemanager.remote-app-log-dir-suffix": "logs",
                  "yarn.resourcemanager.webapp.address": "devcluster-rm:8088"}
    if logs["format"] == "ifile":
        properties.update(INDEXED_FORMAT_CONTROLLERS)
    return dict(sorted(properties.items()))


def config_versions(logs):
    """HDFS's service configuration versions: the install (since replaced: the NameNode moved
    to the standard port), the current default-group version, and the current version of a
    host group that overrides hdfs-site only. Other services' versions show the filtering
    works; theirs tell the cluster's log layout and format (`logs`)."""
    return [
        # (service, version, group id, group name, hosts, current, note, configurations)
        ("HDFS", 1, -1, "Default", [], False, "Initial configurations for HDFS",
         hdfs_configurations(1, "hdfs://devcluster-nn:9000")),
        ("HDFS", 2, -1, "Default", [], True, "NameNode RPC on port 8020", hdfs_configurations(2, DEFAULT_FS)),
        ("HDFS", 3, 2, "large-datanodes", ["devcluster-wn1"], True, "Data directories of the large hosts",
         [{"Config": {"cluster_name": CLUSTER, "stack_id": STACK_ID}, "type": "hdfs-site",
           "tag": f"version{CREATED + 3}", "version": 3,
           "properties": {"dfs.datanode.data.dir": "/hadoop/hdfs/data,/data1/hdfs/data"},
           "properties_attributes": {}}]),
        ("SPARK2", 1, -1, "Default", [], True, "Initial configurations for Spark2",
         [{"Config": {"cluster_name": CLUSTER, "stack_id": STACK_ID}, "type": "livy2-conf",
           "tag": f"version{CREATED + 1}", "version": 1, "properties": livy_conf(logs),
           "properties_attributes": {}}]),
        ("YARN", 1, -1, "Default", [], True, "Initial configurations for YARN",
         [{"Config": {"cluster_name": CLUSTER, "stack_id": STACK_ID}, "type": "yarn-site",
           "tag": f"version{CREATED + 1}", "version": 1, "properties": yarn_site(logs),
           "properties_attributes": {}}]),
    ]


def service_config_version_nodes(base):
    nodes = []
    for service, version, group_id, group, hosts, current, note, configurations in config_versions(cluster_logs):
        href = (f"{base}/api/v1/clusters/{CLUSTER}/configurations/service_config_versions"
                f"?service_name={service}&service_config_version={version}")
        nodes.append(Node("ServiceConfigVersion", str(version), href, {
            "cluster_name": CLUSTER, "configurations": configurations, "createtime": CREATED + version * 3600000,
            "group_id": group_id, "group_name": group, "hosts": hosts, "is_cluster_compatible": True,
            "is_current": current, "service_config_version": version, "service_config_version_note": note,
            "service_name": service, "stack_id": STACK_ID, "user": "admin"},
            ["cluster_name", "service_config_version", "service_name"]))
    return nodes


# The stack definitions Ambari knows; the cluster runs the active one.
STACKS = {
    "QDS": [
        ("2.5", False, [("AMBARI_METRICS", "Ambari Metrics", "0.1.0"), ("HDFS", "HDFS", "2.7.3"),
                        ("HIVE", "Hive", "1.2.1000"), ("KNOX", "Knox", "0.9.0"),
                        ("MAPREDUCE2", "MapReduce2", "2.7.3"), ("SPARK2", "Spark2", "2.0.0"),
                        ("YARN", "YARN", "2.7.3"), ("ZOOKEEPER", "ZooKeeper", "3.4.6")]),
        ("2.6", True, [("AMBARI_METRICS", "Ambari Metrics", "0.1.0"), ("HDFS", "HDFS", "2.7.3"),
                       ("HIVE", "Hive", "1.2.1000"), ("KNOX", "Knox", "0.12.0"),
                       ("MAPREDUCE2", "MapReduce2", "2.7.3"), ("SPARK2", "Spark2", "2.3.0"),
                       ("YARN", "YARN", "2.7.3"), ("ZOOKEEPER", "ZooKeeper", "3.4.6")]),
    ],
}


def stack_nodes(base):
    stacks = []
    for stack, versions in STACKS.items():
        stack_href = f"{base}/api/v1/stacks/{stack}"
        version_nodes = []
        for version, active, services in versions:
            version_href = f"{stack_href}/versions/{version}"
            service_nodes = [Node("StackService", name, f"{version_href}/services/{name}", {"StackServices": {
                "comments": f"{display} of the {stack}-{version} stack", "display_name": display,
                "service_name": name, "service_version": service_version, "stack_name": stack,
                "stack_version": version}}, ["StackServices/service_name", "StackServices/stack_name",
                                             "StackServices/stack_version"])
                for name, display, service_version in services]
            version_nodes.append(Node("StackVersion", version, version_href, {"Versions": {
                "active": active, "max_jdk": "1.8", "min_jdk": "1.8", "stack_name": stack,
                "stack_version": version}}, ["Versions/stack_name", "Versions/stack_version"],
                {"services": service_nodes}))
        stacks.append(Node("Stack", stack, stack_href, {"Stacks": {"stack_name": stack}},
                           ["Stacks/stack_name"], {"versions": version_nodes}))
    return stacks


# --- routes ---------------------------------------------------------------------------------

@routes.get(r"/clusters/?")
def clusters(ex):
    nodes = [] if ex.ambari_user == NO_CLUSTER_USER else [cluster_node(base_url(ex))]
    send_collection(ex, nodes, ["Clusters/cluster_name", "Clusters/version"])


@routes.get(r"/clusters/([^/]+)")
def cluster(ex, name):
    send_instance(ex, visible_cluster(ex, name), ["*"])


@routes.get(r"/clusters/([^/]+)/configurations/service_config_versions/?")
def service_config_versions(ex, name):
    visible_cluster(ex, name)
    send_collection(ex, service_config_version_nodes(base_url(ex)), ["*"])


@routes.get(r"/stacks(/.*)?")
def stacks(ex, rest):
    """Stacks and their sub-resources: /stacks[/NAME[/versions[/VERSION[/services[/NAME]]]]]."""
    segments = [urllib.parse.unquote(s) for s in (rest or "").split("/") if s]
    nodes = stack_nodes(base_url(ex))
    while segments:
        ident = segments.pop(0)
        node = next((n for n in nodes if n.ident == ident), None)
        if node is None:
            raise not_found(f"{nodes[0].kind if nodes else 'Resource'} not found, name={ident}")
        if not segments:
            send_instance(ex, node, ["*"])
            return
        sub = segments.pop(0)
        if sub not in node.subs:
            raise ambari_error(HTTPStatus.NOT_FOUND, "Not Found")
        nodes = node.subs[sub]
    send_collection(ex, nodes, [])


def visible_cluster(ex, name):
    if name != CLUSTER:
        raise not_found(f"Cluster not found, clusterName={name}")
    if ex.ambari_user == NO_CLUSTER_USER:
        raise ambari_error(HTTPStatus.FORBIDDEN, "You do not have permissions to access this REST API")
    return cluster_node(base_url(ex))


def base_url(ex):
    return ex.gateway_url().rstrip("/")


# --- queries: predicates and partial responses ---------------------------------------------

def send_collection(ex, nodes, default_fields):
    predicate_text, fields = split_query(ex.query_string)
    predicate = parse_predicate(predicate_text) if predicate_text else None
    if predicate is not None:
        check_properties(nodes, predicate_paths(predicate))
        nodes = [n for n in nodes if evaluate(predicate, n)]
    field_paths = parse_fields(fields) if fields is not None else [f.split("/") for f in default_fields]
    check_properties(nodes, field_paths)
    sub_filters = sub_predicates(predicate)
    # The properties a predicate names are returned too.
    field_paths += [p for p in (predicate_paths(predicate) if predicate else []) if p not in field_paths]
    href = ex.gateway_url(ex.path) + (f"?{ex.query_string}" if ex.query_string else "")
    send(ex, HTTPStatus.OK, {"href": href, "items": [render(n, field_paths, sub_filters) for n in nodes]})


def send_instance(ex, node, default_fields):
    _, fields = split_query(ex.query_string)
    field_paths = parse_fields(fields) if fields is not None else [f.split("/") for f in default_fields]
    check_properties([node], field_paths)
    document = render(node, field_paths, {})
    document["href"] = ex.gateway_url(ex.path) + (f"?{ex.query_string}" if ex.query_string else "")
    send(ex, HTTPStatus.OK, document)


def split_query(query_string):
    """(predicate text, fields or None): Ambari reads the query string as a predicate, apart
    from its reserved parameters."""
    predicate_parts, fields = [], None
    for part in query_string.split("&") if query_string else []:
        name, sep, value = part.partition("=")
        if sep and name in RESERVED_PARAMETERS:
            if name == "fields":
                fields = urllib.parse.unquote(value)
            continue
        predicate_parts.append(part)
    return "&".join(predicate_parts), fields


def parse_fields(text):
    return [f.strip().split("/") for f in text.split(",") if f.strip()]


def render(node, fields, sub_filters):
    """The node as Ambari returns it for these field paths: href and key properties always,
    then the named properties, categories (a trailing * for all of one) and sub-resources."""
    out = {"href": node.href}
    for key in node.keys:
        merge(out, key, lookup(node.properties, key))
    sub_fields = {}
    for path in fields:
        if path == ["*"]:
            for name, value in node.properties.items():
                merge(out, [name], value)
            for name in node.subs:
                sub_fields.setdefault(name, [])
        elif path[0] in node.subs:
            sub_fields.setdefault(path[0], [])
            if path[1:]:
                sub_fields[path[0]].append(path[1:])
        elif path[-1] == "*":
            merge(out, path[:-1], lookup(node.properties, path[:-1]))
        else:
            value = lookup(node.properties, path)
            if value is not MISSING:
                merge(out, path, value)
    for name, paths in sub_fields.items():
        keep = sub_filters.get(name)
        out[name] = [render(s, paths, {}) for s in node.subs[name] if keep is None or evaluate(keep, s)]
    return out


MISSING = object()


def lookup(properties, path):
    value = properties
    for segment in path:
        if not isinstance(value, dict) or segment not in value:
            return MISSING
        value = value[segment]
    return value


def merge(out, path, value):
    if value is MISSING:
        return
    target = out
    for segment in path[:-1]:
        target = target.setdefault(segment, {})
    if isinstance(value, dict) and isinstance(target.get(path[-1]), dict):
        target[path[-1]].update(value)
    else:
        target[path[-1]] = value


def known(nodes, path):
    """True when some node of the collection has the property (or sub-resource) path."""
    for node in nodes:
        if path == ["*"] or path[0] in node.subs and (len(path) == 1 or known(node.subs[path[0]], path[1:])):
            return True
        if lookup(node.properties, path[:-1] if path[-1] == "*" else path) is not MISSING:
            return True
    return False


def check_properties(nodes, paths):
    if not nodes:
        return
    unknown = ["/".join(p) for p in paths if not known(nodes, p)]
    if unknown:
        raise ambari_error(HTTPStatus.BAD_REQUEST,
                           f"The properties [{', '.join(unknown)}] specified in the request or predicate "
                           f"are not supported for the resource type {nodes[0].kind}.")


# A predicate is a tree of tuples: ("or", a, b), ("and", a, b), ("not", a),
# ("compare", path, operator, value), ("in", path, values), ("empty", path).
TOKEN = re.compile(r"\s*(\(|\)|\||&|!(?!=)|[^()|&!<>=]+?(?:\.in\([^)]*\)|\.isEmpty\(\))"
                   r"|[^()|&!<>=]+(?:!=|<=|>=|=|<|>)[^()|&]*)")
RELATION = re.compile(r"([^()|&!<>=]+?)(!=|<=|>=|=|<|>)(.*)")


def parse_predicate(text):
    tokens, position = [], 0
    while position < len(text):
        match = TOKEN.match(text, position)
        if not match:
            raise predicate_error(text[position:])
        tokens.append(match.group(1))
        position = match.end()
    tree, rest = parse_or(tokens)
    if rest:
        raise predicate_error("".join(rest))
    return tree


def parse_or(tokens):
    left, tokens = parse_and(tokens)
    while tokens and tokens[0] == "|":
        right, tokens = parse_and(tokens[1:])
        left = ("or", left, right)
    return left, tokens


def parse_and(tokens):
    left, tokens = parse_unary(tokens)
    while tokens and tokens[0] == "&":
        right, tokens = parse_unary(tokens[1:])
        left = ("and", left, right)
    return left, tokens


def parse_unary(tokens):
    if not tokens:
        raise predicate_error("end of predicate")
    token, rest = tokens[0], tokens[1:]
    if token == "!":
        inner, rest = parse_unary(rest)
        return ("not", inner), rest
    if token == "(":
        inner, rest = parse_or(rest)
        if not rest or rest[0] != ")":
            raise predicate_error("missing )")
        return inner, rest[1:]
    if token in (")", "|", "&"):
        raise predicate_error(token)
    unquote = urllib.parse.unquote
    if token.endswith(".isEmpty()"):
        return ("empty", unquote(token[:-len(".isEmpty()")]).split("/")), rest
    match = re.fullmatch(r"(.+?)\.in\((.*)\)", token)
    if match:
        return ("in", unquote(match.group(1)).split("/"), [unquote(v) for v in match.group(2).split(",")]), rest
    match = RELATION.fullmatch(token)
    if not match:
        raise predicate_error(token)
    return ("compare", unquote(match.group(1)).split("/"), match.group(2), unquote(match.group(3))), rest


def predicate_paths(tree):
    if tree[0] in ("or", "and"):
        return predicate_paths(tree[1]) + predicate_paths(tree[2])
    if tree[0] == "not":
        return predicate_paths(tree[1])
    return [tree[1]]


def sub_predicates(tree):
    """For a conjunction of terms, the terms on each sub-resource, which also select the
    sub-resources returned (an active version's services, not every version's)."""
    if tree is None:
        return {}
    terms = []

    def conjuncts(node):
        if node[0] == "and":
            conjuncts(node[1])
            conjuncts(node[2])
        else:
            terms.append(node)

    conjuncts(tree)
    found = {}
    for term in terms:
        if term[0] in ("compare", "in", "empty") and len(term[1]) > 1:
            shifted = (term[0], term[1][1:], *term[2:])
            found[term[1][0]] = ("and", found[term[1][0]], shifted) if term[1][0] in found else shifted
    return found


def evaluate(tree, node):
    operation = tree[0]
    if operation == "or":
        return evaluate(tree[1], node) or evaluate(tree[2], node)
    if operation == "and":
        return evaluate(tree[1], node) and evaluate(tree[2], node)
    if operation == "not":
        return not evaluate(tree[1], node)
    path = tree[1]
    if path[0] in node.subs and len(path) > 1:
        shifted = (operation, path[1:], *tree[2:])
        return any(evaluate(shifted, sub) for sub in node.subs[path[0]])
    value = lookup(node.properties, path)
    if operation == "empty":
        return value is MISSING or value in ({}, [], None, "")
    if value is MISSING:
        return False
    if operation == "in":
        return any(same(value, v) for v in tree[2])
    _, _, operator, wanted = tree
    if operator == "=":
        return same(value, wanted)
    if operator == "!=":
        return not same(value, wanted)
    try:
        left, right = float(value), float(wanted)
    except (TypeError, ValueError):
        return False
    return {"<": left < right, ">": left > right, "<=": left <= right, ">=": left >= right}[operator]


def same(value, text):
    if isinstance(value, bool):
        return text.lower() == ("true" if value else "false")
    if isinstance(value, (int, float)):
        try:
            return float(text) == value
        except ValueError:
            return False
    return str(value) == text


# --- answers --------------------------------------------------------------------------------

def send(ex, status, document):
    # Ambari writes its resources with Jackson's pretty printer, as text/plain, the href
    # first and everything else in name order.
    text = json.dumps(ordered(document), indent=2, separators=(",", " : "))
    text = re.sub(r"\[\]", "[ ]", re.sub(r"\{\}", "{ }", text))
    ex.send(status, text, "text/plain")


def ordered(value):
    if isinstance(value, dict):
        names = sorted(value, key=lambda name: (name != "href", name))
        return {name: ordered(value[name]) for name in names}
    if isinstance(value, list):
        return [ordered(item) for item in value]
    return value


def ambari_error(status, message):
    """An error of Ambari's API layer (Jackson's layout)."""
    text = json.dumps({"status": int(status), "message": message}, indent=2, separators=(",", " : "))
    return AmbariError(status, text)


def not_found(detail):
    return ambari_error(HTTPStatus.NOT_FOUND, f"The requested resource doesn't exist: {detail}")


def predicate_error(token):
    return ambari_error(HTTPStatus.BAD_REQUEST, f"Unable to compile query predicate: Invalid Query Token: {token}")


def auth_error(message):
    return AmbariError(HTTPStatus.FORBIDDEN, servlet_error_text(HTTPStatus.FORBIDDEN, message))


def servlet_error_text(status, message):
    """An error written by Ambari's servlet error handler (a refused login, an unknown
    path), which uses Gson's layout."""
    return json.dumps({"status": int(status), "message": message}, indent=2)


class AmbariError(Exception):
    def __init__(self, status, text, headers=()):
        super().__init__(text)
        self.status = int(status)
        self.text = text
        self.headers = list(headers)
